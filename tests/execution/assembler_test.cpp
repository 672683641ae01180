// The code generator and its listing: the choice of the top entity and the entities it
// activates, the program layout, the record loops, the selection code, the blocks of every
// DEFINE kind and output type, the subroutines, and the listing's form. Products are built by
// hand over a small dictionary; the worked example is compiled from VQL.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/diagnostic_lines.h"
#include "harness.h"
#include "foundation/instruction_set.h"
#include "execution/vql_assembler.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/engine.h"
#include "foundation/errors_listener.h"
#include "foundation/session.h"
#include "storage/classic_entity.h"
#include "storage/json_dictionary.h"
#include "storage/rundef_internal.h"
#include "storage/tsfx_dictionary.h"
#include "tabulation/arealist.h"
#include "tabulation/define.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/define_median.h"
#include "tabulation/define_ratio.h"
#include "tabulation/define_recode.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"
#include "tabulation/selection.h"

namespace {

using S = std::vector<std::string>;

// CENSUS > REGION (selectable, coded) > HOUSEHOLD (with the virtual HH_EXTRA) > PERSON, and
// FACILITY beside HOUSEHOLD.
std::shared_ptr<TQelDictionary> testDictionary() {
  const std::string text = R"({"metadata": {}, "root": {"name": "CENSUS", "entities": [
    {"name": "REGION", "selectable": true, "codeVar": "REG_CODE", "variables": [
      {"name": "REG_CODE", "type": "string", "size": 2},
      {"name": "REG_NAME", "type": "string", "size": 30}],
     "entities": [
      {"name": "HOUSEHOLD", "weightVar": "HH_WEIGHT", "variables": [
         {"name": "HH_SIZE", "type": "integer"},
         {"name": "HH_INCOME", "type": "real"},
         {"name": "HH_WEIGHT", "type": "real"}],
       "entities": [
         {"name": "HH_EXTRA", "virtual": true, "variables": [{"name": "HH_CARS", "type": "integer"}]},
         {"name": "PERSON", "variables": [
           {"name": "SEX", "type": "integer"},
           {"name": "AGE", "type": "integer"},
           {"name": "OCC", "type": "string", "size": 4},
           {"name": "INCOME", "type": "real"}]}]},
      {"name": "FACILITY", "variables": [{"name": "BEDS", "type": "integer"}]}]}]}})";
  auto dictionary = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dictionary, text, nullptr);
  dictionary->dereferAll();
  return dictionary;
}

// The listing from its instructions on, each instruction with its operands on one line
// ("[  5]: READ_VAR(1) PERSON.SEX"); comments, the subroutine mark and labels on lines of their own.
S compact(const S& listing) {
  S out;
  size_t i = 0;
  while (i < listing.size() && !listing[i].empty()) ++i;  // "Tables:" and the outputs
  for (++i; i < listing.size(); ++i) {
    const std::string& line = listing[i];
    const bool operand = line.rfind("       ", 0) == 0 && line.find("/**") == std::string::npos;
    if (operand && !out.empty() && out.back().rfind("[", 0) == 0)
      out.back() += " " + line.substr(7);
    else
      out.push_back(line);
  }
  return out;
}

// Equal listings; otherwise the listing as it is, one quoted line each.
::testing::AssertionResult sameListing(const S& actual, const S& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::string text;
  for (const auto& line : actual) text += fmt::format("\n  \"{}\",", line);
  return ::testing::AssertionFailure() << "the listing is:" << text;
}

class Assembler : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::init_error_table();
    dictionary = testDictionary();
  }
  TQelEntityInternal* entity(const std::string& name) {
    return static_cast<TQelEntityInternal*>(dictionary->findEntity(name));
  }
  TQelVariable* variable(const std::string& name) {
    TQelVariable* v = dictionary->findVariable(name);
    EXPECT_TRUE(v) << name;
    return v;
  }
  // Activates the variables and their entities, as the compiler does.
  void use(const S& names) {
    for (const auto& name : names) {
      variable(name)->setActive(true);
      variable(name)->entity()->setActive(true);
    }
  }
  // A table of the variables, tabulated at the lowest entity of the first one.
  TQelOutputInternal* table(const std::string& name, const S& dimensions, eTableMethod method = TM_FREQUENCY) {
    auto output = std::make_unique<TQelOutputInternal>(dictionary.get());
    output->setName(name);
    output->setMethod(method);
    for (const auto& d : dimensions) output->addVariable(variable(d));
    output->setDimension(static_cast<int32_t>(dimensions.size()));
    output->setLowestLevelEntity(dimensions.empty() ? entity("PERSON")
                                                    : static_cast<TQelEntityInternal*>(variable(dimensions[0])->entity(true)));
    output->initialize();
    outputs.push_back(output.get());
    owned.emplace_back(std::move(output));
    return static_cast<TQelOutputInternal*>(owned.back().get());
  }
  template <typename T>
  T* define(const std::string& name, const std::string& entityName, const std::string& source) {
    auto d = std::make_unique<T>(entity(entityName));
    d->setName(name);
    d->sourceEntity = entity(source);
    T* raw = d.get();
    defines.push_back(raw);
    ownedDefines.emplace_back(std::move(d));
    return raw;
  }
  // A boolean expression reading the variables: v1 > 0 AND v2 > 0 ...
  TVqlQelExpressionCompiled expression(const S& reads, int64_t marker = 0) {
    TVqlQelExpressionCompiled e;
    e.valueType = VT_BOOLEAN;
    for (const auto& name : reads) {
      TQelVariable* v = variable(name);
      e.variables.insert(v);
      e.insert_binary(LOAD_VARIABLE, reinterpret_cast<int64_t>(v), LDXCL, marker, GT);
      if (e.code.size() > 6) e.insert_binary(AND);
    }
    if (reads.empty()) e.insert_binary(LDXCL, marker);
    return e;
  }
  S assemble(TQelRunDefInternal* rundef = nullptr) {
    assembler = std::make_unique<TQelVqlAssembler>(dictionary.get());
    assembler->assemble(rundef, defines, outputs);
    return compact(assembler->print_assembler());
  }

  std::shared_ptr<TQelDictionary> dictionary;
  std::vector<std::unique_ptr<TQelOutput>> owned;
  std::vector<TQelOutput*> outputs;
  std::vector<std::unique_ptr<TQelDefine>> ownedDefines;  // deleted before the outputs
  std::vector<TQelDefine*> defines;
  std::unique_ptr<TQelVqlAssembler> assembler;
};

