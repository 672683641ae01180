#pragma once
// A generated parser with the coded channel of the syntax-error strategy and the passes: its own
// list of error listeners, whose compiler error listeners receive coded, positioned errors and
// warnings. The VQL parser and the EXECUTE batch parser are both built on it.
#include <antlr4-runtime.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "compiler/coded_error_parser.h"
#include "compiler/compiler_error_listener.h"
#include "foundation/error_codes.h"

template <typename GeneratedParser>
class TQelCodedParser : public GeneratedParser, public TQelCodedErrorParser {
 public:
  explicit TQelCodedParser(antlr4::TokenStream* input) : GeneratedParser(input) {}

  // Counts one error and sends it, at the token (0:0 without one), to the compiler error listeners.
  void notifyErrorListenersInternal(qel::eVqlErrors error, antlr4::Token* token, const std::string& text,
                                    std::exception_ptr e) override {
    ++this->_syntaxErrors;  // the count the callers read after the parse and between passes
    TQelCompilerErrorListener::dispatchError(listeners_, error, this, token, text, e);
  }
  // At the current token (the end of the input once the parse is over).
  void notifyErrorListenersInternal(qel::eVqlErrors error, const std::string& text) {
    notifyErrorListenersInternal(error, this->getCurrentToken(), text, nullptr);
  }
  // Warnings travel the same way and are not counted.
  void notifyWarningListenersInternal(qel::eVqlWarnings warning, antlr4::Token* token, const std::string& text,
                                      std::exception_ptr e) {
    TQelCompilerErrorListener::dispatchWarning(listeners_, warning, this, token, text, e);
  }
  void notifyWarningListenersInternal(qel::eVqlWarnings warning, const std::string& text) {
    notifyWarningListenersInternal(warning, this->getCurrentToken(), text, nullptr);
  }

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
  void notifyErrorListeners(antlr4::Token* token, const std::string& text, std::exception_ptr e) override {
    notifyErrorListenersInternal(qel::SE_0000, token, text, e);
  }
  virtual void notifyErrorListeners(const std::string& text) {
    notifyErrorListeners(this->getCurrentToken(), text, nullptr);
  }
  // Also enters the listener in the parser's own list, which the coded channel serves.
  void addErrorListener(antlr4::ANTLRErrorListener* listener) override {
    GeneratedParser::addErrorListener(listener);
    listeners_.push_back(listener);
  }
  void removeErrorListeners() override {
    GeneratedParser::removeErrorListeners();
    listeners_.clear();
  }
  void removeErrorListener(antlr4::ANTLRErrorListener* listener) override {
    GeneratedParser::removeErrorListener(listener);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  }

 private:
  std::vector<antlr4::ANTLRErrorListener*> listeners_;  // in the order added; not owned
};
