/*
 * Compiles a TABOP expression tree into postfix table instructions whose operands are output
 * pointers stored as integers. compile recurses and returns a kind for each node. table looks
 * names up, reports errors and flags internal outputs to be read after the run. Only plain table
 * names are collected in tables_, which compile_tabop then scans to check that their dimensions
 * combine and to record the largest.
 */
#include "compiler/expression_tabop.h"

#include <algorithm>

#include "compiler/parse_internal.h"
#include "foundation/output.h"
#include "tabulation/output_internal.h"

using P = QelvoraVqlParser;

namespace {
constexpr int kTable = 5;  // kind of a TABOP sub-expression that leaves a table
}

TVqlQelExpressionTabopCompiler::TVqlQelExpressionTabopCompiler(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
    : TVqlQelExpressionCompiler(dictionary, parser) {}

TVqlQelExpressionTabopCompiler::~TVqlQelExpressionTabopCompiler() = default;

TVqlQelExpressionCompiled TVqlQelExpressionTabopCompiler::compile_tabop(P::ExpressionTContext* node) {
  kind_ = compile(node);
  // Tables of different dimensions combine only while none has more than one.
  bool many = false, different = false, seen = false;
  int32_t dimension = 0;
  dimension_ = 0;
  for (TQelOutput* output : tables_) {
    // Null entries come from unknown names and are skipped.
    if (!output) continue;
    const int32_t d = parser_->outputDimension(output);
    if (d >= 2) many = true;
    dimension_ = std::max(dimension_, d);
    if (!seen) {
      dimension = d;
      seen = true;
    } else if (d != dimension) {
      different = true;
    }
  }
  // Example: a 1-dimensional T1 and a 2-dimensional T2 set both many and different, giving
  // SE_0250; two 2-dimensional tables, or tables of 0 and 1 dimensions, pass.
  if (many && different) parser_->notifyError(qel::SE_0250, node->getStart());
  // Any kind other than a table, an invalid one included, gets OUTPUT_0D appended.
  if (kind_ != kTable) add_expr_data(OUTPUT_0D);
  return resultWithoutReads(VT_NONE);
}

TQelOutput* TVqlQelExpressionTabopCompiler::table(antlr4::tree::TerminalNode* name, bool& refused) {
  refused = false;
  TQelOutput* output = parser_->findSymbolOutput(name->getText(), false);
  if (!output) {
    parser_->notifyError(qel::SE_0114, name->getSymbol(), name->getText());
    return nullptr;
  }
  if (qel::vql::isList(output)) {
    parser_->notifyError(qel::SE_0246, name->getSymbol(), output->name());
    refused = true;
    return nullptr;
  }
  // Only internal outputs carry the flag; other outputs are returned unchanged.
  if (auto* internal = dynamic_cast<TQelOutputInternal*>(output)) internal->readAfterRun = true;
  return output;
}

int TVqlQelExpressionTabopCompiler::compile(P::ExpressionTContext* node) {
  bool refused = false;
  if (node->TOTAL() || node->SUM()) {
    TQelOutput* output = table(node->IDENTIFIER(), refused);
    // A refused name emits nothing; an unknown one still emits the instruction with a null
    // operand.
    if (refused) return VT_NONE;
    // The total and the sum of categories are numbers of tables of at most one dimension only.
    if (output && parser_->outputDimension(output) >= 2) {
      antlr4::tree::TerminalNode* keyword = node->TOTAL() ? node->TOTAL() : node->SUM();
      parser_->notifyError(qel::SE_0204, keyword->getSymbol(), parser_->outputDimension(output), keyword->getText());
    }
    // Emitted even after SE_0204. These operands are not added to tables_, so they take no part in
    // the dimension check.
    add_expr_instruction(node->TOTAL() ? OUTPUT_TOTAL : OUTPUT_SUM, reinterpret_cast<int64_t>(output));
    return VT_REAL;
  }
  if (node->ABS()) {
    const int kind = compile(node->expressionT(0));
    if (kind == VT_NONE) return VT_NONE;
    // The absolute value works on tables: a number becomes a table without dimensions first.
    if (kind != kTable) add_expr_data(OUTPUT_0D);
    add_expr_data(OUTPUT_ABS);
    return kTable;
  }
  if (node->IDENTIFIER()) {
    TQelOutput* output = table(node->IDENTIFIER(), refused);
    if (refused) return VT_NONE;
    tables_.push_back(output);
    add_expr_instruction(OUTPUT_LOAD, reinterpret_cast<int64_t>(output));
    return kTable;
  }
  if (P::NumeroContext* number = node->numero()) return compile_number(number);
  auto binary = [&](emcOperation code) {
    // The operands' kinds are not inspected, and the result is always reported as a table.
    compile(node->expressionT(0));
    compile(node->expressionT(1));
    add_expr_data(code);
    return kTable;
  };
  if (node->OP_ADD()) return binary(OUTPUT_ADD);
  if (node->OP_SUB()) {
    // A single operand means negation; two mean subtraction.
    if (node->expressionT().size() == 1) {
      compile(node->expressionT(0));
      add_expr_data(OUTPUT_SUNB1);
      return kTable;
    }
    return binary(OUTPUT_SUBS);
  }
  if (node->OP_MULT()) return binary(OUTPUT_MULT);
  if (node->OP_DIV()) return binary(OUTPUT_DIV);
  // Parentheses pass the inner kind through unchanged.
  if (node->LEFT_PAR()) return compile(node->expressionT(0));
  return VT_NONE;
}
