#pragma once
// A database tool run where a file cannot be written: a full disk, or a close that fails.
#include <cerrno>
#include <exception>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "common/fs_faults.h"
#include "common/subprocess.h"
#include "foundation/exception.h"

namespace tooltest {

// "<status> <text>" of what `tool` throws ("(nothing thrown)" when it ends): with `fullDisk`, in a
// child process whose files may not grow past 300 bytes; else with the close of the temporary of
// `file` failing with EIO, as a file system that reports a lost write only then.
inline std::string unwrittenFailure(const std::function<void()>& tool, bool fullDisk, const std::string& file) {
  auto run = [&] {
    try {
      tool();
    } catch (const std::exception& error) {
      return fmt::format("{} {}", static_cast<int>(qel::exitStatusOf(error)), error.what());
    }
    return std::string("(nothing thrown)");
  };
  if (fullDisk)
    return qel::test::inChildProcess([&] {
      qel::test::limitFileSize(300);
      return run();
    });
  qel::test::failCloseOf(file + ".qel-", EIO);
  const std::string failure = run();
  qel::test::resetFsFaults();
  return failure;
}

}  // namespace tooltest
