/*
 * Shared helpers for the database tools: progress and cancellation, report datasets, checked input
 * and output paths, Parquet files, and descriptor locks. notify turns a callback's true answer
 * into a thrown cancel. createReport, epochSeconds and addTimes build a report and stamp it with
 * times. DescriptorLocks takes lock files in sorted path order, then settles what killed commits
 * left. settleKilledCommit does this for one descriptor and returns its findings instead of
 * throwing.
 */
#include "tools/tool_support.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include <parquet/exception.h>
#include <parquet/file_reader.h>

#include "foundation/dataset.h"
#include "foundation/dictionary_io.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"
#include "storage/database_files.h"
#include "storage/parquet_props.h"

namespace qel::tools {

void notify(const TQelToolProgress& progress, void* userData, const std::string& message) {
  // The third argument is always 0. The throw ends the caller's current step.
  if (progress && progress(userData, message, 0)) throw exception("Canceled");
}

void createReport(TQelDataset& report, std::initializer_list<ReportColumn> columns) {
  report.initialize({});
  for (const auto& column : columns)
    report.addField(report.createField(column.name, column.caption, "", column.type,
                                       static_cast<eDatasetFieldSource>(-1)));
  report.create();
}

int64_t epochSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void addTimes(TQelDataset& report, int64_t start) {
  const int64_t end = epochSeconds();
  report.addMetadata("time.start", start);
  report.addMetadata("time.end", end);
  // Whole seconds only: start 100 and end 107 give 7, so a run shorter than a second can give 0.
  report.addMetadata("time.duration", end - start);
}

std::shared_ptr<TQelDictionary> readSource(const std::function<std::shared_ptr<TQelDictionary>()>& read) {
  return readingInput(
      [&] {
        auto dictionary = read();
        // Names are checked only when `read` returns a dictionary; a null one is passed back as it
        // is.
        if (dictionary) checkNames(*dictionary);
        return dictionary;
      },
      [](const std::exception& error) { return std::string(error.what()); });
}

std::string sourcePath(const std::string& given) {
  // If exists fails with an error, ec is set and the path goes to resolvedPath like an existing
  // one. Only a clean "not there" gives the normalised absolute path, e.g. a/../b.dicx becomes
  // <cwd>/b.dicx.
  std::error_code ec;
  // A link that leads to nothing is not followed: what is not found is the file given.
  if (!std::filesystem::exists(given, ec) && !ec)
    return std::filesystem::path(absolutePath(given)).lexically_normal().string();
  return resolvedPath(given);
}

void checkOutputFolder(const std::string& folder) {
  const std::error_code refused = platform::unwritableFolder(folder);
  // An empty error code means the folder can be written.
  if (!refused) return;
  if (refused == std::errc::no_such_file_or_directory)
    throw datasource_exception(fmt::format("output folder [{}] not found", folder));
  if (refused == std::errc::not_a_directory)
    throw datasource_exception(fmt::format("output folder [{}] is no folder", folder));
  throw datasource_exception(fmt::format("output folder [{}] cannot be written: {}", folder, refused.message()));
}

void DescriptorLocks::lock(const std::vector<std::string>& descriptors) {
  // The map groups descriptors that share a lock path and keeps the paths sorted, which sets the
  // locking order.
  std::map<std::string, std::vector<std::string>> wanted;  // lock path: its descriptors
  for (const std::string& descriptor : descriptors)
    if (!platform::unwritableFolder(std::filesystem::path(descriptor).parent_path().string()))
      wanted[dictionaryLockPath(descriptor)].push_back(descriptor);
  std::vector<std::pair<std::string, bool>> taken;  // descriptor, locked indeed
  for (const auto& [path, named] : wanted)
    if (!held_.count(path)) {
      // A lock that cannot be taken keeps the tool from writing: its files are not written.
      try {
        // The list keeps each FileLock in place as more are added, so locks_.back() stays valid.
        locks_.emplace_back(path, named.front());
      } catch (const exception& error) {
        throw unwritten_exception(error.code, {error.what()});
      }
      held_.insert(path);
      // Where the file system keeps no locks the tool goes on without one, as savers do.
      if (!locks_.back().warning().empty()) log::info(false, "WARNING: {}", locks_.back().warning());
      // A descriptor counts as locked only when its lock gave no warning.
      for (const std::string& descriptor : named) taken.emplace_back(descriptor, locks_.back().warning().empty());
    }
  // Settling starts only after every lock is taken; ignored_ gathers the records left as they are.
  for (const auto& [descriptor, locked] : taken)
    if (std::string failure = settleKilledCommits(descriptor, locked, &ignored_); !failure.empty())
      throw unwritten_exception(0, {fmt::format("what a killed run left of [{}] can be neither finished nor undone: {}",
                                                descriptor, failure)});
}

std::vector<std::string> settleKilledCommit(const std::string& descriptor) {
  // The lock is released when `locks` goes out of scope on return, so it is held only while
  // settling.
  DescriptorLocks locks;
  try {
    locks.lock({descriptor});
  } catch (const exception& error) {
    log::error("ERROR: {}", error.what());
    // The records gathered before the failure come first, then the error text.
    std::vector<std::string> findings = locks.ignored();
    findings.push_back(error.what());
    return findings;
  }
  return locks.ignored();
}

std::unique_ptr<parquet::ParquetFileReader> openDataFile(const std::string& path,
                                                         const parquet::ReaderProperties& properties) {
  try {
    // Only Parquet's own exceptions are converted; any other exception passes through unchanged.
    return openParquetFile(path, properties);
  } catch (const parquet::ParquetException& error) {
    throw datasource_exception(error.what());
  }
}

}  // namespace qel::tools
