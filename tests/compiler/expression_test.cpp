// The expression compiler: per form, the code it emits, the constants it appends and the value
// type it gives, with the SE_0106 positions of wrong operands; what an expression reads (sets,
// lowest entity, active flags, the branch check) and the names that cannot be resolved.
#include <gtest/gtest.h>

#include "common/thrown.h"
#include "compiler/expression_compiler.h"
#include "compiler_support.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "storage/classic_entity.h"

namespace {

// One expression compiled on its own, with what it drew.
struct Result {
  // What compile_expression returned; its variable and entity sets point into the dictionary,
  // which the caller keeps alive.
  TVqlQelExpressionCompiled compiled;
  // The emitted code as vqlc::listing renders it: comma-separated words, each instruction followed
  // by its operands.
  std::string listing;
  // The parser's constant table after the compile, each entry rendered as type:value. The fixture
  // is fresh per call, so only this expression's literals appear.
  std::vector<std::string> constants;
  // Reported errors as "code line:col message". In the expected lists the column is 0-based.
  std::vector<std::string> errors;
  // Names gathered from MISSING(...) and NOTAPP(...) tests, stored unqualified in sets, so repeats
  // collapse to one entry.
  std::set<std::string> missing, notapp;
};

// Parses the text with the expression rule alone rather than as a whole program, then compiles
// that tree. Everything is copied out before the fixture is destroyed, so the returned Result
// depends only on the dictionary.
Result compileExpression(TQelDictionary* dictionary, const std::string& text) {
  vqlc::ParserFixture fx(dictionary, text);
  // The parse must come first: the compiler appends its constants to this same parser's table and
  // reports errors through the fixture's listener.
  QelvoraVqlParser::ExpressionContext* node = fx.parser.expression();
  TVqlQelExpressionCompiler compiler(dictionary, &fx.parser);
  Result r;
  r.compiled = compiler.compile_expression(node);
  r.listing = vqlc::listing(r.compiled.code);
  r.constants = vqlc::constants(fx.parser.constants());
  r.errors = vqlc::lines(fx.errors);
  // Read only after the compile, since the compiler fills these sets while it walks the tree.
  r.missing = compiler.missingNames();
  r.notapp = compiler.notappNames();
  return r;
}

// One row of the golden table. An omitted errors list means the row expects no diagnostics at all.
struct Golden {
  std::string text;
  std::string listing;
  std::vector<std::string> constants;
  int type;
  std::vector<std::string> errors = {};
};

// Lets gtest name a failing row by its expression text instead of dumping the struct's bytes.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.text; }

class Forms : public ::testing::TestWithParam<Golden> {};

// Each row gets its own dictionary, because compiling marks the variables it reads as active and
// that state would otherwise carry into later rows.
TEST_P(Forms, CodeConstantsAndType) {
  const Golden& g = GetParam();
  auto dictionary = vqlc::testDictionary();
  Result r = compileExpression(dictionary.get(), g.text);
  EXPECT_EQ(r.listing, g.listing);
  EXPECT_EQ(r.constants, g.constants);
  EXPECT_EQ(r.compiled.valueType, g.type);
  EXPECT_EQ(r.errors, g.errors);
}

using S = std::vector<std::string>;

// LDXCL operands are indexes into the constant table in order of appearance. For "AGE > 20 AND SEX
// = 1", 20 becomes entry 0 and 1 becomes entry 1, hence LDXCL 0 and LDXCL 1. Rows such as -OCC
// show that code is still emitted when an operand is refused.
INSTANTIATE_TEST_SUITE_P(Expression, Forms, ::testing::Values(
    // Literals: every occurrence is a new constant, equal values included.
    Golden{"AGE > 20 AND SEX = 1", "LOAD_VARIABLE AGE, LDXCL 0, GT, LOAD_VARIABLE SEX, LDXCL 1, EQ, AND",
           {"1:20", "1:1"}, 4},
    Golden{"1 + 1 + 1", "LDXCL 0, LDXCL 1, ADD, LDXCL 2, ADD", {"1:1", "1:1", "1:1"}, 1},
    Golden{"TRUE OR FALSE", "LDXCL 0, LDXCL 1, OR", {"1:1", "1:0"}, 4},
    Golden{"\"a\\\"b\"", "LDXCL 0", {"3:a\\\"b"}, 3},
    Golden{"\"x\\\"\"", "LDXCL 0", {"3:x\\"}, 3},
    Golden{"2.50", "LDXCL 0", {"2:2.5"}, 2},
    // A minus before a number belongs to the literal; before anything else it is SUBS1.
    Golden{"-5", "LDXCL 0", {"1:-5"}, 1},
    Golden{"-2.5", "LDXCL 0", {"2:-2.5"}, 2},
    Golden{"-AGE", "LOAD_VARIABLE AGE, SUBS1", {}, 1},
    Golden{"-(5)", "LDXCL 0, SUBS1", {"1:5"}, 1},
    Golden{"3 - 5", "LDXCL 0, LDXCL 1, SUBS", {"1:3", "1:5"}, 1},
    Golden{"3 - -5", "LDXCL 0, LDXCL 1, SUBS", {"1:3", "1:-5"}, 1},
    Golden{"-OCC", "LOAD_VARIABLE OCC, SUBS1", {}, 3, S{"SE_0106 1:0 line 1:0 incompatible operands [-]"}},
    // IN: one test per element, joined by OR; a range is both bounds included.
    Golden{"AGE IN (1, 2, 3)",
           "LOAD_VARIABLE AGE, LDXCL 0, EQ, LOAD_VARIABLE AGE, LDXCL 1, EQ, OR, LOAD_VARIABLE AGE, LDXCL 2, EQ, OR",
           {"1:1", "1:2", "1:3"}, 4},
    Golden{"AGE IN (-1)", "LOAD_VARIABLE AGE, LDXCL 0, EQ", {"1:-1"}, 4},
    Golden{"AGE IN (1:5)", "LOAD_VARIABLE AGE, LDXCL 0, GE, LOAD_VARIABLE AGE, LDXCL 1, LE, AND", {"1:1", "1:5"}, 4},
    Golden{"OCC IN (\"a\", \"b\")",
           "LOAD_VARIABLE OCC, LDXCL 0, EQ_STR, LOAD_VARIABLE OCC, LDXCL 1, EQ_STR, OR", {"3:a", "3:b"}, 4},
    Golden{"PERSON.* IN (1, 2)", "", {}, 0, S{"SE_0106 1:9 line 1:9 incompatible operands [IN]"}},
    // Variable tests.
    Golden{"MISSING(AGE)", "MISSING AGE", {}, 4},
    Golden{"NotApp(PERSON.AGE)", "NOTAPP AGE", {}, 4},
    Golden{"notapp(OCC)", "NOTAPP OCC", {}, 4, S{"SE_0106 1:0 line 1:0 incompatible operands [notapp]"}},
    Golden{"MISSING(PERSON.*)", "", {}, 0, S{"SE_0106 1:0 line 1:0 incompatible operands [MISSING]"}},
    Golden{"POS(OCC, \"x\")", "LOAD_VARIABLE OCC, POS 0", {"3:x"}, 1},
    Golden{"POS(PERSON.AGE, \"x\")", "LOAD_VARIABLE AGE, POS 0", {"3:x"}, 1,
           S{"SE_0106 1:0 line 1:0 incompatible operands [POS]"}},
    Golden{"CONCAT(OCC, REGION.REG_CODE)", "CONCAT 2 OCC REG_CODE", {}, 3},
    Golden{"CONCAT(OCC, AGE, SEX)", "CONCAT 3 OCC AGE SEX", {}, 3,
           S{"SE_0370 1:0 line 1:0 [AGE] variable in the CONCAT expression has to be alphanumeric",
             "SE_0370 1:0 line 1:0 [SEX] variable in the CONCAT expression has to be alphanumeric"}},
    // Text functions.
    Golden{"SUBSTR(OCC, 2)", "LOAD_VARIABLE OCC, SUBSTR 2 -1", {}, 3},
    Golden{"SUBSTR(OCC, 2, 3)", "LOAD_VARIABLE OCC, SUBSTR 2 3", {}, 3},
    Golden{"SUBSTR(OCC, 0, 0)", "LOAD_VARIABLE OCC, SUBSTR 0 0", {}, 3,
           S{"SE_0110 1:0 line 1:0 invalid start position [0] in the SUBSTR function",
             "SE_0111 1:0 line 1:0 invalid size [0] in the SUBSTR function"}},
    Golden{"SUBSTR(AGE, 1)", "LOAD_VARIABLE AGE, SUBSTR 1 -1", {}, 3,
           S{"SE_0109 1:0 line 1:0 numeric variable used in a SUBSTR function"}},
    Golden{"LENGTH(OCC) + 1", "LOAD_VARIABLE OCC, LENGTH, LDXCL 0, ADD", {"1:1"}, 1},
    Golden{"UPPER(TRIM(LOWER(OCC)))", "LOAD_VARIABLE OCC, LOWER, TRIM, UPPER", {}, 3},
    Golden{"STR(AGE)", "LOAD_VARIABLE AGE, STRI", {}, 3},
    Golden{"STR(HH_INCOME)", "LOAD_VARIABLE HH_INCOME, STRD", {}, 3},
    Golden{"STR(TRUE)", "LDXCL 0, STRD", {"1:1"}, 3, S{"SE_0106 1:0 line 1:0 incompatible operands [STR]"}},
    Golden{"VAL(OCC)", "LOAD_VARIABLE OCC, VAL", {}, 2},
    Golden{"VAL(WORKS)", "LOAD_VARIABLE WORKS, VALBOOL", {}, 2},
    Golden{"VAL(12)", "LDXCL 0, VALBOOL", {"1:12"}, 2, S{"SE_0106 1:0 line 1:0 incompatible operands [VAL]"}},
    // Numeric functions.
    Golden{"ABS(AGE)", "LOAD_VARIABLE AGE, ABS", {}, 1},
    Golden{"ABS(HH_INCOME)", "LOAD_VARIABLE HH_INCOME, ABS", {}, 2},
    Golden{"SQRT(LN(LOG(AGE)))", "LOAD_VARIABLE AGE, LOG, LN, SQRT", {}, 2},
    Golden{"(AGE + 1) * 2", "LOAD_VARIABLE AGE, LDXCL 0, ADD, LDXCL 1, MULT", {"1:1", "1:2"}, 1},
    Golden{"AGE ^ 2 % 3", "LOAD_VARIABLE AGE, LDXCL 0, EXP, LDXCL 1, MOD", {"1:2", "1:3"}, 1},
    Golden{"NOT WORKS", "LOAD_VARIABLE WORKS, NOT", {}, 4},
    Golden{"OCC != \"x\"", "LOAD_VARIABLE OCC, LDXCL 0, NE_STR", {"3:x"}, 4},
    Golden{"AGE == 1", "LOAD_VARIABLE AGE, LDXCL 0, EQ", {"1:1"}, 4},
    // Unknown names are reported once, by the look-up, and emit nothing.
    Golden{"NOPE + 1", "LDXCL 0, ADD", {"1:1"}, 2, S{"SE_0100 1:0 line 1:0 variable [NOPE] not found"}},
    Golden{"POS(NOPE, \"x\")", "", {}, 0, S{"SE_0100 1:4 line 1:4 variable [NOPE] not found"}},
    Golden{"NOPE IN (1)", "", {}, 0, S{"SE_0100 1:0 line 1:0 variable [NOPE] not found"}},
    Golden{"CMPCODE(REGION)", "", {}, 0, S{"SE_0100 1:8 line 1:8 variable [REGION] not found"}}));

// The type rules of the operators, with the position of each SE_0106.
struct Typing {
  // A lighter row that checks only the value type and the errors, not the code or constants.
  std::string text;
  int type;
  std::vector<std::string> errors = {};
};

// One dictionary is shared across all cases, which is enough here because only the type and the
// errors are compared.
TEST(Expression, TypeInference) {
  auto dictionary = vqlc::testDictionary();
  // For binary operators the SE_0106 column is the operator's own: in "OCC + 1" the plus sign sits
  // at column 4, giving 1:4. For functions and prefix operators it is column 0, the start of the
  // call.
  const Typing cases[] = {
      {"1 + 2.5", 2},
      {"1 + 2", 1},
      {"TRUE + TRUE", 4},
      {"TRUE + 1", 2},
      {"OCC + 1", 0, S{"SE_0106 1:4 line 1:4 incompatible operands [+]"}},
      {"TRUE - 1", 0, S{"SE_0106 1:5 line 1:5 incompatible operands [-]"}},
      {"AGE * HH_INCOME", 2},
      {"2 * TRUE", 0, S{"SE_0106 1:2 line 1:2 incompatible operands [*]"}},
      {"7 / 2", 2},
      {"7 / \"a\"", 0, S{"SE_0106 1:2 line 1:2 incompatible operands [/]"}},
      {"2 ^ 0.5", 2},
      {"7 % 2", 1},
      {"7 % 2.0", 1, S{"SE_0106 1:2 line 1:2 incompatible operands [%]"}},
      {"AGE < HH_INCOME", 4},
      {"TRUE < 1", 4},
      {"\"a\" < 1", 4, S{"SE_0106 1:4 line 1:4 incompatible operands [<]"}},
      {"1 >= OCC", 4, S{"SE_0106 1:2 line 1:2 incompatible operands [>=]"}},
      {"\"a\" < \"b\"", 4, S{"SE_0106 1:4 line 1:4 incompatible operands [<]"}},
      {"TRUE > FALSE", 4, S{"SE_0106 1:5 line 1:5 incompatible operands [>]"}},
      {"\"a\" = 1", 0, S{"SE_0106 1:4 line 1:4 incompatible operands [=]"}},
      {"\"a\" == 1", 0, S{"SE_0106 1:4 line 1:4 incompatible operands [==]"}},
      {"1 != OCC", 0, S{"SE_0106 1:2 line 1:2 incompatible operands [!=]"}},
      {"WORKS = TRUE", 4},
      {"1 and TRUE", 4, S{"SE_0106 1:2 line 1:2 incompatible operands [and]"}},
      {"not 1", 4, S{"SE_0106 1:0 line 1:0 incompatible operands [not]"}},
      {"ABS(OCC)", 2, S{"SE_0106 1:0 line 1:0 incompatible operands [ABS]"}},
      {"LENGTH(1)", 1, S{"SE_0106 1:0 line 1:0 incompatible operands [LENGTH]"}},
      {"Ln(OCC)", 2, S{"SE_0106 1:0 line 1:0 incompatible operands [Ln]"}},
      {"LOG(OCC)", 2, S{"SE_0106 1:0 line 1:0 incompatible operands [LOG]"}},
      {"SQRT(WORKS)", 2, S{"SE_0106 1:0 line 1:0 incompatible operands [SQRT]"}},
      {"LOWER(1)", 3, S{"SE_0106 1:0 line 1:0 incompatible operands [LOWER]"}},
      {"UPPER(1)", 3, S{"SE_0106 1:0 line 1:0 incompatible operands [UPPER]"}},
      {"TRIM(1)", 3, S{"SE_0106 1:0 line 1:0 incompatible operands [TRIM]"}},
      {"-TRUE", 4, S{"SE_0106 1:0 line 1:0 incompatible operands [-]"}},
      {"(AGE)", 1},
  };
  for (const Typing& c : cases) {
    Result r = compileExpression(dictionary.get(), c.text);
    // Streaming the text names the failing case, since all cases run inside one test.
    EXPECT_EQ(r.compiled.valueType, c.type) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
  }
}

// What an expression reads: the sets, the lowest entity and the active flags.
TEST(Expression, ReadsAndLowestEntity) {
  auto dictionary = vqlc::testDictionary();
  TQelVariable* age = dictionary->findVariable("PERSON.AGE");
  TQelVariable* size = dictionary->findVariable("HOUSEHOLD.HH_SIZE");
  TQelEntity* person = dictionary->findEntity("PERSON");
  TQelEntity* household = dictionary->findEntity("HOUSEHOLD");
  // Precondition: AGE starts out inactive, so the later check proves that compiling the expression
  // is what activated it.
  ASSERT_FALSE(age->active());
  // AGE and PERSON.AGE resolve to one variable, so the expected set holds two variables even
  // though three names are written.
  Result r = compileExpression(dictionary.get(), "HH_SIZE > 2 AND PERSON.AGE > 1 AND AGE < 90");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.compiled.variables, (std::set<TQelVariable*>{age, size}));
  EXPECT_EQ(r.compiled.entities, (std::set<TQelEntity*>{person, household}));
  // With variables of both PERSON and HOUSEHOLD read, the lowest entity is expected to be PERSON.
  EXPECT_EQ(r.compiled.lowestEntity, person);
  EXPECT_TRUE(age->active() && size->active() && person->active() && household->active());

