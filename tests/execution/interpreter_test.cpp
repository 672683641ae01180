// The interpreter over hand-written programs and a small census in memory: record loops, jumps
// and subroutines, the entity, variable, DEFINE, table and area-list instructions, selections,
// post-run blocks, progress, cancellation and failures (which leave no file open).
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "harness.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

using namespace qel::test;

namespace {

// ROOT (one record) > HOUSEHOLD (ids 1, 2, 3) > PERSON (2, 3 and 1 persons).
struct Census {
  Census() {
    root = new TestEntity(&dictionary, "ROOT", &trace);
    dictionary.setRoot(std::shared_ptr<TQelEntity>(root));
    household = child(root, "HOUSEHOLD", {3});
    person = child(household, "PERSON", {2, 3, 1});
    id = variable(household, "ID", VT_INTEGER, {1, 2, 3});
    household->setCodeVar(id);
    age = variable(person, "AGE", VT_INTEGER, {40, 12, 35, MV, 70, 5});
    sex = variable(person, "SEX", VT_INTEGER, {1, 2, 2, 1, 2, 1});
  }
  TestEntity* child(TestEntity* parent, const std::string& name, const std::vector<int32_t>& counts) {
    auto* entity = new TestEntity(&dictionary, name, &trace);
    entity->setParent(parent);
    parent->addChild(entity);
    entity->records(counts);
    return entity;
  }
  TestVariable* variable(TestEntity* entity, const std::string& name, eVarType type, std::vector<Rec> records) {
    auto* v = new TestVariable(entity, name, type, std::move(records), &trace);
    entity->addVariable(v);
    return v;
  }
  // A frequency table over the variable, ready to be tabulated.
  std::unique_ptr<TQelOutputInternal> table(const std::string& name, TQelVariable* over) {
    auto output = std::make_unique<TQelOutputInternal>(&dictionary);
    output->setName(name);
    output->setDimension(1);
    output->addVariable(over);
    output->initialize();
    return output;
  }
  // Runs the program with HOUSEHOLD as the top entity; false when it was cancelled.
  bool run(Program& p, TQelStatProcess& process) {
    process.topEntity = household;
    return process.run(p.words().data(), &p.constants);
  }
  bool run(Program& p) {
    TQelStatProcess process(&dictionary, nullptr);
    return run(p, process);
  }
  bool nothingOpen() const {
    for (const TestEntity* e : {root, household, person})
      if (e->openFiles != 0) return false;
    for (const TestVariable* v : {id, age, sex})
      if (v->openFiles != 0) return false;
    return true;
  }
  size_t count(const std::string& event) const { return std::count(trace.begin(), trace.end(), event); }

  Trace trace;
  TestDictionary dictionary;
  TestEntity *root, *household, *person;
  TestVariable *id, *age, *sex;
};

double cell(TQelOutputInternal& output, int64_t key) { return output.find(Keys{key}).value_or(-1); }

}  // namespace

