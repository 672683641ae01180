#pragma once
// What the syntax-error strategy needs of a parser: one channel for coded, positioned errors
// that also counts them. The VQL parser and the EXECUTE batch parser both offer it, so the
// strategy serves either without knowing its class.
#include <exception>
#include <string>

#include "foundation/error_codes.h"

namespace antlr4 {
class Token;
}

class TQelCodedErrorParser {
 public:
  // Adds one to the parser's count of syntax errors and hands `text` with the token's line and
  // column (0 and 0 without a token) to the parser's compiler error listeners.
  virtual void notifyErrorListenersInternal(qel::eVqlErrors error, antlr4::Token* token, const std::string& text,
                                            std::exception_ptr e) = 0;

 protected:
  ~TQelCodedErrorParser() = default;
};
