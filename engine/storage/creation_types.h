#pragma once
// What a database creation keeps while it writes a Parquet-based database: the parsed
// creation-info record (the database's name, folder, source file and password, and the
// settings of each entity), and the runtime data of each entity and variable that the load
// program fills and the Parquet writers and the creation report read.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TQelCreateEntityMetadata;
class TQelCreateVariableMetadata;
class TQelCreateLookup;
class TQelVariable;

// The "database" part of a creation-info file.
class TQelDatabaseCreationInfo_Database {
 public:
  std::string name;           // database name, a plain file name: the descriptor and data files are named after it
  std::string folder;         // output folder of the descriptor and the data files
  std::string sourceFile;     // source data file
  std::string mode = "BOTH";  // kept for the host; nothing in the engine reads it
  std::string password;       // Base64 with padding; empty: not protected. A secret: never logged.
};

// One element of the "entities" list of a creation-info file.
class TQelDatabaseCreationInfo_Entity {
 public:
  ~TQelDatabaseCreationInfo_Entity() = default;

  std::string name;
  bool createCompound = false;     // add a compound-code variable "{name}@cmpcode"
  bool createSDC = false;          // add a disclosure-control variable "{name}@sdc"
  std::string recType;             // record type of the entity's records in the source
  bool allVariables = true;        // generate every variable; else only `variables`
  bool checkSequence = false;      // the entity's codes must ascend within each parent record
  std::set<std::string> variables;  // byte-wise order, no duplicates
};

// A parsed creation-info file (qel::parseCreationInfo). While a database is created the
// dictionary's user data points to it (not owned).
class TQelDatabaseCreationInfo {
 public:
  TQelDatabaseCreationInfo();
  // Only the database part: name, folder, password (writers used without a creation-info file).
  TQelDatabaseCreationInfo(std::string name, std::string folder, std::string password);
  virtual ~TQelDatabaseCreationInfo();

  TQelDatabaseCreationInfo_Database database;
  bool createNotAppMissingInRange = false;  // kept for the host
  bool createNoRanges = false;              // kept for the host
  std::map<std::string, TQelDatabaseCreationInfo_Entity> entities;  // by name, case-sensitive
};

// A set of codes that keeps its memory when emptied: once it has grown, adding and emptying
// allocate nothing. Codes that come in ascending order (the usual case) are only appended; the
// first one out of order makes a hash index of them.
class TQelCodeSet {
 public:
  // Adds `code`; false when it was there already.
  bool insert(std::string_view code) {
    if (!hashed_ && (ends_.empty() || code > at(ends_.size() - 1))) {
      append(code);
      return true;
    }
    return insertUnordered(code);
  }
  void clear();
  size_t size() const { return ends_.size(); }

 private:
  bool insertUnordered(std::string_view code);
  void append(std::string_view code) {
    bytes_.append(code);
    ends_.push_back(bytes_.size());
  }
  void index();  // the hash index of every code, in slots twice as many as needed at least
  std::string_view at(size_t index) const {
    const size_t from = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(from, ends_[index] - from);
  }

  std::string bytes_;            // the codes, one after another
  std::vector<size_t> ends_;     // where each ends in bytes_
  bool hashed_ = false;          // false: the codes ascend, and slots_ is not in use
  std::vector<uint64_t> slots_;  // open addressing: generation << 32 | index + 1; another generation is free
  uint64_t generation_ = 1;      // slots of an older generation are free
};

// One entity while its data file is written. The entity that made it (createRuntime) owns it.
class TQelCreateEntityRuntimeData {
 public:
  explicit TQelCreateEntityRuntimeData(TQelCreateEntityRuntimeData* parent);
  ~TQelCreateEntityRuntimeData();

  TQelCreateEntityRuntimeData* parent() const { return parent_; }
  // The data source's record for the entity; owned.
  TQelCreateEntityMetadata* metadata() const { return metadata_.get(); }
  void setMetadata(std::unique_ptr<TQelCreateEntityMetadata> metadata);

  // The code read from the current source record becomes current, the current one previous;
  // `changed` tells whether they differ (byte comparison).
  void loadCode(std::string_view code) {
    if (code == current_) {  // the common case: nothing to copy
      changed = false;
      previousIsCurrent_ = true;
      return;
    }
    previous_.swap(current_);  // also right when previous_ stood for current_
    current_.assign(code.data(), code.size());
    changed = true;
    previousIsCurrent_ = false;
  }
  // Both codes emptied (the parent began a record), and the codes begun under it forgotten;
  // `changed` stays.
  void resetCode() {
    previous_.clear();
    current_.clear();
    previousIsCurrent_ = false;
    begun_.clear();
    parentStart_ = population_;
  }
  const std::string& previousCode() const { return previousIsCurrent_ ? current_ : previous_; }
  const std::string& currentCode() const { return current_; }
  // The current codes of the ancestors that have runtime data, top first, then this entity's.
  std::string compoundCode() const;
  // The same, appended to `out` (no allocation once `out` has grown).
  void appendCompoundCode(std::string& out) const;

