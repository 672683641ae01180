#pragma once
// The record sources that databases are created from, the registry of their factories by type
// name, and the creation metadata that ties entities and variables to a source.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class TQelVariable;
class TQelDatasource;
class TQelDatasourceField;

// Where an entity takes its records from.
class TQelCreateEntityMetadata {
 public:
  TQelCreateEntityMetadata();
  virtual ~TQelCreateEntityMetadata();

  std::string record;                    // the record group whose records become the entity's
  std::string defaultRecord = "Common";
};

// Where a variable takes its values from.
class TQelCreateVariableMetadata {
 public:
  TQelCreateVariableMetadata();
  virtual ~TQelCreateVariableMetadata();

  bool lookup = false;           // the values come from a lookup table, not a source field
  std::string field;             // the source field
  std::string record;            // its record group; "Common" is shared by every record type
  std::optional<int32_t> start;  // present only when the metadata names it
  std::optional<int32_t> length;
};

// The receiver of a push source: processes the record the source has just made current.
class TQelPushDatasource {
 public:
  virtual bool processData() = 0;  // false when processing failed; exception() then holds why
  virtual std::exception_ptr exception() = 0;  // the kept exception; null when none

 protected:
  ~TQelPushDatasource() = default;
};

// One record type (record group) of a source.
class TQelDatasourceRecord {
 public:
  explicit TQelDatasourceRecord(TQelDatasource* owner);
  virtual ~TQelDatasourceRecord();

 protected:
  TQelDatasource* owner_;  // not owned
};

// One field of a source; its values answer for the source's current record.
class TQelDatasourceField {
 public:
  explicit TQelDatasourceField(TQelDatasource* owner);
  virtual ~TQelDatasourceField();
  virtual std::string name() = 0;
  virtual bool isNull() const = 0;
  virtual int64_t asInteger() = 0;
  virtual double asReal() = 0;
  virtual std::string asString() = 0;
  // The text of asString into `out`, whose buffer is reused: no allocation per value once it
  // has grown. By default a copy of asString.
  virtual void asText(std::string& out) { out = asString(); }
  virtual bool isNotApp() const = 0;
  virtual bool isMissing() const = 0;
  virtual TQelDatasource* owner();

 protected:
  TQelDatasource* owner_;  // not owned
};

class TQelDatasource {
 public:
  TQelDatasource();
  // Logs and leaves the record as it is.
  virtual void parseCommonEntityMetadata(const std::string& entityName, const std::string& metadata,
                                         TQelCreateEntityMetadata* result);
  // Fills the record from the keys every source shares: "record", "field", "lookup", "start",
  // "length". Bad JSON propagates the JSON library's exception.
  virtual void parseCommonVariableMetadata(const TQelVariable* variable, const std::string& metadata,
                                           TQelCreateVariableMetadata* result);
  virtual ~TQelDatasource();
  virtual std::string typeName() const = 0;
  virtual void initialize(std::map<std::string, std::string>& settings) = 0;
  virtual bool isMultiple() const { return false; }
  // (record-type value, record name) of a group.
  virtual std::pair<std::string, std::string> group(int32_t index) const { return {}; }
  virtual int32_t groupCount() const { return 0; }
  // The index of the current record's group (as `group` numbers them); 0 without groups.
  virtual int32_t currentRecordType() { return 0; }
  virtual bool open(const std::string& path) = 0;
  virtual bool openData(const std::string& path) = 0;
  virtual bool close() = 0;
  virtual bool isOpen() = 0;
  virtual int64_t recCount() = 0;  // data size on the progress scale
  virtual int64_t recPos() = 0;    // reading position on that scale
  virtual void first() = 0;
  virtual void next(TQelPushDatasource* receiver) = 0;
  virtual bool eof() = 0;
  virtual TQelDatasourceField* fieldByName(const std::string& name) = 0;  // owned by the source
  virtual void parseMetadata(const std::string& settings) = 0;
  virtual void release() = 0;
  // New records, owned by the caller.
  virtual TQelCreateEntityMetadata* parseEntityMetadata(const std::string& entityName, const std::string& metadata) = 0;
  virtual TQelCreateVariableMetadata* parseVariableMetadata(const TQelVariable* variable, const std::string& metadata) = 0;
  virtual std::tuple<std::string, std::string, std::string> metadataSchema() = 0;
  virtual bool isPush() { return false; }
  // Where the current record lies, for messages: "rec:" and recPos() unless the source names
  // it better (the CSPro source: "line 3, record type '2'").
  virtual std::string where();
  // Whether the records of group `index` hold `field`, so that its value is theirs; a source
  // that cannot tell answers true.
  virtual bool groupHolds(int32_t index, const TQelDatasourceField* field) const { return true; }
};

// The factory of one source type, registered under type().
class TQelDatasourcePluginApi {
 public:
  virtual TQelDatasource* createDatasource() = 0;  // owned by the caller; may be null
  virtual std::string type() const = 0;
  virtual std::string description() const = 0;
  virtual ~TQelDatasourcePluginApi();
};

namespace qel {

// The registry keeps the pointer and never deletes it: the registrant keeps the factory alive.
// Names are matched without regard to ASCII case; a taken name throws SE_1007.
void registerDatasourceType(TQelDatasourcePluginApi* factory);
// A new source, owned by the caller; an unknown type, or a factory that gives none, throws SE_1008.
TQelDatasource* createDatasource(const std::string& type);
// Every registered factory, by type name without regard to case.
std::vector<TQelDatasourcePluginApi*> listDatasources();
void datasourceRegisterClear();

}  // namespace qel
