#pragma once
// Light in-memory variables that stand in for storage in the tabulation, DEFINE, area-list and
// export benchmarks. (Not for the storage benchmarks: see bench_common.h.)
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/variable_internal.h"

namespace qelbench {
// Internal linkage, as each benchmark's own classes had: GCC inlines their reads into the
// benchmark loops only then (every benchmark is one source file).
namespace {

// An in-memory variable that is never written and needs no stream set-up: subclasses give the
// values and the state of the current record.
class ReadOnlyVariable : public TQelVariableInternal {
 public:
  using TQelVariableInternal::TQelVariableInternal;
  void beginRead() override {}
  void endRead() override {}
  bool read() override { return true; }
  const char* asString() const override { return ""; }
  void setAsInteger(long long) override {}
  void setAsReal(double) override {}
  void setAsString(const char*) override {}
};

// Serves one generated column; read() moves to the next record. A negative value is missing.
class ColumnVariable : public ReadOnlyVariable {
 public:
  ColumnVariable(eVarType type, const std::string& name, std::vector<double> values)
      : ReadOnlyVariable(nullptr), values_(std::move(values)) {
    setType(type);
    setName(name);
  }
  void beginRead() override { pos_ = 0; }
  bool read() override { return ++pos_ < values_.size(); }
  long long asInteger() const override { return static_cast<long long>(values_[pos_]); }
  double asReal() const override { return values_[pos_]; }
  eVarState state() const override { return values_[pos_] < 0 ? VS_MISSING : VS_VALID; }

 private:
  std::vector<double> values_;
  size_t pos_ = 0;
};

// Serves one generated column as storage does: beginRead stands before the first record and
// read() makes the next one current. Numbers (a negative one is missing) or texts.
class StreamVariable : public ReadOnlyVariable {
 public:
  StreamVariable(eVarType type, const std::string& name, std::vector<double> values)
      : ReadOnlyVariable(nullptr), values_(std::move(values)) {
    setType(type);
    setName(name);
  }
  StreamVariable(const std::string& name, std::vector<std::string> texts)
      : ReadOnlyVariable(nullptr), texts_(std::move(texts)) {
    setType(VT_STRING);
    setName(name);
  }
  void beginRead() override { pos_ = -1; }
  bool read() override {
    ++pos_;
    return true;
  }
  long long asInteger() const override { return static_cast<long long>(values_[pos_]); }
  double asReal() const override { return values_[pos_]; }
  const char* asString() const override { return texts_[pos_].c_str(); }
  eVarState state() const override { return !values_.empty() && values_[pos_] < 0 ? VS_MISSING : VS_VALID; }

 private:
  std::vector<double> values_;
  std::vector<std::string> texts_;
  int64_t pos_ = -1;
};

}  // namespace
}  // namespace qelbench
