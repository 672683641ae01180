#pragma once
// The engine's log: one file logger, "qel_engine", installed as the default logger.
// The logging library stays out of this header; messages are formatted with fmt.
#include <string>

#include <fmt/format.h>

// Installs the engine logger over "<log folder>/qelvora.log" (truncated), where the log folder
// is `logsFolder` under the current folder, or "<temp>/qelvora" when it is empty (only its last
// level is made). A folder that cannot hold the file (a file of that name, another account's
// folder, a missing parent) stops nothing: the logger then writes nowhere, and the text returned
// names the folder and the reason; "" when the file is in use. Once per process: later calls
// leave the installed logger alone and give the first call's answer again.
std::string init_logger(const std::string& logsFolder);

namespace qel {

// The ASCII-art banner: six lines, each ending in CR LF.
std::string qel_logo_data();

namespace log {

enum class level { debug, info, error };

namespace detail {
void write(level lvl, bool flush, fmt::string_view format, fmt::format_args args);
}

// Logs through the current default logger; `flush` flushes it afterwards.
template <typename... Args>
void info(bool flush, fmt::format_string<Args...> format, Args&&... args) {
  detail::write(level::info, flush, format, fmt::make_format_args(args...));
}

template <typename... Args>
void debug(bool flush, fmt::format_string<Args...> format, Args&&... args) {
  detail::write(level::debug, flush, format, fmt::make_format_args(args...));
}

// Flushes the current default logger.
void flush();

// Never flushes.
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  detail::write(level::error, false, format, fmt::make_format_args(args...));
}

}  // namespace log
}  // namespace qel
