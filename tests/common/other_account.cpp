#include "common/other_account.h"

#include <sys/wait.h>
#include <unistd.h>

namespace qel::test {

std::string inAnotherAccount(const std::function<std::string()>& run) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(1);
    const std::string text = run();
    const ssize_t written = ::write(pipe[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "(child failed)";
}

}  // namespace qel::test
