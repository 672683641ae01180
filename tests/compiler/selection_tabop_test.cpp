// The two small expression languages: the inline area selection of RUNDEF (its test code and the
// areas it selects) and TABOP (table instructions, the scalar-to-table rule, the dimension rule,
// names that are no tables or no plain tables).
#include <gtest/gtest.h>

#include "compiler/expression_selection.h"
#include "compiler/expression_tabop.h"
#include "compiler_support.h"
#include "foundation/entity.h"
#include "foundation/session.h"
#include "tabulation/output_internal.h"

namespace {

using S = std::vector<std::string>;

// --- selection ---

struct SelectionResult {
  std::string listing;
  std::vector<std::string> constants;
  int type;
  std::vector<std::string> errors;
  std::vector<std::pair<std::string, bool>> regionAreas;
  std::string printed;
};

SelectionResult compileSelection(TQelDictionary* dictionary, const std::string& text) {
  vqlc::ParserFixture fx(dictionary, text);
  auto* node = fx.parser.expressionS();
  TVqlQelExpressionSelectionCompiler compiler(dictionary, &fx.parser);
  ::testing::internal::CaptureStdout();
  TVqlQelExpressionCompiled compiled = compiler.compile_selection(node);
  SelectionResult r;
  r.printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(compiled.entities.empty() && compiled.variables.empty() && !compiled.lowestEntity);
  r.listing = vqlc::listing(compiled.code);
  r.constants = vqlc::constants(fx.parser.constants());
  r.type = compiled.valueType;
  r.errors = vqlc::lines(fx.errors);
  r.regionAreas = compiler.selection()->areas(dictionary->findEntity("REGION"));
  return r;
}

TEST(Selection, Equal) {
  auto dictionary = vqlc::testDictionary();
  SelectionResult r = compileSelection(dictionary.get(), "REGION = \"01\"");
  EXPECT_EQ(r.listing, "LOAD_VARIABLE REG_CODE, LDXCL 0, EQ_STR");
  EXPECT_EQ(r.constants, S{"3:01"});
  EXPECT_EQ(r.type, 4);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.regionAreas, (std::vector<std::pair<std::string, bool>>{{"01", true}}));
  EXPECT_EQ(r.printed, "REGION    : [01(true), ]\n\n");
  // The entity, its ancestors and the code variable are read by the run.
  EXPECT_TRUE(dictionary->findEntity("REGION")->active());
  EXPECT_TRUE(dictionary->findEntity("CENSUS")->active());
  EXPECT_TRUE(dictionary->findVariable("REGION.REG_CODE")->active());
}

TEST(Selection, InAndOr) {
  auto dictionary = vqlc::testDictionary();
  SelectionResult in = compileSelection(dictionary.get(), "REGION IN (\"01\", \"02\", \"03\")");
  EXPECT_EQ(in.listing,
            "LOAD_VARIABLE REG_CODE, LDXCL 0, EQ_STR, LOAD_VARIABLE REG_CODE, LDXCL 1, EQ_STR, OR, "
            "LOAD_VARIABLE REG_CODE, LDXCL 2, EQ_STR, OR");
  EXPECT_EQ(in.regionAreas.size(), 3u);
  EXPECT_EQ(in.type, 4);

  // An alias names the entity too; one OR inside the list, one for the outer OR.
  SelectionResult both = compileSelection(dictionary.get(), "REGION == \"01\" OR reg IN (\"02\", \"03\")");
  EXPECT_EQ(both.listing,
            "LOAD_VARIABLE REG_CODE, LDXCL 0, EQ_STR, LOAD_VARIABLE REG_CODE, LDXCL 1, EQ_STR, "
            "LOAD_VARIABLE REG_CODE, LDXCL 2, EQ_STR, OR, OR");
  EXPECT_EQ(both.constants, (S{"3:01", "3:02", "3:03"}));
  EXPECT_EQ(both.regionAreas.size(), 3u);
  EXPECT_TRUE(both.errors.empty());
}

