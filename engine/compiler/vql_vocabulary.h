#pragma once
// The VQL parser's vocabulary as syntax messages show it: every keyword by the text a program
// writes. A few keyword tokens are named otherwise than they are spelled (NUMERATOR is written
// NUM, TXT is written TEXT); the generated vocabulary shows those by their token names, which
// no program can write. Literal and symbolic names stay the generated ones.
#include <antlr4-runtime.h>

#include <string>

class TQelVqlVocabulary : public antlr4::dfa::Vocabulary {
 public:
  // Over the generated vocabulary, which outlives it.
  explicit TQelVqlVocabulary(const antlr4::dfa::Vocabulary& generated);

  size_t getMaxTokenType() const override;
  std::string getLiteralName(size_t tokenType) const override;
  std::string getSymbolicName(size_t tokenType) const override;
  // A keyword's written text; any other token as the generated vocabulary shows it.
  std::string getDisplayName(size_t tokenType) const override;

 private:
  const antlr4::dfa::Vocabulary& generated_;
};
