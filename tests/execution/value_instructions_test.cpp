// Value instructions, case by case: constants and variables, arithmetic, comparisons and logic,
// text functions and conversions (texts longer than a stack slot included), the stacks' limits,
// and output arithmetic over tables and 0-D outputs.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "common/thrown.h"
#include "foundation/error_codes.h"
#include "harness.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"
#include "tabulation/postprocess.h"

using namespace qel::test;

namespace {

// Quiet NaN, used both as an expected number and as the value `cell` returns for a key the output
// does not hold; `check` compares it with `std::isnan`, since NaN never equals itself.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Variables without an entity: record 0 is current.
struct Vars {
  // Every variable below is handed this same `trace`, so the variables share one.
  Trace trace;
  TestVariable integer{nullptr, "I", VT_INTEGER, {7}, &trace};
  TestVariable real{nullptr, "R", VT_REAL, {2.5}, &trace};
  TestVariable text{nullptr, "S", VT_STRING, {"Hello"}, &trace};
  TestVariable boolean{nullptr, "B", VT_BOOLEAN, {1}, &trace};
  TestVariable missing{nullptr, "M", VT_INTEGER, {MV}, &trace};
  TestVariable notapp{nullptr, "N", VT_INTEGER, {NA}, &trace};
  // 600 bytes, longer than the 511 a stack slot holds, so loading it takes the path that keeps the
  // text beside the slot.
  TestVariable wide{nullptr, "W", VT_STRING, {std::string(600, 'q').c_str()}, &trace};
  // Holds the empty text; "a constant is never changed" stores an upper-cased copy here so the
  // constant can be reloaded and compared.
  TestVariable scratch{nullptr, "X", VT_STRING, {""}, &trace};
  // 300 blanks, "abc" and 300 blanks, 603 bytes in all: TRIM leaves "abc", RTRIM leaves 303 bytes,
  // and "abc" starts at byte 301.
  TestVariable padded{nullptr, "P", VT_STRING, {(std::string(300, ' ') + "abc" + std::string(300, ' ')).c_str()}, &trace};
};
// A function-local static, built on the first call and shared by every test after it, so a value
// stored into one of these variables stays for later tests.
Vars& vars() {
  static Vars v;
  return v;
}

// One step of a fragment: a number or text constant, an integer constant, an instruction
// without operands, an instruction with operands, or POS with its constant.
struct Int {
  // Becomes a constant built from `{1, value}` through `p.constant`, unlike a `double` step, which
  // goes through `p.number`.
  int64_t value;
};
struct Op {
  emcOperation code;
  // Passed to `p.add` as given, so a case can give a raw constant index, a variable, a label or
  // plain integers such as SUBSTR's start and length.
  std::vector<Program::Operand> operands;
};
struct Pos {
  // Becomes POS's constant operand; when it holds a number instead of a text, evaluation fails
  // with a variant index error.
  TSymbolData searched;
};
using Step = std::variant<double, std::string, Int, emcOperation, Op, Pos>;

// Turns each step into one instruction: numbers, texts and `Int` values each become an LDXCL of a
// new constant. The last branch uses `std::get<Pos>` because every other alternative has been
// tested above it.
void append(Program& p, const Step& step) {
  if (const double* n = std::get_if<double>(&step))
    p.add(LDXCL, {p.number(*n)});
  else if (const std::string* t = std::get_if<std::string>(&step))
    p.add(LDXCL, {p.text(*t)});
  else if (const Int* i = std::get_if<Int>(&step))
    p.add(LDXCL, {p.constant({1, i->value})});
  else if (const emcOperation* code = std::get_if<emcOperation>(&step))
    p.add(*code);
  else if (const Op* op = std::get_if<Op>(&step))
    p.add(op->code, op->operands);
  else
    p.add(POS, {p.constant(std::get<Pos>(step).searched)});
}

struct Want {
  enum Kind { NUMBER, TEXT, ERROR } kind;
  // Compared with `EXPECT_DOUBLE_EQ`, or with `std::isnan` when it is NaN.
  double number = 0;
  std::string text;  // the text, or a part of the error's text
};
Want Num(double n) { return {Want::NUMBER, n, ""}; }
Want Txt(std::string t) { return {Want::TEXT, 0, std::move(t)}; }
Want Err(std::string part) { return {Want::ERROR, 0, std::move(part)}; }

// One fragment and the result its evaluation must leave.
struct Case {
  const char* what;
  std::vector<Step> steps;
  Want want;
};

// Each case gets a fresh `Program`, so constant indexes start at 0 in every case. Its steps are
// appended in order and the program is evaluated into a variable of the type the expected kind
// calls for.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program p;
    for (const Step& step : c.steps) append(p, step);
    // Only a TEXT expectation evaluates into a string variable; NUMBER and ERROR cases use
    // VT_REAL, so "a text where a number was stored" fails inside UPPER rather than on the store.
    const Evaluation e = evaluate(p, c.want.kind == Want::TEXT ? VT_STRING : VT_REAL);
    switch (c.want.kind) {
      case Want::NUMBER: {
        ASSERT_TRUE(e.value) << e.error;
        const double got = std::get<double>(*e.value);
        if (std::isnan(c.want.number))
          EXPECT_TRUE(std::isnan(got)) << got;
        else
          EXPECT_DOUBLE_EQ(got, c.want.number);
        break;
      }
      case Want::TEXT:
        ASSERT_TRUE(e.value) << e.error;
        EXPECT_EQ(std::get<std::string>(*e.value), c.want.text);
        break;
      case Want::ERROR:
        // An error case must leave no value, and its message must contain the expected part
        // anywhere in it.
        EXPECT_FALSE(e.value);
        EXPECT_NE(e.error.find(c.want.text), std::string::npos) << e.error;
        break;
    }
  }
}

