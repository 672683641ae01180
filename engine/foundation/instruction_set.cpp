#include "foundation/instruction_set.h"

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
  if (code[0] < 0 || code[0] >= QEL_INSTRUCTION_COUNT) return 1;
  const int nargs = instructionOperands[code[0]];
  return nargs < 0 ? 2 + code[1] : 1 + nargs;
}

}  // namespace qel
