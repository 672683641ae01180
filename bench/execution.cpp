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
#include "tests/common/program.h"
#include "foundation/instruction_set.h"
#include "execution/stat_process.h"
#include "storage/classic_entity.h"
#include "tabulation/cells.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

using qel::test::L;
using qel::test::MemoryEntity;
using qel::test::Program;
using qelbench::StreamVariable;

// 10 million by default; QEL_BENCH_PERSONS sets another number (smaller runs under callgrind).
const int64_t kPersons = [] {
  const char* env = std::getenv("QEL_BENCH_PERSONS");
  return env ? std::atoll(env) : int64_t{10'000'000};
}();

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
    tree = std::make_unique<MemoryEntity>(nullptr, "ROOT");
    root = tree.get();
    person = entity(root, "PERSON", {static_cast<int32_t>(kPersons)});
    household = entity(root, "HOUSEHOLD", {static_cast<int32_t>(households)});
    member = entity(household, "MEMBER", sizes);
    age = std::make_unique<StreamVariable>(VT_INTEGER, "AGE", ages);
    income = std::make_unique<StreamVariable>(VT_REAL, "INCOME", incomes);
    code = std::make_unique<StreamVariable>("CODE", codes);
  }
  // A child of `parent`, which owns it.
  static MemoryEntity* entity(MemoryEntity* parent, const std::string& name, const std::vector<int32_t>& counts) {
    auto* e = new MemoryEntity(nullptr, name);
    e->setParent(parent);
    parent->addChild(e);
    e->records(counts);
    return e;
  }
  std::unique_ptr<MemoryEntity> tree;  // owns every entity
  MemoryEntity *root, *person, *household, *member;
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
  p.add(OPEN_VAR_FILE, {g.age.get()})
      .label("person")
      .add(READ_NEXT_ENTALL, {g.person, L{"persons done"}})
      .add(READ_VAR, {g.age.get()})
      .add(CALL_SUBROUTINE, {L{"filter"}})
      .add(JMP_ON_FALSE, {L{"next"}})
      .add(TAB_EXTENDED, {byAge->reference()})
      .label("next")
      .add(JMP, {L{"person"}})
      .label("persons done")
      .add(CLOSE_VAR_FILE, {g.age.get()})
      .add(JMP, {L{"end"}})
      .label("filter")
      .add(LOAD_VARIABLE, {g.age.get()})
      .add(LDXCL, {p.constant({1, int64_t{18}})})
      .add(GE)
      .add(RETURN)
      .label("end")
      .add(STOPRUN);
  // Per person READ_NEXT_ENTALL, READ_VAR, CALL, LOAD, LDXCL, GE, RETURN, JMP_ON_FALSE, JMP and,
  // for adults, TAB_EXTENDED; then the last READ_NEXT_ENTALL and four around the loop.
  const int64_t instructions = 9 * kPersons + g.adults + 5;
  drive(state, g.person, p, instructions, [&] { return tabulated(*byAge) == static_cast<double>(g.adults); });
}

// A COUNT of the adults of each household (computed at the persons, guarded and filtered as the
// code generator does), then a table of households by that count.
void BM_CountUpTheTree(benchmark::State& state) {
  Data& g = data();
  TQelDefineCount adults(g.household);
  adults.assignType();
  auto byAdults = frequency(&adults);
  MemoryEntity* member = g.member;
  Program p;
  p.add(OPEN_ENTITY_FILE, {member})
      .add(OPEN_VAR_FILE, {g.age.get()})
      .add(INIT_DEFINE, {&adults})
      .label("household")
      .add(READ_NEXT_ENTALL, {g.household, L{"households done"}})
      .add(RESET_DEFINE, {&adults})
      .add(INIT_ENT_LOOP, {g.household, member})
      .label("person")
      .add(READ_NEXT_ENTALL, {member, L{"persons done"}})
      .add(READ_VAR, {g.age.get()})
      .add(JMP_ON_INVALID, {g.age.get(), L{"next"}})
      .add(CALL_SUBROUTINE, {L{"filter"}})
      .add(JMP_ON_FALSE, {L{"next"}})
      .add(COMPUTE_DEFINE, {&adults})
      .label("next")
      .add(JMP, {L{"person"}})
      .label("persons done")
      .add(FINALIZE_DEFINE, {&adults})
      .add(TAB_EXTENDED, {byAdults->reference()})
      .add(JMP, {L{"household"}})
      .label("households done")
      .add(CLOSE_VAR_FILE, {g.age.get()})
      .add(CLOSE_ENTITY_FILE, {member})
      .add(DESTROY_DEFINE, {&adults})
      .add(JMP, {L{"end"}})
      .label("filter")
      .add(LOAD_VARIABLE, {g.age.get()})
      .add(LDXCL, {p.constant({1, int64_t{18}})})
      .add(GE)
      .add(RETURN)
      .label("end")
      .add(STOPRUN);
  // Per person READ_NEXT_ENTALL, READ_VAR, JMP_ON_INVALID, JMP and, with a valid age, CALL,
  // LOAD, LDXCL, GE, RETURN, JMP_ON_FALSE, and for adults COMPUTE_DEFINE; per household
  // READ_NEXT_ENTALL, RESET_DEFINE, INIT_ENT_LOOP, the last READ_NEXT_ENTALL of its persons,
  // FINALIZE_DEFINE, TAB_EXTENDED, JMP.
  int64_t valid = 0;
  for (int64_t i = 0; i < kPersons; ++i) valid += g.ageValid[i];
  const int64_t instructions = 4 * kPersons + 6 * valid + g.adults + 7 * g.households + 9;
  drive(state, g.household, p, instructions,
        [&] { return tabulated(*byAdults) == static_cast<double>(g.households); });
  state.counters["households/s"] =
      benchmark::Counter(static_cast<double>(g.households), benchmark::Counter::kIsIterationInvariantRate);
}