  // An expression made only of literals reads no entity, so lowestEntity stays null and both sets
  // stay empty.
  Result constant = compileExpression(dictionary.get(), "1 + 2 > 2");
  EXPECT_EQ(constant.compiled.lowestEntity, nullptr);
  EXPECT_TRUE(constant.compiled.entities.empty() && constant.compiled.variables.empty());

  // MISSING(AGE) and MISSING(PERSON.AGE) both record the plain name AGE, so the set has a single
  // member.
  Result tests = compileExpression(dictionary.get(), "MISSING(AGE) OR NOTAPP(SEX) OR MISSING(PERSON.AGE)");
  EXPECT_EQ(tests.missing, std::set<std::string>{"AGE"});
  EXPECT_EQ(tests.notapp, std::set<std::string>{"SEX"});
}

// Variables of two sibling entities: one SE_0107 at the start of the expression, with the
// pair; the lowest entity is still set (one of the two).
TEST(Expression, DifferentBranches) {
  auto dictionary = vqlc::testDictionary();
  // The leading space shifts the expression to column 1, so the expected 1:1 shows that SE_0107 is
  // anchored at the start of the expression rather than at either variable.
  Result r = compileExpression(dictionary.get(), " (HH_SIZE + BEDS) > 1");
  ASSERT_EQ(r.errors.size(), 1u);
  // The order in which the two entities are named is not fixed, so either order is accepted.
  const bool householdFirst =
      r.errors[0] == "SE_0107 1:1 line 1:1 entities [HOUSEHOLD] and [FACILITY] do not belong to the same branch";
  const bool facilityFirst =
      r.errors[0] == "SE_0107 1:1 line 1:1 entities [FACILITY] and [HOUSEHOLD] do not belong to the same branch";
  EXPECT_TRUE(householdFirst || facilityFirst) << r.errors[0];
  EXPECT_NE(r.compiled.lowestEntity, nullptr);
}

