#pragma once
// Test harness for DEFINE variables: a household/person dictionary whose variables serve values
// and states from vectors, a small evaluator of postfix code, and a runner that issues the
// DEFINE instructions in the order the generated program does (reset at the start of a record,
// finalize and then the computation blocks at its end; saved once per record of the DEFINE's
// entity).
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "foundation/instruction_set.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "storage/variable_internal.h"
#include "tabulation/define.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/define_recode.h"

namespace qel_test {

class FakeEntity : public TQelEntity {
 public:
  using TQelEntity::TQelEntity;
  TQelVariable* findVariable(const std::string&, bool) override { return nullptr; }
  void open() override {}
  void close() override {}
  int64_t getPopulation(bool) override { return population; }
  int64_t getActivePopulation(bool) override { return population; }
  std::vector<std::pair<std::string, int32_t>> getAreaPopulation(const std::string&) override { return {}; }
  std::string moveCode() override { return {}; }
  bool readNext() override { return false; }
  std::vector<std::pair<std::string, std::string>> getChildAreas(const std::string&, const std::string&) override {
    return {};
  }

  int64_t current = 0;     // the record the variables show
  int64_t population = 0;  // records of the entity
};

class FakeDictionary : public TQelDictionary {
 public:
  FakeDictionary() = default;
  TQelEntity* createEntity(TQelEntity* parent) override { return adopt(new FakeEntity(this), parent); }
  TQelEntity* createVirtualEntity(TQelEntity*) override { return nullptr; }
  TQelVariable* createVariable(TQelVariableProperties, TQelEntity*) override { return nullptr; }
  std::string asString() override { return {}; }
  bool isProtected() override { return false; }
};

// A variable whose record i has values[i] and states[i] (valid when states is shorter).
class FakeVariable : public TQelVariableInternal {
 public:
  FakeVariable(TQelEntity* entity, const std::string& name, eVarType type) : TQelVariableInternal(entity) {
    setName(name);
    setType(type);
  }
  void beginRead() override {}
  void endRead() override {}
  bool read() override { return true; }
  eVarState state() const override {
    const size_t i = index();
    return i < states.size() ? states[i] : VS_VALID;
  }
  long long asInteger() const override { return static_cast<long long>(values.at(index())); }
  double asReal() const override { return values.at(index()); }
  const char* asString() const override { return texts.at(index()).c_str(); }
  void setAsInteger(long long) override {}
  void setAsReal(double) override {}
  void setAsString(const char*) override {}

  std::vector<double> values;
  std::vector<eVarState> states;
  std::vector<std::string> texts;

 private:
  size_t index() const { return static_cast<size_t>(static_cast<FakeEntity*>(entity_)->current); }
};

// HOUSEHOLD with PERSON below it; persons[h] persons in household h.
struct Census {
  explicit Census(std::vector<int> personsPerHousehold) : persons(std::move(personsPerHousehold)) {
    auto* root = static_cast<FakeEntity*>(dictionary.createEntity(nullptr));
    root->setName("HOUSEHOLD");
    dictionary.setRoot(std::shared_ptr<TQelEntity>(root));
    household = root;
    person = static_cast<FakeEntity*>(dictionary.createEntity(root));
    person->setName("PERSON");
    household->population = static_cast<int64_t>(persons.size());
    for (int n : persons) person->population += n;
  }
  // A variable of `entity` with one value per record (NaN for a missing one).
  FakeVariable* variable(FakeEntity* entity, const std::string& name, eVarType type, std::vector<double> values,
                         std::vector<eVarState> states = {}) {
    auto* v = new FakeVariable(entity, name, type);
    v->values = std::move(values);
    v->states = std::move(states);
    entity->addVariable(v);
    return v;
  }
  FakeVariable* textVariable(FakeEntity* entity, const std::string& name, std::vector<std::string> texts) {
    auto* v = new FakeVariable(entity, name, VT_STRING);
    v->texts = std::move(texts);
    entity->addVariable(v);
    return v;
  }

  FakeDictionary dictionary;
  FakeEntity* household = nullptr;
  FakeEntity* person = nullptr;
  std::vector<int> persons;
};

// One value on the evaluator's stack.
using Value = std::variant<double, std::string>;

inline double number(const Value& v) { return std::get<double>(v); }

// Runs postfix code over a constants table: the words the DEFINE expansions and these tests
// write (variables, constants, arithmetic, comparisons, AND, OR).
inline Value evaluate(const std::vector<int64_t>& code, const std::vector<TSymbolData>& constants) {
  std::vector<Value> stack;
  auto pop = [&] {
    Value v = stack.back();
    stack.pop_back();
    return v;
  };
  auto binary = [&](auto op) {
    const double b = number(pop());
    const double a = number(pop());
    stack.emplace_back(static_cast<double>(op(a, b)));
  };
  for (size_t pc = 0; pc < code.size(); ++pc) {
    switch (static_cast<emcOperation>(code[pc])) {
      case LOAD_VARIABLE: {
        auto* v = dynamic_cast<TQelVariableInternal*>(reinterpret_cast<TQelVariable*>(code[++pc]));
        if (v->type() == VT_INTEGER || v->type() == VT_BOOLEAN)
          stack.emplace_back(static_cast<double>(v->asInteger()));
        else if (v->type() == VT_REAL)
          stack.emplace_back(v->asReal());
        else
          stack.emplace_back(std::string(v->asString()));
        break;
      }
      case LDXCL: {
        const auto& constant = constants.at(static_cast<size_t>(code[++pc])).value;
        if (const auto* i = std::get_if<int64_t>(&constant))
          stack.emplace_back(static_cast<double>(*i));
        else if (const auto* d = std::get_if<double>(&constant))
          stack.emplace_back(*d);
        else
          stack.emplace_back(std::get<std::string>(constant));
        break;
      }
      case ADD: binary([](double a, double b) { return a + b; }); break;
      case MULT: binary([](double a, double b) { return a * b; }); break;
      case DIV: binary([](double a, double b) { return a / b; }); break;
      case LT: binary([](double a, double b) { return a < b; }); break;
      case LE: binary([](double a, double b) { return a <= b; }); break;
      case GT: binary([](double a, double b) { return a > b; }); break;
      case GE: binary([](double a, double b) { return a >= b; }); break;
      case EQ: binary([](double a, double b) { return a == b; }); break;
      case NE: binary([](double a, double b) { return a != b; }); break;
      case AND: binary([](double a, double b) { return a != 0 && b != 0; }); break;
      case OR: binary([](double a, double b) { return a != 0 || b != 0; }); break;
      default:
        throw std::runtime_error("test evaluator: unexpected code word " + std::to_string(code[pc]));
    }
  }
  if (stack.size() != 1) throw std::runtime_error("test evaluator: the code left no single value");
  return stack.back();
}

// Issues the DEFINE instructions over a Census, as the generated program would.
class DefineRunner {
 public:
  DefineRunner(std::vector<TQelDefine*> defines, std::vector<TSymbolData> constants = {})
      : constants(std::move(constants)), defines_(std::move(defines)) {}

