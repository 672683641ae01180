/*
 * Turns every ANTLR syntax report into a coded diagnostic. Each report method builds its text from
 * the message catalogue and qel::formatError, then report() hands the text to a
 * TQelCodedErrorParser's coded channel, which places it at the offending token. Recovery stays
 * ANTLR's own: the unwanted-token and missing-token reports begin the error condition, so later
 * reports are skipped until recovery ends it. getMissingSymbol creates the tokens that
 * single-token insertion pretends were there, and madeUp_ owns them until reset() or destruction.
 */
#include "compiler/error_strategy.h"

#include "compiler/coded_error_parser.h"
#include "foundation/messages.h"

QelvoraVqlErrorStrategy::QelvoraVqlErrorStrategy() = default;

QelvoraVqlErrorStrategy::~QelvoraVqlErrorStrategy() = default;

void QelvoraVqlErrorStrategy::reset(antlr4::Parser* recognizer) {
  // Clearing destroys the made-up tokens, so any parse tree from the previous parse that still
  // points at them must not be used after reset.
  madeUp_.clear();
  endErrorCondition(recognizer);
}

void QelvoraVqlErrorStrategy::report(antlr4::Parser* recognizer, qel::eVqlErrors error, antlr4::Token* token,
                                     const std::string& text) {
  // The dynamic_cast picks out parsers that have the coded channel. Any other parser gets no
  // report, and no exception pointer is passed along.
  if (auto* coded = dynamic_cast<TQelCodedErrorParser*>(recognizer))
    coded->notifyErrorListenersInternal(error, token, text, nullptr);
}

std::string QelvoraVqlErrorStrategy::getTokenErrorDisplay(antlr4::Token* token) {
  // With no token, the catalogue text is shown. A token with empty text becomes the EOF text or
  // its type number in angle brackets (type 42 gives "<42>"), and the result is then quoted.
  if (!token) return qel::message("parser.no.token");
  std::string text = getSymbolText(token);
  if (text.empty()) {
    if (getSymbolType(token) == antlr4::Token::EOF)
      text = qel::message("parser.eof");
    else
      text = "<" + std::to_string(getSymbolType(token)) + ">";
  }
  return escapeWSAndQuote(text);
}

void QelvoraVqlErrorStrategy::reportNoViableAlternative(antlr4::Parser* recognizer,
                                                        const antlr4::NoViableAltException& e) {
  antlr4::TokenStream* tokens = recognizer->getTokenStream();
  std::string input;
  // The shown input runs from the start token to the offending token. When the failed alternative
  // starts at EOF, the EOF text is shown instead.
  if (!tokens)
    input = qel::message("parser.unknown.input");
  else if (e.getStartToken()->getType() == antlr4::Token::EOF)
    input = qel::message("parser.eof");
  else
    input = tokens->getText(e.getStartToken(), e.getOffendingToken());
  report(recognizer, qel::SE_0004, e.getOffendingToken(), qel::formatError(qel::SE_0004, escapeWSAndQuote(input)));
}

void QelvoraVqlErrorStrategy::reportInputMismatch(antlr4::Parser* recognizer, const antlr4::InputMismatchException& e) {
  const std::string expected = e.getExpectedTokens().toString(recognizer->getVocabulary());
  report(recognizer, qel::SE_0001, e.getOffendingToken(),
         qel::formatError(qel::SE_0001, getTokenErrorDisplay(e.getOffendingToken()), expected));
}

void QelvoraVqlErrorStrategy::reportFailedPredicate(antlr4::Parser* recognizer,
                                                    const antlr4::FailedPredicateException& e) {
  // Unlike the other reports, a failed predicate goes uncoded to the ordinary error listeners. The
  // rule name comes from the current context's rule index, and the exception is attached.
  const std::string& rule = recognizer->getRuleNames()[recognizer->getContext()->getRuleIndex()];
  recognizer->notifyErrorListeners(e.getOffendingToken(), "rule " + rule + " " + e.what(),
                                   std::make_exception_ptr(e));
}

void QelvoraVqlErrorStrategy::reportUnwantedToken(antlr4::Parser* recognizer) {
  // Only the first of a run of unwanted or missing tokens is reported. Once in recovery mode,
  // later ones stay silent until the condition ends.
  if (inErrorRecoveryMode(recognizer)) return;
  beginErrorCondition(recognizer);
  antlr4::Token* current = recognizer->getCurrentToken();
  const std::string expected = getExpectedTokens(recognizer).toString(recognizer->getVocabulary());
  report(recognizer, qel::SE_0002, current, qel::formatError(qel::SE_0002, getTokenErrorDisplay(current), expected));
}

void QelvoraVqlErrorStrategy::reportMissingToken(antlr4::Parser* recognizer) {
  if (inErrorRecoveryMode(recognizer)) return;
  beginErrorCondition(recognizer);
  antlr4::Token* current = recognizer->getCurrentToken();
  const std::string expected = getExpectedTokens(recognizer).toString(recognizer->getVocabulary());
  // SE_0003 takes the expected set before the found token, the reverse of SE_0002's argument
  // order.
  report(recognizer, qel::SE_0003, current, qel::formatError(qel::SE_0003, expected, getTokenErrorDisplay(current)));
}

antlr4::Token* QelvoraVqlErrorStrategy::getMissingSymbol(antlr4::Parser* recognizer) {
  antlr4::Token* current = recognizer->getCurrentToken();
  // The smallest expected token type is the one inserted, and EOF gets its own text.
  const size_t type = getExpectedTokens(recognizer).getMinElement();
  const std::string text = type == antlr4::Token::EOF
                               ? qel::message("parser.missing.eof")
                               : qel::message("parser.missing.symbol", recognizer->getVocabulary().getDisplayName(type));
  // At the end of the input the token stands where the last real token stands.
  antlr4::Token* lookback = recognizer->getTokenStream()->LT(-1);
  // Position is taken from the token before EOF, so the error points just after the last real
  // token rather than at the end of the input.
  if (current->getType() == antlr4::Token::EOF && lookback) current = lookback;
  // The token has no start or stop index. The returned raw pointer stays valid only while madeUp_
  // holds it.
  madeUp_.push_back(recognizer->getTokenFactory()->create(
      {current->getTokenSource(), current->getTokenSource()->getInputStream()}, type, text,
      antlr4::Token::DEFAULT_CHANNEL, INVALID_INDEX, INVALID_INDEX, current->getLine(),
      current->getCharPositionInLine()));
  return madeUp_.back().get();
}
