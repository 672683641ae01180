#pragma once
// Running outside tools (sha256sum, protoc, the venv's python) from tests.
#include <cstdint>
#include <functional>
#include <string>

namespace qel::test {

struct CommandResult {
  int exitCode = -1;   // -1 when the command could not be started or did not exit normally
  std::string output;  // standard output, and standard error when the command merges it
};

// Runs `command` through /bin/sh and captures its standard output.
CommandResult runCommand(const std::string& command);

// `text` quoted for /bin/sh.
std::string shellQuote(const std::string& text);

// What `run` gives in a forked child of this process (which may change its own limits or
// account freely); "(child failed)" when the child dies or exits otherwise.
std::string inChildProcess(const std::function<std::string()>& run);
// For such a child: files may grow to `bytes` at most; a write beyond fails with EFBIG ("File
// too large") instead of ending the process, as a full disk fails one with ENOSPC.
void limitFileSize(uint64_t bytes);

// True when the project's venv python runs and imports every module named (blank-separated).
bool pythonHasModules(const std::string& modules);

}  // namespace qel::test
