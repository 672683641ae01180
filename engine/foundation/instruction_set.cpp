/*
 * Builds the instruction table from QEL_INSTRUCTIONS and answers questions about compiled code:
 * mnemonics, meanings, how many words an instruction takes, and which variables an expression
 * names. codeVariables steps through the word list one whole instruction at a time, using
 * instructionLength, so that an operand word is never read as an instruction code.
 */
#include "foundation/instruction_set.h"

// Each row expands to {code, {"NAME", nargs}}; the map is keyed by the enum, so iterating it
// visits codes in ascending order.
const std::map<emcOperation, _INSTRUCTION> INSTRUCTION_TABLE = {
#define QEL_INSTRUCTION_ROW(name, code, nargs, meaning) {name, {#name, nargs}},
    QEL_INSTRUCTIONS(QEL_INSTRUCTION_ROW)
#undef QEL_INSTRUCTION_ROW
};

namespace qel {

std::vector<std::string> instructionSet() {
  std::vector<std::string> names;
  names.reserve(INSTRUCTION_TABLE.size());
  for (const auto& [code, row] : INSTRUCTION_TABLE) names.push_back(row.name);
  return names;
}

const char* instructionMeaning(int64_t code) {
  // The cases are generated from the same rows, and the codes are distinct, so the switch has
  // exactly one case per instruction.
  switch (code) {
#define QEL_INSTRUCTION_MEANING(name, code, nargs, meaning) \
  case code:                                                \
    return meaning;
    QEL_INSTRUCTIONS(QEL_INSTRUCTION_MEANING)
#undef QEL_INSTRUCTION_MEANING
  }
  return "";
}

int64_t instructionLength(const int64_t* code) {
  // A word outside 0..117 is counted as one word, so a caller walking the code still advances past
  // it.
  if (code[0] < 0 || code[0] >= QEL_INSTRUCTION_COUNT) return 1;
  const int nargs = instructionOperands[code[0]];
  // ADD (0 operands) takes 1 word and INIT_ENT_LOOP (2) takes 3. A variadic CONCAT whose code[1]
  // is 3 takes 2 + 3 = 5 words: the code, the count and three variables. Only in the variadic case
  // is code[1] read, so it must exist then.
  return nargs < 0 ? 2 + code[1] : 1 + nargs;
}

CodeVariables codeVariables(const std::vector<int64_t>& code) {
  CodeVariables found;
  // Operand words hold object addresses stored as integers; this turns one back into a variable
  // pointer without reading it.
  auto variable = [](int64_t word) { return reinterpret_cast<TQelVariable*>(static_cast<intptr_t>(word)); };
  const size_t size = code.size();
  for (size_t i = 0; i + 1 < size;) {  // a last word alone has no operand to look at
    const int64_t op = code[i];
    const int64_t operand = code[i + 1];
    if (op == LOAD_VARIABLE) {
      found.loaded.insert(variable(operand));
    } else if (op == MISSING || op == NOTAPP) {
      found.tested.insert(variable(operand));
    } else if (op == CONCAT) {
      // The bound on `size` stops the scan at the end of the code when the count claims more words
      // than remain.
      for (int64_t j = 0; j < operand && i + 2 + static_cast<size_t>(j) < size; ++j)
        found.loaded.insert(variable(code[i + 2 + static_cast<size_t>(j)]));
    }
    const int64_t length = instructionLength(&code[i]);  // code[i + 1] exists
    // For example, a CONCAT count of -5 gives a length of 2 + (-5) = -3, and a count of -2 gives
    // 0; both end the scan instead of stepping back or looping.
    if (length < 1) break;  // a negative count: no more instructions to tell apart
    i += static_cast<size_t>(length);
  }
  return found;
}

}  // namespace qel
