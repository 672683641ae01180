#pragma once
// The VQL parser with the state of one compilation: the variable and output tables, the
// constants table of the compiled code, and the channel through which every pass reports
// coded, positioned errors and warnings. Every pass receives it.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QelvoraVqlParser.h"
#include "compiler/coded_error_parser.h"
#include "compiler/variable_table.h"
#include "foundation/error_codes.h"
#include "foundation/names.h"
#include "tabulation/compiled_expression.h"

class TQelDictionary;
class TQelOutput;
class TQelVariable;
class TQelVariableInternal;

class TQelVqlParseInternal : public QelvoraVqlParser, public TQelCodedErrorParser {
 public:
  explicit TQelVqlParseInternal(antlr4::TokenStream* input);
  ~TQelVqlParseInternal() override;

  // --- symbols ---

  // Fills the variable table from the dictionary (TQelVqlVariableTable::fill).
  void initSymbols(TQelDictionary* dictionary);
  // The one look-up of a variable name written in the program: the variable, or null after
  // reporting SE_0105 (a name that several variables bear; at the current token) or SE_0100
  // (an unknown name; at `token`).
  TQelVariableInternal* resolveVariable(antlr4::Token* token, const std::string& name);
  // The same look-up in another table (the name pre-pass keeps its own).
  TQelVariableInternal* resolveVariable(const TQelVqlVariableTable& table, antlr4::Token* token,
                                        const std::string& name);
  // The table itself: DEFINE names and aliases enter through its addDefine and addAlias.
  TQelVqlVariableTable& variables() { return variables_; }
  // Binds the name to the variable alone, replacing an entry of the same name in any case.
  void addSymbolVariable(const std::string& name, TQelVariable* variable);
  void addSymbolOutput(const std::string& name, TQelOutput* output);
  // The raw entry of a name, ambiguous or not (resolveVariable is the look-up for names written
  // in a program). Absent: null, or with `throwIfMissing` qel::exception SE_0104 (code 0).
  TQelVariableInternal* findSymbolVariable(const std::string& name, bool throwIfMissing);
  TQelOutput* findSymbolOutput(const std::string& name, bool throwIfMissing);

  // --- constants ---

  // The constants table of this compilation; compiled code refers to an entry by its index.
  std::vector<TSymbolData>& constants() { return *constants_; }
  const std::shared_ptr<std::vector<TSymbolData>>& constantsTable() const { return constants_; }
  // Appends the entry (equal entries are appended again) and returns its index.
  int64_t addConstant(TSymbolData symbol);

  // --- diagnostics ---

  // Counts one error and sends it, at the token (0:0 without one), to the compiler error listeners.
  void notifyErrorListenersInternal(qel::eVqlErrors error, antlr4::Token* token, const std::string& text,
                                    std::exception_ptr e) override;
  // At the current token (the end of the program once the parse is over).
  void notifyErrorListenersInternal(qel::eVqlErrors error, const std::string& text);
  // Warnings travel the same way and are not counted.
  void notifyWarningListenersInternal(qel::eVqlWarnings warning, antlr4::Token* token, const std::string& text,
                                      std::exception_ptr e);
  void notifyWarningListenersInternal(qel::eVqlWarnings warning, const std::string& text);

  // The text of the row filled with the arguments (qel::formatError / formatWarning), at the
  // token or at the current token.
  template <typename... Args>
  void notifyError(qel::eVqlErrors error, antlr4::Token* token, const Args&... args) {
    notifyErrorListenersInternal(error, token, qel::formatError(error, args...), nullptr);
  }
  template <typename... Args>
  void notifyErrorAtCurrent(qel::eVqlErrors error, const Args&... args) {
    notifyErrorListenersInternal(error, qel::formatError(error, args...));
  }
  template <typename... Args>
  void notifyWarning(qel::eVqlWarnings warning, antlr4::Token* token, const Args&... args) {
    notifyWarningListenersInternal(warning, token, qel::formatWarning(warning, args...), nullptr);
  }
  template <typename... Args>
  void notifyWarningAtCurrent(qel::eVqlWarnings warning, const Args&... args) {
    notifyWarningListenersInternal(warning, qel::formatWarning(warning, args...));
  }

  // The ANTLR entries: recognition errors the error strategy leaves uncoded (identifier 0).
  void notifyErrorListeners(antlr4::Token* token, const std::string& text, std::exception_ptr e) override;
  virtual void notifyErrorListeners(const std::string& text);
  // Also enters the listener in the parser's own list, which the coded channel serves.
  void addErrorListener(antlr4::ANTLRErrorListener* listener) override;
  void removeErrorListeners() override;
  void removeErrorListener(antlr4::ANTLRErrorListener* listener) override;

 private:
  std::vector<antlr4::ANTLRErrorListener*> listeners_;  // in the order added; not owned
  TQelVqlVariableTable variables_;
  std::map<std::string, TQelOutput*, qel::CaseInsensitiveComparator> outputs_;  // not owned
  std::shared_ptr<std::vector<TSymbolData>> constants_;
};
