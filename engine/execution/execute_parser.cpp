/*
 * Builds the batch parser over a token stream through its coded base.
 */
#include "execution/execute_parser.h"

TQelExecParseInternal::TQelExecParseInternal(antlr4::TokenStream* input) : TQelCodedParser(input) {}

TQelExecParseInternal::~TQelExecParseInternal() = default;
