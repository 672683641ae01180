// The instruction table: every row (code, mnemonic, operand count), the names hosts get, and
// walking a code list by instruction lengths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/instruction_set.h"
#include "harness.h"

namespace {

// One expected row of the instruction table: the opcode value, its mnemonic and its operand count,
// where -1 (only CONCAT) means the operand count is read from the word after the opcode.
struct Row {
  int64_t code;
  const char* name;
  int nargs;
};

// NOOP is one word: the table and the interpreter agree on no operand.
const Row kRows[] = {
    {0, "NOOP", 0}, {1, "OPEN_VAR_FILE", 1}, {2, "CLOSE_VAR_FILE", 1}, {3, "OPEN_ENTITY_FILE", 1},
    {4, "CLOSE_ENTITY_FILE", 1}, {5, "INIT_ENT_LOOP", 2}, {6, "INIT_ENTSEL_LOOP", 2},
    {7, "READ_NEXT_ENTALL", 2}, {8, "INIT_BIN_LOOP", 2}, {9, "READ_VAR", 1}, {10, "TAB_EXTENDED", 1},
    {11, "TAB_EXTENDED_STRING", 1}, {12, "TAB_EXTENDED_DOUBLE", 1}, {13, "INIT_OUT_AREALIST", 1},
    {14, "MOVE_CODE", 1}, {15, "OUT_AREALIST", 1}, {16, "CHECK_SELECTION", 2}, {17, "RESET_SELECTION", 1},
    {18, "INIT_DEFINE", 1}, {19, "DESTROY_DEFINE", 1}, {20, "RESET_DEFINE", 1}, {21, "COMPUTE_DEFINE", 1},
    {22, "CHECK_RANGE", 1}, {23, "STORE_VARIABLE", 1}, {24, "SAVE_VARIABLE", 1}, {25, "LOAD_VARIABLE", 1},
    {26, "FINALIZE_DEFINE", 1}, {27, "ADD", 0}, {28, "SUBS", 0}, {29, "SUBS1", 0}, {30, "MULT", 0},
    {31, "DIV", 0}, {32, "LDXCL", 1}, {33, "EXP", 0}, {34, "MOD", 0}, {35, "LT", 0}, {36, "GT", 0},
    {37, "LE", 0}, {38, "GE", 0}, {39, "EQ", 0}, {40, "NE", 0}, {41, "EQ_STR", 0}, {42, "NE_STR", 0},
    {43, "AND", 0}, {44, "OR", 0}, {45, "NOT", 0}, {46, "ABS", 0}, {47, "CMPCODE", 0}, {48, "LENGTH", 0},
    {49, "LN", 0}, {50, "LOG", 0}, {51, "LOWER", 0}, {52, "LTRIM", 0}, {53, "MISSING", 1}, {54, "NOTAPP", 1},
    {55, "POS", 1}, {56, "RTRIM", 0}, {57, "SQRT", 0}, {58, "STRI", 0}, {59, "STRD", 0}, {60, "SUBSTR", 2},
    {61, "TRIM", 0}, {62, "UPPER", 0}, {63, "VAL", 0}, {64, "VALBOOL", 0}, {65, "CONCAT", -1}, {66, "JMP", 1},
    {67, "CALL_SUBROUTINE", 1}, {68, "RETURN", 0}, {69, "JMP_ON_FALSE", 1}, {70, "JMP_ON_INVALID", 2},
    {71, "JMP_ON_MISSING", 2}, {72, "JMP_ON_NOTAPP", 2}, {73, "RESET", 0}, {74, "STOPRUN", 0},
    {75, "OPEN_SOURCE", 1}, {76, "INIT_ENTITY", 1}, {77, "OPEN_VARFILE", 1}, {78, "SAVE_INIT", 1},
    {79, "WRITE_PTR", 1}, {80, "DATASET_RDSRC", 1}, {81, "ON_EOF_GOTO", 2}, {82, "ON_RECTYPE", 3},
    {83, "CLOSE_SOURCE", 1}, {84, "ENDPOINT", 0}, {85, "DATASET_LOADENTCODE", 2}, {86, "CHECK_SEQUENCE", 1},
    {87, "LOAD_ENTCODECOMPUTE", 1}, {88, "ON_SAME_CODE", 2}, {89, "ON_FIRST_REC", 2}, {90, "WRITE_CODE", 1},
    {91, "RAO_PTR", 1}, {92, "DATASET_LDVAR", 2}, {93, "SDC_LDVAR", 1}, {94, "CMP_LDVAR", 1},
    {95, "WRITEVARIABLE", 1}, {96, "LOOKUP_LDVAR", 1}, {97, "OPEN_LOOKUP", 2}, {98, "RESET_CODE", 1},
    {99, "CLOSE_ENT", 1}, {100, "SAVE_COMMIT", 1}, {101, "CLOSE_VAR", 1}, {102, "TABSDC", 1}, {103, "TABOP", 1},
    {104, "TABLIST", 1}, {105, "TABSTATS", 1}, {106, "TABQUANTILE", 1}, {107, "TABGINI", 1},
    {108, "OUTPUT_LOAD", 1}, {109, "OUTPUT_ADD", 0}, {110, "OUTPUT_SUNB1", 0}, {111, "OUTPUT_SUBS", 0},
    {112, "OUTPUT_MULT", 0}, {113, "OUTPUT_DIV", 0}, {114, "OUTPUT_TOTAL", 1}, {115, "OUTPUT_ABS", 0},
    {116, "OUTPUT_SUM", 1}, {117, "OUTPUT_0D", 0},
};

}  // namespace

