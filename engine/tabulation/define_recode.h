#pragma once
// RECODE maps one variable's value to an integer or a truth value through a list of items: the
// source's state decides first (a missing or not-applicable record takes the item of its state),
// then, for a valid value, the first value, range or ELSE item that holds it (items may overlap).
// SWITCH takes the value of the first item whose condition holds (the interpreter tries the
// items; the DEFINE only keeps them).
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabulation/define.h"

// One bound of a recode item: a double, or a NUL-terminated text of at most 511 bytes.
class TQelRecodeValue {
 public:
  static constexpr size_t TEXT_CAPACITY = 511;

  TQelRecodeValue() { std::memset(data_, 0, sizeof(data_)); }
  void setNumber(double value) { std::memcpy(data_, &value, sizeof(value)); }
  double number() const {
    double value;
    std::memcpy(&value, data_, sizeof(value));
    return value;
  }
  // A longer text throws qel::exception; the slot never overflows.
  void setText(std::string_view text);
  std::string_view text() const { return {data_, strnlen(data_, sizeof(data_))}; }

 private:
  char data_[TEXT_CAPACITY + 1];
};

struct TQelRecodeOutput {
  static constexpr int32_t INTEGER = 0;
  static constexpr int32_t TRUTH = 3;
  double value = 0;  // a truth output is 1.0 or 0.0
  int32_t tag = INTEGER;
};

// One item of a RECODE, owned by it.
struct TQelRecodeItem {
  static constexpr int32_t RANGE = 1;
  static constexpr int32_t SINGLE = 2;  // a number, a text, or the missing or not-applicable code
  static constexpr int32_t ELSE = 3;

  TQelRecodeValue low;   // a range's lower bound, a single value, a text
  TQelRecodeValue high;  // a range's upper bound (a text item holds its text here too)
  TQelRecodeOutput output;
  int32_t itemKind = 0;
  // VS_MISSING or VS_NOTAPP: the item of the source's records in that state (a SINGLE holding
  // its code), which no valid value takes; VS_VALID for every value, range and ELSE item.
  eVarState state = VS_VALID;
};

class TQelDefineRecode : public TQelDefine {
 public:
  explicit TQelDefineRecode(TQelEntity* entity);
  ~TQelDefineRecode() override;

  // Takes ownership.
  void addRecodeItem(TQelRecodeItem* item) { items.push_back(item); }
  // Integer, or boolean when an output is a truth value.
  void assignTypeInternal() override;
  // Prepares the lookup from the items; once, before the first calculate.
  void compile_table();
  void reset() override { clearValue(); }
  // std::bad_function_call before compile_table.
  void calculate() override;
  void calculate_int();
  void calculate_string();

  // Integer source: values of single items and narrow ranges -> output, each value from the
  // first item that holds it (the items of the missing and not-applicable states stay out).
  std::map<int64_t, int64_t> intTable;
  std::map<std::string, int64_t, std::less<>> stringTable;  // exact text -> output of the first item
  std::optional<int64_t> elseValue;
  TQelRecodeItem* missingItem = nullptr;  // takes the source's missing records
  TQelRecodeItem* notapplItem = nullptr;  // takes the source's not-applicable records
  std::vector<TQelRecodeItem*> items;     // owned
  TQelVariableInternal* sourceVariable = nullptr;  // not owned

 private:
  // A closed interval tried in item order; a bound at or beyond LOWEST or HIGHEST
  // (qel::RANGE_LOWEST, qel::RANGE_HIGHEST) is open (infinite).
  struct Interval {
    double low, high;
    int64_t output;
  };
  // A missing or not-applicable source: the item of that state, else the RECODE stays missing.
  void takeStateItem(eVarState s);
  bool lookupInteger(int64_t x);
  // The first interval that holds x.
  bool lookupIntervals(double x);

  void (TQelDefineRecode::*calculateFn)() = nullptr;
  // intTable laid out densely when its keys span at most DENSE_SPAN values: one indexed load.
  static constexpr int64_t DENSE_SPAN = 1 << 16;
  std::vector<std::optional<int64_t>> dense_;
  int64_t denseBase_ = 0;
  bool passThrough_ = false;         // integer source into an integer RECODE
  bool realSource_ = false;          // compared as doubles
  // Real source: every item. Integer source: the LOWEST, HIGHEST and wide ranges, which are
  // not spread into intTable; an intTable value that one of them holds comes from an earlier item.
  std::vector<Interval> intervals_;

 public:
  size_t intervalCount() const { return intervals_.size(); }
};

// One item of a SWITCH: CASE condition ASSIGN value, or ELSE value.
struct TQelSwitchItem {
  static constexpr int32_t CASE = 0;
  static constexpr int32_t ELSE = 1;

  int32_t switchKind = CASE;
  TQelNameSet skipNaNames;
  TQelNameSet skipMvNames;
  TVqlQelExpressionCompiled condition;  // boolean; empty for ELSE
  TVqlQelExpressionCompiled value;
};

class TQelDefineSwitch : public TQelDefine {
 public:
  explicit TQelDefineSwitch(TQelEntity* entity);
  // The type of the first item's value.
  void assignTypeInternal() override;
  void reset() override { clearValue(); }
  void calculate() override { state_ = VS_VALID; }

  std::vector<TQelSwitchItem> switchItems;  // CASEs in order, ELSE last when present
};
