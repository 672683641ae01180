#pragma once
// TABOP expressions: arithmetic over earlier tables and numbers (TABOP T1 / TOTAL(T1) * 100),
// compiled into the table instructions OUTPUT_LOAD .. OUTPUT_0D that run after the record loop.
// The whole expression always leaves a table: a scalar result is turned into a table without
// dimensions.
#include <vector>

#include "compiler/expression_compiler.h"

class TQelOutput;

class TVqlQelExpressionTabopCompiler : public TVqlQelExpressionCompiler {
 public:
  TVqlQelExpressionTabopCompiler(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  ~TVqlQelExpressionTabopCompiler() override;

  // The code, with value type 0, empty sets and no lowest entity. Reports SE_0250 when tables of
  // different dimensions meet and one of them has 2 or more.
  virtual TVqlQelExpressionCompiled compile_tabop(QelvoraVqlParser::ExpressionTContext* node);
  // Appends the node's code and returns its kind: 0 invalid, 1 integer scalar, 2 real scalar,
  // 5 table.
  int compile(QelvoraVqlParser::ExpressionTContext* node);

  // Loaded tables in order of appearance; null for a name that named none.
  const std::vector<TQelOutput*>& tables() const { return tables_; }
  // The dimensions of the result: the most of any table it loads (after compile_tabop).
  int32_t dimension() const { return dimension_; }

 private:
  // The output of that name; null after SE_0114 (none: the instruction is still emitted) or
  // SE_0246 (an area list or view: `refused` set, nothing to emit).
  TQelOutput* table(antlr4::tree::TerminalNode* name, bool& refused);

  int32_t kind_ = 0;
  int32_t dimension_ = 0;
  std::vector<TQelOutput*> tables_;  // not owned
};