// Checks each of the 118 rows against three views of the same list: the INSTRUCTION_TABLE map
// keyed by emcOperation, the name vector from instructionSet() and the instructionOperands array,
// both indexed by code. The sizes are asserted first, so an added or dropped instruction fails
// before the per-row loop.
TEST(InstructionTable, EveryRow) {
  ASSERT_EQ(std::size(kRows), 118u);
  ASSERT_EQ(INSTRUCTION_TABLE.size(), 118u);
  // Indexed by code, so it must hold the names of codes 0 to 117 in order.
  const std::vector<std::string> names = qel::instructionSet();
  ASSERT_EQ(names.size(), 118u);
  for (const Row& row : kRows) {
    // Tags every failure inside the loop with the mnemonic of the row being checked.
    SCOPED_TRACE(row.name);
    const auto it = INSTRUCTION_TABLE.find(static_cast<emcOperation>(row.code));
    ASSERT_NE(it, INSTRUCTION_TABLE.end());
    EXPECT_EQ(it->second.name, row.name);
    EXPECT_EQ(it->second.nargs, row.nargs);
    EXPECT_EQ(names[row.code], row.name);
    EXPECT_EQ(qel::instructionOperands[row.code], row.nargs);
    // Every valid code must have a non-empty meaning text.
    EXPECT_STRNE(qel::instructionMeaning(row.code), "");
  }
  // The code just past the end (118) and a negative code are absent from the map, and
  // instructionMeaning gives an empty string for 118 rather than failing.
  EXPECT_EQ(INSTRUCTION_TABLE.count(static_cast<emcOperation>(118)), 0u);
  EXPECT_EQ(INSTRUCTION_TABLE.count(static_cast<emcOperation>(-1)), 0u);
  EXPECT_STREQ(qel::instructionMeaning(118), "");
  // Ties the last enumerator to the last table row.
  EXPECT_EQ(OUTPUT_0D, 117);  // the enumeration comes from the same list
}

// Mixes zero-, one-, two- and variable-operand instructions, then steps through the words using
// instructionLength alone. Landing on each opcode in order shows that every length is right.
TEST(InstructionTable, LengthsWalkFromOpcodeToOpcode) {
  qel::test::Trace trace;
  // No entity, so each variable reads records[current]; nothing is run here, and the variables
  // serve only as operand references.
  qel::test::TestVariable a(nullptr, "A", VT_STRING, {"x"}, &trace);
  qel::test::TestVariable b(nullptr, "B", VT_STRING, {"y"}, &trace);
  qel::test::TestVariable c(nullptr, "C", VT_STRING, {"z"}, &trace);
  qel::test::Program p;
  p.add(MISSING, {&a})
      .add(NOTAPP, {&b})
      .add(OR)
      .add(LOAD_VARIABLE, {&a})
      .add(POS, {p.text("x")})
      .add(LOAD_VARIABLE, {&b})
      .add(SUBSTR, {2, -1})
      .add(CONCAT, {&a, &b, &c})
      .add(NOOP)
      .add(STOPRUN);
  // MISSING and NOTAPP take words 0 to 3, OR word 4, the two LOAD_VARIABLEs and POS two words each
  // (5 to 10), and SUBSTR three (11 to 13), so CONCAT starts at word 14.
  const std::vector<int64_t>& code = p.words();
  // CONCAT of three variables: 65, 3 and the three references.
  EXPECT_EQ(code[14], CONCAT);
  EXPECT_EQ(code[15], 3);
  // The opcode, the count word 3 and three references make 5 words.
  EXPECT_EQ(qel::instructionLength(&code[14]), 5);
  std::vector<int64_t> opcodes;
  // A wrong length would put i on an operand word, and the collected list would no longer match
  // the opcodes in order.
  for (size_t i = 0; i < code.size(); i += static_cast<size_t>(qel::instructionLength(&code[i])))
    opcodes.push_back(code[i]);
  EXPECT_EQ(opcodes, (std::vector<int64_t>{MISSING, NOTAPP, OR, LOAD_VARIABLE, POS, LOAD_VARIABLE, SUBSTR, CONCAT,
                                            NOOP, STOPRUN}));
  // 999 is no instruction code; instructionLength counts it as a single word.
  const int64_t notACode[] = {999, 0};
  EXPECT_EQ(qel::instructionLength(notACode), 1);
}
