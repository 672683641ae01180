// The TABLE pass: per kind, the outputs made (class, type, method, dimension, variables, lowest
// entity, name and the naming counters); the options as one table (option text to record fields
// and diagnostics); SAVE and its exporters; the early ends of SORT and SDC; and the RUNDEF
// settings each output receives (disclosure control, run weight, automatic weight, filter).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/scratch_dir.h"
#include "compiler/listener_rundef.h"
#include "compiler/listener_table.h"
#include "compiler_support.h"
#include "export/sidra_exporter.h"
#include "foundation/config.h"
#include "foundation/entity.h"
#include "foundation/exporter.h"
#include "foundation/variable.h"
#include "storage/classic_entity.h"
#include "tabulation/arealist.h"
#include "tabulation/output_internal.h"
#include "tabulation/view.h"

namespace {

using S = std::vector<std::string>;

// The RUNDEF and TABLE passes over a program, whatever they report; the outputs die with it.
struct Tables {
  Tables(TQelDictionary* dictionary, const std::string& program) : fx(dictionary, program) {
    antlr4::tree::ParseTree* tree = fx.parser.program();
    QelvoraVqlListenerRundef rundefPass(dictionary, &fx.parser);
    antlr4::tree::ParseTreeWalker().walk(&rundefPass, tree);
    rundef = rundefPass.rundef();
    std::vector<TQelDefine*> defines;
    QelvoraVqlListenerTable pass(dictionary, &defines, &fx.parser);
    pass.setRundef(rundef);
    try {
      antlr4::tree::ParseTreeWalker().walk(&pass, tree);
    } catch (...) {
      owned = pass.outputs();
      throw;
    }
    owned = pass.outputs();
    for (TQelOutput* output : owned) outputs.push_back(static_cast<TQelOutputInternal*>(output));
  }
  ~Tables() {
    for (TQelOutput* output : owned) delete output;
  }
  std::vector<std::string> errors() { return vqlc::lines(fx.errors); }
  std::vector<std::string> warnings() { return vqlc::lines(fx.errors, true); }
  // "name TYPE METHOD dimension [variables] lowest", the method marked "*" for a measuring output,
  // group when there is one.
  std::vector<std::string> described() {
    std::vector<std::string> out;
    for (TQelOutputInternal* o : outputs) {
      std::string variables;
      for (TQelVariable* v : o->variables()) variables += (variables.empty() ? "" : " ") + v->name();
      const char* measuring = dynamic_cast<TQelOutputInternalAvg*>(o) ? "*" : "";
      std::string line = fmt::format("{} {} {}{} {} [{}] {}", o->name(), o->typeName(), o->methodName(), measuring,
                                     o->dimension(), variables,
                                     o->lowestLevelEntity() ? o->lowestLevelEntity()->name() : "-");
      if (!o->group().empty()) line += " " + o->group();
      out.push_back(line);
    }
    return out;
  }