// The shape the code generator gives a program: files, nested loops, a guard, a filter
// subroutine, a COUNT of adults per household tabulated at the household, a table of persons.
TEST(Interpreter, NestedLoopsWithDefinesTablesAndSubroutines) {
  Census c;
  TQelDefineCount adults(c.household);
  adults.setName("ADULTS");
  adults.assignType();
  auto bySex = c.table("bysex", c.sex);
  auto byAdults = c.table("byadults", &adults);
  Program p;
  p.add(OPEN_ENTITY_FILE, {c.person})
      .add(OPEN_VAR_FILE, {c.id})
      .add(OPEN_VAR_FILE, {c.age})
      .add(OPEN_VAR_FILE, {c.sex})
      .add(INIT_DEFINE, {&adults})
      .label("household")
      .add(READ_NEXT_ENTALL, {c.household, L{"households done"}})
      .add(RESET_DEFINE, {&adults})
      .add(READ_VAR, {c.id})
      .add(MOVE_CODE, {c.household})
      .add(INIT_ENT_LOOP, {c.household, c.person})
      .label("person")
      .add(READ_NEXT_ENTALL, {c.person, L{"persons done"}})
      .add(READ_VAR, {c.age})
      .add(READ_VAR, {c.sex})
      .add(JMP_ON_INVALID, {c.age, L{"tabulate"}})
      .add(CALL_SUBROUTINE, {L{"adult"}})
      .add(JMP_ON_FALSE, {L{"tabulate"}})
      .add(COMPUTE_DEFINE, {&adults})
      .label("tabulate")
      .add(TAB_EXTENDED, {bySex->reference()})
      .add(JMP, {L{"person"}})
      .label("persons done")
      .add(FINALIZE_DEFINE, {&adults})
      .add(TAB_EXTENDED, {byAdults->reference()})
      .add(JMP, {L{"household"}})
      .label("households done")
      .add(CLOSE_VAR_FILE, {c.id})
      .add(CLOSE_VAR_FILE, {c.age})
      .add(CLOSE_VAR_FILE, {c.sex})
      .add(CLOSE_ENTITY_FILE, {c.person})
      .add(DESTROY_DEFINE, {&adults})
      .add(JMP, {L{"end"}})
      .label("adult")
      .add(LOAD_VARIABLE, {c.age})
      .add(LDXCL, {p.number(18)})
      .add(GE)
      .add(RETURN)
      .label("end")
      .add(STOPRUN);
  EXPECT_TRUE(c.run(p));

  EXPECT_EQ(cell(*bySex, 1), 3);
  EXPECT_EQ(cell(*bySex, 2), 3);
  // Households: 1 adult, 2 adults (the missing age is skipped), none (missing).
  EXPECT_EQ(cell(*byAdults, 1), 1);
  EXPECT_EQ(cell(*byAdults, 2), 1);
  EXPECT_EQ(byAdults->findTot(Keys{TQelDistribution::KEY_MISSING}), 1);
  EXPECT_EQ(c.household->currentCode(), "3");
  EXPECT_EQ(c.age->reads, 6);
  EXPECT_EQ(c.id->reads, 3);
  EXPECT_TRUE(c.nothingOpen());
  EXPECT_EQ(c.trace.front(), "open HOUSEHOLD");  // the top entity: opened and closed by the run
  EXPECT_EQ(c.trace.back(), "close HOUSEHOLD");
  EXPECT_EQ(c.count("open ROOT"), 0u);
}

// Each instruction calls its one operation on its operand.
TEST(Interpreter, EveryObjectInstructionCallsItsOperation) {
  Census c;
  TraceDefine d(c.household, "D", &c.trace);
  TQelOutputInternal listOutput(&c.dictionary);
  TraceArealist list(&listOutput, &c.trace);
  Program p;
  p.add(INIT_DEFINE, {&d})
      .add(RESET_DEFINE, {&d})
      .add(COMPUTE_DEFINE, {&d})
      .add(CHECK_RANGE, {&d})
      .add(SAVE_VARIABLE, {&d})
      .add(FINALIZE_DEFINE, {&d})
      .add(DESTROY_DEFINE, {&d})
      .add(INIT_OUT_AREALIST, {&list})
      .add(OUT_AREALIST, {&list})
      .add(READ_NEXT_ENTALL, {c.household, L{"end"}})
      .add(READ_NEXT_ENTALL, {c.household, L{"end"}})
      .add(INIT_BIN_LOOP, {c.household, c.id})
      .add(RESET_SELECTION, {c.id})
      .add(OPEN_VAR_FILE, {c.sex})
      .add(CLOSE_VAR_FILE, {c.sex})
      .add(OPEN_ENTITY_FILE, {c.person})
      .add(CLOSE_ENTITY_FILE, {c.person})
      .add(NOOP)
      .add(CMPCODE)
      .label("end")
      .add(STOPRUN);
  EXPECT_TRUE(c.run(p));
  EXPECT_EQ(c.trace, (Trace{"open HOUSEHOLD", "init D", "reset D", "calculate D", "range D", "save D", "finalize D",
                            "destroy D", "arealist init", "arealist tabulate", "loop ID 2", "reset ID", "begin SEX",
                            "end SEX", "open PERSON", "close PERSON", "close HOUSEHOLD"}));
}