// An unknown entity is SE_0101 at its name; nothing is emitted for that part, whose type 3 also
// fails the OR. One without a code variable to compare is SE_0412 at its name, and no more.
TEST(Selection, EntitiesThatCannotBeSelected) {
  auto dictionary = vqlc::testDictionary();
  SelectionResult unknown = compileSelection(dictionary.get(), "PROV = \"1\"");
  EXPECT_EQ(unknown.errors, S{"SE_0101 1:0 line 1:0 entity [PROV] not found"});
  EXPECT_EQ(unknown.listing, "");
  EXPECT_EQ(unknown.type, 3);

  SelectionResult noCode = compileSelection(dictionary.get(), "REGION = \"01\" OR household IN (\"1\")");
  EXPECT_EQ(noCode.errors, S{"SE_0412 1:17 line 1:17 entity [HOUSEHOLD] has no code variable to name its areas"});
  EXPECT_EQ(noCode.listing, "LOAD_VARIABLE REG_CODE, LDXCL 0, EQ_STR, OR");
  EXPECT_EQ(noCode.type, 4);
  EXPECT_FALSE(dictionary->findEntity("HOUSEHOLD")->active());
}

// --- TABOP ---

class Tabop : public ::testing::Test {
 protected:
  void SetUp() override {
    dictionary = vqlc::testDictionary();
    table("T0", 0, TM_FREQUENCY);
    table("T1", 1, TM_FREQUENCY);
    table("T1B", 1, TM_AVERAGE);
    table("T2", 2, TM_FREQUENCY);
    table("T3", 3, TM_FREQUENCY);
    table("A", 0, TM_AREALIST);
    table("V", 0, TM_VIEW);
    table("L", 1, TM_TABLIST);
  }
  void table(const std::string& name, int dimension, eTableMethod method) {
    auto output = std::make_unique<TQelOutputInternal>(dictionary.get());
    output->setName(name);
    output->setDimension(dimension);
    output->setMethod(method);
    tables.push_back(std::move(output));
  }

  struct Result {
    std::string listing;
    std::vector<std::string> constants;
    std::vector<std::string> errors;
    size_t tables;
  };
  Result compile(const std::string& text) {
    vqlc::ParserFixture fx(dictionary.get(), text);
    for (auto& output : tables) fx.parser.addSymbolOutput(output->name(), output.get());
    auto* node = fx.parser.expressionT();
    TVqlQelExpressionTabopCompiler compiler(dictionary.get(), &fx.parser);
    TVqlQelExpressionCompiled compiled = compiler.compile_tabop(node);
    EXPECT_EQ(compiled.valueType, 0) << text;
    EXPECT_TRUE(compiled.entities.empty() && compiled.variables.empty() && !compiled.lowestEntity);
    return {vqlc::listing(compiled.code), vqlc::constants(fx.parser.constants()), vqlc::lines(fx.errors),
            compiler.tables().size()};
  }

  std::shared_ptr<TQelDictionary> dictionary;
  std::vector<std::unique_ptr<TQelOutputInternal>> tables;
};

