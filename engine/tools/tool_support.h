#pragma once
// What the database tools share: the progress callback and its cancellation, the columns and
// times of their report datasets, opening their input files, and reading a variable or opening
// an entity within a scope.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/names.h"
#include "foundation/platform.h"
#include "storage/variable_internal.h"

class TQelDataset;
class TQelDictionary;

namespace parquet {
class ParquetFileReader;
class ReaderProperties;
}  // namespace parquet

// Progress of conversion and consolidation: called with (user data, message, 0) before each
// step; a true answer cancels. An empty function asks for no progress.
using TQelToolProgress = std::function<bool(void*, const std::string&, int)>;

namespace qel::tools {

// One message to `progress`; a true answer throws qel::exception "Canceled". An empty function
// is told nothing.
void notify(const TQelToolProgress& progress, void* userData, const std::string& message);

struct ReportColumn {
  const char* name;
  const char* caption;
  eVarType type;
};

// Initialises `report` with an empty option map, adds the columns in order (empty group, no
// role) and creates it.
void createReport(TQelDataset& report, std::initializer_list<ReportColumn> columns);

// Calendar time in seconds since 1970-01-01 UTC.
int64_t epochSeconds();

// "time.start", "time.end" (now) and "time.duration".
void addTimes(TQelDataset& report, int64_t start);

// The tool's source dictionary as `read` reads it, its entity and variable names checked.
// Whatever refuses it (an allocation that failed aside) is the file's fault, as when a program
// opens it: qel::datasource_exception, the text and code kept.
std::shared_ptr<TQelDictionary> readSource(const std::function<std::shared_ptr<TQelDictionary>()>& read);

// The dictionary file a tool is given as `given`: the file it leads to through links
// (qel::resolvedPath), whose folder holds its database. Where nothing is at `given` (a missing
// file, or a link that leads to none) it is `given` itself, made absolute, so that the tool's
// reader says it is not found.
std::string sourcePath(const std::string& given);

// The folder a tool writes into, checked before anything is read: one that does not exist,
// is no folder or cannot be written is refused as qel::datasource_exception naming it.
void checkOutputFolder(const std::string& folder);

// Locks of database descriptors, held while a tool reads and replaces them, so that the savers
// into them (dictionaryLockPath) take turns with the tool. A descriptor whose folder this process
// cannot write gets none: no saver with its rights writes there, and the tool writes nothing there.
class DescriptorLocks {
 public:
  // Locks each of `descriptors` not held yet, in the order of their lock paths, so that two
  // tools never wait for each other; waits for each. A lock that cannot be taken (platform::
  // FileLock) is refused as qel::unwritten_exception naming it: the tool writes nothing. Then
  // finishes or undoes what a killed run left of a commit of each (TQelStagedFiles::recover):
  // one that cannot be is refused as qel::unwritten_exception naming the files.
  void lock(const std::vector<std::string>& descriptors);
  // The commit records met that name what they may not change, left as they are.
  const std::vector<std::string>& ignored() const { return ignored_; }

 private:
  std::set<std::string> held_;            // lock paths
  std::list<platform::FileLock> locks_;
  std::vector<std::string> ignored_;
};

// Finishes or undoes, under its lock, what a killed run left of a commit of `descriptor`, before
// it is read (nothing when its folder cannot be written). What stays: what cannot be settled
// (logged, for the reader to find) and the records left as they are, each naming its files.
std::vector<std::string> settleKilledCommit(const std::string& descriptor);

// A Parquet data file opened to be read (qel::openParquetFile: never waiting on what stands at
// its name); one that does not open (missing, no regular file, damaged, another key) is refused
// as qel::datasource_exception with Parquet's text.
std::unique_ptr<parquet::ParquetFileReader> openDataFile(const std::string& path,
                                                         const parquet::ReaderProperties& properties);

// Reads a variable for the life of the object: beginRead now, endRead however it ends.
class ReadScope {
 public:
  explicit ReadScope(TQelVariableInternal* variable) : variable_(variable) { variable_->beginRead(); }
  ~ReadScope() { variable_->endRead(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  TQelVariableInternal* variable_;
};

// Opens an entity for the life of the object: open now, close however it ends.
class OpenScope {
 public:
  explicit OpenScope(TQelEntity* entity) : entity_(entity) { entity_->open(); }
  ~OpenScope() { entity_->close(); }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;

 private:
  TQelEntity* entity_;
};

}  // namespace qel::tools