TEST(Interpreter, StateJumps) {
  Trace trace;
  TestVariable valid(nullptr, "V", VT_INTEGER, {1}, &trace);
  TestVariable notapp(nullptr, "N", VT_INTEGER, {NA}, &trace);
  TestVariable missing(nullptr, "M", VT_INTEGER, {MV}, &trace);
  struct JumpCase {
    emcOperation jump;
    TestVariable* variable;
    bool taken;
  };
  const JumpCase cases[] = {
      {JMP_ON_INVALID, &valid, false},  {JMP_ON_INVALID, &notapp, true},  {JMP_ON_INVALID, &missing, true},
      {JMP_ON_MISSING, &valid, false},  {JMP_ON_MISSING, &notapp, false}, {JMP_ON_MISSING, &missing, true},
      {JMP_ON_NOTAPP, &valid, false},   {JMP_ON_NOTAPP, &notapp, true},   {JMP_ON_NOTAPP, &missing, false},
  };
  for (const JumpCase& jc : cases) {
    Program p;
    p.add(jc.jump, {jc.variable, L{"taken"}}).add(LDXCL, {p.number(0)}).add(JMP, {L{"store"}});
    p.label("taken").add(LDXCL, {p.number(1)}).label("store");
    const Evaluation e = evaluate(p, VT_REAL);
    ASSERT_TRUE(e.value) << e.error;
    EXPECT_EQ(std::get<double>(*e.value), jc.taken ? 1 : 0) << qel::instructionSet()[jc.jump] << " " << jc.variable->name();
  }
  // JMP_ON_FALSE jumps on 0 only: not on NaN, not on 1.
  for (double top : {0.0, std::nan(""), 1.0}) {
    Program p;
    p.add(LDXCL, {p.number(top)}).add(JMP_ON_FALSE, {L{"taken"}}).add(LDXCL, {p.number(0)}).add(JMP, {L{"store"}});
    p.label("taken").add(LDXCL, {p.number(1)}).label("store");
    const Evaluation e = evaluate(p, VT_REAL);
    ASSERT_TRUE(e.value) << e.error;
    EXPECT_EQ(std::get<double>(*e.value), top == 0 ? 1 : 0) << top;
  }
}

// RESET gives the top entity all its records again; INIT_ENT_LOOP with no parent changes nothing.
TEST(Interpreter, ResetAndLoopsWithoutParent) {
  Census c;
  TraceDefine d(c.household, "D", &c.trace);
  Program p;
  p.add(INIT_ENT_LOOP, {0, c.household})
      .label("first")
      .add(READ_NEXT_ENTALL, {c.household, L{"again"}})
      .add(COMPUTE_DEFINE, {&d})
      .add(JMP, {L{"first"}})
      .label("again")
      .add(RESET)
      .label("second")
      .add(READ_NEXT_ENTALL, {c.household, L{"end"}})
      .add(COMPUTE_DEFINE, {&d})
      .add(JMP, {L{"second"}})
      .label("end")
      .add(STOPRUN);
  EXPECT_TRUE(c.run(p));
  EXPECT_EQ(c.count("calculate D"), 6u);
}

namespace {

// The areas of one entity, by code.
class CodeSelection : public TQelSelection {
 public:
  CodeSelection(TQelEntity* entity, std::set<std::string> codes)
      : TQelSelection(nullptr), entity_(entity), codes_(std::move(codes)) {}
  std::string label() override { return {}; }
  int32_t type() override { return 1; }
  void addArea(const std::string&, const std::string&, bool) override {}
  void addArea(TQelEntity*, const std::string&, bool) override {}
  bool hasArea(const std::string&, const std::string&) override { return false; }
  bool hasArea(TQelEntity* entity, const std::string& code) override {
    return entity != entity_ || codes_.count(code) > 0;
  }
  std::vector<std::pair<std::string, bool>> areas(TQelEntity*) override { return {}; }
  bool containEntity(TQelEntity* entity) override { return entity == entity_; }
  int64_t getAllPopulation() override { return 0; }
  void activate() override {}
  std::string info() override { return {}; }

 private:
  TQelEntity* entity_;
  std::set<std::string> codes_;
};

}  // namespace

