/*
 * Wraps the parser's generated vocabulary so that syntax messages show each keyword by the
 * spelling a program writes, rather than by a token name that differs from it. Only the display
 * name is changed; the other lookups forward to the generated vocabulary unchanged.
 */
#include "compiler/vql_vocabulary.h"

#include "QelvoraVqlParser.h"

namespace {

// The keywords whose token names differ from their spellings, with the first spelling; every
// other keyword is spelled as its token name.
std::string writtenKeyword(size_t type) {
  using P = QelvoraVqlParser;
  switch (type) {
    case P::DENOMINATOR: return "DENOM";
    case P::DOCUMENTATION: return "DOC";
    case P::REFALSE: return "FALSE";
    case P::NOTAPPL: return "NOTAPP";
    case P::NUMERATOR: return "NUM";
    case P::OUTPUTFILE: return "OUTFILE";
    case P::OUTPUTGRAPH: return "OUTGRAPH";
    case P::TXT: return "TEXT";
    case P::RETRUE: return "TRUE";
    case P::TYPE_BOOL: return "BOOL";
    case P::TYPE_INTEGER: return "INTEGER";
    case P::TYPE_REAL: return "REAL";
    case P::TYPE_STRING: return "STRING";
    // An empty result means the token keeps its generated display name.
    default: return {};
  }
}

}  // namespace

TQelVqlVocabulary::TQelVqlVocabulary(const antlr4::dfa::Vocabulary& generated) : generated_(generated) {}

size_t TQelVqlVocabulary::getMaxTokenType() const { return generated_.getMaxTokenType(); }

std::string TQelVqlVocabulary::getLiteralName(size_t tokenType) const { return generated_.getLiteralName(tokenType); }

std::string TQelVqlVocabulary::getSymbolicName(size_t tokenType) const {
  return generated_.getSymbolicName(tokenType);
}

std::string TQelVqlVocabulary::getDisplayName(size_t tokenType) const {
  std::string written = writtenKeyword(tokenType);
  // No spelling listed in writtenKeyword is empty, so an empty string can only mean that the token
  // has no override.
  return written.empty() ? generated_.getDisplayName(tokenType) : written;
}
