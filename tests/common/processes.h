#pragma once
// Processes for the tests of commits, leftovers and locks: one that has ended, one of another
// account (other_account.h), runs killed at a chosen point, and processes seen waiting for a lock.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "common/other_account.h"
#include "foundation/staged_files.h"

namespace qel::test {

// The id of a process that has ended (a child that exits at once, reaped).
inline pid_t endedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Runs `run` in a child process that ends at once, as if killed, before the `step`-th change a
// commit makes to the folders (counted from 1); true when it ended there, false when it ran
// to its end (whether or not it threw).
inline bool killedAtStep(int step, const std::function<void()>& run) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int seen = 0;
    TQelStagedFiles::beforeChange = [&](const std::string&, const std::string&) {
      if (++seen == step) ::_exit(9);
    };
    try {
      run();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

// Calls `check(k)` after `start()` and a run of `run` killed before its k-th change, for every
// k until the run ends on its own; the number of changes. Stops at 500.
inline int killAtEveryStep(const std::function<void()>& start, const std::function<void()>& run,
                           const std::function<void(int)>& check) {
  int step = 1;
  for (; step < 500; ++step) {
    start();
    if (!killedAtStep(step, run)) break;
    check(step);
  }
  return step - 1;
}

// Waits until a process waits for the flock of the file at `path`, as /proc/locks lists it;
// false after ten seconds.
inline bool someoneWaitsFor(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino);
  for (int i = 0; i < 1000; ++i) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) continue;
      std::istringstream fields(line);
      for (std::string field; fields >> field;)
        if (field.size() > inode.size() && field.compare(field.size() - inode.size(), inode.size(), inode) == 0)
          return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace qel::test