// A household whose code is not selected sends the loop back to its head; the persons of the
// selected ones are read from their own positions.
TEST(Interpreter, SelectionRun) {
  Census c;
  auto byAge = c.table("byage", c.age);
  Program p;
  p.label("household")
      .add(READ_NEXT_ENTALL, {c.household, L{"end"}})
      .add(INIT_BIN_LOOP, {c.household, c.id})
      .add(READ_VAR, {c.id})
      .add(MOVE_CODE, {c.household})
      .add(CHECK_SELECTION, {c.household, L{"household"}})
      .add(RESET_SELECTION, {c.age})
      .add(INIT_ENTSEL_LOOP, {c.household, c.person})
      .label("person")
      .add(READ_NEXT_ENTALL, {c.person, L{"household"}})
      .add(INIT_BIN_LOOP, {c.person, c.age})
      .add(READ_VAR, {c.age})
      .add(TAB_EXTENDED, {byAge->reference()})
      .add(JMP, {L{"person"}})
      .label("end")
      .add(STOPRUN);
  TQelStatProcess process(&c.dictionary, nullptr);
  process.selection = std::make_shared<CodeSelection>(c.household, std::set<std::string>{"1", "3"});
  EXPECT_TRUE(c.run(p, process));
  EXPECT_EQ(cell(*byAge, 40), 1);
  EXPECT_EQ(cell(*byAge, 12), 1);
  EXPECT_EQ(cell(*byAge, 5), 1);
  EXPECT_EQ(cell(*byAge, 35), -1);  // household 2 is not selected
  EXPECT_EQ(c.count("loop AGE 1") + c.count("loop AGE 2") + c.count("loop AGE 6"), 3u);
  EXPECT_EQ(c.count("reset AGE"), 2u);
}

// Post-run blocks: the statistics, disclosure control, table lists and table operations.
namespace {
class PostRun : public Started {};
}  // namespace

TEST_F(PostRun, StatisticsDisclosureControlTableListsAndOperations) {
  Census c;
  auto gini = c.table("gini", c.sex);
  gini->setMethod(TM_GINI);
  auto quantile = c.table("quantile", c.age);
  quantile->setMethod(TM_QUANTILE);
  auto stats = c.table("stats", c.age);
  stats->setMethod(TM_STATS);
  auto protectedTable = c.table("protected", c.sex);
  protectedTable->setSdcMethod("");
  protectedTable->initialize();  // weighted cells, which disclosure control rounds
  TQelOutputInternal list(&c.dictionary);
  list.setName("list");
  list.setType(OT_TABLIST);
  list.setMethod(TM_TABLIST);
  TQelOutputInternal doubled(&c.dictionary);
  doubled.setName("doubled");
  doubled.setType(OT_TABOP);
  Program p;
  p.label("household")
      .add(READ_NEXT_ENTALL, {c.household, L{"post"}})
      .add(INIT_ENT_LOOP, {c.household, c.person})
      .label("p")
      .add(READ_NEXT_ENTALL, {c.person, L{"household"}})
      .add(TAB_EXTENDED, {gini->reference()})
      .add(TAB_EXTENDED, {quantile->reference()})
      .add(TAB_EXTENDED, {stats->reference()})
      .add(TAB_EXTENDED, {protectedTable->reference()})
      .add(JMP, {L{"p"}})
      .label("post")
      .add(TABGINI, {gini.get()})
      .add(TABQUANTILE, {quantile.get()})
      .add(TABSTATS, {stats.get()})
      .add(TABSDC, {protectedTable.get()})
      .add(TABLIST, {&list})
      .add(OUTPUT_LOAD, {protectedTable.get()})
      .add(LDXCL, {p.number(2)})
      .add(OUTPUT_MULT)
      .add(TABOP, {&doubled})
      .add(STOPRUN);
  list.tablistOutputs = {protectedTable.get()};
  EXPECT_TRUE(c.run(p));
  EXPECT_EQ(gini->type(), OT_TABLIST);
  EXPECT_EQ(gini->dataset()->numFields(), 3u);
  EXPECT_EQ(quantile->dataset()->numFields(), 11u);
  EXPECT_EQ(stats->type(), OT_TABLIST);
  EXPECT_GT(stats->dataset()->recCount(), 0);
  EXPECT_GT(list.dataset()->recCount(), 0);
  // RR4 rounds the three persons of each sex to 4 (without a key).
  EXPECT_EQ(cell(*protectedTable, 1), 4);
  EXPECT_EQ(cell(doubled, 1), 8);
}

// --- progress ---

namespace {

// ROOT > UNIT with n records; the program reads every unit, in `walks` walks (RESET between).
struct Units {
  explicit Units(int32_t n, int walks = 1) : walks(walks) {
    root = new TestEntity(&dictionary, "ROOT", &trace);
    dictionary.setRoot(std::shared_ptr<TQelEntity>(root));
    unit = new TestEntity(&dictionary, "UNIT", &trace);
    unit->setParent(root);
    root->addChild(unit);
    unit->records({n});
    for (int w = 0; w < walks; ++w) {
      const std::string loop = fmt::format("loop{}", w), end = fmt::format("end{}", w);
      if (w > 0) p.add(RESET);
      p.label(loop).add(READ_NEXT_ENTALL, {unit, L{end}}).add(JMP, {L{loop}}).label(end);
    }
    p.add(STOPRUN);
  }
  struct Call {
    void* user;
    int32_t expected, elapsed, percent;
    void* extra;
  };
  bool run() {
    TQelStatProcess process(&dictionary, nullptr);
    process.topEntity = unit;
    process.rereadEntities.assign(static_cast<size_t>(walks - 1), unit);
    process.userData = this;
    process.listener = [this](void* user, int32_t expected, int32_t elapsed, int32_t percent, void* extra) {
      calls.push_back({user, expected, elapsed, percent, extra});
      return false;
    };
    return process.run(p.words().data(), &p.constants);
  }