// --- the top entity ---

struct TopCase {
  S active;     // entities made active before construction
  std::string top;
  S after;      // the active entities afterwards, in walk order
};
void PrintTo(const TopCase& c, std::ostream* os) { *os << "top " << c.top; }

class TopEntity : public Assembler, public ::testing::WithParamInterface<TopCase> {};

TEST_P(TopEntity, ChosenAndActivated) {
  const TopCase& c = GetParam();
  for (const auto& name : c.active) {
    TQelEntity* e = name == "CENSUS" ? dictionary->root().get() : entity(name);
    e->setActive(true);
  }
  TQelVqlAssembler generator(dictionary.get());
  EXPECT_EQ(generator.topEntity ? generator.topEntity->name() : "", c.top);
  S after;
  for (TQelEntity* e : generator.entities) after.push_back(e->name());
  EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopEntity,
    ::testing::Values(
        // No active entity: no top entity, nothing activated.
        TopCase{{}, "", {}},
        // One active entity is the top entity.
        TopCase{{"PERSON"}, "PERSON", {"PERSON"}},
        // An ancestor of every other active entity is the top; the entities between become active,
        // those above keep their flags.
        TopCase{{"REGION", "PERSON"}, "REGION", {"REGION", "HOUSEHOLD", "PERSON"}},
        TopCase{{"PERSON", "REGION"}, "REGION", {"REGION", "HOUSEHOLD", "PERSON"}},
        // Siblings whose parent is not active: the root is the top and every branch is active.
        TopCase{{"PERSON", "FACILITY"}, "CENSUS", {"CENSUS", "REGION", "HOUSEHOLD", "PERSON", "FACILITY"}},
        // A virtual entity is its parent's records: its branch is one with PERSON's.
        TopCase{{"HH_EXTRA", "PERSON"}, "HOUSEHOLD", {"HOUSEHOLD", "HH_EXTRA", "PERSON"}}));

// --- the worked example, compiled from VQL ---

// A started engine: the compiler's message texts.
class WorkedExample : public qel::test::Started {};

TEST_F(WorkedExample, Listing) {
  auto dictionary = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dictionary, R"({"metadata": {}, "root": {"name": "CENSUS", "entities": [
      {"name": "PERSON", "variables": [{"name": "SEX", "type": "integer"}]}]}})",
                           nullptr);
  TQelVqlErrorsListenerImpl errors;
  auto session = qel::makeDefaultSession(dictionary);
  session->setErrorListener(&errors);
  session->compileText("TABLE T1 FREQUENCY SEX");
  const S expected{"Tables:",
                   "  T1[dim=1]",
                   "",
                   "[  0]: OPEN_VAR_FILE(1)",
                   "       PERSON.SEX",
                   "[  2]: READ_NEXT_ENTALL(2)",
                   "       PERSON",
                   "       11",
                   "[  5]: READ_VAR(1)",
                   "       PERSON.SEX",
                   "[  7]: TAB_EXTENDED(1)",
                   "       T1",
                   "[  9]: JMP(1)",
                   "       2",
                   "[ 11]: CLOSE_VAR_FILE(1)",
                   "       PERSON.SEX",
                   "[ 13]: JMP(1)",
                   "       15",
                   "----Subroutines start----",
                   "[ 15]: STOPRUN(0)"};
  EXPECT_EQ(session->lastAssembler(), expected);
}

}  // namespace