// An ambiguous plain name is refused by the look-up; the qualified names resolve.
TEST(Expression, AmbiguousName) {
  // The true argument builds a dictionary in which the plain name AGE matches two variables, as
  // the expected "[2] possible alternatives" states.
  auto dictionary = vqlc::testDictionary(true);
  Result r = compileExpression(dictionary.get(), "AGE > 1");
  EXPECT_EQ(r.errors, S{"SE_0105 1:7 line 1:7 ambiguity using [AGE] variable: there are [2] possible alternatives"});
  // The unresolved name emits nothing: only the constant and the comparison remain in the code.
  EXPECT_EQ(r.listing, "LDXCL 0, GT");
  EXPECT_TRUE(compileExpression(dictionary.get(), "PERSON.AGE > HOUSEHOLD.AGE").errors.empty());
}

// CMPCODE(name) reads the variable of that name, such as an entity's comparison-code variable.
TEST(Expression, ComparisonCode) {
  auto dictionary = vqlc::testDictionary();
  auto* region = static_cast<TQelEntityInternal*>(dictionary->findEntity("REGION"));
  // The shared_ptr owns the new string variable, which is attached to REGION and then registered
  // as that entity's comparison-code variable.
  std::shared_ptr<TQelVariable> code(
      dictionary->createVariable({{"type", std::string("string")}, {"local", 0}}, region));
  code->setName("region@cmpcode");
  region->setCmpcodeVariable(code);
  Result r = compileExpression(dictionary.get(), "CMPCODE(region@cmpcode) = \"01\"");
  // front() is streamed only when the check fails, and then the list is non-empty, so the call is
  // always valid.
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.listing, "LOAD_VARIABLE region@cmpcode, LDXCL 0, EQ_STR");
  // The variable is read through CMPCODE, lands in the read set and is marked active like any
  // plain variable read.
  EXPECT_EQ(r.compiled.variables, std::set<TQelVariable*>{code.get()});
  EXPECT_TRUE(code->active());
}

