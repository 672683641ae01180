// Helpers of the compiler tests: a small dictionary made from JSON text, the error tables, and
// compilations whose diagnostics are kept as "code line:column text" lines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <antlr4-runtime.h>
#include <fmt/format.h>

#include "QelvoraVqlLexer.h"
#include "common/diagnostic_lines.h"
#include "compiler/compiler_error_listener.h"
#include "compiler/parse_internal.h"
#include "compiler/vql_compiler.h"
#include "foundation/instruction_set.h"
#include "foundation/dictionary.h"
#include "foundation/error_codes.h"
#include "foundation/errors_listener.h"
#include "foundation/messages.h"
#include "foundation/output.h"
#include "storage/json_dictionary.h"
#include "storage/rundef_internal.h"
#include "storage/tsfx_dictionary.h"
#include "tabulation/define.h"
#include "tabulation/sdc_rr4.h"

namespace vqlc {

// The error and message tables, and RR4, the algorithm the SDC methods are checked against.
inline void initTables() {
  static const bool done = (qel::init_error_table(), qel::init_msgs_table(), qel::register_sdc_rr4(), true);
  (void)done;
}

// CENSUS > REGION > HOUSEHOLD > PERSON, and FACILITY beside HOUSEHOLD under REGION. HH_INCOME
// has the alias " INGRESO " (blanks kept, as dictionaries write them); with `ambiguousAge`,
// HOUSEHOLD has an AGE besides PERSON's.
inline std::shared_ptr<TQelDictionary> testDictionary(bool ambiguousAge = false) {
  initTables();
  const std::string householdAge = ambiguousAge ? R"({"name": "AGE", "type": "integer"},)" : "";
  const std::string text = R"({"metadata": {}, "root": {"name": "CENSUS", "entities": [
    {"name": "REGION", "alias": "REG", "selectable": true, "codeVar": "REG_CODE", "variables": [
      {"name": "REG_CODE", "type": "string", "size": 2},
      {"name": "REG_NAME", "type": "string", "size": 30}],
     "entities": [
      {"name": "HOUSEHOLD", "weightVar": "HH_WEIGHT", "variables": [)" +
                           householdAge + R"(
         {"name": "HH_SIZE", "type": "integer"},
         {"name": "HH_INCOME", "alias": " INGRESO ", "type": "real"},
         {"name": "HH_WEIGHT", "type": "real"}],
       "entities": [
         {"name": "PERSON", "variables": [
           {"name": "SEX", "type": "integer"},
           {"name": "AGE", "type": "integer"},
           {"name": "OCC", "type": "string", "size": 4},
           {"name": "WORKS", "type": "boolean"}]}]},
      {"name": "FACILITY", "variables": [{"name": "BEDS", "type": "integer"}]}]}]}})";
  auto dictionary = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dictionary, text, nullptr);
  return dictionary;
}

// "code line:column text" lines (qel::test::diagnosticLines).
inline std::vector<std::string> lines(TQelVqlErrorsListenerImpl& listener, bool warnings = false) {
  return qel::test::diagnosticLines(listener, warnings);
}

// One compilation of a text; the products a successful one hands over are deleted with it.
struct Compiled {
  // `prepare` may change the passes before the compilation.
  Compiled(TQelDictionary* dictionary, const std::string& text,
           const std::function<void(TQelVqlCompiler&)>& prepare = {})
      : compiler(&errors) {
    if (prepare) prepare(compiler);
    compiler.compileText(dictionary, text);
  }
  ~Compiled() {
    for (auto* output : compiler.outputs()) delete output;
    for (auto* define : compiler.defines()) delete define;
  }
  std::vector<std::string> errorLines() { return lines(errors); }
  std::vector<std::string> warningLines() { return lines(errors, true); }

  TQelVqlErrorsListenerImpl errors;
  TQelVqlCompiler compiler;
};

// The recognizers of one text with a parser of the compiler's, symbols filled and a recording
// compiler error listener installed; nothing parsed yet.
struct ParserFixture {
  ParserFixture(TQelDictionary* dictionary, const std::string& text)
      : input(text), lexer(&input), tokens(&lexer), parser(&tokens), listener(&errors) {
    parser.initSymbols(dictionary);
    parser.removeErrorListeners();
    parser.addErrorListener(&listener);
    tokens.fill();
  }
  antlr4::Token* token(size_t index) { return tokens.get(index); }

  TQelVqlErrorsListenerImpl errors;
  antlr4::ANTLRInputStream input;
  QelvoraVqlLexer lexer;
  antlr4::CommonTokenStream tokens;
  TQelVqlParseInternal parser;
  TQelCompilerErrorListener listener;
};

// Compiled code as "MNEMONIC operand, ...": variables by name, outputs by name ("?" for none),
// constant indexes and integers as numbers.
inline std::string listing(const std::vector<int64_t>& code) {
  std::string out;
  for (size_t i = 0; i < code.size();) {
    const auto op = static_cast<emcOperation>(code[i]);
    auto it = INSTRUCTION_TABLE.find(op);
    std::string word = it == INSTRUCTION_TABLE.end() ? std::to_string(code[i]) : it->second.name;
    const int64_t length = qel::instructionLength(&code[i]);
    for (int64_t k = 1; k < length && i + k < code.size(); ++k) {
      const int64_t operand = code[i + k];
      if (op == LOAD_VARIABLE || op == MISSING || op == NOTAPP || (op == CONCAT && k > 1)) {
        word += " " + reinterpret_cast<TQelVariable*>(operand)->name();
      } else if (op == OUTPUT_LOAD || op == OUTPUT_TOTAL || op == OUTPUT_SUM) {
        word += " " + (operand ? reinterpret_cast<TQelOutput*>(operand)->name() : std::string("?"));
      } else {
        word += " " + std::to_string(operand);
      }
    }
    out += (out.empty() ? "" : ", ") + word;
    i += static_cast<size_t>(length);
  }
  return out;
}

// Constants as "kind:value".
inline std::vector<std::string> constants(const std::vector<TSymbolData>& table) {
  std::vector<std::string> out;
  for (const TSymbolData& c : table) {
    std::string value;
    if (const auto* i = std::get_if<int64_t>(&c.value)) value = std::to_string(*i);
    if (const auto* d = std::get_if<double>(&c.value)) value = fmt::format("{}", *d);
    if (const auto* s = std::get_if<std::string>(&c.value)) value = *s;
    out.push_back(std::to_string(c.kind) + ":" + value);
  }
  return out;
}

}  // namespace vqlc