  int walks;
  Trace trace;
  TestDictionary dictionary;
  TestEntity *root, *unit;
  Program p;
  std::vector<Call> calls;
};

}  // namespace

TEST(Progress, EveryHundredthOfTheRecords) {
  Units u(250);  // a step of 2 records
  EXPECT_TRUE(u.run());
  // The event of record 1 is only consumed; then records 3, 5, ..., 249, and the last record.
  ASSERT_EQ(u.calls.size(), 125u);
  EXPECT_EQ(u.calls.front().percent, 1);  // 3 of 250
  EXPECT_EQ(u.calls[1].percent, 2);       // 5 of 250
  EXPECT_EQ(u.calls.back().percent, 100);
  for (const auto& call : u.calls) {
    EXPECT_EQ(call.user, &u);
    EXPECT_EQ(call.extra, nullptr);
    EXPECT_GE(call.elapsed, 0);
    EXPECT_GE(call.expected, call.elapsed);
  }
}

// The last record reports 100 percent whatever the total: 97 (a step of 0), 1251 and 100013
// records are totals of which the rounded percent per record, times the total, falls short.
TEST(Progress, TheLastRecordReportsOneHundred) {
  for (int32_t n : {97, 1251, 100013}) {
    Units u(n);
    EXPECT_TRUE(u.run());
    ASSERT_FALSE(u.calls.empty()) << n;
    EXPECT_EQ(u.calls.back().percent, 100) << n;
    EXPECT_EQ(u.calls.end()[-2].percent, n < 100 ? 98 : 99) << n;  // one report of 100 only
  }
}

TEST(Progress, FewRecordsFireOnEveryRecordAndNoneIsFine) {
  Units few(40);  // a step of 0
  EXPECT_TRUE(few.run());
  EXPECT_EQ(few.calls.size(), 39u);
  EXPECT_EQ(few.calls.back().percent, 100);
  Units none(0);  // a total of 1 record: the loop leaves at once
  EXPECT_TRUE(none.run());
  EXPECT_TRUE(none.calls.empty());
}

// A program that walks the records twice counts both walks: the percentage ends at 100, with
// the events of a hundredth of the records each.
TEST(Progress, EveryWalkCounts) {
  Units u(250, 2);  // 500 records, a step of 5
  EXPECT_TRUE(u.run());
  EXPECT_EQ(u.calls.size(), 100u);
  EXPECT_EQ(u.calls.back().percent, 100);
}

