#include "foundation/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "foundation/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLoggerName = "qel_engine";
constexpr const char* kLogFile = "qelvora.log";
constexpr const char* kPattern = "[%H:%M:%S] [%n] [%l] %v";

// Six lines of 48 (first) and 49 characters, each ended by CR LF: 305 characters in all.
const char QELVORA_TXT[] =
    " ####  ###### #      #    #  ####  #####    ##  \r\n"
    "#    # #      #      #    # #    # #    #  #  #  \r\n"
    "#    # #####  #      #    # #    # #####  #    # \r\n"
    "#  # # #      #       #  #  #    # #  #   ###### \r\n"
    "#   #  #      #       #  #  #    # #   #  #    # \r\n"
    " ### # ###### ######   ##    ####  #    # #    # \r\n";

spdlog::level::level_enum toSpdlog(qel::log::level lvl) {
  switch (lvl) {
    case qel::log::level::debug: return spdlog::level::debug;
    case qel::log::level::info: return spdlog::level::info;
    default: return spdlog::level::err;
  }
}

// The folder text ends in "/". An absolute setting is taken as it is.
std::string logFolder(const std::string& logsFolder) {
  if (logsFolder.empty()) return qel::platform::tempFolder() + "/qelvora/";
  if (fs::path(logsFolder).is_absolute()) return logsFolder + "/";
  return fs::current_path().string() + "/" + logsFolder + "/";
}

// Why the log file cannot be written in `folder` (made here when missing, the last level only);
// "" when it can. The file is opened once to find out, so that the reason is the system's own.
std::string unusableReason(const std::string& folder, const std::string& file) {
  const fs::path path = fs::path(folder).parent_path();  // without the final "/"
  std::error_code ec, ignored;
  fs::create_directory(path, ec);
  if (ec) return fs::is_directory(path, ignored) || !fs::exists(path, ignored) ? ec.message() : "it is a file";
  std::FILE* probe = std::fopen(file.c_str(), "ab");
  if (!probe) return std::strerror(errno);
  std::fclose(probe);
  return "";
}

std::string unusableWarning;  // of the installed logger, given again to later start-ups

}  // namespace

std::string init_logger(const std::string& logsFolder) {
  spdlog::cfg::load_env_levels();  // SPDLOG_LEVEL, e.g. "off" or "qel_engine=info,warn"
  if (spdlog::get(kLoggerName)) return unusableWarning;

  std::string folder, reason;
  try {
    folder = logFolder(logsFolder);  // the current folder, base of a relative one, may be gone
  } catch (const fs::filesystem_error& e) {
    folder = logsFolder;
    reason = e.code().message();
  }
  const std::string file = folder + kLogFile;
  if (reason.empty()) reason = unusableReason(folder, file);
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
  if (reason.empty()) {
    try {
      sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true);
    } catch (const spdlog::spdlog_ex& e) {
      reason = e.what();
    }
  }
  if (!sink) {
    // A logger without sinks, so that the engine's lines go nowhere rather than to the console.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    unusableWarning = fmt::format("the log folder '{}' cannot be used ({}); no log file is written", folder, reason);
    auto logger = std::make_shared<spdlog::logger>(kLoggerName);
    spdlog::initialize_logger(logger);
    logger->set_level(spdlog::level::off);
    spdlog::set_default_logger(logger);
    return unusableWarning;
  }

  unusableWarning.clear();
  spdlog::info("Using log file: {}", file);  // still the library's console logger
  auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
  spdlog::initialize_logger(logger);   // registers it with the registry's settings
  spdlog::set_default_logger(logger);  // drops the previous default from the registry
  spdlog::set_level(spdlog::level::debug);
  spdlog::set_pattern(kPattern);
  return "";
}

namespace qel {

std::string qel_logo_data() { return QELVORA_TXT; }

namespace log::detail {

void write(level lvl, bool flush, fmt::string_view format, fmt::format_args args) {
  spdlog::logger* logger = spdlog::default_logger_raw();
  spdlog::level::level_enum spdLevel = toSpdlog(lvl);
  if (logger->should_log(spdLevel)) {
    try {
      std::string text = fmt::vformat(format, args);
      logger->log(spdLevel, spdlog::string_view_t(text));
    } catch (const std::exception& e) {
      // Never reaches the caller, as with the library's own formatting.
      std::fprintf(stderr, "[*** LOG ERROR ***] [%s] %s\n", logger->name().c_str(), e.what());
    }
  }
  if (flush) log::flush();
}

}  // namespace log::detail

void log::flush() { spdlog::default_logger()->flush(); }

}  // namespace qel