  vqlc::ParserFixture fx;
  std::shared_ptr<TQelRunDefInternal> rundef;
  std::vector<TQelOutput*> owned;
  std::vector<TQelOutputInternal*> outputs;
};

struct NoAutoWeight : TQelConfigImpl {
  bool autoweight() override { return false; }
};

std::string at(const std::string& code, int line, int column, const std::string& text) {
  const std::string position = std::to_string(line) + ":" + std::to_string(column);
  return code + " " + position + " line " + position + " " + text;
}

// --- kinds ---

struct KindCase {
  std::string program;
  std::vector<std::string> outputs;  // lowest entity "?" where variables lie on two branches
  std::vector<std::string> errors = {};
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.program; }

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, Outputs) {
  const KindCase& c = GetParam();
  auto dictionary = vqlc::testDictionary();
  Tables t(dictionary.get(), c.program);
  std::vector<std::string> described = t.described();
  for (size_t i = 0; i < described.size() && i < c.outputs.size(); ++i)
    if (c.outputs[i].back() == '?') described[i] = described[i].substr(0, described[i].rfind(' ') + 1) + "?";
  EXPECT_EQ(described, c.outputs);
  EXPECT_EQ(t.errors(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Table, Kinds, ::testing::Values(
    // Names: one counter over the whole program; a named list form names every output alike.
    KindCase{"FREQUENCY SEX FREQUENCY AGE FREQUENCY OCC, PERSON.WORKS",
             S{"$table1 TABLE FREQUENCY 1 [SEX] PERSON", "$table2 TABLE FREQUENCY 1 [AGE] PERSON",
               "$table3 TABLE FREQUENCY 1 [OCC] PERSON", "$table4 TABLE FREQUENCY 1 [WORKS] PERSON"}},
    KindCase{"t <- FREQUENCY SEX, HH_SIZE TABLE u FREQUENCY reg_code",
             S{"t TABLE FREQUENCY 1 [SEX] PERSON", "t TABLE FREQUENCY 1 [HH_SIZE] HOUSEHOLD",
               "u TABLE FREQUENCY 1 [REG_CODE] REGION"}},
    KindCase{"FREQUENCY REG_CODE BY SEX BY HH_SIZE", S{"$table1 TABLE FREQUENCY 3 [REG_CODE SEX HH_SIZE] PERSON"}},
    // Dimension variables on two branches: every pair is checked, the table is made all the same.
    KindCase{"FREQUENCY SEX BY BEDS", S{"$table1 TABLE FREQUENCY 2 [SEX BEDS] ?"},
             S{at("SE_0242", 1, 0, "variables [PERSON.SEX] and [FACILITY.BEDS] do not belong to the same branch")}},
    KindCase{"FREQUENCY REG_CODE BY SEX BY BEDS", S{"$table1 TABLE FREQUENCY 3 [REG_CODE SEX BEDS] ?"},
             S{at("SE_0242", 1, 0, "variables [PERSON.SEX] and [FACILITY.BEDS] do not belong to the same branch")}},
    // Measuring kinds: the measured variable first, apart from the dimensions.
    KindCase{"AVERAGE OF HH_INCOME, AGE",
             S{"$table1 TABLE AVERAGE* 0 [HH_INCOME] HOUSEHOLD", "$table2 TABLE AVERAGE* 0 [AGE] PERSON"}},
    KindCase{"SUM OF HH_INCOME BY REG_CODE MEDIAN OF AGE BY SEX MAXIMUM OF AGE MINIMUM OF BEDS",
             S{"$table1 TABLE SUM* 1 [HH_INCOME REG_CODE] HOUSEHOLD", "$table2 TABLE MEDIAN* 1 [AGE SEX] PERSON",
               "$table3 TABLE MAXIMUM* 0 [AGE] PERSON", "$table4 TABLE MINIMUM* 0 [BEDS] FACILITY"}},
    KindCase{"AVERAGE OF OCC BY SEX", S{"$table1 TABLE AVERAGE* 1 [OCC SEX] PERSON"},
             S{at("SE_0241", 1, 0, "variable [OCC] for this operation must be numeric")}},
    KindCase{"TABLE a AVERAGE OF AGE BY REG_CODE BY BEDS", S{"a TABLE AVERAGE* 2 [AGE REG_CODE BEDS] ?"},
             S{at("SE_0242", 1, 8, "variables [PERSON.AGE] and [FACILITY.BEDS] do not belong to the same branch")}},
    // GINI and QUANTILE: the variable twice; a refused command uses no table number.
    KindCase{"GINI OF OCC FREQUENCY SEX GINI OF HH_INCOME",
             S{"$table1 TABLE FREQUENCY 1 [SEX] PERSON", "$table2 TABLE GINI 1 [HH_INCOME HH_INCOME] HOUSEHOLD"},
             S{at("SE_0201", 1, 8, "variable [OCC] in the GINI command must be numeric")}},
    KindCase{"QUANTILE OF AGE 5 QUANTILE AGE 1 QUANTILE OF OCC",
             S{"$table1 TABLE QUANTILE 1 [AGE AGE] PERSON"},
             S{at("SE_0203", 1, 18, "invalid number of clases [1] in the QUANTILE command"),
               at("SE_0201", 1, 45, "variable [OCC] in the QUANTILE command must be numeric")}},
    // At most 1000 classes: a larger count is refused at the count.
    KindCase{"QUANTILE OF AGE 1000 QUANTILE OF AGE 1001",
             S{"$table1 TABLE QUANTILE 1 [AGE AGE] PERSON"},
             S{at("SE_0203", 1, 37, "invalid number of clases [1001] in the QUANTILE command")}},
    // STATS: one name per command, numbered by the outputs made, in one group.
    KindCase{"STATS OF AGE, HH_INCOME STATS OF AGE, OCC STATS OF SEX",
             S{"$table1_1 TABLE STATS 1 [AGE] PERSON _group1", "$table1_2 TABLE STATS 1 [HH_INCOME] HOUSEHOLD _group1",
               "$table2_1 TABLE STATS 1 [AGE] PERSON _group2", "$table3 TABLE STATS 1 [SEX] PERSON"},
             S{at("SE_0201", 1, 38, "variable [OCC] in the STATS command must be numeric")}},
    // TABLIST: earlier tables of one dimension, at most 2.
    KindCase{"t1 <- FREQUENCY SEX TABLE t2 FREQUENCY AGE TABLIST t1, t2",
             S{"t1 TABLE FREQUENCY 1 [SEX] PERSON", "t2 TABLE FREQUENCY 1 [AGE] PERSON", "$table1 TABLIST TABLIST 1 [] -"}},
    KindCase{"TABLIST later, t FREQUENCY SEX", S{"$table2 TABLE FREQUENCY 1 [SEX] PERSON"},
             S{at("SE_0114", 1, 8, "output [later] not found"), at("SE_0114", 1, 15, "output [t] not found")}},
    KindCase{"t <- FREQUENCY SEX BY AGE BY OCC TABLIST t",
             S{"t TABLE FREQUENCY 3 [SEX AGE OCC] PERSON"},
             S{at("SE_0205", 1, 42, "exceeded the maximum number of dimensions of a table in a TABLIST [$table1] "
                                    "command. The table has [3] dimensions")}},
    KindCase{"t1 <- FREQUENCY SEX TABLE t2 FREQUENCY SEX BY AGE TABLIST t1, t2",
             S{"t1 TABLE FREQUENCY 1 [SEX] PERSON", "t2 TABLE FREQUENCY 2 [SEX AGE] PERSON"},
             S{at("SE_0204", 1, 62, "invalid number of dimensions [2] in the [$table1] command")}},
    KindCase{"v <- VIEW OF PERSON SEX TABLIST v", S{"v AREALIST VIEW 0 [SEX] PERSON"},
             S{at("SE_0247", 1, 32, "the table method used in table [v] is not allowed in a TABLIST")}},
    // A table operation is listed with the dimensions of its tables.
    KindCase{"t <- FREQUENCY SEX BY AGE BY OCC o <- TABOP t * 2 TABLIST o",
             S{"t TABLE FREQUENCY 3 [SEX AGE OCC] PERSON", "o TABOP TABOP 0 [] -"},
             S{at("SE_0205", 1, 59, "exceeded the maximum number of dimensions of a table in a TABLIST [$table1] "
                                    "command. The table has [3] dimensions")}},
    KindCase{"t <- FREQUENCY SEX o <- TABOP t * 2 TABLIST t, o",
             S{"t TABLE FREQUENCY 1 [SEX] PERSON", "o TABOP TABOP 0 [] -", "$table1 TABLIST TABLIST 1 [] -"}},
    KindCase{"t <- FREQUENCY SEX l <- TABLIST t TABLIST l",  // a table list has no cells to list
             S{"t TABLE FREQUENCY 1 [SEX] PERSON", "l TABLIST TABLIST 1 [] -"},
             S{at("SE_0247", 1, 42, "the table method used in table [l] is not allowed in a TABLIST")}},
    // TABOP.
    KindCase{"t <- FREQUENCY SEX TABOP t / TOTAL(t)",
             S{"t TABLE FREQUENCY 1 [SEX] PERSON", "$table1 TABOP TABOP 0 [] -"}},
    // A table operation has the dimensions of its tables: TOTAL of one over a cross-table is
    // refused as TOTAL of the cross-table itself.
    KindCase{"t <- FREQUENCY SEX BY AGE u <- TABOP t * 2 TABOP u / TOTAL(u)",
             S{"t TABLE FREQUENCY 2 [SEX AGE] PERSON", "u TABOP TABOP 0 [] -", "$table1 TABOP TABOP 0 [] -"},
             S{at("SE_0204", 1, 53, "invalid number of dimensions [2] in the [TOTAL] command")}},
    KindCase{"t <- FREQUENCY SEX u <- TABOP t * 2 TABOP u / TOTAL(u)",
             S{"t TABLE FREQUENCY 1 [SEX] PERSON", "u TABOP TABOP 0 [] -", "$table1 TABOP TABOP 0 [] -"}},
    // VIEW: variables of the entity or above it, once each.
    KindCase{"VIEW OF PERSON SEX, HH_SIZE, REG_NAME", S{"$table1 AREALIST VIEW 0 [SEX HH_SIZE REG_NAME] PERSON"}},
    KindCase{"VIEW OF HOUSEHOLD HH_SIZE, SEX", S{},
             S{at("SE_0206", 1, 27,
                  "variable [SEX] belonging to a subordinate entity is not allowed in an arealist. Instead, write a "
                  "previous table command such as tab1 <- freq [SEX] to get the variable´s frequency and use the "
                  "table´s name in the arealist")}},
    KindCase{"VIEW OF PERSON SEX, person.sex", S{}, S{at("SE_0208", 1, 20, "variable [person.sex] is already in the arealist")}},
    KindCase{"VIEW OF NOPE SEX FREQUENCY AGE", S{"$table1 TABLE FREQUENCY 1 [AGE] PERSON"},
             S{at("SE_0101", 1, 8, "entity [NOPE] not found")}},
    // AREALIST: of a selectable entity or the root; tables of one dimension become columns.
    KindCase{"t <- FREQUENCY SEX AREALIST OF REGION REG_NAME, t",
             S{"t TABLE FREQUENCY 1 [SEX] PERSON", "$table1 AREALIST AREALIST 0 [REG_NAME SEX] REGION"}},
    KindCase{"t <- FREQUENCY REG_CODE AREALIST OF CENSUS t",  // the root, selectable or not
             S{"t TABLE FREQUENCY 1 [REG_CODE] REGION", "$table1 AREALIST AREALIST 0 [REG_CODE] CENSUS"}},
    KindCase{"AREALIST OF household HH_SIZE", S{},
             S{at("SE_0202", 1, 12, "the [household] entity in an AREALIST command must be selectable")}},
    KindCase{"t <- FREQUENCY SEX BY AGE AREALIST OF REGION t", S{"t TABLE FREQUENCY 2 [SEX AGE] PERSON"},
             S{at("SE_0207", 1, 45, "invalid dimension [2] in table [t] for arealist")}},
    KindCase{"t <- TABOP 5 AREALIST OF REGION t", S{"t TABOP TABOP 0 [] -"},
             S{at("SE_0245", 1, 32, "the table method used in table [t] is not allowed in an AREALIST")}},
    KindCase{"AREALIST OF REGION nope", S{}, S{at("SE_0104", 1, 19, "symbol [nope] not found")}},
    // A name written with ".*" names no single variable: not found, at the variable, in every kind.
    KindCase{"FREQUENCY PERSON.*", S{}, S{at("SE_0100", 1, 10, "variable [PERSON.*] not found")}},
    KindCase{"FREQUENCY SEX BY PERSON.*", S{}, S{at("SE_0100", 1, 17, "variable [PERSON.*] not found")}},
    KindCase{"SUM OF PERSON.*", S{}, S{at("SE_0100", 1, 7, "variable [PERSON.*] not found")}},
    KindCase{"GINI PERSON.* QUANTILE OF PERSON.* 5 STATS OF PERSON.*", S{},
             S{at("SE_0100", 1, 5, "variable [PERSON.*] not found"),
               at("SE_0100", 1, 26, "variable [PERSON.*] not found"),
               at("SE_0100", 1, 46, "variable [PERSON.*] not found")}},
    KindCase{"VIEW OF PERSON PERSON.*", S{}, S{at("SE_0100", 1, 15, "variable [PERSON.*] not found")}},
    KindCase{"AREALIST OF REGION REGION.*", S{}, S{at("SE_0100", 1, 19, "variable [REGION.*] not found")}},
    // GINI, QUANTILE and STATS end the run as lists of their statistics: no columns of an area
    // list. The list is named as it would be; a refused command uses no table number.
    KindCase{"g <- GINI OF HH_INCOME TABLE l AREALIST OF REGION REG_NAME, g",
             S{"g TABLE GINI 1 [HH_INCOME HH_INCOME] HOUSEHOLD"},
             S{at("SE_0248", 1, 60, "the GINI table [g] cannot be listed in the AREALIST [l]")}},
    KindCase{"q <- QUANTILE OF AGE 4 AREALIST OF REGION q AREALIST OF REGION REG_NAME",
             S{"q TABLE QUANTILE 1 [AGE AGE] PERSON", "$table1 AREALIST AREALIST 0 [REG_NAME] REGION"},
             S{at("SE_0248", 1, 42, "the QUANTILE table [q] cannot be listed in the AREALIST [$table1]")}},
    KindCase{"s <- STATS OF AGE AREALIST OF REGION s", S{"s TABLE STATS 1 [AGE] PERSON"},
             S{at("SE_0248", 1, 37, "the STATS table [s] cannot be listed in the AREALIST [$table1]")}}));

// QUANTILE over a REAL variable, stored or a DEFINE, warns at the variable that its classes are
// cut at whole numbers; an integer variable (a DEFINE typed INTEGER too) does not.
TEST(Table, QuantileOfARealVariableWarns) {
  auto dictionary = vqlc::testDictionary();
  vqlc::Compiled c(dictionary.get(),
                   "DEFINE HOUSEHOLD.HALF AS HH_INCOME / 2\n"
                   "DEFINE HOUSEHOLD.CENTS AS HH_INCOME * 100 TYPE INTEGER\n"
                   "QUANTILE OF HH_INCOME 4 QUANTILE OF AGE 4\n"
                   "QUANTILE OF HALF QUANTILE OF CENTS 4");
  EXPECT_TRUE(c.errorLines().empty());
  const std::string cut = " are cut at whole numbers: they need not hold equal counts, and some may be empty";
  EXPECT_EQ(c.warningLines(),
            (S{at("SW_0180", 2, 0, "this TYPE clause might truncate the result"),
               at("SW_0260", 3, 12, "the QUANTILE classes of the REAL variable [HH_INCOME]" + cut),
               at("SW_0260", 4, 12, "the QUANTILE classes of the REAL variable [HALF]" + cut)}));
}

// A later command that names a name given to several outputs refers to the last of them.
TEST(Table, NameGivenTwice) {
  auto dictionary = vqlc::testDictionary();
  Tables t(dictionary.get(), "t <- FREQUENCY SEX, AGE TABOP t");
  ASSERT_EQ(t.outputs.size(), 3u);
  EXPECT_EQ(vqlc::listing(t.outputs[2]->tabopExpression.code), "OUTPUT_LOAD t");
  EXPECT_EQ(t.outputs[2]->tabopExpression.code[1], reinterpret_cast<int64_t>(t.outputs[1]));
}

// An area list marks its tables internal, owns its area-list object, and is not weighted.
TEST(Table, ArealistColumnsAndFlags) {
  auto dictionary = vqlc::testDictionary();
  Tables t(dictionary.get(), "t <- FREQUENCY SEX AREALIST OF REGION REG_NAME, t VIEW OF PERSON AGE");
  ASSERT_EQ(t.outputs.size(), 3u);
  EXPECT_TRUE(t.outputs[0]->internal);
  TQelArealist* list = t.outputs[1]->arealist();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->items().size(), 3u);  // the area code, REG_NAME, t
  EXPECT_TRUE(list->containVariable("REG_NAME"));
  EXPECT_TRUE(dynamic_cast<TQelView*>(t.outputs[2]->arealist()));
  EXPECT_FALSE(t.outputs[1]->weightGiven || t.outputs[2]->weightGiven);
  EXPECT_TRUE(t.outputs[0]->weightGiven);  // the household weight, automatically
  EXPECT_TRUE(dictionary->findVariable("REGION.REG_CODE")->active());
}

// The tables a table list or table operation reads after the run are marked so, whatever the
// order of the commands: an area list then leaves them whole.
TEST(Table, TablesReadAfterTheRun) {
  auto dictionary = vqlc::testDictionary();
  Tables t(dictionary.get(),
           "t <- FREQUENCY SEX u <- FREQUENCY AGE v <- FREQUENCY OCC TABLIST t TABOP TOTAL(u) * 2 "
           "AREALIST OF REGION REG_NAME, t, u, v");
  ASSERT_EQ(t.outputs.size(), 6u);
  EXPECT_TRUE(t.outputs[0]->readAfterRun);
  EXPECT_TRUE(t.outputs[1]->readAfterRun);
  EXPECT_FALSE(t.outputs[2]->readAfterRun);
  EXPECT_TRUE(t.errors().empty());
}

// The configured number of quantile classes is bounded like a written one.
TEST(Table, ConfiguredQuantileClassesAreBounded) {
  struct ManyClasses : TQelConfigImpl {
    ManyClasses() { quantile_clases_ = 1001; }
  };
  qel_set_config(std::make_shared<ManyClasses>());
  auto dictionary = vqlc::testDictionary();
  {
    Tables t(dictionary.get(), "QUANTILE OF AGE QUANTILE OF AGE 4");
    EXPECT_EQ(t.described(), S{"$table1 TABLE QUANTILE 1 [AGE AGE] PERSON"});
    EXPECT_EQ(t.errors(), S{at("SE_0203", 1, 0, "invalid number of clases [1001] in the QUANTILE command")});
  }
  qel_destroy_config();
}

// --- options ---

// Exporters the SAVE tests look up: "csv" takes every parameter, "picky" refuses "bad".
class Picky : public TQelExporter {
 public:
  bool isBinary() override { return false; }
  std::vector<char> exportToBuffer(TQelOutput*, bool) override { return {}; }
  bool isValidParam(const std::string& name, const std::string&) override { return name != "bad"; }
};
class Factory : public TQelExporterPluginApi {
 public:
  explicit Factory(std::string type) : type_(std::move(type)) {}
  std::shared_ptr<TQelExporter> createExporter() override { return std::make_shared<Picky>(); }
  std::string type() const override { return type_; }
  std::string description() const override { return type_; }

 private:
  std::string type_;
};

// Options are read without the automatic weight in the way, in a folder of their own where the
// SAVE files' folders exist.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_set_config(std::make_shared<NoAutoWeight>());
    qel::exporterRegisterClear();
    qel::registerExporterType(std::make_shared<Factory>("CSV"));
    qel::registerExporterType(std::make_shared<Factory>("PICKY"));
    qel::registerExporterType(std::make_shared<TQelSidraExporterPluginApi>());
    dictionary = vqlc::testDictionary();
    for (const char* folder : {"out/dir.x", "dir.d", "dir.csv"}) std::filesystem::create_directories(dir.path / folder);
    std::filesystem::current_path(dir.path);
  }
  void TearDown() override {
    std::filesystem::current_path(before);
    qel::exporterRegisterClear();
    qel_destroy_config();
  }
  std::shared_ptr<TQelDictionary> dictionary;
  const std::filesystem::path before = std::filesystem::current_path();
  qel::test::ScratchDir dir{"table_options"};
};