// Constants of a compilation grow across expressions; a second compile_expression on one
// compiler returns the words of both.
TEST(Expression, SharedConstantsAndCode) {
  auto dictionary = vqlc::testDictionary();
  vqlc::ParserFixture fx(dictionary.get(), "AGE > 1");
  // This pre-seeded constant takes index 0, so the expression's literal 1 becomes LDXCL 1 instead
  // of LDXCL 0.
  fx.parser.addConstant({3, std::string("earlier")});
  QelvoraVqlParser::ExpressionContext* node = fx.parser.expression();
  TVqlQelExpressionCompiler compiler(dictionary.get(), &fx.parser);
  EXPECT_EQ(vqlc::listing(compiler.compile_expression(node).code), "LOAD_VARIABLE AGE, LDXCL 1, GT");
  // The second call appends to the code the compiler already holds and adds a new constant at
  // index 2, so the returned code carries both expressions.
  EXPECT_EQ(vqlc::listing(compiler.compile_expression(node).code),
            "LOAD_VARIABLE AGE, LDXCL 1, GT, LOAD_VARIABLE AGE, LDXCL 2, GT");
  // Three entries: the seeded one plus one new literal per compile, with equal values not merged.
  EXPECT_EQ(vqlc::constants(fx.parser.constants()), (S{"3:earlier", "1:1", "1:1"}));
}

// A number that does not fit its type ends the compilation (number_out_of_range) with its
// text and position; the driver reports it as a compile error.
TEST(Expression, NumberOutOfRange) {
  auto dictionary = vqlc::testDictionary();
  // 2147483648 is one past the largest 32-bit signed integer, so it does not fit. The exception
  // escapes compileExpression unhandled, carrying the number's text and its 1:6 position.
  EXPECT_EQ(qel::test::thrown<qel::vql::number_out_of_range>(
                [&] { compileExpression(dictionary.get(), "AGE > 2147483648"); }),
            "number [2147483648] at line 1:6 is out of range");
  // A value just inside the range with a leading minus is stored as a single negative integer
  // literal, as in the -5 golden row.
  EXPECT_EQ(compileExpression(dictionary.get(), "-2147483647").constants, S{"1:-2147483647"});
}

}  // namespace
