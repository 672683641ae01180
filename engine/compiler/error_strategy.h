#pragma once
// The syntax-error strategy of the VQL and EXECUTE parsers: ANTLR's default recovery, with every
// report turned into a coded diagnostic (SE_0001 to SE_0004) sent through the parser's coded
// channel, and the runtime's fixed English texts taken from the message catalogue.
#include <antlr4-runtime.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error_codes.h"

class QelvoraVqlErrorStrategy : public antlr4::DefaultErrorStrategy {
 public:
  QelvoraVqlErrorStrategy();
  // Deletes the made-up tokens: the parse tree that may hold them dies first.
  ~QelvoraVqlErrorStrategy() override;

  // Deletes the made-up tokens, then ends the error condition.
  void reset(antlr4::Parser* recognizer) override;

 protected:
  void reportNoViableAlternative(antlr4::Parser* recognizer, const antlr4::NoViableAltException& e) override;
  void reportInputMismatch(antlr4::Parser* recognizer, const antlr4::InputMismatchException& e) override;
  void reportFailedPredicate(antlr4::Parser* recognizer, const antlr4::FailedPredicateException& e) override;
  void reportUnwantedToken(antlr4::Parser* recognizer) override;
  void reportMissingToken(antlr4::Parser* recognizer) override;
  // The token that single-token insertion pretends was there; the strategy keeps owning it.
  antlr4::Token* getMissingSymbol(antlr4::Parser* recognizer) override;
  // The token's text in single quotes, white space escaped; see the catalogue keys "parser.*".
  std::string getTokenErrorDisplay(antlr4::Token* token) override;

 private:
  // Sends the error to the parser's coded channel; a parser without one receives nothing.
  void report(antlr4::Parser* recognizer, qel::eVqlErrors error, antlr4::Token* token, const std::string& text);

  std::vector<std::unique_ptr<antlr4::Token>> madeUp_;  // owned, until reset or destruction
};
