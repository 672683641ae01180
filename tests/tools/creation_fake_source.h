#pragma once
// A data source whose records are given in memory, registered as "FAKE": the load program's
// behaviour without the CSPro reader. A record maps field names to texts; "@type" is its
// record type (reported as its index among the groups, -1 for none of them); a value "*" is
// missing and a blank one not applicable.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/datasource.h"
#include "foundation/names.h"

namespace creationtest {

using FakeRecord = std::map<std::string, std::string>;

struct FakeField : TQelDatasourceField {
  FakeField(TQelDatasource* owner, std::string n) : TQelDatasourceField(owner), fieldName(std::move(n)) {}
  std::string name() override { return fieldName; }
  bool isNull() const override { return false; }
  int64_t asInteger() override { return std::stoll(value); }
  double asReal() override { return std::stod(value); }
  std::string asString() override { return value; }
  bool isNotApp() const override { return value.find_first_not_of(' ') == std::string::npos; }
  bool isMissing() const override { return value == "*"; }
  std::string fieldName;
  std::string value;
};

class FakeSource : public TQelDatasource {
 public:
  // What the next source made reads: its records, its fields and its record types.
  static inline std::vector<FakeRecord> records;
  static inline std::vector<std::string> fieldNames;
  static inline std::vector<std::pair<std::string, std::string>> groups;  // (value, name)
  // Fields that the records of one type only hold: field -> that type's name (groupHolds).
  static inline std::map<std::string, std::string> heldOnlyBy;

  FakeSource() {
    for (const auto& name : fieldNames) fields_[name] = std::make_unique<FakeField>(this, name);
  }
  std::string typeName() const override { return "FAKE"; }
  void initialize(std::map<std::string, std::string>&) override {}
  bool isMultiple() const override { return !groups.empty(); }
  std::pair<std::string, std::string> group(int32_t i) const override { return groups.at(static_cast<size_t>(i)); }
  int32_t groupCount() const override { return static_cast<int32_t>(groups.size()); }
  int32_t currentRecordType() override { return type_; }
  bool groupHolds(int32_t index, const TQelDatasourceField* field) const override {
    auto only = heldOnlyBy.find(static_cast<const FakeField*>(field)->fieldName);
    return only == heldOnlyBy.end() || only->second == groups.at(static_cast<size_t>(index)).second;
  }
  bool open(const std::string&) override { return true; }
  bool openData(const std::string&) override {
    at_ = 0;
    end_ = false;
    return true;
  }
  bool close() override {
    closed = true;
    return true;
  }
  bool isOpen() override { return !closed; }
  int64_t recCount() override { return static_cast<int64_t>(records.size()); }
  int64_t recPos() override { return static_cast<int64_t>(at_); }
  void first() override { at_ = 0; }
  void next(TQelPushDatasource*) override {
    if (at_ >= records.size()) {
      end_ = true;
      return;
    }
    const FakeRecord& record = records[at_++];
    for (auto& [name, field] : fields_) {
      auto it = record.find(name);
      field->value = it == record.end() ? "" : it->second;
    }
    auto type = record.find("@type");
    type_ = type == record.end() ? 0 : -1;
    for (size_t i = 0; type != record.end() && i < groups.size(); ++i)
      if (groups[i].first == type->second) type_ = static_cast<int32_t>(i);
  }
  bool eof() override { return end_; }
  TQelDatasourceField* fieldByName(const std::string& name) override {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second.get();
  }
  void parseMetadata(const std::string&) override {}
  void release() override { delete this; }
  TQelCreateEntityMetadata* parseEntityMetadata(const std::string& name, const std::string& text) override {
    auto* made = new TQelCreateEntityMetadata();
    parseCommonEntityMetadata(name, text, made);
    return made;
  }
  TQelCreateVariableMetadata* parseVariableMetadata(const TQelVariable* v, const std::string& text) override {
    auto* made = new TQelCreateVariableMetadata();
    parseCommonVariableMetadata(v, text, made);
    return made;
  }
  std::tuple<std::string, std::string, std::string> metadataSchema() override { return {}; }

  bool closed = false;

 private:
  std::map<std::string, std::unique_ptr<FakeField>, qel::CaseInsensitiveComparator> fields_;
  size_t at_ = 0;
  bool end_ = false;
  int32_t type_ = 0;
};

struct FakeFactory : TQelDatasourcePluginApi {
  TQelDatasource* createDatasource() override { return new FakeSource(); }
  std::string type() const override { return "FAKE"; }
  std::string description() const override { return "records in memory"; }
};

}  // namespace creationtest