// Persons whose trimmed code is "a" without regard to case, by age.
void BM_TextComparison(benchmark::State& state) {
  Data& g = data();
  auto byAge = frequency(g.age.get());
  Program p;
  p.add(OPEN_VAR_FILE, {g.age.get()})
      .add(OPEN_VAR_FILE, {g.code.get()})
      .label("person")
      .add(READ_NEXT_ENTALL, {g.person, L{"persons done"}})
      .add(READ_VAR, {g.age.get()})
      .add(READ_VAR, {g.code.get()})
      .add(CALL_SUBROUTINE, {L{"filter"}})
      .add(JMP_ON_FALSE, {L{"next"}})
      .add(TAB_EXTENDED, {byAge->reference()})
      .label("next")
      .add(JMP, {L{"person"}})
      .label("persons done")
      .add(CLOSE_VAR_FILE, {g.age.get()})
      .add(CLOSE_VAR_FILE, {g.code.get()})
      .add(JMP, {L{"end"}})
      .label("filter")
      .add(LOAD_VARIABLE, {g.code.get()})
      .add(TRIM)
      .add(LDXCL, {p.constant({3, std::string("a")})})
      .add(EQ_STR)
      .add(RETURN)
      .label("end")
      .add(STOPRUN);
  const int64_t instructions = 11 * kPersons + g.namedA + 7;
  drive(state, g.person, p, instructions, [&] { return tabulated(*byAge) == static_cast<double>(g.namedA); });
}

// INCOME * 2 + AGE MOD 7 - SQRT(INCOME) / 3, stored for every person.
void BM_Arithmetic(benchmark::State& state) {
  Data& g = data();
  Sink result;
  Program p;
  p.add(OPEN_VAR_FILE, {g.age.get()})
      .add(OPEN_VAR_FILE, {g.income.get()})
      .label("person")
      .add(READ_NEXT_ENTALL, {g.person, L{"persons done"}})
      .add(READ_VAR, {g.age.get()})
      .add(READ_VAR, {g.income.get()})
      .add(LOAD_VARIABLE, {g.income.get()})
      .add(LDXCL, {p.constant({1, int64_t{2}})})
      .add(MULT)
      .add(LOAD_VARIABLE, {g.age.get()})
      .add(LDXCL, {p.constant({1, int64_t{7}})})
      .add(MOD)
      .add(ADD)
      .add(LOAD_VARIABLE, {g.income.get()})
      .add(SQRT)
      .add(LDXCL, {p.constant({1, int64_t{3}})})
      .add(DIV)
      .add(SUBS)
      .add(STORE_VARIABLE, {&result})
      .add(JMP, {L{"person"}})
      .label("persons done")
      .add(CLOSE_VAR_FILE, {g.age.get()})
      .add(CLOSE_VAR_FILE, {g.income.get()})
      .add(STOPRUN);
  const int64_t instructions = 17 * kPersons + 6;
  drive(state, g.person, p, instructions, [&] { return result.value != 0; });
}

}  // namespace

BENCHMARK(BM_FilterFrequency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountUpTheTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextComparison)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arithmetic)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
