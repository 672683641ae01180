#pragma once
// Small record streams for driving tables: a variable that serves its values and states from a
// vector, and a helper that feeds a table record by record.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "storage/variable_internal.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

// One record's value of a FakeVariable: a value, or a state that is not valid.
struct Rec {
  Rec(int v) : value(int64_t{v}) {}
  Rec(int64_t v) : value(v) {}
  Rec(double v) : value(v) {}
  Rec(const char* v) : value(std::string(v)) {}
  Rec(eVarState s) : value(int64_t{0}), state(s) {}
  qel::qel_variant value;
  eVarState state = VS_VALID;
};

inline const Rec MV{VS_MISSING};
inline const Rec NA{VS_NOTAPP};

class FakeVariable : public TQelVariableInternal {
 public:
  FakeVariable(const std::string& name, eVarType type, std::vector<Rec> records = {})
      : TQelVariableInternal(nullptr), records_(std::move(records)) {
    setName(name);
    setType(type);
  }
  void setRecords(std::vector<Rec> records) { records_ = std::move(records); }
  size_t records() const { return records_.size(); }
  // Makes record i current.
  void at(size_t i) {
    pos_ = i;
    text_ = std::holds_alternative<std::string>(current().value) ? std::get<std::string>(current().value) : "";
    if (published_) {
      const bool text = std::holds_alternative<std::string>(current().value);
      integer_ = text ? 0 : asInteger();
      real_ = text ? 0 : asReal();
      state_ = current().state;
    }
  }
  // Serves the current value from the published fields, as the stored variables do (the record
  // loop's fast paths then read them).
  void publish() { published_ = true; }

  void beginRead() override { pos_ = 0; }
  void endRead() override {}
  bool read() override { return ++pos_ < records_.size(); }
  long long asInteger() const override { return qel::variant_to_int64(current().value); }
  double asReal() const override { return qel::variant_to_double(current().value); }
  const char* asString() const override { return nullText_ ? nullptr : text_.c_str(); }
  eVarState state() const override { return published_ ? state_ : current().state; }
  void setAsInteger(long long) override {}
  void setAsReal(double) override {}
  void setAsString(const char*) override {}
  void serveNullText(bool on) { nullText_ = on; }

 private:
  const Rec& current() const { return records_.at(pos_); }
  std::vector<Rec> records_;
  size_t pos_ = 0;
  std::string text_;
  bool nullText_ = false;
};

// Feeds records 0..n-1 of the variables into the table, choosing the entry by the first
// dimension's type as the interpreter does.
inline void feed(TQelOutputInternal& output, std::initializer_list<FakeVariable*> variables) {
  size_t n = 0;
  for (FakeVariable* v : variables) n = std::max(n, v->records());
  TQelDistribution* top = output.distribution();
  const eVarType first = output.internalVariables().empty() ? VT_INTEGER : output.internalVariables()[0]->type();
  for (size_t i = 0; i < n; ++i) {
    for (FakeVariable* v : variables) v->at(i);
    if (first == VT_STRING)
      top->tabulateString();
    else if (first == VT_REAL)
      top->tabulateDouble();
    else
      top->tabulate();
  }
}

// A table over the dimension variables, initialised and ready to feed.
inline void makeTable(TQelOutputInternal& output, std::initializer_list<FakeVariable*> dimensions) {
  output.setName("t");
  output.setDimension(static_cast<int32_t>(dimensions.size()));
  for (FakeVariable* v : dimensions) output.addVariable(v);
  output.initialize();
}

using Keys = std::vector<qel::qel_variant>;
