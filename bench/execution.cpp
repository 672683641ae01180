// Interpreter speed: hand-written programs, laid out as the code generator lays them out, run by
// TQelStatProcess over in-memory entities and variables (10 million persons in 2.5 million
// households of 1 to 7), so that the figures measure the interpreter and the objects it drives,
// not storage.
//   filter_frequency: a table of AGE (100 categories) for persons with AGE >= 18;
//   count_up_the_tree: a DEFINE COUNT of the adults of each household, then a table of
//                      households by that count;
//   text_comparison:  a table of AGE for persons whose trimmed code equals "a" (case ignored);
//   arithmetic:       an expression stored for every person (no table): the dispatch alone.
//
// Counters: items_per_second is person records per second on one core; ns/instr is time per
// executed instruction (the count follows from the data); allocs/record counts heap allocations.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "bench_variables.h"
#include "execution/instruction_set.h"
#include "execution/stat_process.h"
#include "storage/classic_entity.h"
#include "tabulation/cells.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

using qelbench::StreamVariable;

// 10 million by default; QEL_BENCH_PERSONS sets another number (smaller runs under callgrind).
const int64_t kPersons = [] {
  const char* env = std::getenv("QEL_BENCH_PERSONS");
  return env ? std::atoll(env) : int64_t{10'000'000};
}();

// An entity whose pointer array is in memory; counts[k] records under parent record k + 1.
class MemoryEntity : public TQelEntityInternal {
 public:
  MemoryEntity(const std::string& name, MemoryEntity* parent, const std::vector<int32_t>& counts)
      : TQelEntityInternal(nullptr) {
    setName(name);
    setActive(true);
    if (parent) {
      setParent(parent);
      parent->children().push_back(this);  // not owned: the benchmark's data holds every entity
    }
    pointers_.assign(1, 0);
    for (int32_t n : counts) pointers_.push_back(pointers_.back() + n);
    ptr_ = pointers_.data();
    ptrCount_ = static_cast<int64_t>(pointers_.size());
  }
  ~MemoryEntity() override { children().clear(); }
  void open() override {}
  void close() override {}
  int64_t getPopulation(bool deep) override {
    int64_t n = parent_ ? pointers_.back() : 1;
    if (deep)
      for (TQelEntity* child : children_) n += child->getPopulation(true);
    return n;
  }

 private:
  std::vector<int32_t> pointers_;
};

// A variable that only takes values (the result of an expression).
class Sink : public qelbench::ReadOnlyVariable {
 public:
  Sink() : ReadOnlyVariable(nullptr) { setType(VT_REAL); }
  long long asInteger() const override { return static_cast<long long>(value); }
  double asReal() const override { return value; }
  void setAsReal(double v) override { value = v; }
  double value = 0;
};

struct Data {
  Data() {
    std::mt19937_64 random(7);
    std::vector<double> ages(kPersons), incomes(kPersons);
    std::vector<std::string> codes(kPersons);
    const char* letters[] = {" a ", "A", "b", " B", "c ", "a b", "A  ", "d"};
    for (int64_t i = 0; i < kPersons; ++i) {
      const uint64_t r = random();
      ages[i] = r % 50 == 0 ? -1 : static_cast<double>(r % 100);
      incomes[i] = static_cast<double>((r >> 8) % 100000) / 3.0;
      codes[i] = letters[(r >> 20) % 8];
      ageValid.push_back(ages[i] >= 0);
      if (ages[i] >= 18) ++adults;
      if ((r >> 20) % 8 == 0 || (r >> 20) % 8 == 1 || (r >> 20) % 8 == 6) ++namedA;
    }
    std::vector<int32_t> sizes;
    for (int64_t left = kPersons; left > 0;) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(left, 1 + static_cast<int64_t>(random() % 7)));
      sizes.push_back(n);
      left -= n;
    }
    households = static_cast<int64_t>(sizes.size());
    root = std::make_unique<MemoryEntity>("ROOT", nullptr, std::vector<int32_t>{});
    person = std::make_unique<MemoryEntity>("PERSON", root.get(), std::vector<int32_t>{static_cast<int32_t>(kPersons)});
    household = std::make_unique<MemoryEntity>("HOUSEHOLD", root.get(), std::vector<int32_t>{static_cast<int32_t>(households)});
    member = std::make_unique<MemoryEntity>("MEMBER", household.get(), sizes);
    age = std::make_unique<StreamVariable>(VT_INTEGER, "AGE", ages);
    income = std::make_unique<StreamVariable>(VT_REAL, "INCOME", incomes);
    code = std::make_unique<StreamVariable>("CODE", codes);
  }
  std::unique_ptr<MemoryEntity> root, person, household, member;
  std::unique_ptr<StreamVariable> age, income, code;
  std::vector<bool> ageValid;
  int64_t households = 0;
  int64_t adults = 0;  // persons with a valid age of 18 or more
  int64_t namedA = 0;  // persons whose trimmed code is "a" or "A"
};