  // Walks every household and its persons; `atHousehold` sees each household once its
  // DEFINEs are finished and computed, `atPerson` each person likewise.
  void run(Census& census, const std::function<void(int)>& atHousehold,
           const std::function<void(int)>& atPerson = {}) {
    for (auto* d : defines_) d->init();
    int64_t p = 0;
    for (size_t h = 0; h < census.persons.size(); ++h) {
      census.household->current = static_cast<int64_t>(h);
      resetFor(census.household);
      for (int j = 0; j < census.persons[h]; ++j) {
        census.person->current = p;
        resetFor(census.person);
        endOf(census.person);
        if (atPerson) atPerson(static_cast<int>(p));
        ++p;
      }
      endOf(census.household);
      if (atHousehold) atHousehold(static_cast<int>(h));
    }
    for (auto* d : defines_) d->destroy();
  }

  // One computation block: guards, filter, then the kind's instructions. A DEFINE computed on
  // its own entity's records is saved at the block's end, also when the block was skipped.
  void compute(TQelDefine* d) {
    computeBlock(d);
    if (d->writer && d->sourceEntity == d->entity()) d->save();
  }
  void computeBlock(TQelDefine* d) {
    for (auto* v : d->variables)
      if (!passes(v, d->skipNaNames, d->skipMvNames)) return;
    if (!d->filterCode.empty() && number(evaluate(d->filterCode.code, constants)) == 0) return;
    if (auto* e = dynamic_cast<TQelDefineExpression*>(d)) {
      store(d, evaluate(e->expression.code, constants));
      d->calculate();
      if (!d->ranges().empty()) d->checkRange();
    } else if (auto* s = dynamic_cast<TQelDefineSwitch*>(d)) {
      computeSwitch(s);
    } else {
      d->calculate();
      if (!d->ranges().empty()) d->checkRange();
    }
  }

  std::vector<TSymbolData> constants;

 private:
  static bool passes(TQelVariable* v, const TQelNameSet& skipNa, const TQelNameSet& skipMv) {
    const eVarState s = v->state();
    if (skipMv.count(v->name())) return s != VS_NOTAPP;
    if (skipNa.count(v->name())) return s != VS_MISSING;
    return s == VS_VALID;
  }

  // STORE_VARIABLE: the value into the DEFINE by its type.
  static void store(TQelDefine* d, const Value& v) {
    switch (d->type()) {
      case VT_INTEGER: d->setAsInteger(static_cast<long long>(number(v))); break;
      case VT_REAL: d->setAsReal(number(v)); break;
      case VT_STRING: d->setAsString(std::get<std::string>(v).c_str()); break;
      case VT_BOOLEAN: d->setAsInteger(number(v) != 0 ? 1 : 0); break;
      default: break;
    }
  }

  void computeSwitch(TQelDefineSwitch* s) {
    for (const auto& item : s->switchItems) {
      if (item.switchKind != TQelSwitchItem::CASE) continue;
      bool applies = true;
      for (auto* v : item.condition.variables) applies = applies && passes(v, item.skipNaNames, item.skipMvNames);
      if (!applies || number(evaluate(item.condition.code, constants)) == 0) continue;
      for (auto* v : item.value.variables) applies = applies && v->state() == VS_VALID;
      if (!applies) continue;
      assign(s, item);
      return;
    }
    for (const auto& item : s->switchItems)
      if (item.switchKind == TQelSwitchItem::ELSE) assign(s, item);
  }

  void assign(TQelDefineSwitch* s, const TQelSwitchItem& item) {
    const Value v = evaluate(item.value.code, constants);
    s->calculate();
    store(s, v);
    if (!s->ranges().empty()) s->checkRange();
  }

  void resetFor(TQelEntity* e) {
    for (auto* d : defines_) {
      auto* n = dynamic_cast<TQelDefineNumber*>(d);
      if (n ? n->resetEntity == e : d->entity() == e) d->reset();
    }
  }

  void endOf(TQelEntity* e) {
    for (auto* d : defines_) {
      if (d->entity() != e) continue;
      d->finalize();
      if (d->writer && d->sourceEntity != d->entity()) d->save();
    }
    for (auto* d : defines_)
      if (d->sourceEntity == e) compute(d);
  }

  std::vector<TQelDefine*> defines_;
};

}  // namespace qel_test
