#include "foundation/log.h"

#include <cstdio>
#include <filesystem>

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

}  // namespace

void init_logger(const std::string& logsFolder) {
  std::string folder = logFolder(logsFolder);
  fs::create_directory(folder);  // only the last level; a missing parent throws
  spdlog::cfg::load_env_levels();  // SPDLOG_LEVEL, e.g. "off" or "qel_engine=info,warn"
  if (spdlog::get(kLoggerName)) return;

  std::string file = folder + kLogFile;
  spdlog::info("Using log file: {}", file);  // still the library's console logger
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true);
  auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
  spdlog::initialize_logger(logger);   // registers it with the registry's settings
  spdlog::set_default_logger(logger);  // drops the previous default from the registry
  spdlog::set_level(spdlog::level::debug);
  spdlog::set_pattern(kPattern);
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
