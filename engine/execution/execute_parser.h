#pragma once
// The EXECUTE batch parser with the channel through which the syntax-error strategy and the
// item checks report coded, positioned errors and warnings.
#include <exception>
#include <string>
#include <vector>

#include "QelvoraExecuteParser.h"
#include "compiler/coded_error_parser.h"
#include "foundation/error_codes.h"

class TQelExecParseInternal : public QelvoraExecuteParser, public TQelCodedErrorParser {
 public:
  explicit TQelExecParseInternal(antlr4::TokenStream* input);
  ~TQelExecParseInternal() override;

  // Counts one error and sends it, at the token (0:0 without one), to the compiler error listeners.
  void notifyErrorListenersInternal(qel::eVqlErrors error, antlr4::Token* token, const std::string& text,
                                    std::exception_ptr e) override;
  // At the current token.
  void notifyErrorListenersInternal(qel::eVqlErrors error, const std::string& text);
  // Warnings travel the same way and are not counted.
  void notifyWarningListenersInternal(qel::eVqlWarnings warning, antlr4::Token* token, const std::string& text,
                                      std::exception_ptr e);
  void notifyWarningListenersInternal(qel::eVqlWarnings warning, const std::string& text);

  // The text of the row filled with the arguments (qel::formatError), at the token.
  template <typename... Args>
  void notifyError(qel::eVqlErrors error, antlr4::Token* token, const Args&... args) {
    notifyErrorListenersInternal(error, token, qel::formatError(error, args...), nullptr);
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
};
