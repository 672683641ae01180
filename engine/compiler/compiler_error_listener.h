#pragma once
// The ANTLR error listener of the compiler: turns a coded diagnostic into one positioned line
// ("line L:C text") for the caller's errors listener.
#include <antlr4-runtime.h>

#include <exception>
#include <string>
#include <vector>

#include "foundation/error_codes.h"

class TQelVqlErrorsListener;

class TQelCompilerErrorListener : public antlr4::BaseErrorListener {
 public:
  explicit TQelCompilerErrorListener(TQelVqlErrorsListener* listener) : listener_(listener) {}
  ~TQelCompilerErrorListener() override;

  // The ANTLR entries: identifier 0 (SE_0000 / SW_0000).
  void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* token, size_t line, size_t column,
                   const std::string& text, std::exception_ptr e) override;
  void reportAmbiguity(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t, bool, const antlrcpp::BitSet&,
                       antlr4::atn::ATNConfigSet*) override {}
  void reportAttemptingFullContext(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t, const antlrcpp::BitSet&,
                                   antlr4::atn::ATNConfigSet*) override {}
  void reportContextSensitivity(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t, size_t,
                                antlr4::atn::ATNConfigSet*) override {}
  virtual void warning(antlr4::Recognizer* recognizer, antlr4::Token* token, size_t line, size_t column,
                       const std::string& text, std::exception_ptr e);

  // addError / addWarning of the errors listener with the line text.
  void syntaxErrorEx(qel::eVqlErrors error, antlr4::Recognizer* recognizer, antlr4::Token* token, size_t line,
                     size_t column, const std::string& text, std::exception_ptr e);
  void warningEx(qel::eVqlWarnings warning, antlr4::Recognizer* recognizer, antlr4::Token* token, size_t line,
                 size_t column, const std::string& text, std::exception_ptr e);

  // What a coded parser does with one diagnostic: every TQelCompilerErrorListener of
  // `listeners`, in order, receives it at the token's line and column (0 and 0 without a
  // token); listeners of other kinds are passed over. Counting is the parser's part.
  static void dispatchError(const std::vector<antlr4::ANTLRErrorListener*>& listeners, qel::eVqlErrors error,
                            antlr4::Recognizer* recognizer, antlr4::Token* token, const std::string& text,
                            std::exception_ptr e);
  static void dispatchWarning(const std::vector<antlr4::ANTLRErrorListener*>& listeners, qel::eVqlWarnings warning,
                              antlr4::Recognizer* recognizer, antlr4::Token* token, const std::string& text,
                              std::exception_ptr e);

 private:
  TQelVqlErrorsListener* listener_;  // not owned; outlives the compilation
};

class TQelCodedErrorParser;

// The lexer's listener: text that starts no token (a stray character, a string left open) is
// a compile error like any syntax error. The parser counts it and hands it to its compiler
// error listeners (SE_1000, at the line and column where the dropped text began), so that a
// program is never run without the text the lexer dropped.
class TQelLexerErrorListener : public antlr4::BaseErrorListener {
 public:
  explicit TQelLexerErrorListener(TQelCodedErrorParser* parser) : parser_(parser) {}
  ~TQelLexerErrorListener() override;

  void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* token, size_t line, size_t column,
                   const std::string& text, std::exception_ptr e) override;

 private:
  TQelCodedErrorParser* parser_;  // not owned; reads the lexer's tokens
};
