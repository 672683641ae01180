#pragma once
// Processes for the tests of commits, leftovers and locks: one that has ended, one of another
// account (other_account.h), runs killed at a chosen point, and processes seen waiting for a lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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

// Runs `run` in a child process that ends at once, as if killed, before the first change a
// commit or a recovery makes to the folders for which `at(step, path)` holds
// (TQelStagedFiles::beforeChange); true when it ended there, false when it ran to its end
// (whether or not it threw). The child's process id in `child`.
inline bool killedWhen(const std::function<bool(const std::string& step, const std::string& path)>& at,
                       const std::function<void()>& run, pid_t* child = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    TQelStagedFiles::beforeChange = [&](const std::string& step, const std::string& path) {
      if (at(step, path)) ::_exit(9);
    };
    try {
      run();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  if (child) *child = pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

// The same before the `step`-th change (counted from 1).
inline bool killedAtStep(int step, const std::function<void()>& run, pid_t* child = nullptr) {
  int seen = 0;
  return killedWhen([&](const std::string&, const std::string&) { return ++seen == step; }, run, child);
}

// The same before its `move`-th move of a file into place (counted from 1).
inline bool killedAtMove(int move, const std::function<void()>& run, pid_t* child = nullptr) {
  int moves = 0;
  return killedWhen([&](const std::string& step, const std::string&) { return step == "move" && ++moves == move; },
                    run, child);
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

// The lock of the file at `path` held while the object lives, as a live writer holds its
// temporaries and records (through a descriptor of its own, which a process that judges the file
// does not share).
struct HeldFile {
  explicit HeldFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot hold " << path;
  }
  TQelStagedFiles::Descriptor fd;
};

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