// Counts and times are 64-bit; only the listener's arguments are narrowed.
TEST(Progress, BeyondTwoBillionRecords) {
  stat_runtime_info info;
  std::vector<int32_t> percents;
  info.listener = [&](void*, int32_t, int32_t, int32_t percent, void*) {
    percents.push_back(percent);
    return false;
  };
  InitCounters(info, 5'000'000'000);
  EXPECT_EQ(info.step, 50'000'000);
  EXPECT_FALSE(FireProcessEvent(info, 50'000'001, nullptr));  // consumed
  EXPECT_TRUE(percents.empty());
  info.start -= std::chrono::hours(24 * 40);  // 40 days: more milliseconds than 32 bits hold
  EXPECT_FALSE(FireProcessEvent(info, 4'000'000'000, nullptr));
  EXPECT_EQ(percents, std::vector<int32_t>{80});
  EXPECT_GT(info.elapsed, int64_t{INT32_MAX});
  EXPECT_GT(info.expected, info.elapsed);

  InitCounters(info, 0);
  EXPECT_EQ(info.total, 1);
  EXPECT_EQ(info.step, 0);
  EXPECT_EQ(info.percentPerRecord, 100.0);
}

// --- cancellation and failures ---

namespace {

// The census program with every kind of open resource, a DEFINE traced in the loop and in a
// post-run block, and a table that writes an output file.
struct FullRun : Census {
  FullRun() : d(household, "D", &trace), post(household, "POST", &trace) {
    byAge = table("byage", age);
    byAge->saveFile = folder / "byage.csv";
    outputs.push_back(byAge.get());
    p.add(OPEN_ENTITY_FILE, {person})
        .add(OPEN_VAR_FILE, {age})
        .add(INIT_DEFINE, {&d})
        .label("household")
        .add(READ_NEXT_ENTALL, {household, L{"households done"}})
        .add(INIT_ENT_LOOP, {household, person})
        .label("person")
        .add(READ_NEXT_ENTALL, {person, L{"household"}})
        .add(READ_VAR, {age})
        .add(COMPUTE_DEFINE, {&d})
        .add(TAB_EXTENDED, {byAge->reference()})
        .add(JMP, {L{"person"}})
        .label("households done")
        .add(CLOSE_VAR_FILE, {age})
        .add(CLOSE_ENTITY_FILE, {person})
        .add(DESTROY_DEFINE, {&d})
        .add(COMPUTE_DEFINE, {&post})
        .add(STOPRUN);
  }
  ~FullRun() { outputs.clear(); }
  bool run(const TQelExecutionListener& listener) {
    TQelStatProcess process(&dictionary, nullptr);
    process.listener = listener;
    process.outputs = &outputs;
    const bool finished = Census::run(p, process);
    EXPECT_EQ(process.cancelled(), !finished);
    return finished;
  }

  ScratchDir folder{"qel_interpreter"};
  TraceDefine d, post;
  std::unique_ptr<TQelOutputInternal> byAge;
  std::vector<TQelOutput*> outputs;
  Program p;
};

class Failures : public Started {};

}  // namespace

TEST_F(Failures, FinishedRunWritesItsOutputs) {
  FullRun r;
  EXPECT_TRUE(r.run({}));
  EXPECT_TRUE(r.nothingOpen());
  EXPECT_EQ(r.count("calculate POST"), 1u);
  EXPECT_TRUE(std::filesystem::exists(r.folder / "byage.csv"));
}

TEST_F(Failures, CancelledRunClosesEverythingAndPublishesNothing) {
  FullRun r;
  int calls = 0;
  EXPECT_FALSE(r.run([&](void*, int32_t, int32_t, int32_t, void*) { return ++calls == 1; }));
  // Record 1 (a household) is the consumed event; record 2 (its first person) calls and stops
  // the loop before anything is done with that person.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.count("calculate D"), 0u);
  EXPECT_TRUE(r.nothingOpen());
  EXPECT_EQ(r.count("destroy D"), 1u);
  EXPECT_EQ(r.count("calculate POST"), 0u);  // no post-run block
  EXPECT_FALSE(std::filesystem::exists(r.folder / "byage.csv"));
  EXPECT_EQ(r.byAge->dataset()->recCount(), 0);  // never post-processed
  // Released newest first: the DEFINE, the variable, the entity, then the top entity.
  EXPECT_EQ(Trace(r.trace.end() - 4, r.trace.end()), (Trace{"destroy D", "end AGE", "close PERSON", "close HOUSEHOLD"}));
}

TEST_F(Failures, InvalidInstruction) {
  for (int64_t code : {int64_t{80}, int64_t{999}, int64_t{-1}}) {
    FullRun r;
    Program p;
    p.add(OPEN_VAR_FILE, {r.age}).add(INIT_DEFINE, {&r.d}).add(LDXCL, {p.number(1)}).word(code).add(STOPRUN);
    TQelStatProcess process(&r.dictionary, nullptr);
    EXPECT_EQ(thrown([&] { (void)r.Census::run(p, process); }),
              fmt::format("Invalid instruction code={} at address 6", code));
    EXPECT_TRUE(r.nothingOpen());
    EXPECT_EQ(r.count("destroy D"), 1u);
  }
}

TEST_F(Failures, ErrorInTheMiddleOfARunClosesEverything) {
  FullRun r;
  r.age->failAtRead = 4;
  EXPECT_EQ(thrown([&] { r.run({}); }), "damaged file of AGE");
  EXPECT_EQ(r.count("calculate D"), 3u);
  EXPECT_TRUE(r.nothingOpen());
  EXPECT_EQ(r.count("destroy D"), 1u);
  EXPECT_FALSE(std::filesystem::exists(r.folder / "byage.csv"));
}