class ValueInstructions : public Started {};

}  // namespace

TEST_F(ValueInstructions, ConstantsVariablesAndStates) {
  Vars& v = vars();
  // "constant index out of range" adds no constant, so LDXCL 99 is reported against 0 constants.
  // MISSING and NOTAPP each test one state of their variable and leave 0 for the other.
  check({
      {"integer constant", {Int{5}}, Num(5)},
      {"real constant", {2.25}, Num(2.25)},
      {"text constant", {std::string("abc")}, Txt("abc")},
      {"constant index out of range", {Op{LDXCL, {99}}}, Err("constant 99 beyond the 0 constants of the program")},
      {"integer variable", {Op{LOAD_VARIABLE, {&v.integer}}}, Num(7)},
      {"real variable", {Op{LOAD_VARIABLE, {&v.real}}}, Num(2.5)},
      {"text variable", {Op{LOAD_VARIABLE, {&v.text}}}, Txt("Hello")},
      {"boolean variable", {Op{LOAD_VARIABLE, {&v.boolean}}}, Num(1)},
      {"MISSING of a missing value", {Op{MISSING, {&v.missing}}}, Num(1)},
      {"MISSING of a valid value", {Op{MISSING, {&v.integer}}}, Num(0)},
      {"MISSING of a not-applicable value", {Op{MISSING, {&v.notapp}}}, Num(0)},
      {"NOTAPP of a not-applicable value", {Op{NOTAPP, {&v.notapp}}}, Num(1)},
      {"NOTAPP of a missing value", {Op{NOTAPP, {&v.missing}}}, Num(0)},
      {"VALBOOL keeps the boolean's value", {Op{MISSING, {&v.missing}}, VALBOOL}, Num(1)},
      {"CMPCODE leaves the stack alone", {5.0, CMPCODE}, Num(5)},
      {"NOOP is one word", {5.0, NOOP}, Num(5)},
  });
}

