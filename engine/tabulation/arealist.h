#pragma once
// Area lists (TABLE ... AREALIST OF entity): one row per area (record of the area level) with its
// area code, the values of the listed variables for the area and, per listed table, one column
// per category holding the table's cell counted within the area alone. The values are kept in
// compact per-column storage until the run ends, then become the output's dataset.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/dataset.h"
#include "foundation/variant.h"
#include "tabulation/distribution.h"

class TQelOutputInternal;
class TQelSdcProcessor;
class TQelVariable;
class TQelVariableInternal;

// The metadata of area-list and view fields: "arealist.variable" (the column's TQelVariable*,
// pointer alternative) and "arealist.category" (a category column's category: integer, real or
// text, as the table keys it).
class TQelDatasetFieldMetadataArealist : public TQelDatasetFieldMetadata {
 public:
  // A copy of the key's value; an absent key is added with the integer 0 first.
  TQelMetadataValue get(const std::string& key) override;
  bool contains(const std::string& key) override { return values_.count(key) > 0; }
  void put(const std::string& key, TQelMetadataValue value) { values_[key] = std::move(value); }

 private:
  std::map<std::string, TQelMetadataValue> values_;
};

// The values of one column by row: one typed vector and a presence mask. Rows are appended in
// increasing order; rows never set are null.
class TQelArealistColumn {
 public:
  enum Kind : uint8_t { INTEGER, REAL, TEXT };
  explicit TQelArealistColumn(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  void setInteger(uint64_t row, int64_t value) {
    padTo(row);
    numbers_.push_back(static_cast<uint64_t>(value));
    present_.push_back(true);
  }
  void setReal(uint64_t row, double value) {
    padTo(row);
    uint64_t bits;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    numbers_.push_back(bits);
    present_.push_back(true);
  }
  void setText(uint64_t row, const char* text, size_t length) {
    padTo(row);
    chars_.append(text, length);
    ends_.push_back(chars_.size());
    present_.push_back(true);
  }
  bool has(uint64_t row) const { return row < present_.size() && present_[row]; }
  int64_t integer(uint64_t row) const { return static_cast<int64_t>(numbers_[row]); }
  double real(uint64_t row) const {
    double value;
    __builtin_memcpy(&value, &numbers_[row], sizeof value);
    return value;
  }
  std::string text(uint64_t row) const {
    const uint64_t begin = row == 0 ? 0 : ends_[row - 1];
    return chars_.substr(begin, ends_[row] - begin);
  }
  uint64_t rows() const { return present_.size(); }
  void clear();

 private:
  void padTo(uint64_t row) {
    while (present_.size() < row) {
      if (kind_ == TEXT)
        ends_.push_back(chars_.size());
      else
        numbers_.push_back(0);
      present_.push_back(false);
    }
  }
  Kind kind_;
  std::vector<uint64_t> numbers_;  // integers, or the bits of doubles
  std::vector<uint64_t> ends_;     // texts: end of each row's text in chars_
  std::string chars_;
  std::vector<bool> present_;
};

// The source of a group of columns. Exactly one of variable (a variable item) and output (a
// table item) is set, or neither (the area-code item).
struct tab_item_alist {
  // Outer key: the category (the integer 0 for the area code and variables); one column each.
  std::map<qel::qel_variant, TQelArealistColumn> values;
  TQelVariable* variable = nullptr;      // not owned
  TQelOutputInternal* output = nullptr;  // not owned; the listed table
  // A table item's counts of the current area when the table itself must stay whole (see
  // TQelArealist::planCounts); null while the table's own distribution counts the areas.
  std::unique_ptr<TQelDistribution> own;
  TQelVariableInternal* reader = nullptr;  // the variable, where its values are read
  TQelArealistColumn::Kind kind = TQelArealistColumn::TEXT;  // of every column of the item
  std::shared_ptr<TQelSdcProcessor> sdc;  // the table's disclosure control, made once per run
  bool sdcReady = false;
};

class TQelArealist {
 public:
  // Items: the area-code item.
  explicit TQelArealist(TQelOutputInternal* output);
  virtual ~TQelArealist();
  TQelArealist(const TQelArealist&) = delete;
  TQelArealist& operator=(const TQelArealist&) = delete;

  virtual void init();           // before the record loop: no rows
  virtual void tabulate();       // at the end of each record of the area level
  virtual void createDataset();  // after the run: the output's dataset

  // Appends a variable item (the variable must have values to read) or a table item.
  void addVariable(TQelVariable* variable);
  void addTable(TQelOutputInternal* table);
  // Chooses, before a run, where each table item counts an area's records. The table's own
  // distribution serves when nothing else reads it: the item empties it at every area. A table
  // that is read after the run (readAfterRun), or that an earlier item of this or another area
  // list of the run claimed (`claimed`, which this adds to), stays whole: the item counts into a
  // distribution of its own, which the run feeds with the table's records beside the table.
  void planCounts(std::set<TQelOutputInternal*>& claimed);
  // Whether a column answers to the name (SORT): "qelcode", a variable's name, or the name,
  // full name or alias of a table's first dimension variable; without regard to case.
  bool containVariable(const std::string& name);

  uint64_t rowCount() const { return rowCount_; }
  const std::vector<tab_item_alist>& items() const { return items_; }
  TQelOutputInternal* output() const { return output_; }

 protected:
  uint64_t rowCount_ = 0;
  std::vector<tab_item_alist> items_;
  TQelOutputInternal* output_;  // not owned
};
