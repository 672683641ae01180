#pragma once
// The console of qxprocess: set-up, printing and the progress line.
//
// A print that fails (standard output closed, a full disk, a reader that has gone) stops
// nothing: the first failure is kept, later text is dropped, and the run goes on to write its
// files; main reports the failure once at the end. Error lines are never dropped: once a print
// has failed they go to standard error, so that the reason for the run's status is still told.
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

// To standard output, unless a print has failed; false once one has (this one included).
bool write(std::string_view text);
// To standard error, invalid UTF-8 escaped ("\xFF"); its failures are ignored.
void writeError(std::string_view text);
// An error line: to standard output as the rest, or to standard error once a print has failed;
// invalid UTF-8 (a path or argument as given) escaped, so that the console gets UTF-8.
void writeReport(std::string_view text);

template <typename... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  write(fmt::vformat(format, fmt::make_format_args(args...)));
}

template <typename... Args>
void report(fmt::format_string<Args...> format, Args&&... args) {
  writeReport(fmt::vformat(format, fmt::make_format_args(args...)));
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