TEST_F(ValueInstructions, Arithmetic) {
  // SUBS and MOD take the top value as the right operand (2, 3 gives -1). MOD works on values
  // truncated to 32-bit integers, with the sign of the dividend: 7.9 MOD 2.5 is 7 % 2 = 1.
  // -2147483648 MOD 7 is -2, because 7 × 306783378 = 2147483646. A zero divisor, an overflow or an
  // operand outside the 32-bit range gives NaN.
  check({
      {"ADD", {2.0, 3.5, ADD}, Num(5.5)},
      {"SUBS takes the top from the one below", {2.0, 3.0, SUBS}, Num(-1)},
      {"MULT", {4.0, 2.5, MULT}, Num(10)},
      {"DIV", {10.0, 4.0, DIV}, Num(2.5)},
      {"DIV by zero", {1.0, 0.0, DIV}, Num(Inf)},
      {"0 DIV 0", {0.0, 0.0, DIV}, Num(NaN)},
      {"EXP", {2.0, 10.0, EXP}, Num(1024)},
      {"SUBS1", {3.0, SUBS1}, Num(-3)},
      {"ABS", {-3.5, ABS}, Num(3.5)},
      {"LN", {std::exp(2.0), LN}, Num(2)},
      {"LOG", {1000.0, LOG}, Num(3)},
      {"LN of 0", {0.0, LN}, Num(-Inf)},
      {"SQRT", {16.0, SQRT}, Num(4)},
      {"SQRT of a negative number", {-1.0, SQRT}, Num(NaN)},
      {"7 MOD -3", {7.0, -3.0, MOD}, Num(1)},
      {"-7 MOD 3", {-7.0, 3.0, MOD}, Num(-1)},
      {"7.9 MOD 2.5 works on 7 and 2", {7.9, 2.5, MOD}, Num(1)},
      {"MOD by 0", {7.0, 0.0, MOD}, Num(NaN)},
      {"MOD by a divisor that truncates to 0", {7.0, 0.5, MOD}, Num(NaN)},
      {"INT32_MIN MOD -1 overflows", {-2147483648.0, -1.0, MOD}, Num(NaN)},
      {"INT32_MIN MOD 7", {-2147483648.0, 7.0, MOD}, Num(-2)},
      {"MOD beyond the 32-bit range", {3e9, 7.0, MOD}, Num(NaN)},
      {"MOD of NaN", {NaN, 7.0, MOD}, Num(NaN)},
  });
}

TEST_F(ValueInstructions, ComparisonsAndLogic) {
  // Comparisons with NaN are false. AND, OR and NOT count NaN as true: 1 AND NaN is 1, NaN OR 0 is
  // 1, NOT NaN is 0.
  check({
      {"LT", {1.0, 2.0, LT}, Num(1)},
      {"LT equal", {2.0, 2.0, LT}, Num(0)},
      {"GT", {3.0, 2.0, GT}, Num(1)},
      {"LE equal", {2.0, 2.0, LE}, Num(1)},
      {"GE", {1.0, 2.0, GE}, Num(0)},
      {"EQ", {2.0, 2.0, EQ}, Num(1)},
      {"NE", {2.0, 2.0, NE}, Num(0)},
      {"EQ with NaN", {NaN, NaN, EQ}, Num(0)},
      {"NE with NaN", {NaN, 1.0, NE}, Num(1)},
      {"LT with NaN", {NaN, 1.0, LT}, Num(0)},
      {"AND", {1.0, 2.0, AND}, Num(1)},
      {"AND with a false left side", {0.0, NaN, AND}, Num(0)},
      {"AND with NaN on the right", {1.0, NaN, AND}, Num(1)},
      {"AND with a false right side", {5.0, 0.0, AND}, Num(0)},
      {"OR of two false", {0.0, 0.0, OR}, Num(0)},
      {"OR with NaN", {NaN, 0.0, OR}, Num(1)},
      {"OR with a true right side", {0.0, -3.0, OR}, Num(1)},
      {"NOT 0", {0.0, NOT}, Num(1)},
      {"NOT 5", {5.0, NOT}, Num(0)},
      {"NOT NaN", {NaN, NOT}, Num(0)},
  });
}