TEST_F(Tabop, Code) {
  struct Case {
    std::string text;
    std::string listing;
    std::vector<std::string> constants = {};
  };
  const Case cases[] = {
      {"T1 / TOTAL(T1) * 100", "OUTPUT_LOAD T1, OUTPUT_TOTAL T1, OUTPUT_DIV, LDXCL 0, OUTPUT_MULT", {"1:100"}},
      {"TOTAL(T1)", "OUTPUT_TOTAL T1, OUTPUT_0D"},
      {"sum(t1)", "OUTPUT_SUM T1, OUTPUT_0D"},
      {"5", "LDXCL 0, OUTPUT_0D", {"1:5"}},
      {"-T1", "OUTPUT_LOAD T1, OUTPUT_SUNB1"},
      {"-5", "LDXCL 0, OUTPUT_0D", {"1:-5"}},
      {"-(5)", "LDXCL 0, OUTPUT_SUNB1", {"1:5"}},
      {"(T1 + 2.5) - T1B", "OUTPUT_LOAD T1, LDXCL 0, OUTPUT_ADD, OUTPUT_LOAD T1B, OUTPUT_SUBS", {"2:2.5"}},
      // The absolute value works on tables: a scalar becomes one first.
      {"ABS(T1)", "OUTPUT_LOAD T1, OUTPUT_ABS"},
      {"ABS(TOTAL(T1))", "OUTPUT_TOTAL T1, OUTPUT_0D, OUTPUT_ABS"},
      {"ABS(SUM(T1))", "OUTPUT_SUM T1, OUTPUT_0D, OUTPUT_ABS"},
      {"ABS(5)", "LDXCL 0, OUTPUT_0D, OUTPUT_ABS", {"1:5"}},
      {"ABS(TOTAL(T1)) * 2", "OUTPUT_TOTAL T1, OUTPUT_0D, OUTPUT_ABS, LDXCL 0, OUTPUT_MULT", {"1:2"}},
  };
  for (const Case& c : cases) {
    Result r = compile(c.text);
    EXPECT_EQ(r.listing, c.listing) << c.text;
    EXPECT_EQ(r.constants, c.constants) << c.text;
    EXPECT_TRUE(r.errors.empty()) << c.text << ": " << r.errors.front();
  }
}

// Tables of different dimensions combine only while none has 2 or more (SE_0250 at the start).
TEST_F(Tabop, Dimensions) {
  EXPECT_TRUE(compile("T1 + T0").errors.empty());
  EXPECT_TRUE(compile("T2 * T2 / TOTAL(T1)").errors.empty());  // TOTAL is a number
  EXPECT_EQ(compile(" T2 + T3").errors, S{"SE_0250 1:1 line 1:1 improper table operation using tables with different "
                                          "dimensions"});
  EXPECT_EQ(compile("T0 - T2").errors.size(), 1u);
}

// A table of two or more dimensions has no one total: TOTAL and SUM of it are refused at the
// keyword (SE_0204), not left to fail after the run.
TEST_F(Tabop, TotalAndSumOfOneDimensionAtMost) {
  EXPECT_TRUE(compile("TOTAL(T0) + SUM(T1)").errors.empty());
  EXPECT_EQ(compile("T2 / TOTAL(T2)").errors,
            S{"SE_0204 1:5 line 1:5 invalid number of dimensions [2] in the [TOTAL] command"});
  EXPECT_EQ(compile("sum(T3)").errors, S{"SE_0204 1:0 line 1:0 invalid number of dimensions [3] in the [sum] command"});
}

// A name that is no table is SE_0114 and still emitted; an area list, view or table list is
// SE_0246 and not.
TEST_F(Tabop, Names) {
  Result unknown = compile("T1 + NOPE");
  EXPECT_EQ(unknown.errors, S{"SE_0114 1:5 line 1:5 output [NOPE] not found"});
  EXPECT_EQ(unknown.listing, "OUTPUT_LOAD T1, OUTPUT_LOAD ?, OUTPUT_ADD");
  EXPECT_EQ(unknown.tables, 2u);

  Result lists = compile("a + TOTAL(V) * l");
  EXPECT_EQ(lists.errors, (S{"SE_0246 1:0 line 1:0 the table method used in table [A] is not allowed in a TABOP",
                             "SE_0246 1:10 line 1:10 the table method used in table [V] is not allowed in a TABOP",
                             "SE_0246 1:15 line 1:15 the table method used in table [L] is not allowed in a TABOP"}));
  EXPECT_EQ(lists.listing, "OUTPUT_MULT, OUTPUT_ADD");
  EXPECT_EQ(lists.tables, 0u);
}

}  // namespace
