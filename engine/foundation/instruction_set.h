/*
 * Defines the instruction list once as an X-macro and expands it into the opcode enumeration, the
 * per-code operand counts and a compile-time check that the codes are dense. It also declares the
 * table and the helpers that read compiled code. Each expansion site defines a one-row macro,
 * passes it to QEL_INSTRUCTIONS and undefines it right away, so the same row macro name can be
 * reused at the next site. Because every row feeds every expansion, a row added or changed in the
 * list reaches the enumeration, the operand array, the mnemonic table and the meanings together.
 * The static_assert rejects the build when the rows no longer hold codes 0 to
 * QEL_INSTRUCTION_COUNT - 1 in order.
 */
#pragma once
// The instruction set of compiled programs. A program is a flat list of 64-bit words: an
// instruction code followed by its operands (object addresses, constant indexes, jump targets,
// plain integers). Codes 75 to 101 belong to the database-creation load program.
//
// QEL_INSTRUCTIONS is the one list of instructions: the enumeration, the instruction table,
// the interpreters' dispatch and the assembler listings are all generated from it.
// Operands: var variable, ent entity, def DEFINE variable, tab tabulation object, al area list
// or view, out output, k constant index, t jump target (absolute word index); -1 operands
// means variadic (the first operand word holds the count n of the words that follow).
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

// Only pointers to TQelVariable appear here (in CodeVariables), so a declaration is enough and no
// header has to be included.
class TQelVariable;