Data& data() {
  static Data d;
  return d;
}

// A code list with named jump targets, resolved when the words are taken.
class Program {
 public:
  struct Operand {
    Operand(int64_t v) : value(v) {}
    template <typename T>
    Operand(T* p) : value(reinterpret_cast<int64_t>(p)) {}
    Operand(const char* l) : label(l) {}
    int64_t value = 0;
    std::string label;
  };
  Program& op(emcOperation code, std::initializer_list<Operand> operands = {}) {
    words_.push_back(code);
    if (qel::instructionOperands[code] < 0) words_.push_back(static_cast<int64_t>(operands.size()));
    for (const Operand& o : operands) {
      if (!o.label.empty()) fixups_.emplace_back(words_.size(), o.label);
      words_.push_back(o.value);
    }
    return *this;
  }
  Program& label(const std::string& name) {
    labels_[name] = static_cast<int64_t>(words_.size());
    return *this;
  }
  int64_t constant(TSymbolData value) {
    constants.push_back(std::move(value));
    return static_cast<int64_t>(constants.size()) - 1;
  }
  const std::vector<int64_t>& words() {
    for (const auto& [at, name] : fixups_) words_[at] = labels_.at(name);
    return words_;
  }
  std::vector<TSymbolData> constants;

 private:
  std::vector<int64_t> words_;
  std::map<std::string, int64_t> labels_;
  std::vector<std::pair<size_t, std::string>> fixups_;
};