TEST_F(ValueInstructions, Texts) {
  Vars& v = vars();
  const std::string abc = "abc";
  // Shown here: EQ_STR ignores case, LENGTH counts bytes (a two-byte input gives 2), POS is
  // 1-based with 0 for absent and 1 for the empty text, and SUBSTR takes a 1-based start and a
  // length, where -1 means the rest. CONCAT writes the real 2.5 as "2.500000" and the integer and
  // boolean without decimals. VAL of " 12 " cut to "1" gives 1, so VAL reads only the cut part.
  check({
      {"EQ_STR ignores case", {abc, std::string("ABC"), EQ_STR}, Num(1)},
      {"EQ_STR of different lengths", {abc, std::string("abcd"), EQ_STR}, Num(0)},
      {"NE_STR", {abc, std::string("ABC"), NE_STR}, Num(0)},
      {"NE_STR of different texts", {abc, std::string("abd"), NE_STR}, Num(1)},
      {"EQ_STR of empty texts", {std::string(), std::string(), EQ_STR}, Num(1)},
      {"LENGTH counts bytes", {std::string("\xC3\xA9"), LENGTH}, Num(2)},
      {"LOWER folds ASCII letters only", {std::string("AbC1\xC3\x89"), LOWER}, Txt("abc1\xC3\x89")},
      {"UPPER", {std::string("aBc-z"), UPPER}, Txt("ABC-Z")},
      {"LTRIM", {std::string(" \t a b  "), LTRIM}, Txt("a b  ")},
      {"RTRIM", {std::string("  a b \r\n"), RTRIM}, Txt("  a b")},
      {"TRIM", {std::string("  a b  "), TRIM}, Txt("a b")},
      {"TRIM of blanks only", {std::string("   "), TRIM}, Txt("")},
      {"POS", {std::string("abcb"), Pos{{3, std::string("b")}}}, Num(2)},
      {"POS of an absent text", {std::string("abcb"), Pos{{3, std::string("z")}}}, Num(0)},
      {"POS of the empty text", {abc, Pos{{3, std::string()}}}, Num(1)},
      {"POS of a number constant", {abc, Pos{{1, int64_t{5}}}}, Err("wrong index for variant")},
      {"SUBSTR", {std::string("abcdef"), Op{SUBSTR, {2, 3}}}, Txt("bcd")},
      {"SUBSTR to the end", {abc, Op{SUBSTR, {2, -1}}}, Txt("bc")},
      {"SUBSTR longer than the rest", {abc, Op{SUBSTR, {2, 10}}}, Txt("bc")},
      {"SUBSTR right after the end", {abc, Op{SUBSTR, {4, 1}}}, Txt("")},
      // A text function takes what lies inside the text: a record's value never ends the run.
      {"SUBSTR beyond the end", {abc, Op{SUBSTR, {5, 1}}}, Txt("")},
      {"SUBSTR of the empty text", {std::string(), Op{SUBSTR, {2, 1}}}, Txt("")},
      {"SUBSTR far beyond the end, to the rest", {abc, Op{SUBSTR, {1000, -1}}}, Txt("")},
      {"SUBSTR from 0 starts at the first byte", {abc, Op{SUBSTR, {0, 1}}}, Txt("a")},
      {"CONCAT reads its variables", {Op{CONCAT, {&v.integer, &v.real, &v.text, &v.boolean}}}, Txt("72.500000Hello1")},
      {"CONCAT of nothing", {Op{CONCAT, {}}}, Txt("")},
      {"STRI rounds", {3.7, STRI}, Txt("4")},
      {"STRI of a negative number", {-3.2, STRI}, Txt("-3")},
      {"STRI of a large number", {1e20, STRI}, Txt("100000000000000000000")},
      {"STRD", {1.5, STRD}, Txt("1.500000")},
      {"STRD of a very large number", {1e300, STRD}, Txt(fmt::format("{:.6f}", 1e300))},
      {"VAL reads the leading number", {std::string(" 12abc"), VAL}, Num(12)},
      {"VAL of a real", {std::string("-2.5e1"), VAL}, Num(-25)},
      {"VAL without a number", {abc, VAL}, Num(NaN)},
      {"VAL of the empty text", {std::string(), VAL}, Num(NaN)},
      {"VAL of blanks", {std::string("  "), VAL}, Num(NaN)},
      {"VAL beyond the double range", {std::string("1e999"), VAL}, Num(Inf)},
      {"VAL below it", {std::string("-1e999"), VAL}, Num(-Inf)},
      {"VAL too small for a double", {std::string("1e-999"), VAL}, Num(0)},
      {"a text where a number was stored", {5.0, UPPER}, Err("UPPER needs a text")},
      // Cutting narrows a view; what reads a C text or changes bytes works on a copy.
      {"UPPER of a trimmed constant", {std::string("  ab  "), TRIM, UPPER}, Txt("AB")},
      {"VAL of a cut text", {std::string(" 12 "), Op{SUBSTR, {2, 1}}, VAL}, Num(1)},
      {"a constant is never changed",
       {std::string("abc"), UPPER, Op{STORE_VARIABLE, {&v.scratch}}, Op{LDXCL, {0}}},
       Txt("abc")},
  });
}

