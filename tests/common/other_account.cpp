#include "common/other_account.h"

#include <unistd.h>

#include "common/subprocess.h"

namespace qel::test {

std::string inAnotherAccount(const std::function<std::string()>& run) {
  return inChildProcess([&] {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(1);
    return run();
  });
}

}  // namespace qel::test