// X(name, code, operand count, one-line meaning)
#define QEL_INSTRUCTIONS(X)                                                                     \
  X(NOOP, 0, 0, "no operation (one word)")                                                      \
  X(OPEN_VAR_FILE, 1, 1, "var: open the variable's data for reading")                           \
  X(CLOSE_VAR_FILE, 2, 1, "var: close the variable's data")                                     \
  X(OPEN_ENTITY_FILE, 3, 1, "ent: open the entity's records")                                   \
  X(CLOSE_ENTITY_FILE, 4, 1, "ent: close the entity's records")                                 \
  X(INIT_ENT_LOOP, 5, 2, "parent ent or 0, ent: limit ent to the parent record's children")     \
  X(INIT_ENTSEL_LOOP, 6, 2, "parent ent or 0, ent: as INIT_ENT_LOOP, in a selection run")       \
  X(READ_NEXT_ENTALL, 7, 2, "ent, t: read ent's next record; none left: jump to t")              \
  X(INIT_BIN_LOOP, 8, 2, "ent, var: position var at ent's current record")                      \
  X(READ_VAR, 9, 1, "var: load the value of the current record")                                \
  X(TAB_EXTENDED, 10, 1, "tab: tabulate the current record (integer keys)")                     \
  X(TAB_EXTENDED_STRING, 11, 1, "tab: tabulate the current record (text keys)")                 \
  X(TAB_EXTENDED_DOUBLE, 12, 1, "tab: tabulate the current record (real keys)")                 \
  X(INIT_OUT_AREALIST, 13, 1, "al: start an area list or view")                                 \
  X(MOVE_CODE, 14, 1, "ent: recompute the entity's current area code")                          \
  X(OUT_AREALIST, 15, 1, "al: add the current area to an area list or view")                    \
  X(CHECK_SELECTION, 16, 2, "ent, t: jump to t when ent's current area is not selected")        \
  X(RESET_SELECTION, 17, 1, "var: forget the variable's selection position")                    \
  X(INIT_DEFINE, 18, 1, "def: prepare a DEFINE variable for the run")                           \
  X(DESTROY_DEFINE, 19, 1, "def: release a DEFINE variable after the run")                      \
  X(RESET_DEFINE, 20, 1, "def: start a new group of a DEFINE variable")                         \
  X(COMPUTE_DEFINE, 21, 1, "def: feed the current record to a DEFINE variable")                 \
  X(CHECK_RANGE, 22, 1, "def: apply the DEFINE's range to its value")                           \
  X(STORE_VARIABLE, 23, 1, "var: pop a value; store it into the variable")                      \
  X(SAVE_VARIABLE, 24, 1, "def: write the DEFINE's value to its saved file")                    \
  X(LOAD_VARIABLE, 25, 1, "var: push the variable's current value")                             \
  X(FINALIZE_DEFINE, 26, 1, "def: finish the DEFINE's group")                                   \
  X(ADD, 27, 0, "pop b, a; push a + b")                                                         \
  X(SUBS, 28, 0, "pop b, a; push a - b")                                                        \
  X(SUBS1, 29, 0, "pop a; push -a")                                                             \
  X(MULT, 30, 0, "pop b, a; push a * b")                                                        \
  X(DIV, 31, 0, "pop b, a; push a / b")                                                         \
  X(LDXCL, 32, 1, "k: push constant k")                                                         \
  X(EXP, 33, 0, "pop b, a; push a to the power b")                                              \
  X(MOD, 34, 0, "pop b, a; push the 32-bit remainder of a / b (NaN for b = 0)")                 \
  X(LT, 35, 0, "pop b, a; push a < b")                                                          \
  X(GT, 36, 0, "pop b, a; push a > b")                                                          \
  X(LE, 37, 0, "pop b, a; push a <= b")                                                         \
  X(GE, 38, 0, "pop b, a; push a >= b")                                                         \
  X(EQ, 39, 0, "pop b, a; push a = b (numbers)")                                                \
  X(NE, 40, 0, "pop b, a; push a <> b (numbers)")                                               \
  X(EQ_STR, 41, 0, "pop b, a; push a = b (texts, ASCII case ignored)")                          \
  X(NE_STR, 42, 0, "pop b, a; push a <> b (texts, ASCII case ignored)")                         \
  X(AND, 43, 0, "pop b, a; push a and b")                                                       \
  X(OR, 44, 0, "pop b, a; push a or b")                                                         \
  X(NOT, 45, 0, "pop a; push not a")                                                            \
  X(ABS, 46, 0, "pop a; push |a|")                                                              \
  X(CMPCODE, 47, 0, "compound code: nothing is pushed (one word)")                              \
  X(LENGTH, 48, 0, "pop text; push its length in bytes")                                        \
  X(LN, 49, 0, "pop a; push ln a")                                                              \
  X(LOG, 50, 0, "pop a; push log10 a")                                                          \
  X(LOWER, 51, 0, "pop text; push it in lower case (ASCII letters)")                            \
  X(LTRIM, 52, 0, "pop text; push it without leading blanks")                                   \
  X(MISSING, 53, 1, "var: push whether the variable is missing")                                \
  X(NOTAPP, 54, 1, "var: push whether the variable is not applicable")                          \
  X(POS, 55, 1, "k: pop text; push the 1-based position of text k in it (0: absent)")           \
  X(RTRIM, 56, 0, "pop text; push it without trailing blanks")                                  \
  X(SQRT, 57, 0, "pop a; push its square root")                                                 \
  X(STRI, 58, 0, "pop a; push it rounded, as text")                                             \
  X(STRD, 59, 0, "pop a; push it as text with six decimals")                                    \
  X(SUBSTR, 60, 2, "start, size: pop text; push size bytes from start (1-based; -1: all)")      \
  X(TRIM, 61, 0, "pop text; push it without leading and trailing blanks")                       \
  X(UPPER, 62, 0, "pop text; push it in upper case (ASCII letters)")                            \
  X(VAL, 63, 0, "pop text; push the number it begins with")                                     \
  X(VALBOOL, 64, 0, "pop boolean; push it as a number")                                         \
  X(CONCAT, 65, -1, "n, var...: push the texts of the n variables joined")                      \
  X(JMP, 66, 1, "t: jump to t")                                                                 \
  X(CALL_SUBROUTINE, 67, 1, "t: push the return position; jump to t")                           \
  X(RETURN, 68, 0, "pop the return position; jump there")                                       \
  X(JMP_ON_FALSE, 69, 1, "t: pop a; jump to t when a is 0")                                     \
  X(JMP_ON_INVALID, 70, 2, "var, t: jump to t when var is not valid")                           \
  X(JMP_ON_MISSING, 71, 2, "var, t: jump to t when var is missing")                             \
  X(JMP_ON_NOTAPP, 72, 2, "var, t: jump to t when var is not applicable")                       \
  X(RESET, 73, 0, "give the top entity its whole record range again")                           \
  X(STOPRUN, 74, 0, "end of the program")                                                       \
  X(OPEN_SOURCE, 75, 1, "source: the source is open (load program)")                            \
  X(INIT_ENTITY, 76, 1, "ent: open the entity's data file for writing")                         \
  X(OPEN_VARFILE, 77, 1, "var: the variable's column is open")                                  \
  X(SAVE_INIT, 78, 1, "var: the variable's writing starts")                                     \
  X(WRITE_PTR, 79, 1, "ent: write the child's record count into its parent's pointer column")   \
  X(DATASET_RDSRC, 80, 1, "source: read the next source record")                                \
  X(ON_EOF_GOTO, 81, 2, "source, t: jump to t at the end of the source")                        \
  X(ON_RECTYPE, 82, 3, "source, record type, t: jump to t for that record type")                \
  X(CLOSE_SOURCE, 83, 1, "source: close the source")                                            \
  X(ENDPOINT, 84, 0, "end point (never emitted)")                                               \
  X(DATASET_LOADENTCODE, 85, 2, "ent, field: load the entity's code; note a change")            \
  X(CHECK_SEQUENCE, 86, 1, "ent: fail when codes are not ascending")                            \
  X(LOAD_ENTCODECOMPUTE, 87, 1, "ent: code load of an entity without a code variable")          \
  X(ON_SAME_CODE, 88, 2, "ent, t: jump to t when the code did not change")                      \
  X(ON_FIRST_REC, 89, 2, "ent, t: jump to t when no record has been started")                   \
  X(WRITE_CODE, 90, 1, "ent: write the entity's code")                                          \
  X(RAO_PTR, 91, 1, "ent: count one more record")                                               \
  X(DATASET_LDVAR, 92, 2, "var, field: load the variable from the field")                       \
  X(SDC_LDVAR, 93, 1, "var: load a random disclosure-control value")                            \
  X(CMP_LDVAR, 94, 1, "var: load the entity's compound code")                                   \
  X(WRITEVARIABLE, 95, 1, "var: write the variable's current value")                            \
  X(LOOKUP_LDVAR, 96, 1, "var: load the variable through its lookup table")                     \
  X(OPEN_LOOKUP, 97, 2, "var, lookup: read the lookup table")                                   \
  X(RESET_CODE, 98, 1, "ent: forget the entity's previous and current code")                    \
  X(CLOSE_ENT, 99, 1, "ent: close the entity's data file")                                      \
  X(SAVE_COMMIT, 100, 1, "var: the variable's writing ends")                                    \
  X(CLOSE_VAR, 101, 1, "var: the variable's column is closed")                                  \
  X(TABSDC, 102, 1, "out: disclosure control of a finished table")                              \
  X(TABOP, 103, 1, "out: pop an output; out takes over its table (a loaded output is copied)")  \
  X(TABLIST, 104, 1, "out: build a table list")                                                 \
  X(TABSTATS, 105, 1, "out: build descriptive statistics")                                      \
  X(TABQUANTILE, 106, 1, "out: build quantiles")                                                \
  X(TABGINI, 107, 1, "out: build the Gini coefficient")                                         \
  X(OUTPUT_LOAD, 108, 1, "out: push an output")                                                 \
  X(OUTPUT_ADD, 109, 0, "pop b, a; push output a + b")                                          \
  X(OUTPUT_SUNB1, 110, 0, "pop a; push output -a")                                              \
  X(OUTPUT_SUBS, 111, 0, "pop b, a; push output a - b")                                         \
  X(OUTPUT_MULT, 112, 0, "pop b, a; push output a * b")                                         \
  X(OUTPUT_DIV, 113, 0, "pop b, a; push output a / b")                                          \
  X(OUTPUT_TOTAL, 114, 1, "out: push the output's total")                                       \
  X(OUTPUT_ABS, 115, 0, "pop a; push output |a|")                                               \
  X(OUTPUT_SUM, 116, 1, "out: push the sum of the output's cells")                              \
  X(OUTPUT_0D, 117, 0, "pop a number; push it as a 0-D output")