// The options record and output fields that a test looks at, as "key=value" joined by blanks.
std::string fields(TQelOutputInternal* o) {
  const TQelOutputConfig& r = o->options();
  std::string out;
  auto add = [&](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  if (r.title) add("title=" + *r.title);
  if (r.decimals) add("decimals=" + std::to_string(*r.decimals));
  if (r.filter) add("filter=" + *r.filter);
  if (r.sdc) add("sdc=" + *r.sdc);
  if (r.graphStyle) add("graph=" + *r.graphStyle);
  if (r.mapStyle) add("map=" + *r.mapStyle);
  if (r.tableStyle) add("table=" + *r.tableStyle);
  if (r.outputFile)
    add(fmt::format("file={}:{}:{}:{}", r.outputFile->file, r.outputFile->type, r.outputFile->writeMode,
                    r.outputFile->content));
  if (r.tallyWeight)
    add(fmt::format("weight={}:{}:{}:{}", r.tallyWeight->kind, r.tallyWeight->source, r.tallyWeight->name,
                    r.tallyWeight->value));
  if (r.sort)
    add(fmt::format("sort={}:{}:{}", r.sort->name, r.sort->column ? std::to_string(*r.sort->column) : "-",
                    static_cast<int>(r.sort->order)));
  if (r.outputGraph)
    add(fmt::format("graph={}:{}:{}:{}", r.outputGraph->writeMode, r.outputGraph->format, r.outputGraph->type,
                    r.outputGraph->file));
  if (r.saveFile) add("save=" + *r.saveFile + (o->saveFile == r.saveFile ? "" : "(output differs)"));
  if (r.saveRaw) add(std::string("raw=") + (*r.saveRaw ? "1" : "0"));
  std::map<std::string, std::string> params(r.saveParams.begin(), r.saveParams.end());
  for (const auto& [k, v] : params) add("param:" + k + "=" + v);
  if (r.quantileClasses) add("classes=" + std::to_string(*r.quantileClasses));
  // What the options set on the output itself.
  if (o->tally()) add("tally=" + *o->tally());
  if (o->weight()) add("weightName=" + *o->weight());
  if (o->tallyVariable) add("tallyVar=" + o->tallyVariable->name());
  if (o->weightVariable) add("weightVar=" + o->weightVariable->name());
  if (o->tallyConstant) add(fmt::format("tallyValue={}", *o->tallyConstant));
  if (o->weightConstant) add(fmt::format("weightValue={}", *o->weightConstant));
  if (o->sdcMethod()) add("sdcMethod=" + *o->sdcMethod());
  if (o->sdcKey()) add("sdcKey=" + *o->sdcKey());
  if (o->sdcVariable) add("sdcVar=" + o->sdcVariable->name());
  return out;
}

struct OptionCase {
  std::string program;
  std::string fields;
  std::vector<std::string> errors = {};
  std::vector<std::string> warnings = {};
};

TEST_F(Options, Table) {
  const OptionCase cases[] = {
      {"FREQUENCY SEX TITLE \"a\" TITLE \"b\\\"\" DECIMALS 2", "title=b\\ decimals=2"},
      {"FREQUENCY SEX GRAPHSTYLE \"g\" MAPSTYLE \"m\" TABLESTYLE \"t\"", "graph=g map=m table=t"},
      // FILTER: the tokens of the expression with single blanks, comments included.
      {"FREQUENCY SEX FILTER AGE>=5 /* adults */AND  SEX=1", "filter=AGE >= 5 /* adults */ AND SEX = 1"},
      {"FREQUENCY SEX FILTER 1 + 1", "filter=1 + 1", S{at("SE_0010", 1, 14, "the result of a FILTER expression must "
                                                          "be a boolean value (TRUE or FALSE)")}},
      {"FREQUENCY HH_SIZE FILTER AGE > 1", "filter=AGE > 1",
       S{at("SE_0235", 1, 18, "[PERSON] entity is not an ancestor of [HOUSEHOLD]")}},
      {"FREQUENCY SEX FILTER HH_SIZE > 1 AND TRUE", "filter=HH_SIZE > 1 AND TRUE"},
      // TALLY and WEIGHT: a variable, an entity, a number.
      {"FREQUENCY SEX WEIGHT HH_WEIGHT", "weight=1:1:HH_WEIGHT:-1 weightName=HH_WEIGHT weightVar=HH_WEIGHT"},
      {"FREQUENCY SEX WEIGHT -2", "weight=1:3:-2:-2 weightName=-2 weightValue=-2"},
      {"FREQUENCY SEX TALLY 2.5", "weight=2:3:2.5:2.5 tally=2.5 tallyValue=2.5"},
      {"FREQUENCY SEX TALLY household.hh_size", "weight=2:1:household.hh_size:-1 tally=household.hh_size "
                                                 "tallyVar=HH_SIZE"},
      {"FREQUENCY HH_SIZE TALLY AGE", "weight=2:1:AGE:-1 tally=AGE tallyVar=AGE",
       S{at("SE_0235", 1, 18, "[PERSON] entity is not an ancestor of [HOUSEHOLD]")}},
      {"FREQUENCY SEX WEIGHT OCC", "weight=1:1:OCC:-1 weightName=OCC weightVar=OCC",
       S{at("SE_0217", 1, 14, "the WEIGHT or TALLY variable [OCC] is non numeric")}},
      {"FREQUENCY HH_SIZE TALLY person", "weight=2:2:person:-1"},
      {"FREQUENCY HH_SIZE TALLY household", "weight=2:2:household:-1",
       S{at("SE_0235", 1, 18, "[HOUSEHOLD] entity is not an ancestor of [HOUSEHOLD]")}},
      {"FREQUENCY HH_SIZE WEIGHT person", "weight=1:2:person:-1 weightName=person",
       S{at("SE_0225", 1, 18, "cannot use an entity name as a WEIGHT")}},
      {"FREQUENCY SEX WEIGHT person.*", "",
       S{at("SE_0230", 1, 14, "[person.*] in the WEIGHT or TALLY clause is not an entity or variable")}},
      {"AREALIST OF REGION REG_NAME TALLY 2", "weight=2:3:2:2 tally=2 tallyValue=2",
       S{at("SE_0200", 1, 28, "the WEIGHT or TALLY clauses are not allowed in the AREALIST command"),
         at("SE_0210", 1, 28, "the WEIGHT or TALLY clauses are not allowed in this command")}},
      // SDC: the configured method, or the text as written; a key variable, or the entity's.
      {"FREQUENCY SEX SDC HH_SIZE \"rr4\"", "sdc=\"rr4\" sdcMethod=\"rr4\" sdcKey=HH_SIZE sdcVar=HH_SIZE"},
      {"FREQUENCY SEX SDC HH_SIZE \"XYZ\"", "sdc=\"XYZ\" sdcMethod=\"XYZ\" sdcKey=HH_SIZE sdcVar=HH_SIZE",
       S{at("SE_1012", 1, 26, "sdc processor [XYZ] not found")}},
      // SDC without a key on an entity without SDC variable: nothing of the clause is stored.
      {"FREQUENCY SEX TITLE \"kept?\" SDC TITLE \"later\"", "sdcMethod=RR4",
       S{at("SE_0108", 1, 45, "[PERSON] entity does not have the SDC variable")}},
      {"FREQUENCY SEX TITLE \"kept?\" WEIGHT SDCVAR", "",
       S{at("SE_0108", 1, 41, "[PERSON] entity does not have the SDC variable")}},
      // OUTFILE and OUTGRAPH codes.
      {"FREQUENCY SEX OUTFILE XLS \"f.xls\"", "file=f.xls:3:1:1"},
      {"FREQUENCY SEX OUTFILE html \"f\"", "file=f:3:1:1", {},
       S{at("SW_0300", 1, 30, "invalid output type [html]. Changed to the default value")}},
      {"FREQUENCY SEX OUTFILE SIDRA \"f\" OVERWRITE LIST", "file=f:4:1:2"},
      {"FREQUENCY SEX OUTFILE CSV \"f\" APPEND BOTH", "file=f:7:2:3"},
      {"FREQUENCY SEX OUTFILE \"f\"", "file=f:3:1:1"},
      {"FREQUENCY SEX OUTGRAPH EMF \"g\" PIE APPEND", "graph=2:3:2:g"},
      {"FREQUENCY SEX OUTGRAPH \"g\"", "graph=1:1:1:g"},
      // SAVE: the exporter named by the extension; its parameters.
      {"FREQUENCY SEX SAVE \"out/dir.x/t.csv\"", "save=out/dir.x/t.csv raw=0"},
      {"FREQUENCY SEX SAVE \"t.picky\" RAW PARAMS [a=\"x\", n=2, bad=1.5, a=\"y\"]",
       "save=t.picky raw=1 param:a=y param:bad=1.5 param:n=2",
       S{at("SE_1020", 1, 53, "invalid param [bad] for exporter [picky]")}},
      {"FREQUENCY SEX SAVE \"t.nope\"", "", S{at("SE_1019", 1, 14, "exporter type [nope] not found")}},
      {"FREQUENCY SEX SAVE \"dir.csv/t\"", "", S{at("SE_1019", 1, 14, "exporter type [] not found")}},
      // A SAVE file the run could not write is refused at its name.
      {"FREQUENCY SEX SAVE \"\"", "", S{at("SE_1000", 1, 19, "the SAVE clause needs a file name")}},
      {"FREQUENCY SEX SAVE \"none/t.csv\"", "",
       S{at("SE_1000", 1, 19, "the SAVE file [none/t.csv] cannot be written: No such file or directory")}},
      {"FREQUENCY SEX SAVE \"dir.d\"", "", S{at("SE_1000", 1, 19, "the SAVE file [dir.d] cannot be written: Is a directory")}},
      // SORT: only area lists and views, by one of their columns; a wrong column ends the clause.
      {"FREQUENCY SEX SORT SEX", "", S{at("SE_0220", 1, 14, "the SORT clause is not allowed in this command")}},
      {"AREALIST OF REGION REG_NAME SORT DESC reg_name 2", "sort=reg_name:2:2"},
      {"AREALIST OF REGION REG_NAME SORT qelcode", "sort=qelcode:-:1"},
      {"AREALIST OF REGION REG_NAME TITLE \"kept\" SORT NOPE TITLE \"lost\"", "title=kept",
       S{at("SE_0255", 1, 41, "variable [NOPE] to be sorted does not exist in the arealist")}},
      {"FREQUENCY SEX AREABREAK REGION", "",
       S{at("SE_0112", 1, 14, "the AREABREAK option does not exist anymore. Use the entity as the first dimension of "
                              "the table")}},
      // The quantile classes survive the options.
      {"QUANTILE OF AGE 4 TITLE \"q\"", "title=q classes=4"},
  };
  for (const OptionCase& c : cases) {
    Tables t(dictionary.get(), c.program);
    ASSERT_FALSE(t.outputs.empty()) << c.program;
    EXPECT_EQ(fields(t.outputs.front()), c.fields) << c.program;
    EXPECT_EQ(t.errors(), c.errors) << c.program;
    EXPECT_EQ(t.warnings(), c.warnings) << c.program;
  }
}

// SDC and SDCVAR read the SDC variable of the table's lowest entity.
TEST_F(Options, SdcVariableOfTheEntity) {
  auto* person = static_cast<TQelEntityInternal*>(dictionary->findEntity("PERSON"));
  std::shared_ptr<TQelVariable> sdc(dictionary->createVariable({{"type", std::string("real")}, {"local", 0}}, person));
  sdc->setName("person@sdc");
  person->setSdcVariable(sdc);
  Tables t(dictionary.get(), "FREQUENCY SEX SDC FREQUENCY AGE TALLY SDCVAR");
  EXPECT_TRUE(t.errors().empty());
  EXPECT_EQ(fields(t.outputs[0]), "sdc=RR4 sdcMethod=RR4 sdcVar=person@sdc");
  EXPECT_EQ(fields(t.outputs[1]), "weight=2:4:sdc:-1 tally=sdc tallyVar=person@sdc");
  EXPECT_TRUE(t.outputs[1]->weightGiven);
  EXPECT_TRUE(sdc->active());
}

// SDC without a key, and SDCVAR, on outputs without an entity (TABLIST, TABOP): SE_0210 and the
// option has no effect; the later options still count.
TEST_F(Options, SdcOnTablistAndTabop) {
  Tables t(dictionary.get(), "t <- FREQUENCY SEX TABLIST t SDC TITLE \"l\" TABOP t * 2 WEIGHT SDCVAR TITLE \"o\"");
  EXPECT_EQ(t.errors(), (S{at("SE_0210", 1, 29, "the WEIGHT or TALLY clauses are not allowed in this command"),
                           at("SE_0210", 1, 55, "the WEIGHT or TALLY clauses are not allowed in this command")}));
  ASSERT_EQ(t.outputs.size(), 3u);
  EXPECT_EQ(fields(t.outputs[1]), "title=l");
  EXPECT_EQ(fields(t.outputs[2]), "title=o");
}

// A SAVE through an exporter that cannot write the output's kind (SIDRA lists cells of tables,
// not lists) is refused, naming the table and the format; the file is not kept.
TEST_F(Options, SaveOfAKindTheExporterCannotWrite) {
  Tables t(dictionary.get(),
           "t <- FREQUENCY SEX SAVE \"t.sidra\" l <- TABLIST t SAVE \"l.sidra\" "
           "a <- AREALIST OF REGION REG_NAME SAVE \"a.sidra\" TABLIST t SAVE \"l.csv\" "
           "s <- STATS OF AGE SAVE \"s.sidra\" g <- GINI OF HH_INCOME SAVE \"g.sidra\" "
           "q <- QUANTILE OF HH_INCOME 4 SAVE \"q.sidra\"");
  EXPECT_EQ(t.errors(), (S{at("SE_1022", 1, 49, "table [l] of type TABLIST cannot be saved by exporter [sidra]"),
                           at("SE_1022", 1, 97, "table [a] of type AREALIST cannot be saved by exporter [sidra]"),
                           at("SE_1022", 1, 153, "table [s] of type STATS cannot be saved by exporter [sidra]"),
                           at("SE_1022", 1, 191, "table [g] of type GINI cannot be saved by exporter [sidra]"),
                           at("SE_1022", 1, 235, "table [q] of type QUANTILE cannot be saved by exporter [sidra]")}));
  ASSERT_EQ(t.outputs.size(), 7u);
  EXPECT_EQ(t.outputs[0]->saveFile, "t.sidra");
  EXPECT_FALSE(t.outputs[1]->saveFile || t.outputs[2]->saveFile);
  EXPECT_EQ(t.outputs[3]->saveFile, "l.csv");
}

// A command that makes several outputs gives each its own SAVE file, numbered in the order made.
TEST_F(Options, SaveFileOfEachOutput) {
  Tables t(dictionary.get(),
           "FREQUENCY SEX, AGE SAVE \"dir.d/t.csv\" STATS OF AGE, HH_INCOME SAVE \"s.csv\" "
           "FREQUENCY OCC SAVE \"one.csv\" TABLE n FREQUENCY SEX, AGE SAVE \"noext\"");
  std::vector<std::string> files;
  for (TQelOutputInternal* o : t.outputs) files.push_back(o->saveFile.value_or("-"));
  EXPECT_EQ(files, (S{"dir.d/t_1.csv", "dir.d/t_2.csv", "s_1.csv", "s_2.csv", "one.csv", "-", "-"}));
  EXPECT_EQ(t.errors(), (S{at("SE_1019", 1, 131, "exporter type [] not found"),
                           at("SE_1019", 1, 131, "exporter type [] not found")}));
}

// No two SAVE clauses of a program write one file, however its path is written: each later one
// is refused at its file name, naming it, its table and the table that has it. The outputs of
// one command have files of their own, and a SAVE given twice in one table is its last.
TEST_F(Options, TablesSavedToOneFile) {
  Tables t(dictionary.get(),
           "a <- FREQUENCY SEX SAVE \"same.csv\" b <- FREQUENCY AGE SAVE \"./same.csv\" "
           "c <- FREQUENCY OCC SAVE \"out/dir.x/../../same.csv\" d <- FREQUENCY SEX SAVE \"d.csv\" SAVE \"d2.csv\" "
           "e <- FREQUENCY AGE SAVE \"d.csv\" FREQUENCY SEX, AGE SAVE \"m.csv\" f <- FREQUENCY OCC SAVE \"m_2.csv\"");
  EXPECT_EQ(t.errors(), (S{at("SE_1023", 1, 59, "the SAVE file [./same.csv] of [b] is already the SAVE file of [a]"),
                           at("SE_1023", 1, 96, "the SAVE file [out/dir.x/../../same.csv] of [c] is already the SAVE "
                                                "file of [a]"),
                           at("SE_1023", 1, 257, "the SAVE file [m_2.csv] of [f] is already the SAVE file of [$table2]")}));
  std::vector<std::string> files;
  for (TQelOutputInternal* o : t.outputs) files.push_back(o->saveFile.value_or("-"));
  EXPECT_EQ(files, (S{"same.csv", "-", "-", "d2.csv", "d.csv", "m_1.csv", "m_2.csv", "-"}));
}

// A table an area list takes keeps its SAVE file, so the list leaves its cells whole for it; one
// without a SAVE gives the list its cells.
TEST_F(Options, SaveOfATableAnAreaListTakes) {
  Tables t(dictionary.get(),
           "t <- FREQUENCY SEX SAVE \"t.csv\" u <- FREQUENCY AGE AREALIST OF REGION REG_NAME, t, u");
  EXPECT_TRUE(t.errors().empty());
  ASSERT_EQ(t.outputs.size(), 3u);
  EXPECT_TRUE(t.outputs[0]->internal && t.outputs[1]->internal);
  EXPECT_EQ(t.outputs[0]->saveFile, "t.csv");
  EXPECT_TRUE(t.outputs[0]->readAfterRun);
  EXPECT_FALSE(t.outputs[1]->readAfterRun);
}

// --- RUNDEF settings on tables ---

TEST(TableRundef, DisclosureControlAndAutomaticWeight) {
  auto dictionary = vqlc::testDictionary();
  // The configuration weights by default: the household weight reaches persons and households.
  Tables t(dictionary.get(),
           "RUNDEF SDC FREQUENCY SEX FREQUENCY REG_NAME FREQUENCY HH_SIZE WEIGHT 2 SDC HH_SIZE \"rr4\"");
  EXPECT_TRUE(t.errors().empty());
  EXPECT_EQ(fields(t.outputs[0]), "sdc=RR4 weight=1:1:HH_WEIGHT:-1 weightName=HH_WEIGHT weightVar=HH_WEIGHT "
                                  "sdcMethod=RR4");
  EXPECT_EQ(fields(t.outputs[1]), "sdc=RR4 sdcMethod=RR4");  // no weight above REGION
  EXPECT_EQ(fields(t.outputs[2]), "sdc=\"rr4\" weight=1:3:2:2 weightName=2 weightValue=2 sdcMethod=\"rr4\" "
                                  "sdcKey=HH_SIZE sdcVar=HH_SIZE");
  EXPECT_TRUE(dictionary->findVariable("HOUSEHOLD.HH_WEIGHT")->active());

  Tables off(dictionary.get(), "RUNDEF NOWEIGHT FREQUENCY SEX");
  EXPECT_FALSE(off.outputs[0]->weightGiven);

  // AUTOWEIGHT weights even when the configuration does not.
  qel_set_config(std::make_shared<NoAutoWeight>());
  Tables plain(dictionary.get(), "FREQUENCY SEX");
  Tables asked(dictionary.get(), "RUNDEF AUTOWEIGHT FREQUENCY SEX");
  qel_destroy_config();
  EXPECT_FALSE(plain.outputs[0]->weightGiven);
  EXPECT_TRUE(asked.outputs[0]->weightGiven);
}

// SDC without a text names the configured method: one that no algorithm has is refused at the
// SDC, in RUNDEF and in a table alike.
TEST(TableRundef, UnknownConfiguredSdcMethod) {
  struct Unknown : TQelConfigImpl {
    std::string sdc() override { return "NONE"; }
  };
  auto dictionary = vqlc::testDictionary();
  qel_set_config(std::make_shared<Unknown>());
  Tables t(dictionary.get(), "RUNDEF SDC FREQUENCY SEX SDC HH_SIZE");
  qel_destroy_config();
  EXPECT_EQ(t.errors(), (S{at("SE_1012", 1, 7, "sdc processor [NONE] not found"),
                           at("SE_1012", 1, 25, "sdc processor [NONE] not found")}));
}

// RUNDEF WEIGHT weighs every table without a weight of its own, as its own WEIGHT would, also
// under NOWEIGHT; area lists, table lists and table operations are left alone.
TEST(TableRundef, RunWeight) {
  auto dictionary = vqlc::testDictionary();
  Tables t(dictionary.get(),
           "RUNDEF NOWEIGHT WEIGHT HH_WEIGHT\nFREQUENCY SEX\nFREQUENCY AGE WEIGHT 3\nt <- FREQUENCY SEX TALLY 2\n"
           "AREALIST OF REGION REG_NAME\nTABOP t\nFREQUENCY REG_NAME");
  EXPECT_EQ(fields(t.outputs[0]), "weight=1:1:HH_WEIGHT:-1 weightName=HH_WEIGHT weightVar=HH_WEIGHT");
  EXPECT_EQ(fields(t.outputs[1]), "weight=1:3:3:3 weightName=3 weightValue=3");
  EXPECT_EQ(fields(t.outputs[2]), "weight=1:1:HH_WEIGHT:-1 tally=2 weightName=HH_WEIGHT weightVar=HH_WEIGHT "
                                  "tallyValue=2");
  EXPECT_EQ(fields(t.outputs[3]), "");
  EXPECT_EQ(fields(t.outputs[4]), "");
  // A weight below the table's entity cannot weigh it: reported at the command.
  EXPECT_EQ(t.errors(), S{at("SE_0235", 7, 0, "[HOUSEHOLD] entity is not an ancestor of [REGION]")});

  Tables number(dictionary.get(), "RUNDEF WEIGHT 1.5 FREQUENCY REG_NAME");
  EXPECT_EQ(fields(number.outputs[0]), "weight=1:3:1.5:1.5 weightName=1.5 weightValue=1.5");
  Tables sdc(dictionary.get(), "RUNDEF WEIGHT SDCVAR FREQUENCY SEX");
  EXPECT_EQ(sdc.errors(), S{at("SE_0108", 1, 34, "[PERSON] entity does not have the SDC variable")});
}

// The RUNDEF filter: copied into a table without a filter; joined with AND to a table's own
// filter, whose sets then cover both; either way it must be evaluable at the table's entity.
TEST(TableRundef, Filter) {
  auto dictionary = vqlc::testDictionary();
  TQelEntity* person = dictionary->findEntity("PERSON");
  TQelEntity* household = dictionary->findEntity("HOUSEHOLD");
  Tables t(dictionary.get(), "RUNDEF FILTER HH_SIZE > 1 FREQUENCY SEX FREQUENCY SEX FILTER AGE > 5");
  EXPECT_TRUE(t.errors().empty());
  EXPECT_EQ(vqlc::listing(t.outputs[0]->filter.code), "LOAD_VARIABLE HH_SIZE, LDXCL 0, GT");
  EXPECT_EQ(t.outputs[0]->filter.lowestEntity, household);
  EXPECT_FALSE(t.outputs[0]->options().filter.has_value());
  const TVqlQelExpressionCompiled& joined = t.outputs[1]->filter;
  EXPECT_EQ(vqlc::listing(joined.code), "LOAD_VARIABLE AGE, LDXCL 1, GT, LOAD_VARIABLE HH_SIZE, LDXCL 0, GT, AND");
  EXPECT_EQ(joined.entities, (std::set<TQelEntity*>{person, household}));
  EXPECT_EQ(joined.variables.size(), 2u);
  EXPECT_EQ(joined.lowestEntity, person);
  EXPECT_EQ(t.outputs[1]->filterEntity, person);
  EXPECT_EQ(t.outputs[1]->options().filter, "AGE > 5");

  Tables below(dictionary.get(), "RUNDEF FILTER AGE > 1 FREQUENCY HH_SIZE FREQUENCY HH_SIZE FILTER HH_SIZE > 2");
  const std::string error = at("SE_0240", 1, 76, "[PERSON] entity  in the RUNDEF filter is not an ancestor of [HOUSEHOLD]");
  EXPECT_EQ(below.errors(), (S{error, error}));
}

// Through the driver: outputs are handed over with their constants; a failed TABLE pass leaves
// nothing behind.
TEST(TableRundef, ThroughTheDriver) {
  auto dictionary = vqlc::testDictionary();
  vqlc::Compiled ok(dictionary.get(), "RUNDEF FILTER AGE > 1 t <- FREQUENCY SEX TABOP t * 100");
  EXPECT_TRUE(ok.errorLines().empty());
  ASSERT_EQ(ok.compiler.outputs().size(), 2u);
  EXPECT_EQ(vqlc::constants(*ok.compiler.constants()), (S{"1:1", "1:100"}));

  vqlc::Compiled failed(dictionary.get(), "FREQUENCY SEX GINI OF OCC");
  EXPECT_EQ(failed.errorLines().size(), 1u);
  EXPECT_TRUE(failed.compiler.outputs().empty());
}

}  // namespace