// Runs the program once and checks what it filled, then once per iteration (the tables keep
// counting). `instructions` is the number of instructions one run executes.
void drive(benchmark::State& state, MemoryEntity* top, Program& program, int64_t instructions,
           const std::function<bool()>& filledRight) {
  TQelStatProcess process(nullptr, nullptr);
  process.topEntity = top;
  const std::vector<int64_t>& code = program.words();
  if (!process.run(code.data(), &program.constants) || !filledRight()) {
    state.SkipWithError("wrong result");
    return;
  }
  uint64_t allocated = 0;
  for (auto _ : state) {
    const uint64_t before = qelbench::allocations();
    benchmark::DoNotOptimize(process.run(code.data(), &program.constants));
    allocated += qelbench::allocations() - before;
  }
  state.SetItemsProcessed(state.iterations() * kPersons);
  state.counters["ns/instr"] = benchmark::Counter(static_cast<double>(instructions) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["instr/record"] = static_cast<double>(instructions) / static_cast<double>(kPersons);
  qelbench::reportAllocations(state, allocated, kPersons);
}

std::unique_ptr<TQelOutputInternal> frequency(TQelVariable* over) {
  auto t = std::make_unique<TQelOutputInternal>(nullptr);
  t->setDimension(1);
  t->addVariable(over);
  t->initialize();
  return t;
}

// Records in the table: the total counts the valid ones, the special cells the others.
double tabulated(TQelOutputInternal& t) {
  using Keys = std::vector<qel::qel_variant>;
  return static_cast<TQelCntSum*>(t.distribution()->total())->value() +
         t.findTot(Keys{TQelDistribution::KEY_MISSING}).value_or(0) +
         t.findTot(Keys{TQelDistribution::KEY_NOTAPP}).value_or(0);
}

// Persons aged 18 or more, by age.
void BM_FilterFrequency(benchmark::State& state) {
  Data& g = data();
  auto byAge = frequency(g.age.get());
  Program p;
  p.op(OPEN_VAR_FILE, {g.age.get()})
      .label("person")
      .op(READ_NEXT_ENTALL, {g.person.get(), "persons done"})
      .op(READ_VAR, {g.age.get()})
      .op(CALL_SUBROUTINE, {"filter"})
      .op(JMP_ON_FALSE, {"next"})
      .op(TAB_EXTENDED, {byAge->reference()})
      .label("next")
      .op(JMP, {"person"})
      .label("persons done")
      .op(CLOSE_VAR_FILE, {g.age.get()})
      .op(JMP, {"end"})
      .label("filter")
      .op(LOAD_VARIABLE, {g.age.get()})
      .op(LDXCL, {p.constant({1, int64_t{18}})})
      .op(GE)
      .op(RETURN)
      .label("end")
      .op(STOPRUN);
  // Per person READ_NEXT_ENTALL, READ_VAR, CALL, LOAD, LDXCL, GE, RETURN, JMP_ON_FALSE, JMP and,
  // for adults, TAB_EXTENDED; then the last READ_NEXT_ENTALL and four around the loop.
  const int64_t instructions = 9 * kPersons + g.adults + 5;
  drive(state, g.person.get(), p, instructions, [&] { return tabulated(*byAge) == static_cast<double>(g.adults); });
}

// A COUNT of the adults of each household (computed at the persons, guarded and filtered as the
// code generator does), then a table of households by that count.
void BM_CountUpTheTree(benchmark::State& state) {
  Data& g = data();
  TQelDefineCount adults(g.household.get());
  adults.assignType();
  auto byAdults = frequency(&adults);
  MemoryEntity* member = g.member.get();
  Program p;
  p.op(OPEN_ENTITY_FILE, {member})
      .op(OPEN_VAR_FILE, {g.age.get()})
      .op(INIT_DEFINE, {&adults})
      .label("household")
      .op(READ_NEXT_ENTALL, {g.household.get(), "households done"})
      .op(RESET_DEFINE, {&adults})
      .op(INIT_ENT_LOOP, {g.household.get(), member})
      .label("person")
      .op(READ_NEXT_ENTALL, {member, "persons done"})
      .op(READ_VAR, {g.age.get()})
      .op(JMP_ON_INVALID, {g.age.get(), "next"})
      .op(CALL_SUBROUTINE, {"filter"})
      .op(JMP_ON_FALSE, {"next"})
      .op(COMPUTE_DEFINE, {&adults})
      .label("next")
      .op(JMP, {"person"})
      .label("persons done")
      .op(FINALIZE_DEFINE, {&adults})
      .op(TAB_EXTENDED, {byAdults->reference()})
      .op(JMP, {"household"})
      .label("households done")
      .op(CLOSE_VAR_FILE, {g.age.get()})
      .op(CLOSE_ENTITY_FILE, {member})
      .op(DESTROY_DEFINE, {&adults})
      .op(JMP, {"end"})
      .label("filter")
      .op(LOAD_VARIABLE, {g.age.get()})
      .op(LDXCL, {p.constant({1, int64_t{18}})})
      .op(GE)
      .op(RETURN)
      .label("end")
      .op(STOPRUN);
  // Per person READ_NEXT_ENTALL, READ_VAR, JMP_ON_INVALID, JMP and, with a valid age, CALL,
  // LOAD, LDXCL, GE, RETURN, JMP_ON_FALSE, and for adults COMPUTE_DEFINE; per household
  // READ_NEXT_ENTALL, RESET_DEFINE, INIT_ENT_LOOP, the last READ_NEXT_ENTALL of its persons,
  // FINALIZE_DEFINE, TAB_EXTENDED, JMP.
  int64_t valid = 0;
  for (int64_t i = 0; i < kPersons; ++i) valid += g.ageValid[i];
  const int64_t instructions = 4 * kPersons + 6 * valid + g.adults + 7 * g.households + 9;
  drive(state, g.household.get(), p, instructions,
        [&] { return tabulated(*byAdults) == static_cast<double>(g.households); });
  state.counters["households/s"] =
      benchmark::Counter(static_cast<double>(g.households), benchmark::Counter::kIsIterationInvariantRate);
}

// Persons whose trimmed code is "a" without regard to case, by age.
void BM_TextComparison(benchmark::State& state) {
  Data& g = data();
  auto byAge = frequency(g.age.get());
  Program p;
  p.op(OPEN_VAR_FILE, {g.age.get()})
      .op(OPEN_VAR_FILE, {g.code.get()})
      .label("person")
      .op(READ_NEXT_ENTALL, {g.person.get(), "persons done"})
      .op(READ_VAR, {g.age.get()})
      .op(READ_VAR, {g.code.get()})
      .op(CALL_SUBROUTINE, {"filter"})
      .op(JMP_ON_FALSE, {"next"})
      .op(TAB_EXTENDED, {byAge->reference()})
      .label("next")
      .op(JMP, {"person"})
      .label("persons done")
      .op(CLOSE_VAR_FILE, {g.age.get()})
      .op(CLOSE_VAR_FILE, {g.code.get()})
      .op(JMP, {"end"})
      .label("filter")
      .op(LOAD_VARIABLE, {g.code.get()})
      .op(TRIM)
      .op(LDXCL, {p.constant({3, std::string("a")})})
      .op(EQ_STR)
      .op(RETURN)
      .label("end")
      .op(STOPRUN);
  const int64_t instructions = 11 * kPersons + g.namedA + 7;
  drive(state, g.person.get(), p, instructions, [&] { return tabulated(*byAge) == static_cast<double>(g.namedA); });
}

// INCOME * 2 + AGE MOD 7 - SQRT(INCOME) / 3, stored for every person.
void BM_Arithmetic(benchmark::State& state) {
  Data& g = data();
  Sink result;
  Program p;
  p.op(OPEN_VAR_FILE, {g.age.get()})
      .op(OPEN_VAR_FILE, {g.income.get()})
      .label("person")
      .op(READ_NEXT_ENTALL, {g.person.get(), "persons done"})
      .op(READ_VAR, {g.age.get()})
      .op(READ_VAR, {g.income.get()})
      .op(LOAD_VARIABLE, {g.income.get()})
      .op(LDXCL, {p.constant({1, int64_t{2}})})
      .op(MULT)
      .op(LOAD_VARIABLE, {g.age.get()})
      .op(LDXCL, {p.constant({1, int64_t{7}})})
      .op(MOD)
      .op(ADD)
      .op(LOAD_VARIABLE, {g.income.get()})
      .op(SQRT)
      .op(LDXCL, {p.constant({1, int64_t{3}})})
      .op(DIV)
      .op(SUBS)
      .op(STORE_VARIABLE, {&result})
      .op(JMP, {"person"})
      .label("persons done")
      .op(CLOSE_VAR_FILE, {g.age.get()})
      .op(CLOSE_VAR_FILE, {g.income.get()})
      .op(STOPRUN);
  const int64_t instructions = 17 * kPersons + 6;
  drive(state, g.person.get(), p, instructions, [&] { return result.value != 0; });
}

}  // namespace

BENCHMARK(BM_FilterFrequency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountUpTheTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextComparison)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arithmetic)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