// Texts longer than the 511 bytes a stack slot holds are kept whole beside it.
TEST_F(ValueInstructions, TextsLongerThanASlot) {
  Vars& v = vars();
  // Expected value of the wide variable.
  const std::string q(600, 'q');
  // CONCAT of wide twice gives 1200 bytes, and SUBSTR from 2 for 1000 keeps a text longer than a
  // slot. POS finds "abc" at 301 in the padded text.
  check({
      {"a wide variable", {Op{LOAD_VARIABLE, {&v.wide}}}, Txt(q)},
      {"its length", {Op{LOAD_VARIABLE, {&v.wide}}, LENGTH}, Num(600)},
      {"a long constant", {std::string(700, 'x')}, Txt(std::string(700, 'x'))},
      {"UPPER in place", {Op{LOAD_VARIABLE, {&v.wide}}, UPPER}, Txt(std::string(600, 'Q'))},
      {"CONCAT", {Op{CONCAT, {&v.wide, &v.text, &v.wide}}}, Txt(q + "Hello" + q)},
      {"CONCAT that grows past the slot", {Op{CONCAT, {&v.text, &v.wide}}}, Txt("Hello" + q)},
      {"EQ_STR of long texts", {Op{LOAD_VARIABLE, {&v.wide}}, std::string(600, 'Q'), EQ_STR}, Num(1)},
      {"EQ_STR of long texts that differ at the end", {Op{LOAD_VARIABLE, {&v.wide}}, q + "r", EQ_STR}, Num(0)},
      {"TRIM back into the slot", {Op{LOAD_VARIABLE, {&v.padded}}, TRIM}, Txt("abc")},
      {"RTRIM stays long", {Op{LOAD_VARIABLE, {&v.padded}}, RTRIM, LENGTH}, Num(303)},
      {"SUBSTR of a long text", {Op{LOAD_VARIABLE, {&v.padded}}, Op{SUBSTR, {301, 3}}}, Txt("abc")},
      {"SUBSTR that stays long", {Op{CONCAT, {&v.wide, &v.wide}}, Op{SUBSTR, {2, 1000}}, LENGTH}, Num(1000)},
      {"SUBSTR beyond the end of a long text", {Op{LOAD_VARIABLE, {&v.wide}}, Op{SUBSTR, {700, 5}}}, Txt("")},
      {"POS in a long text", {Op{LOAD_VARIABLE, {&v.padded}}, Pos{{3, std::string("abc")}}}, Num(301)},
      {"LOWER of a cut long text", {Op{LOAD_VARIABLE, {&v.wide}}, Op{SUBSTR, {2, 550}}, UPPER, LOWER}, Txt(std::string(550, 'q'))},
      {"a long text under a short one", {Op{LOAD_VARIABLE, {&v.wide}}, std::string("x"), EQ_STR}, Num(0)},
  });
  // The value left for the next record is a fresh one: a short text after a long one.
  Program p;
  // Loads the 600-byte text and stores it back, so the evaluation's last store before the short
  // constant is a long text.
  p.add(LOAD_VARIABLE, {&v.wide}).add(STORE_VARIABLE, {&v.wide});
  append(p, std::string("short"));
  Evaluation e = evaluate(p, VT_STRING);
  ASSERT_TRUE(e.value) << e.error;
  // Exactly "short": no byte of the 600-byte value may remain after it.
  EXPECT_EQ(std::get<std::string>(*e.value), "short");
}

TEST_F(ValueInstructions, StoreConvertsToTheVariableType) {
  struct StoreCase {
    eVarType type;
    Step value;
    qel::qel_variant stored;
  };
  // As shown here, an integer store truncates toward zero (2.7 gives 2, -2.7 gives -2), a boolean
  // store gives 0 for -0.5 and 1 for 3.0 and 1e19, and 1e19 stored as an integer stays the double
  // 1e19.
  const StoreCase cases[] = {
      {VT_INTEGER, 2.7, int64_t{2}},   {VT_INTEGER, -2.7, int64_t{-2}}, {VT_REAL, 2.7, 2.7},
      {VT_BOOLEAN, -0.5, int64_t{0}},  {VT_BOOLEAN, 3.0, int64_t{1}},   {VT_STRING, std::string("x"), std::string("x")},
      {VT_BOOLEAN, 1e19, int64_t{1}},  {VT_INTEGER, 1e19, 1e19},
  };
  for (const StoreCase& c : cases) {
    Program p;
    append(p, c.value);
    const Evaluation e = evaluate(p, c.type);
    ASSERT_TRUE(e.value) << e.error;
    // The message prints the expected value, since `qel_variant` has no printer in the test
    // output.
    EXPECT_EQ(*e.value, c.stored) << qel::variant_to_string(c.stored);
  }
  // A number an integer cannot hold (above, 1e19) and a NaN stay doubles, never some integer:
  // a DEFINE holding one reads as missing.
  for (eVarType type : {VT_INTEGER, VT_BOOLEAN}) {
    Program p;
    append(p, NaN);
    const Evaluation e = evaluate(p, type);
    ASSERT_TRUE(e.value) << e.error;
    // Both conditions in one check, so a non-double result never reaches `std::get<double>`.
    EXPECT_TRUE(std::holds_alternative<double>(*e.value) && std::isnan(std::get<double>(*e.value))) << type;
  }
  // A number stored into a text variable is a fault of the code.
  Program p;
  append(p, 1.0);
  // Only part of the message is checked, and only that an error is reported.
  EXPECT_NE(evaluate(p, VT_STRING).error.find("STORE_VARIABLE needs a text"), std::string::npos);
}

