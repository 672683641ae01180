#include "execution/execute_parser.h"

#include <algorithm>

#include "compiler/compiler_error_listener.h"

TQelExecParseInternal::TQelExecParseInternal(antlr4::TokenStream* input) : QelvoraExecuteParser(input) {}

TQelExecParseInternal::~TQelExecParseInternal() = default;

void TQelExecParseInternal::notifyErrorListenersInternal(qel::eVqlErrors error, antlr4::Token* token,
                                                         const std::string& text, std::exception_ptr e) {
  ++_syntaxErrors;  // the count the batch compiler reads after the parse
  TQelCompilerErrorListener::dispatchError(listeners_, error, this, token, text, e);
}

void TQelExecParseInternal::notifyErrorListenersInternal(qel::eVqlErrors error, const std::string& text) {
  notifyErrorListenersInternal(error, getCurrentToken(), text, nullptr);
}

void TQelExecParseInternal::notifyWarningListenersInternal(qel::eVqlWarnings warning, antlr4::Token* token,
                                                           const std::string& text, std::exception_ptr e) {
  TQelCompilerErrorListener::dispatchWarning(listeners_, warning, this, token, text, e);
}

void TQelExecParseInternal::notifyWarningListenersInternal(qel::eVqlWarnings warning, const std::string& text) {
  notifyWarningListenersInternal(warning, getCurrentToken(), text, nullptr);
}

void TQelExecParseInternal::notifyErrorListeners(antlr4::Token* token, const std::string& text,
                                                 std::exception_ptr e) {
  notifyErrorListenersInternal(qel::SE_0000, token, text, e);
}

void TQelExecParseInternal::notifyErrorListeners(const std::string& text) {
  notifyErrorListeners(getCurrentToken(), text, nullptr);
}

void TQelExecParseInternal::addErrorListener(antlr4::ANTLRErrorListener* listener) {
  QelvoraExecuteParser::addErrorListener(listener);
  listeners_.push_back(listener);
}

void TQelExecParseInternal::removeErrorListeners() {
  QelvoraExecuteParser::removeErrorListeners();
  listeners_.clear();
}

void TQelExecParseInternal::removeErrorListener(antlr4::ANTLRErrorListener* listener) {
  QelvoraExecuteParser::removeErrorListener(listener);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}
