// Helpers of the compiler tests: a small dictionary made from JSON text, the error tables, and
// compilations whose diagnostics are kept as "code line:column text" lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <antlr4-runtime.h>

#include "QelvoraVqlLexer.h"
#include "common/diagnostic_lines.h"
#include "compiler/compiler_error_listener.h"
#include "compiler/parse_internal.h"
#include "compiler/vql_compiler.h"
#include "foundation/dictionary.h"
#include "foundation/error_codes.h"
#include "foundation/errors_listener.h"
#include "foundation/messages.h"
#include "foundation/output.h"
#include "storage/json_dictionary.h"
#include "storage/rundef_internal.h"
#include "storage/tsfx_dictionary.h"
#include "tabulation/define.h"

namespace vqlc {

inline void initTables() {
  static const bool done = (qel::init_error_table(), qel::init_msgs_table(), true);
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
  Compiled(TQelDictionary* dictionary, const std::string& text) : compiler(&errors) {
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

}  // namespace vqlc