  // Records begun so far: the population of the data file once the creation has finished.
  int64_t population() const { return population_; }
  void addRecord() { ++population_; }

  // Where the lines of a source go (the load program's checks). A record begins with the
  // current code: false when that code began a record before under the parent's current record,
  // so that the record it named has ended.
  bool beginCode() { return begun_.insert(current_); }
  // Lines of record type `type` hold values of the entity's own records.
  void takeLines(int64_t type);
  // What a line of a taken type is for the record it names.
  enum class Line {
    kNoted,   // its first line of the type
    kSecond,  // the record had one already
    kLate,    // a record below it has read the line's items before the line came (hasLine)
    kNone,    // no record of the entity has begun in its parent's current one (placeLine)
  };
  // A line of `type` for the record counted `record`. A type the entity does not take is noted.
  Line noteLine(int64_t type, int64_t record) {
    for (auto& taken : lines_)
      if (taken.type == type) {
        if (taken.last == record) return Line::kSecond;
        taken.last = record;
        return taken.missed == record ? Line::kLate : Line::kNoted;
      }
    return Line::kNoted;
  }
  // Whether the current record has had its line of the taken `type`, for `reader`, a variable
  // of a record below that reads the line's items; when not, the line must not come later
  // (noteLine). False for a type the entity does not take.
  bool hasLine(int64_t type, const TQelVariable* reader);
  // The reader that found no line of `type` in the current record (hasLine).
  const TQelVariable* lineReader(int64_t type) const;
  // A line of `type`, taken by position (byPosition), for the current record.
  Line placeLine(int64_t type) { return inParentRecord() ? noteLine(type, population_) : Line::kNone; }
  // Whether the current record lies in the current record of each entity above, up to the top
  // one: each has begun a record since its parent's current record began.
  bool inParentRecord() const;
  // Whether it has begun a record since its parent's current record began.
  bool begunInParent() const { return population_ != parentStart_; }

  TQelDatabaseCreationInfo_Entity info;  // the entity's creation-info entry (defaults when none)
  bool changed = true;      // the last code loaded differs from the one before
  bool hasSdc = false;      // the data file has the entity's SDC column (set when it is opened)
  bool hasCmpcode = false;  // the data file has the entity's cmpcode column
  bool placesLines = false;  // its codes place the lines (beginCode, noteLine): it has a code variable
  // It has no code, and its current record takes the lines of the types it takes other than its
  // recType (whose lines begin its records) by position (placeLine).
  bool byPosition = false;

 private:
  TQelCreateEntityRuntimeData* parent_;  // not owned; null for the top entity
  std::unique_ptr<TQelCreateEntityMetadata> metadata_;
  int64_t population_ = 0;
  std::string previous_;
  std::string current_;
  bool previousIsCurrent_ = false;  // the last code loaded repeated the one before
  int64_t parentStart_ = 0;         // the population when the parent's current record began
  TQelCodeSet begun_;               // the codes begun under the parent's current record
  struct Taken {
    int64_t type;                          // a record type taken
    int64_t last = -1;                     // the last record with a line of it
    int64_t missed = -1;                   // the last record read by `reader` before its line
    const TQelVariable* reader = nullptr;
  };
  std::vector<Taken> lines_;
};

// One variable while it is written: where its values come from, its lookup table, and how many
// values of each state were written. Shared between the variable and its users.
class TQelCreteVariableRuntimeData {
 public:
  explicit TQelCreteVariableRuntimeData(std::shared_ptr<TQelCreateVariableMetadata> metadata = {});
  ~TQelCreteVariableRuntimeData();

  const std::shared_ptr<TQelCreateVariableMetadata>& metadata() const { return metadata_; }
  void setMetadata(std::shared_ptr<TQelCreateVariableMetadata> metadata) { metadata_ = std::move(metadata); }

  // Adds the rows of the lookup's CSV file to `lookup` (later rows win; nothing is emptied).
  // Failures as qel::readLookupFile.
  void openLookup(const TQelCreateLookup* table);

  void countVal() { ++valid_; }
  void countNa() { ++notapp_; }
  void countMv() { ++missing_; }
  int64_t valid() const { return valid_; }
  int64_t notapp() const { return notapp_; }
  int64_t missing() const { return missing_; }

  std::map<std::string, std::string> lookup;  // compound code -> value, byte-wise keys

 private:
  std::shared_ptr<TQelCreateVariableMetadata> metadata_;
  int64_t valid_ = 0;
  int64_t notapp_ = 0;
  int64_t missing_ = 0;
};

namespace qel {

// A database name goes into file names: one holding "/", "\", ".." or a NUL byte throws
// qel::datasource_exception naming it.
void checkDatabaseName(const std::string& name);

}  // namespace qel
