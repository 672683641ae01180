#pragma once
// The console of qxprocess: set-up, printing and the progress line.
//
// A print that fails (standard output closed, a full disk, a reader that has gone) stops
// nothing: the first failure is kept, later text is dropped, and the run goes on to write its
// files; main reports the failure once at the end.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

// Ignores SIGPIPE (a reader that has gone makes writes fail instead of ending the process),
// gives a closed standard stream /dev/null, so that no file the run opens takes its number
// (a closed standard output counts as a failed print), and makes standard output unbuffered,
// so that progress and tables appear at once. Text is written as the engine's UTF-8 bytes.
void config_console();

namespace console {

void write(std::string_view text);  // to standard output, unless a print has failed
void writeError(std::string_view text);  // to standard error; its failures are ignored

template <typename... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  write(fmt::vformat(format, fmt::make_format_args(args...)));
}

template <typename... Args>
void printError(fmt::format_string<Args...> format, Args&&... args) {
  writeError(fmt::vformat(format, fmt::make_format_args(args...)));
}

// The system's reason for the first print that failed; "" while none has.
const std::string& failure();

}  // namespace console

// The session's progress listener: rewrites one line with a spinner, the percentage and the
// expected and elapsed milliseconds. Never asks the run to stop.
bool __sp_callback(void* user, int32_t expected, int32_t elapsed, int32_t percent, void* spare);