// The underlying type is int64_t, the width of a program word, so a word read from code compares
// directly with these names.
enum emcOperation : int64_t {
// Each row becomes `NAME = code,`; for example, the ADD row gives ADD = 27.
#define QEL_INSTRUCTION_ENUM(name, code, nargs, meaning) name = code,
  QEL_INSTRUCTIONS(QEL_INSTRUCTION_ENUM)
#undef QEL_INSTRUCTION_ENUM
};

// One row of the instruction table.
struct _INSTRUCTION {
  std::string name;  // mnemonic
  int nargs;         // operand words; -1 variadic
};

// Must equal the number of rows in QEL_INSTRUCTIONS. The static_assert compares it with the size
// of instructionCodes, so a row added without raising it fails to compile.
inline constexpr int QEL_INSTRUCTION_COUNT = 118;

namespace qel {
// Operand words of each code, by code (-1 variadic); the list is in code order, 0 to 117.
inline constexpr int instructionOperands[] = {
#define QEL_INSTRUCTION_NARGS(name, code, nargs, meaning) nargs,
    QEL_INSTRUCTIONS(QEL_INSTRUCTION_NARGS)
#undef QEL_INSTRUCTION_NARGS
};

namespace detail {
// Holds each row's code in list order, only so that the static_assert can check the codes at
// compile time.
inline constexpr int64_t instructionCodes[] = {
#define QEL_INSTRUCTION_CODE(name, code, nargs, meaning) code,
    QEL_INSTRUCTIONS(QEL_INSTRUCTION_CODE)
#undef QEL_INSTRUCTION_CODE
};
// Evaluated at compile time inside the static_assert, after the size test; the && evaluates this
// only when the sizes agree, so the loop never indexes past the array. Swapping the ADD and SUBS
// rows puts 28 at index 27, and the result is false.
constexpr bool instructionCodesDense() {
  for (int64_t i = 0; i < QEL_INSTRUCTION_COUNT; ++i)
    if (instructionCodes[i] != i) return false;
  return true;
}
}  // namespace detail
// Tables indexed by code (the interpreters' dispatch) rely on this.
static_assert(std::size(detail::instructionCodes) == QEL_INSTRUCTION_COUNT && detail::instructionCodesDense(),
              "QEL_INSTRUCTIONS lists the codes 0 to 117 in order");

// Words of an instruction that is not variadic: the code word and its operands.
constexpr int64_t instructionWords(emcOperation code) { return 1 + instructionOperands[code]; }
}  // namespace qel

// The instruction table: every code 0..117, built when the library loads, never changed.
extern const std::map<emcOperation, _INSTRUCTION> INSTRUCTION_TABLE;

namespace qel {
// The mnemonics in code order (index c holds the mnemonic of code c); a fresh copy per call.
std::vector<std::string> instructionSet();
// One-line meaning of a code, or "" for a code outside the table.
const char* instructionMeaning(int64_t code);
// Words taken by the instruction starting at code[0] (1 + operands; 2 + n when variadic);
// 1 for a word that is no instruction code.
int64_t instructionLength(const int64_t* code);

// The variables an expression's code names, by use: `loaded` are read for their value
// (LOAD_VARIABLE, CONCAT); `tested` are named by MISSING or NOTAPP, which read only their state.
struct CodeVariables {
  // A set, so a variable named by several LOAD_VARIABLE or CONCAT words appears once. It is
  // ordered by pointer value, not by first use.
  std::set<TQelVariable*> loaded;
  std::set<TQelVariable*> tested;
};
// Scans while at least two words remain, so a last word on its own is not examined. A code word
// outside the table is skipped one word at a time.
CodeVariables codeVariables(const std::vector<int64_t>& code);
}  // namespace qel