TEST_F(ValueInstructions, StacksAreChecked) {
  struct LimitCase {
    const char* what;
    std::function<void(Program&)> build;
    const char* message;
  };
  // Addresses count words: an LDXCL takes two (code and constant), so the ADD after one is at
  // address 2. The two overflow cases and the self-calling label loop until a limit stops them.
  const LimitCase cases[] = {
      {"a push beyond 1024 values",
       [](Program& p) { p.label("again").add(LDXCL, {p.number(1)}).add(JMP, {L{"again"}}); },
       "Runtime error: value stack overflow: LDXCL pushes beyond 1024 values at address 0"},
      {"CONCAT beyond 1024 values",
       [](Program& p) { p.label("again").add(CONCAT, {}).add(JMP, {L{"again"}}); },
       "value stack overflow: CONCAT pushes beyond 1024 values at address 0"},
      {"ADD on an empty stack", [](Program& p) { p.add(ADD); }, "value stack underflow: ADD finds too few values"},
      {"ADD with one value", [](Program& p) { p.add(LDXCL, {p.number(1)}).add(ADD); }, "ADD finds too few values at address 2"},
      {"JMP_ON_FALSE on an empty stack", [](Program& p) { p.add(JMP_ON_FALSE, {0}); }, "JMP_ON_FALSE finds too few"},
      {"calls nested deeper than 128",
       [](Program& p) { p.label("self").add(CALL_SUBROUTINE, {L{"self"}}); },
       "subroutine calls nested deeper than 128 at address 0"},
      {"RETURN without a call", [](Program& p) { p.add(RETURN); }, "RETURN without a subroutine call at address 0"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Program p;
    c.build(p);
    const Evaluation e = evaluate(p, VT_REAL);
    // Every limit case is reported with SE_0900, whatever stack it concerns.
    EXPECT_EQ(e.code, qel::SE_0900);
    EXPECT_NE(e.error.find(c.message), std::string::npos) << e.error;
  }
  // 128 nested calls are within the limit.
  Program p;
  // The top level is call depth 1 into s0; the JMP keeps control from falling into s0 after the
  // whole chain returns.
  p.add(CALL_SUBROUTINE, {L{"s0"}}).add(JMP, {L{"end"}});
  // s0 to s126 each call the next label, so s127 runs at depth 128, exactly the limit; its 42 then
  // comes back through 128 RETURNs.
  for (int i = 0; i < 127; ++i)
    p.label("s" + std::to_string(i)).add(CALL_SUBROUTINE, {L{"s" + std::to_string(i + 1)}}).add(RETURN);
  p.label("s127").add(LDXCL, {p.number(42)}).add(RETURN);
  p.label("end");
  const Evaluation e = evaluate(p, VT_REAL);
  ASSERT_TRUE(e.value) << e.error;
  EXPECT_EQ(std::get<double>(*e.value), 42);
}

// --- output arithmetic ---

namespace {

// SEX {1, 1, 2}: cells 1 -> 2, 2 -> 1, total 3.
struct Tables {
  // Feeding `x`'s three records gives `sex` cells 1 -> 2 and 2 -> 1. `target` starts with no cells
  // and only receives what the TABOP stores.
  Tables() {
    makeTable(sex, {&x});
    sex.setName("sex");
    feed(sex, {&x});
    target.setName("op");
    target.setType(OT_TABOP);
    target.setMethod(TM_TABOP);
  }
  // Runs the TABOP expression into `target`.
  void run(const std::function<void(Program&)>& expression) {
    // The expression is followed by TABOP into `target` and STOPRUN, so the run ends after the one
    // store.
    Program p;
    expression(p);
    p.add(TABOP, {&target}).add(STOPRUN);
    Trace trace;
    TestEntity root(nullptr, "ROOT", &trace);
    // The process gets no further context here, only a root entity with no records, so running it
    // walks no data.
    TQelStatProcess process(nullptr, nullptr);
    process.topEntity = &root;
    // `run` returns false on failure, so a failing expression stops the test here instead of
    // leaving `target` empty.
    ASSERT_TRUE(process.run(p.words().data(), &p.constants));
    // How many outputs the run shared; a bare OUTPUT_LOAD is expected to share one copy.
    made = process.sharedOutputs.size();
  }
  // `find` gives no value for an absent key, which becomes NaN, so a missing cell fails the
  // `EXPECT_DOUBLE_EQ` that reads it.
  double cell(TQelOutputInternal& output, int64_t key) { return output.find(Keys{key}).value_or(NaN); }

  FakeVariable x{"SEX", VT_INTEGER, {1, 1, 2}};
  TQelOutputInternal sex{nullptr};
  TQelOutputInternal target{nullptr};
  size_t made = 0;
};

}  // namespace

TEST_F(ValueInstructions, OutputArithmeticWithNumbersGivesZeroDimensionalOutputs) {
  struct NumberCase {
    const char* what;
    std::function<void(Program&, TQelOutputInternal*)> build;
    double total;
  };
  // Pushes a number constant, the plain-number operand of the output instructions.
  auto n = [](Program& p, double x) { p.add(LDXCL, {p.number(x)}); };
  // Each case leaves a number or a 0-D output on the stack, so `target` ends with dimension 0 and
  // its total is the value: TOTAL and SUM of `sex` are 2 + 1 = 3, and negated TOTAL is -3.
  const NumberCase cases[] = {
      {"10 - 4", [&](Program& p, auto*) { n(p, 10), n(p, 4), p.add(OUTPUT_SUBS); }, 6},
      {"10 / 4", [&](Program& p, auto*) { n(p, 10), n(p, 4), p.add(OUTPUT_DIV); }, 2.5},
      {"10 + 4", [&](Program& p, auto*) { n(p, 10), n(p, 4), p.add(OUTPUT_ADD); }, 14},
      {"10 * 4", [&](Program& p, auto*) { n(p, 10), n(p, 4), p.add(OUTPUT_MULT); }, 40},
      {"a number", [&](Program& p, auto*) { n(p, 7), p.add(OUTPUT_0D); }, 7},
      {"TOTAL", [&](Program& p, auto* t) { p.add(OUTPUT_TOTAL, {t}).add(OUTPUT_0D); }, 3},
      {"SUM", [&](Program& p, auto* t) { p.add(OUTPUT_SUM, {t}).add(OUTPUT_0D); }, 3},
      {"ABS of a number", [&](Program& p, auto* t) { n(p, -2), p.add(OUTPUT_ABS).add(OUTPUT_0D); }, 2},
      {"minus TOTAL", [&](Program& p, auto* t) { p.add(OUTPUT_TOTAL, {t}).add(OUTPUT_SUNB1).add(OUTPUT_0D); }, -3},
      {"a number handed to TABOP", [&](Program& p, auto*) { n(p, 9); }, 9},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh `Tables` for each case, so no case sees cells left in `target` by an earlier one.
    Tables t;
    t.run([&](Program& p) { c.build(p, &t.sex); });
    EXPECT_EQ(t.target.dimension(), 0);
    EXPECT_EQ(t.target.type(), OT_TABOP);
    EXPECT_DOUBLE_EQ(t.target.total(), c.total);
  }
}

TEST_F(ValueInstructions, OutputArithmeticCellByCell) {
  struct CellCase {
    const char* what;
    std::function<void(Program&, TQelOutputInternal*)> build;
    double one, two;  // the cells of categories 1 and 2
  };
  auto n = [](Program& p, double x) { p.add(LDXCL, {p.number(x)}); };
  // A number combines with every cell, and its side matters: 10 - t gives 10 - 2 = 8 and 10 - 1 =
  // 9, and 4 / t gives 4 / 2 = 2 and 4 / 1 = 4. A number wrapped as a 0-D output acts the same: t
  // / 0D 2 gives 1 and 0.5.
  const CellCase cases[] = {
      {"t + t", [&](Program& p, auto* t) { p.add(OUTPUT_LOAD, {t}).add(OUTPUT_LOAD, {t}).add(OUTPUT_ADD); }, 4, 2},
      {"t - 1", [&](Program& p, auto* t) { p.add(OUTPUT_LOAD, {t}), n(p, 1), p.add(OUTPUT_SUBS); }, 1, 0},
      {"1 + t", [&](Program& p, auto* t) { n(p, 1), p.add(OUTPUT_LOAD, {t}).add(OUTPUT_ADD); }, 3, 2},
      {"10 - t", [&](Program& p, auto* t) { n(p, 10), p.add(OUTPUT_LOAD, {t}).add(OUTPUT_SUBS); }, 8, 9},
      {"t * t", [&](Program& p, auto* t) { p.add(OUTPUT_LOAD, {t}).add(OUTPUT_LOAD, {t}).add(OUTPUT_MULT); }, 4, 1},
      {"4 / t", [&](Program& p, auto* t) { n(p, 4), p.add(OUTPUT_LOAD, {t}).add(OUTPUT_DIV); }, 2, 4},
      {"t / 2", [&](Program& p, auto* t) { p.add(OUTPUT_LOAD, {t}), n(p, 2), p.add(OUTPUT_DIV); }, 1, 0.5},
      {"-t", [&](Program& p, auto* t) { p.add(OUTPUT_LOAD, {t}).add(OUTPUT_SUNB1); }, -2, -1},
      {"ABS(-t)", [&](Program& p, auto* t) { p.add(OUTPUT_LOAD, {t}).add(OUTPUT_SUNB1).add(OUTPUT_ABS); }, 2, 1},
      {"t / 0D 2", [&](Program& p, auto* t) { p.add(OUTPUT_LOAD, {t}), n(p, 2), p.add(OUTPUT_0D).add(OUTPUT_DIV); }, 1, 0.5},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tables t;
    t.run([&](Program& p) { c.build(p, &t.sex); });
    EXPECT_EQ(t.target.dimension(), 1);
    EXPECT_DOUBLE_EQ(t.cell(t.target, 1), c.one);
    EXPECT_DOUBLE_EQ(t.cell(t.target, 2), c.two);
    // The operand keeps its table.
    EXPECT_DOUBLE_EQ(t.cell(t.sex, 1), 2);
  }
}

// A TABOP that is one output name takes a copy: the source keeps its table and still prints.
TEST_F(ValueInstructions, TabopOfABareOutputCopiesIt) {
  Tables t;
  t.run([&](Program& p) { p.add(OUTPUT_LOAD, {&t.sex}); });
  // Only one output is shared, the copy of `sex` that `target` receives.
  EXPECT_EQ(t.made, 1u);
  EXPECT_DOUBLE_EQ(t.cell(t.target, 1), 2);
  EXPECT_DOUBLE_EQ(t.cell(t.target, 2), 1);
  ASSERT_NE(t.sex.distribution(), nullptr);
  // Distinct distributions show the target received a copy, not the source's table.
  EXPECT_NE(t.sex.distribution(), t.target.distribution());
  EXPECT_DOUBLE_EQ(t.cell(t.sex, 1), 2);
  EXPECT_EQ(t.sex.type(), OT_TABLE);
  std::vector<TQelOutput*> outputs{&t.sex, &t.target};
  // Post-processing both builds their datasets; equal record counts show the source still prints
  // after its copy was taken.
  internaloutputs_postprocess(&outputs);
  EXPECT_EQ(t.sex.dataset()->recCount(), t.target.dataset()->recCount());
}

TEST_F(ValueInstructions, OutputArithmeticRefusesTexts) {
  Tables t;
  Program p;
  // The two LDXCLs take two words each, so OUTPUT_ADD sits at address 4, the address the message
  // must name.
  p.add(LDXCL, {p.text("x")}).add(LDXCL, {p.number(1)}).add(OUTPUT_ADD).add(TABOP, {&t.target}).add(STOPRUN);
  Trace trace;
  TestEntity root(nullptr, "ROOT", &trace);
  TQelStatProcess process(nullptr, nullptr);
  process.topEntity = &root;
  // `thrown` returns the message of what `run` throws; the text constant below the number makes
  // OUTPUT_ADD refuse its operands.
  EXPECT_EQ(thrown([&] { (void)process.run(p.words().data(), &p.constants); }),
            "Runtime error: OUTPUT_ADD needs outputs or numbers on the value stack at address 4");
}