namespace {

// --- layout and record loops ---

// Nested loops from the top entity down; a virtual child's variables are read in its parent's
// loop; every loop exits right after the JMP that closes it; a table's block comes last in the
// loop of its entity.
TEST_F(Assembler, RecordLoops) {
  use({"SEX", "HH_SIZE", "HH_CARS"});
  table("t", {"SEX"});
  table("h", {"HH_SIZE"});
  EXPECT_TRUE(sameListing(assemble(), S{
             "[  0]: OPEN_ENTITY_FILE(1) HH_EXTRA",
             "[  2]: OPEN_ENTITY_FILE(1) PERSON",
             "[  4]: OPEN_VAR_FILE(1) HOUSEHOLD.HH_SIZE",
             "[  6]: OPEN_VAR_FILE(1) HH_EXTRA.HH_CARS",
             "[  8]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[ 10]: READ_NEXT_ENTALL(2) HOUSEHOLD 33",
             "[ 13]: READ_VAR(1) HOUSEHOLD.HH_SIZE",
             "[ 15]: READ_VAR(1) HH_EXTRA.HH_CARS",
             "[ 17]: INIT_ENT_LOOP(2) HOUSEHOLD PERSON",
             "[ 20]: READ_NEXT_ENTALL(2) PERSON 29",
             "[ 23]: READ_VAR(1) PERSON.SEX",
             "[ 25]: TAB_EXTENDED(1) t",
             "[ 27]: JMP(1) 20",
             "[ 29]: TAB_EXTENDED(1) h",
             "[ 31]: JMP(1) 10",
             "[ 33]: CLOSE_VAR_FILE(1) HOUSEHOLD.HH_SIZE",
             "[ 35]: CLOSE_VAR_FILE(1) HH_EXTRA.HH_CARS",
             "[ 37]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 39]: CLOSE_ENTITY_FILE(1) HH_EXTRA",
             "[ 41]: CLOSE_ENTITY_FILE(1) PERSON",
             "[ 43]: JMP(1) 45",
             "----Subroutines start----",
             "[ 45]: STOPRUN(0)"}));
  EXPECT_EQ(assembler->topEntity, entity("HOUSEHOLD"));
}

// A selection run reads every variable at its entity's current record (INIT_BIN_LOOP), checks
// the selected entity's area and goes back to the loop head for an unselected one, and limits
// the children of a selectable entity with INIT_ENTSEL_LOOP. A selection read from a file is a
// selection run as an inline one is; a selection without areas is none.
TEST_F(Assembler, SelectionRun) {
  auto selected = [&](int32_t type, bool withArea) {
    auto selection = std::make_shared<TQelSelectionInternal>(dictionary.get());
    selection->setType(type);
    if (withArea) selection->addArea("REGION", "01", true);
    return selection;
  };
  auto listing = [&](std::shared_ptr<TQelSelectionInternal> selection) {
    dictionary->dereferAll();
    use({"SEX"});
    TQelRunDefInternal rundef;
    rundef.selection = selection;
    selection->activate();
    return assemble(&rundef);
  };
  table("t", {"SEX"});
  const S inlineSelection = listing(selected(1, true));
  EXPECT_TRUE(sameListing(inlineSelection, S{
             "[  0]: OPEN_ENTITY_FILE(1) REGION",
             "[  2]: OPEN_ENTITY_FILE(1) HOUSEHOLD",
             "[  4]: OPEN_ENTITY_FILE(1) PERSON",
             "[  6]: OPEN_VAR_FILE(1) REGION.REG_CODE",
             "[  8]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[ 10]: READ_NEXT_ENTALL(2) CENSUS 60",
             "[ 13]: INIT_ENTSEL_LOOP(2) CENSUS REGION",
             "[ 16]: READ_NEXT_ENTALL(2) REGION 58",
             "[ 19]: INIT_BIN_LOOP(2) REGION REGION.REG_CODE",
             "[ 22]: READ_VAR(1) REGION.REG_CODE",
             "[ 24]: MOVE_CODE(1) REGION",
             "[ 26]: CHECK_SELECTION(2) REGION 16",
             "[ 29]: RESET_SELECTION(1) REGION.REG_CODE",
             "[ 31]: RESET_SELECTION(1) PERSON.SEX",
             "[ 33]: INIT_ENTSEL_LOOP(2) REGION HOUSEHOLD",
             "[ 36]: READ_NEXT_ENTALL(2) HOUSEHOLD 56",
             "[ 39]: INIT_ENT_LOOP(2) HOUSEHOLD PERSON",
             "[ 42]: READ_NEXT_ENTALL(2) PERSON 54",
             "[ 45]: INIT_BIN_LOOP(2) PERSON PERSON.SEX",
             "[ 48]: READ_VAR(1) PERSON.SEX",
             "[ 50]: TAB_EXTENDED(1) t",
             "[ 52]: JMP(1) 42",
             "[ 54]: JMP(1) 36",
             "[ 56]: JMP(1) 16",
             "[ 58]: JMP(1) 10",
             "[ 60]: CLOSE_VAR_FILE(1) REGION.REG_CODE",
             "[ 62]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 64]: CLOSE_ENTITY_FILE(1) REGION",
             "[ 66]: CLOSE_ENTITY_FILE(1) HOUSEHOLD",
             "[ 68]: CLOSE_ENTITY_FILE(1) PERSON",
             "[ 70]: JMP(1) 72",
             "----Subroutines start----",
             "[ 72]: STOPRUN(0)"}));
  EXPECT_EQ(listing(selected(0, true)), inlineSelection);
  const S none = listing(selected(1, false));
  for (const auto& line : none) EXPECT_EQ(line.find("SEL"), std::string::npos) << line;
  for (const auto& line : none) EXPECT_EQ(line.find("INIT_BIN_LOOP"), std::string::npos) << line;
}

// --- DEFINE code ---

// Every DEFINE kind, with a writer and a range: where its instructions stand, in code order.
// The aggregating kinds (computed on PERSON for a HOUSEHOLD DEFINE) are saved after their
// FINALIZE_DEFINE, once per household; the per-record kinds right after their computation
// and range check, once per person.
struct KindCase {
  eDefineType kind;
  std::string entity;
  S expected;  // mnemonics of the instructions naming the DEFINE
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << "kind " << static_cast<int>(c.kind); }

class DefineKinds : public Assembler, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DefineKinds, SavedOncePerRecordOfTheirEntity) {
  const KindCase& c = GetParam();
  use({"SEX", "AGE", "HH_SIZE"});
  table("marker", {"SEX"});
  TQelDefine* d = nullptr;
  switch (c.kind) {
    case DT_COUNT: d = define<TQelDefineCount>("X", c.entity, "PERSON"); break;
    case DT_MAXIMUM:
    case DT_MINIMUM:
      d = define<TQelDefineMinMax>("X", c.entity, "PERSON");
      d->defineType = c.kind;
      break;
    case DT_NUMBER:
      d = define<TQelDefineNumber>("X", c.entity, "PERSON");
      static_cast<TQelDefineNumber*>(d)->resetEntity = entity("HOUSEHOLD");
      break;
    case DT_SUM: d = define<TQelDefineSum>("X", c.entity, "PERSON"); break;
    case DT_AVERAGE: d = define<TQelDefineAverage>("X", c.entity, "PERSON"); break;
    case DT_MEDIAN: d = define<TQelDefineMedian>("X", c.entity, "PERSON"); break;
    case DT_RECODE: {
      auto* recode = define<TQelDefineRecode>("X", c.entity, "PERSON");
      recode->sourceVariable = static_cast<TQelVariableInternal*>(variable("AGE"));
      auto* otherwise = new TQelRecodeItem;
      otherwise->itemKind = TQelRecodeItem::ELSE;
      recode->addRecodeItem(otherwise);
      d = recode;
      break;
    }
    case DT_EXPRESSION: {
      auto* e = define<TQelDefineExpression>("X", c.entity, "PERSON");
      e->expression = expression({"AGE"});
      d = e;
      break;
    }
    case DT_SAMPLE: d = define<TQelDefineSample>("X", c.entity, "PERSON"); break;
    case DT_RATIO: d = define<TQelDefineRatio>("X", c.entity, "PERSON"); break;
    case DT_FRACTION: d = define<TQelDefineFraction>("X", c.entity, "PERSON"); break;
    case DT_INDICATOR: d = define<TQelDefineIndicator>("X", c.entity, "PERSON"); break;
    case DT_SWITCH: {
      auto* sw = define<TQelDefineSwitch>("X", c.entity, "PERSON");
      TQelSwitchItem item;
      item.condition = expression({"SEX"});
      item.value = expression({});
      sw->switchItems.push_back(item);
      TQelSwitchItem otherwise;
      otherwise.switchKind = TQelSwitchItem::ELSE;
      otherwise.value = expression({});
      sw->switchItems.push_back(otherwise);
      d = sw;
      break;
    }
  }
  ASSERT_EQ(d->defineType, c.kind);
  d->writer = std::make_shared<TQelDefineWriterMem>(d);
  d->ranges().push_back({0, 10});
  S named;
  const std::string name = d->fullName();
  for (const auto& line : assemble()) {
    const size_t end = line.find('(');
    if (line.rfind("[", 0) == 0 && line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
      named.push_back(line.substr(7, end - 7));
  }
  EXPECT_EQ(named, c.expected) << qel::getDefineType(d);
}

const S kAggregate{"INIT_DEFINE", "RESET_DEFINE", "COMPUTE_DEFINE", "CHECK_RANGE", "FINALIZE_DEFINE", "SAVE_VARIABLE",
                   "DESTROY_DEFINE"};
const S kPerRecord{"INIT_DEFINE", "RESET_DEFINE", "FINALIZE_DEFINE", "COMPUTE_DEFINE", "CHECK_RANGE", "SAVE_VARIABLE",
                   "DESTROY_DEFINE"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DefineKinds,
    ::testing::Values(
        KindCase{DT_COUNT, "HOUSEHOLD", kAggregate}, KindCase{DT_MAXIMUM, "HOUSEHOLD", kAggregate},
        KindCase{DT_MINIMUM, "HOUSEHOLD", kAggregate}, KindCase{DT_SUM, "HOUSEHOLD", kAggregate},
        KindCase{DT_AVERAGE, "HOUSEHOLD", kAggregate}, KindCase{DT_MEDIAN, "HOUSEHOLD", kAggregate},
        KindCase{DT_RATIO, "HOUSEHOLD", kAggregate}, KindCase{DT_FRACTION, "HOUSEHOLD", kAggregate},
        KindCase{DT_INDICATOR, "HOUSEHOLD", kAggregate},
        // A NUMBER restarts at each household, never at its own records.
        KindCase{DT_NUMBER, "PERSON", kPerRecord}, KindCase{DT_RECODE, "PERSON", kPerRecord},
        KindCase{DT_SAMPLE, "PERSON", kPerRecord},
        KindCase{DT_EXPRESSION, "PERSON",
                 S{"INIT_DEFINE", "RESET_DEFINE", "FINALIZE_DEFINE", "STORE_VARIABLE", "COMPUTE_DEFINE", "CHECK_RANGE",
                   "SAVE_VARIABLE", "DESTROY_DEFINE"}},
        KindCase{DT_SWITCH, "PERSON",
                 S{"INIT_DEFINE", "RESET_DEFINE", "FINALIZE_DEFINE", "COMPUTE_DEFINE", "STORE_VARIABLE", "CHECK_RANGE",
                   "COMPUTE_DEFINE", "STORE_VARIABLE", "CHECK_RANGE", "SAVE_VARIABLE", "DESTROY_DEFINE"}}));

// Guards by what the DEFINE handles itself, a filter run out of line; every skip lands on the
// first word after the block.
TEST_F(Assembler, GuardsAndFilter) {
  use({"SEX", "AGE", "OCC", "INCOME"});
  table("marker", {"SEX"});
  auto* d = define<TQelDefineCount>("N", "HOUSEHOLD", "PERSON");
  for (const char* name : {"SEX", "AGE", "OCC", "INCOME"}) d->variables.insert(variable(name));
  d->skipVarMv({"AGE", "OCC"});  // AGE: missing handled; OCC: both handled
  d->skipVarNa({"SEX", "OCC"});  // SEX: not applicable handled
  d->filterCode = expression({"INCOME"});
  const S listing = assemble();
  S block;
  for (auto it = std::find(listing.begin(), listing.end(), "       /** ---------define_HOUSEHOLD.N [value] */");
       it != listing.end() && it->find("marker") == std::string::npos; ++it)
    block.push_back(*it);
  // The guards stand in the order of the DEFINE's set of variables.
  S expected{"       /** ---------define_HOUSEHOLD.N [value] */"};
  int64_t at = std::stoll(block.at(1).substr(1, 3));
  const int64_t end = at + 3 * 3 + 2 + 2 + 2;
  for (TQelVariable* v : d->variables) {
    if (v->name() == "OCC") continue;
    const char* jump = v->name() == "AGE" ? "JMP_ON_NOTAPP" : v->name() == "SEX" ? "JMP_ON_MISSING" : "JMP_ON_INVALID";
    expected.push_back(fmt::format("[{:>3}]: {}(2) {} {}", at, jump, v->fullName(), end));
    at += 3;
  }
  expected.push_back(fmt::format("[{:>3}]: CALL_SUBROUTINE(1) {}", at, assembler->subroutines.at(0).address));
  expected.push_back(fmt::format("[{:>3}]: JMP_ON_FALSE(1) {}", at + 2, end));
  expected.push_back(fmt::format("[{:>3}]: COMPUTE_DEFINE(1) HOUSEHOLD.N", at + 4));
  EXPECT_TRUE(sameListing(block, expected));
  EXPECT_EQ(assembler->subroutines.at(0).name, "define_N_filter");
}

// A DEFINE saved on its own records is saved also when its guard or filter skips the record:
// both land on its SAVE_VARIABLE.
TEST_F(Assembler, SkippedRecordsAreSaved) {
  use({"SEX", "AGE"});
  auto* d = define<TQelDefineRecode>("R", "PERSON", "PERSON");
  d->sourceVariable = static_cast<TQelVariableInternal*>(variable("AGE"));
  d->variables.insert(variable("AGE"));
  d->filterCode = expression({"SEX"});
  auto* otherwise = new TQelRecodeItem;
  otherwise->itemKind = TQelRecodeItem::ELSE;
  d->addRecodeItem(otherwise);
  d->writer = std::make_shared<TQelDefineWriterMem>(d);
  const S listing = assemble();
  const auto block = std::find(listing.begin(), listing.end(), "       /** ---------define_PERSON.R [recode] */");
  ASSERT_NE(block, listing.end());
  EXPECT_EQ(S(block + 1, block + 6), (S{"[ 17]: JMP_ON_INVALID(2) PERSON.AGE 26", "[ 20]: CALL_SUBROUTINE(1) 38",
                                        "[ 22]: JMP_ON_FALSE(1) 26", "[ 24]: COMPUTE_DEFINE(1) PERSON.R",
                                        "[ 26]: SAVE_VARIABLE(1) PERSON.R"}));
}

// An expression DEFINE: its expression out of line, the value stored, computed, checked, saved.
TEST_F(Assembler, ExpressionDefine) {
  use({"SEX", "AGE"});
  auto* d = define<TQelDefineExpression>("OLD", "PERSON", "PERSON");
  d->expression = expression({"AGE"}, 3);
  d->writer = std::make_shared<TQelDefineWriterMem>(d);
  d->ranges().push_back({0, 1});
  EXPECT_TRUE(sameListing(assemble(), S{
             "[  0]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[  2]: OPEN_VAR_FILE(1) PERSON.AGE",
             "[  4]: INIT_DEFINE(1) PERSON.OLD",
             "[  6]: READ_NEXT_ENTALL(2) PERSON 29",
             "[  9]: RESET_DEFINE(1) PERSON.OLD",
             "[ 11]: READ_VAR(1) PERSON.SEX",
             "[ 13]: READ_VAR(1) PERSON.AGE",
             "[ 15]: FINALIZE_DEFINE(1) PERSON.OLD",
             "       /** ---------define_PERSON.OLD [expression] */",
             "[ 17]: CALL_SUBROUTINE(1) 37",
             "[ 19]: STORE_VARIABLE(1) PERSON.OLD",
             "[ 21]: COMPUTE_DEFINE(1) PERSON.OLD",
             "[ 23]: CHECK_RANGE(1) PERSON.OLD",
             "[ 25]: SAVE_VARIABLE(1) PERSON.OLD",
             "[ 27]: JMP(1) 6",
             "[ 29]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 31]: CLOSE_VAR_FILE(1) PERSON.AGE",
             "[ 33]: DESTROY_DEFINE(1) PERSON.OLD",
             "[ 35]: JMP(1) 43",
             "----Subroutines start----",
             "_______.sub_define_OLD_expression",
             "[ 37]: LOAD_VARIABLE(1) PERSON.AGE",
             "[ 39]: LDXCL(1) 3",
             "[ 41]: GT(0)",
             "[ 42]: RETURN(0)",
             "[ 43]: STOPRUN(0)"}));
}

// A SWITCH: a failed condition guard or a false condition tries the next CASE; a value that
// reads an invalid variable ends the switch, the DEFINE left missing (for ELSE too); a variable
// that a CASE tests with both MISSING and NOTAPPL gets no guard there.
TEST_F(Assembler, SwitchDefine) {
  use({"SEX", "AGE", "INCOME"});
  auto* d = define<TQelDefineSwitch>("S", "PERSON", "PERSON");
  TQelSwitchItem first;
  first.condition = expression({"AGE"}, 1);
  first.value = expression({"INCOME"}, 2);
  TQelSwitchItem second;
  second.condition = expression({"SEX"}, 3);
  second.skipMvNames = {"SEX"};
  second.skipNaNames = {"SEX"};
  second.value = expression({}, 4);
  TQelSwitchItem otherwise;
  otherwise.switchKind = TQelSwitchItem::ELSE;
  otherwise.value = expression({"INCOME"}, 5);
  d->switchItems = {first, second, otherwise};
  EXPECT_TRUE(sameListing(assemble(), S{
             "[  0]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[  2]: OPEN_VAR_FILE(1) PERSON.AGE",
             "[  4]: OPEN_VAR_FILE(1) PERSON.INCOME",
             "[  6]: INIT_DEFINE(1) PERSON.S",
             "[  8]: READ_NEXT_ENTALL(2) PERSON 74",
             "[ 11]: RESET_DEFINE(1) PERSON.S",
             "[ 13]: READ_VAR(1) PERSON.SEX",
             "[ 15]: READ_VAR(1) PERSON.AGE",
             "[ 17]: READ_VAR(1) PERSON.INCOME",
             "[ 19]: FINALIZE_DEFINE(1) PERSON.S",
             "       /** ---------define_PERSON.S [switch] */",
             "[ 21]: JMP_ON_INVALID(2) PERSON.AGE 45",
             "[ 24]: LOAD_VARIABLE(1) PERSON.AGE",
             "[ 26]: LDXCL(1) 1",
             "[ 28]: GT(0)",
             "[ 29]: JMP_ON_FALSE(1) 45",
             "[ 31]: JMP_ON_INVALID(2) PERSON.INCOME 72",
             "[ 34]: LOAD_VARIABLE(1) PERSON.INCOME",
             "[ 36]: LDXCL(1) 2",
             "[ 38]: GT(0)",
             "[ 39]: COMPUTE_DEFINE(1) PERSON.S",
             "[ 41]: STORE_VARIABLE(1) PERSON.S",
             "[ 43]: JMP(1) 72",
             "[ 45]: LOAD_VARIABLE(1) PERSON.SEX",
             "[ 47]: LDXCL(1) 3",
             "[ 49]: GT(0)",
             "[ 50]: JMP_ON_FALSE(1) 60",
             "[ 52]: LDXCL(1) 4",
             "[ 54]: COMPUTE_DEFINE(1) PERSON.S",
             "[ 56]: STORE_VARIABLE(1) PERSON.S",
             "[ 58]: JMP(1) 72",
             "[ 60]: JMP_ON_INVALID(2) PERSON.INCOME 72",
             "[ 63]: LOAD_VARIABLE(1) PERSON.INCOME",
             "[ 65]: LDXCL(1) 5",
             "[ 67]: GT(0)",
             "[ 68]: COMPUTE_DEFINE(1) PERSON.S",
             "[ 70]: STORE_VARIABLE(1) PERSON.S",
             "[ 72]: JMP(1) 8",
             "[ 74]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 76]: CLOSE_VAR_FILE(1) PERSON.AGE",
             "[ 78]: CLOSE_VAR_FILE(1) PERSON.INCOME",
             "[ 80]: DESTROY_DEFINE(1) PERSON.S",
             "[ 82]: JMP(1) 84",
             "----Subroutines start----",
             "[ 84]: STOPRUN(0)"}));
}

// Without ELSE the switch ends with a JMP to the word after itself; every CASE's end jumps there.
TEST_F(Assembler, SwitchWithoutElse) {
  use({"SEX"});
  auto* d = define<TQelDefineSwitch>("S", "PERSON", "PERSON");
  TQelSwitchItem only;
  only.condition = expression({"SEX"}, 1);
  only.value = expression({}, 2);
  d->switchItems = {only};
  EXPECT_TRUE(sameListing(assemble(), S{
             "[  0]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[  2]: INIT_DEFINE(1) PERSON.S",
             "[  4]: READ_NEXT_ENTALL(2) PERSON 35",
             "[  7]: RESET_DEFINE(1) PERSON.S",
             "[  9]: READ_VAR(1) PERSON.SEX",
             "[ 11]: FINALIZE_DEFINE(1) PERSON.S",
             "       /** ---------define_PERSON.S [switch] */",
             "[ 13]: JMP_ON_INVALID(2) PERSON.SEX 31",
             "[ 16]: LOAD_VARIABLE(1) PERSON.SEX",
             "[ 18]: LDXCL(1) 1",
             "[ 20]: GT(0)",
             "[ 21]: JMP_ON_FALSE(1) 31",
             "[ 23]: LDXCL(1) 2",
             "[ 25]: COMPUTE_DEFINE(1) PERSON.S",
             "[ 27]: STORE_VARIABLE(1) PERSON.S",
             "[ 29]: JMP(1) 33",
             "[ 31]: JMP(1) 33",
             "[ 33]: JMP(1) 4",
             "[ 35]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 37]: DESTROY_DEFINE(1) PERSON.S",
             "[ 39]: JMP(1) 41",
             "----Subroutines start----",
             "[ 41]: STOPRUN(0)"}));
}

// --- output code ---

// Each table is tabulated by the type of its first dimension; a filter skips exactly the
// tabulation instruction; an area list is started before the loops.
TEST_F(Assembler, Tabulation) {
  use({"SEX", "OCC", "INCOME", "REG_CODE"});
  table("ints", {"SEX"});
  table("texts", {"OCC"});
  table("reals", {"INCOME"});
  table("none", {});
  table("filtered", {"SEX"})->filter = expression({"INCOME"}, 7);
  auto* list = table("areas", {});
  delete list->releaseDistribution();
  list->setType(OT_AREALIST);
  list->setMethod(TM_AREALIST);
  list->setLowestLevelEntity(entity("REGION"));
  list->setReference(reinterpret_cast<int64_t>(new TQelArealist(list)));
  EXPECT_TRUE(sameListing(assemble(), S{
             "[  0]: OPEN_ENTITY_FILE(1) HOUSEHOLD",
             "[  2]: OPEN_ENTITY_FILE(1) PERSON",
             "[  4]: OPEN_VAR_FILE(1) REGION.REG_CODE",
             "[  6]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[  8]: OPEN_VAR_FILE(1) PERSON.OCC",
             "[ 10]: OPEN_VAR_FILE(1) PERSON.INCOME",
             "[ 12]: INIT_OUT_AREALIST(1) areas",
             "[ 14]: READ_NEXT_ENTALL(2) REGION 61",
             "[ 17]: READ_VAR(1) REGION.REG_CODE",
             "[ 19]: MOVE_CODE(1) REGION",
             "[ 21]: INIT_ENT_LOOP(2) REGION HOUSEHOLD",
             "[ 24]: READ_NEXT_ENTALL(2) HOUSEHOLD 57",
             "[ 27]: INIT_ENT_LOOP(2) HOUSEHOLD PERSON",
             "[ 30]: READ_NEXT_ENTALL(2) PERSON 55",
             "[ 33]: READ_VAR(1) PERSON.SEX",
             "[ 35]: READ_VAR(1) PERSON.OCC",
             "[ 37]: READ_VAR(1) PERSON.INCOME",
             "[ 39]: TAB_EXTENDED(1) ints",
             "[ 41]: TAB_EXTENDED_STRING(1) texts",
             "[ 43]: TAB_EXTENDED_DOUBLE(1) reals",
             "[ 45]: TAB_EXTENDED(1) none",
             "[ 47]: CALL_SUBROUTINE(1) 75",
             "[ 49]: JMP_ON_FALSE(1) 53",
             "[ 51]: TAB_EXTENDED(1) filtered",
             "[ 53]: JMP(1) 30",
             "[ 55]: JMP(1) 24",
             "[ 57]: OUT_AREALIST(1) areas",
             "[ 59]: JMP(1) 14",
             "[ 61]: CLOSE_VAR_FILE(1) REGION.REG_CODE",
             "[ 63]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 65]: CLOSE_VAR_FILE(1) PERSON.OCC",
             "[ 67]: CLOSE_VAR_FILE(1) PERSON.INCOME",
             "[ 69]: CLOSE_ENTITY_FILE(1) HOUSEHOLD",
             "[ 71]: CLOSE_ENTITY_FILE(1) PERSON",
             "[ 73]: JMP(1) 81",
             "----Subroutines start----",
             "_______.sub_output_filtered_filter",
             "[ 75]: LOAD_VARIABLE(1) PERSON.INCOME",
             "[ 77]: LDXCL(1) 7",
             "[ 79]: GT(0)",
             "[ 80]: RETURN(0)",
             "[ 81]: STOPRUN(0)"}));
}

// Post-run blocks in output order: the table operation or list, disclosure control, then the
// statistics, whose datasets are built from the protected cells.
TEST_F(Assembler, PostRunBlocks) {
  use({"SEX", "AGE"});
  auto* gini = table("g", {"AGE"}, TM_GINI);
  gini->setSdcMethod("RR4");
  table("q", {"AGE"}, TM_QUANTILE);
  table("st", {"AGE"}, TM_STATS)->setSdcMethod("RR4");
  auto* op = table("op", {});
  op->setType(OT_TABOP);
  op->setMethod(TM_TABOP);
  op->tabopExpression.insert_binary(OUTPUT_LOAD, reinterpret_cast<int64_t>(gini), LDXCL, 0, OUTPUT_MULT);
  auto* list = table("l", {});
  list->setType(OT_TABLIST);
  list->setMethod(TM_TABLIST);
  list->tablistOutputs = {gini};
  const S listing = assemble();
  EXPECT_TRUE(sameListing(listing, S{
             "[  0]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[  2]: OPEN_VAR_FILE(1) PERSON.AGE",
             "[  4]: READ_NEXT_ENTALL(2) PERSON 19",
             "[  7]: READ_VAR(1) PERSON.SEX",
             "[  9]: READ_VAR(1) PERSON.AGE",
             "[ 11]: TAB_EXTENDED(1) g",
             "[ 13]: TAB_EXTENDED(1) q",
             "[ 15]: TAB_EXTENDED(1) st",
             "[ 17]: JMP(1) 4",
             "[ 19]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 21]: CLOSE_VAR_FILE(1) PERSON.AGE",
             "       /** OUTPUT_SDC_g */",
             "[ 23]: TABSDC(1) g",
             "[ 25]: TABGINI(1) g",
             "[ 27]: TABQUANTILE(1) q",
             "       /** OUTPUT_SDC_st */",
             "[ 29]: TABSDC(1) st",
             "[ 31]: TABSTATS(1) st",
             "       /** OUTPUT_POST_op */",
             "[ 33]: OUTPUT_LOAD(1) g",
             "[ 35]: LDXCL(1) 0",
             "[ 37]: OUTPUT_MULT(0)",
             "[ 38]: TABOP(1) op",
             "       /** OUTPUT_POST_l */",
             "[ 40]: TABLIST(1) l",
             "[ 42]: JMP(1) 44",
             "----Subroutines start----",
             "[ 44]: STOPRUN(0)"}));
}

// A compiled program with a DEFINE and a filtered table, through the session: the COUNT is reset
// with each household, computed on its persons (the filter of the table out of line), finished
// and tabulated with its household.
TEST_F(WorkedExample, CompiledProgram) {
  auto dictionary = testDictionary();
  TQelVqlErrorsListenerImpl errors;
  auto session = qel::makeDefaultSession(dictionary);
  session->setErrorListener(&errors);
  session->compileText("RUNDEF NOWEIGHT DEFINE HOUSEHOLD.NP COUNT PERSON TABLE h FREQUENCY NP "
                       "TABLE t FREQUENCY SEX FILTER AGE > 17");
  EXPECT_TRUE(sameListing(session->lastAssembler(), S{"Tables:",
                   "  h[dim=1]",
                   "  t[dim=1]",
                   "",
                   "[  0]: OPEN_ENTITY_FILE(1)",
                   "       PERSON",
                   "[  2]: OPEN_VAR_FILE(1)",
                   "       PERSON.SEX",
                   "[  4]: OPEN_VAR_FILE(1)",
                   "       PERSON.AGE",
                   "[  6]: INIT_DEFINE(1)",
                   "       HOUSEHOLD.NP",
                   "[  8]: READ_NEXT_ENTALL(2)",
                   "       HOUSEHOLD",
                   "       39",
                   "[ 11]: RESET_DEFINE(1)",
                   "       HOUSEHOLD.NP",
                   "[ 13]: INIT_ENT_LOOP(2)",
                   "       HOUSEHOLD",
                   "       PERSON",
                   "[ 16]: READ_NEXT_ENTALL(2)",
                   "       PERSON",
                   "       33",
                   "[ 19]: READ_VAR(1)",
                   "       PERSON.SEX",
                   "[ 21]: READ_VAR(1)",
                   "       PERSON.AGE",
                   "       /** ---------define_HOUSEHOLD.NP [value] */",
                   "[ 23]: COMPUTE_DEFINE(1)",
                   "       HOUSEHOLD.NP",
                   "[ 25]: CALL_SUBROUTINE(1)",
                   "       49",
                   "[ 27]: JMP_ON_FALSE(1)",
                   "       31",
                   "[ 29]: TAB_EXTENDED(1)",
                   "       t",
                   "[ 31]: JMP(1)",
                   "       16",
                   "[ 33]: FINALIZE_DEFINE(1)",
                   "       HOUSEHOLD.NP",
                   "[ 35]: TAB_EXTENDED(1)",
                   "       h",
                   "[ 37]: JMP(1)",
                   "       8",
                   "[ 39]: CLOSE_VAR_FILE(1)",
                   "       PERSON.SEX",
                   "[ 41]: CLOSE_VAR_FILE(1)",
                   "       PERSON.AGE",
                   "[ 43]: CLOSE_ENTITY_FILE(1)",
                   "       PERSON",
                   "[ 45]: DESTROY_DEFINE(1)",
                   "       HOUSEHOLD.NP",
                   "[ 47]: JMP(1)",
                   "       55",
                   "----Subroutines start----",
                   "_______.sub_output_t_filter",
                   "[ 49]: LOAD_VARIABLE(1)",
                   "       PERSON.AGE",
                   "[ 51]: LDXCL(1)",
                   "       0",
                   "[ 53]: GT(0)",
                   "[ 54]: RETURN(0)",
                   "[ 55]: STOPRUN(0)"}));
}

// A DEFINE read below its entity: a first walk computes it, reading only what it reads, and keeps
// its value at the end of each household; the variables read start again; the second walk gives
// the value back at the start of each household, before its persons are tabulated, and neither
// resets, computes nor finalizes it again.
TEST_F(WorkedExample, DefineReadBelowItsEntity) {
  auto dictionary = testDictionary();
  TQelVqlErrorsListenerImpl errors;
  auto session = qel::makeDefaultSession(dictionary);
  session->setErrorListener(&errors);
  session->compileText("RUNDEF NOWEIGHT DEFINE HOUSEHOLD.NA COUNT PERSON FILTER AGE > 17 TABLE t FREQUENCY SEX BY NA");
  EXPECT_TRUE(sameListing(compact(session->lastAssembler()), S{
             "[  0]: OPEN_ENTITY_FILE(1) PERSON",
             "[  2]: OPEN_VAR_FILE(1) PERSON.SEX",
             "[  4]: OPEN_VAR_FILE(1) PERSON.AGE",
             "[  6]: INIT_DEFINE(1) HOUSEHOLD.NA",
             "[  8]: INIT_DEFINE(1) HOUSEHOLD.NA [kept]",
             "[ 10]: INIT_DEFINE(1) HOUSEHOLD.NA [replayed]",
             "       /** ---------pass 1 of 2: DEFINEs read below their entity */",
             "[ 12]: READ_NEXT_ENTALL(2) HOUSEHOLD 42",
             "[ 15]: RESET_DEFINE(1) HOUSEHOLD.NA",
             "[ 17]: INIT_ENT_LOOP(2) HOUSEHOLD PERSON",
             "[ 20]: READ_NEXT_ENTALL(2) PERSON 36",
             "[ 23]: READ_VAR(1) PERSON.AGE",
             "       /** ---------define_HOUSEHOLD.NA [value] */",
             "[ 25]: JMP_ON_INVALID(2) PERSON.AGE 34",
             "[ 28]: CALL_SUBROUTINE(1) 82",
             "[ 30]: JMP_ON_FALSE(1) 34",
             "[ 32]: COMPUTE_DEFINE(1) HOUSEHOLD.NA",
             "[ 34]: JMP(1) 20",
             "[ 36]: FINALIZE_DEFINE(1) HOUSEHOLD.NA",
             "[ 38]: COMPUTE_DEFINE(1) HOUSEHOLD.NA [kept]",
             "[ 40]: JMP(1) 12",
             "[ 42]: RESET(0)",
             "[ 43]: CLOSE_VAR_FILE(1) PERSON.AGE",
             "[ 45]: OPEN_VAR_FILE(1) PERSON.AGE",
             "       /** ---------pass 2 of 2 */",
             "[ 47]: READ_NEXT_ENTALL(2) HOUSEHOLD 68",
             "[ 50]: COMPUTE_DEFINE(1) HOUSEHOLD.NA [replayed]",
             "[ 52]: INIT_ENT_LOOP(2) HOUSEHOLD PERSON",
             "[ 55]: READ_NEXT_ENTALL(2) PERSON 66",
             "[ 58]: READ_VAR(1) PERSON.SEX",
             "[ 60]: READ_VAR(1) PERSON.AGE",
             "[ 62]: TAB_EXTENDED(1) t",
             "[ 64]: JMP(1) 55",
             "[ 66]: JMP(1) 47",
             "[ 68]: CLOSE_VAR_FILE(1) PERSON.SEX",
             "[ 70]: CLOSE_VAR_FILE(1) PERSON.AGE",
             "[ 72]: CLOSE_ENTITY_FILE(1) PERSON",
             "[ 74]: DESTROY_DEFINE(1) HOUSEHOLD.NA",
             "[ 76]: DESTROY_DEFINE(1) HOUSEHOLD.NA [kept]",
             "[ 78]: DESTROY_DEFINE(1) HOUSEHOLD.NA [replayed]",
             "[ 80]: JMP(1) 88",
             "----Subroutines start----",
             "_______.sub_define_NA_filter",
             "[ 82]: LOAD_VARIABLE(1) PERSON.AGE",
             "[ 84]: LDXCL(1) 0",
             "[ 86]: GT(0)",
             "[ 87]: RETURN(0)",
             "[ 88]: STOPRUN(0)"}));
}

// --- the listing ---

TEST_F(Assembler, ListingForms) {
  TQelVqlAssembler generator(dictionary.get());
  generator.assemble(nullptr, {}, {});
  // No outputs: "Tables:" and the empty line; no top entity: the jump over the subroutines and
  // the STOPRUN it lands on.
  EXPECT_EQ(generator.print_assembler(),
            (S{"Tables:", "", "[  0]: JMP(1)", "       2", "----Subroutines start----", "[  2]: STOPRUN(0)"}));
  // CONCAT prints its count as -1 and lists the count word and its operands; wide addresses
  // are printed in full.
  use({"OCC", "SEX"});
  TQelVqlAssembler concat(dictionary.get());
  concat.assemble(nullptr, {}, {});  // takes the variables' names
  concat.code.assign(1000, NOOP);
  concat.add_instruction_to_machine_code(JMP, {7});
  concat.code.insert(concat.code.end(), {CONCAT, 2, reinterpret_cast<int64_t>(variable("OCC")),
                                         reinterpret_cast<int64_t>(variable("SEX"))});
  concat.add_instruction_to_machine_code(STOPRUN);
  const S lines = concat.print_assembler();
  EXPECT_EQ(S(lines.end() - 9, lines.end()),
            (S{"[999]: NOOP(0)", "[1000]: JMP(1)", "       7", "[1002]: CONCAT(-1)", "       2", "       PERSON.OCC",
               "       PERSON.SEX", "----Subroutines start----", "[1006]: STOPRUN(0)"}));
}

TEST(PatchSubroutinesJmp, RelocatesOnlyJumpOnFalse) {
  std::vector<int64_t> words{LOAD_VARIABLE, 77, JMP_ON_FALSE, 9, CONCAT, 2, 5, 6, JMP, 4, JMP_ON_FALSE, 0};
  patchSubroutinesJmp(words, 100);
  EXPECT_EQ(words, (std::vector<int64_t>{LOAD_VARIABLE, 77, JMP_ON_FALSE, 109, CONCAT, 2, 5, 6, JMP, 4, JMP_ON_FALSE, 100}));
}

}  // namespace
