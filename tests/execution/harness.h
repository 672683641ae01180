#pragma once
// Hand-written programs for the interpreter: a small dictionary of entities and variables that
// keep their records in memory and write what is done to them into a trace, DEFINE and area-list
// stand-ins that trace their calls, and a runner of program fragments (the started engine is in
// common/session_run.h).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "common/program.h"
#include "common/session_run.h"
#include "foundation/instruction_set.h"
#include "execution/stat_process.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/engine.h"
#include "foundation/exception.h"
#include "storage/classic_entity.h"
#include "tabulation/arealist.h"
#include "tabulation/define.h"

namespace qel::test {

using Trace = std::vector<std::string>;

class TestDictionary : public TQelDictionary {
 public:
  TQelEntity* createEntity(TQelEntity*) override { return nullptr; }
  TQelEntity* createVirtualEntity(TQelEntity*) override { return nullptr; }
  TQelVariable* createVariable(TQelVariableProperties, TQelEntity*) override { return nullptr; }
  std::string asString() override { return {}; }
  bool isProtected() override { return false; }
};

// A memory entity that traces its opening and closing.
class TestEntity : public MemoryEntity {
 public:
  TestEntity(TQelDictionary* dictionary, const std::string& name, Trace* trace)
      : MemoryEntity(dictionary, name), trace_(trace) {}
  void open() override {
    trace_->push_back("open " + name());
    ++openFiles;
  }
  void close() override {
    trace_->push_back("close " + name());
    --openFiles;
  }

  int openFiles = 0;  // opens minus closes

 private:
  Trace* trace_;
};

// A variable whose record r (counted from 1 within its entity) is records[r - 1]; without an
// entity, records[current]. Stored values are kept in `stored`.
class TestVariable : public TQelVariableInternal {
 public:
  TestVariable(TestEntity* entity, const std::string& name, eVarType type, std::vector<Rec> records, Trace* trace)
      : TQelVariableInternal(entity), records_(std::move(records)), trace_(trace) {
    setName(name);
    setType(type);
    setActive(true);
  }
  void beginRead() override {
    trace_->push_back("begin " + name());
    ++openFiles;
  }
  void endRead() override {
    trace_->push_back("end " + name());
    --openFiles;
  }
  bool read() override {
    if (++reads == failAtRead) throw std::runtime_error("damaged file of " + name());
    return true;
  }
  long long asInteger() const override { return qel::variant_to_int64(record().value); }
  double asReal() const override { return qel::variant_to_double(record().value); }
  const char* asString() const override {
    text_ = qel::variant_to_string(record().value);
    return text_.c_str();
  }
  eVarState state() const override { return record().state; }
  void setAsInteger(long long value) override { stored = static_cast<int64_t>(value); }
  void setAsReal(double value) override { stored = value; }
  void setAsString(const char* value) override { stored = std::string(value); }
  void initReadLoop(long long record) override { trace_->push_back(fmt::format("loop {} {}", name(), record)); }
  void resetSelection() override { trace_->push_back("reset " + name()); }
  void setRecords(std::vector<Rec> records) { records_ = std::move(records); }

  size_t current = 0;
  int openFiles = 0;
  int64_t reads = 0;
  int64_t failAtRead = -1;  // the read that throws
  std::optional<qel::qel_variant> stored;

 private:
  const Rec& record() const {
    if (auto* entity = dynamic_cast<TQelEntityInternal*>(entity_)) return records_.at(entity->slot() - 1);
    return records_.at(current);
  }
  std::vector<Rec> records_;
  Trace* trace_;
  mutable std::string text_;
};

// Traces every call the interpreter makes.
class TraceDefine : public TQelDefine {
 public:
  TraceDefine(TQelEntity* entity, const std::string& name, Trace* trace) : TQelDefine(entity), trace_(trace) {
    setName(name);
  }
  void assignTypeInternal() override {}
  void init() override { log("init"); }
  void destroy() override { log("destroy"); }
  void reset() override { log("reset"); }
  void calculate() override { log("calculate"); }
  void finalize() override { log("finalize"); }
  void save() override { log("save"); }
  eVarState checkRange() override {
    log("range");
    return VS_VALID;
  }

 private:
  void log(const std::string& what) { trace_->push_back(what + " " + name()); }
  Trace* trace_;
};

class TraceArealist : public TQelArealist {
 public:
  TraceArealist(TQelOutputInternal* output, Trace* trace) : TQelArealist(output), trace_(trace) {}
  void init() override { trace_->push_back("arealist init"); }
  void tabulate() override { trace_->push_back("arealist tabulate"); }

 private:
  Trace* trace_;
};

// The outcome of a program fragment: the value it left, stored into a result variable, or the
// text (and engine code) of what it threw.
struct Evaluation {
  std::optional<qel::qel_variant> value;
  std::string error;
  int32_t code = -1;  // of a qel::exception
};

// Runs the fragment followed by STORE_VARIABLE into a result variable of `type` and STOPRUN, with
// a root entity of one record as the top entity.
inline Evaluation evaluate(Program& p, eVarType type, TQelDictionary* dictionary = nullptr) {
  Trace trace;
  TestDictionary own;
  TestEntity root(dictionary ? dictionary : &own, "ROOT", &trace);
  TestVariable result(nullptr, "RESULT", type, {0}, &trace);
  p.add(STORE_VARIABLE, {&result}).add(STOPRUN);
  TQelStatProcess process(dictionary ? dictionary : &own, nullptr);
  process.topEntity = &root;
  Evaluation outcome;
  try {
    EXPECT_TRUE(process.run(p.words().data(), &p.constants));
    outcome.value = result.stored;
  } catch (const qel::exception& e) {
    outcome.error = e.what();
    outcome.code = e.code;
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

}  // namespace qel::test
