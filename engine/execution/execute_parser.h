#pragma once
// The EXECUTE batch parser with the coded channel through which the syntax-error strategy and
// the item checks report errors and warnings.
#include "QelvoraExecuteParser.h"
#include "compiler/coded_parser.h"

class TQelExecParseInternal : public TQelCodedParser<QelvoraExecuteParser> {
 public:
  explicit TQelExecParseInternal(antlr4::TokenStream* input);
  ~TQelExecParseInternal() override;
};
