/*
 * Compiles a selection expression in one recursive walk that does two things for each area it
 * names: it records the area in a selection built over the dictionary, and it appends code
 * comparing the entity's code variable with that area's text. compile resolves names through
 * selectedEntity and emits code through check_value. compile_selection runs the walk, then clears
 * the collected entities, variables and lowest entity, so the result reports no reads.
 */
#include "compiler/expression_selection.h"

#include <iostream>

#include "compiler/parse_internal.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/session.h"
#include "foundation/utils.h"

using P = QelvoraVqlParser;

TVqlQelExpressionSelectionCompiler::TVqlQelExpressionSelectionCompiler(TQelDictionary* dictionary,
                                                                       TQelVqlParseInternal* parser)
    : TVqlQelExpressionCompiler(dictionary, parser), selection_(qel::createSelection(dictionary)) {}

TVqlQelExpressionSelectionCompiler::~TVqlQelExpressionSelectionCompiler() = default;

TVqlQelExpressionCompiled TVqlQelExpressionSelectionCompiler::compile_selection(P::ExpressionSContext* node) {
  selectionType_ = compile(node);
  valueType_ = selectionType_;
  entities_.clear();
  variables_.clear();
  lowestEntity_ = nullptr;
  std::cout << selection_->info() << std::endl;
  return resultWithoutReads(selectionType_);
}

void TVqlQelExpressionSelectionCompiler::check_value(TQelEntity* entity, const std::string& code) {
  std::string text = code;
  qel::remove(text, '"');
  // Postfix order: the variable's value and the constant are pushed, then EQ_STR compares them and
  // leaves one truth value.
  add_expr_instruction(LOAD_VARIABLE, reinterpret_cast<int64_t>(entity->codeVar()));
  pushConstant({3, text});
  add_expr_data(EQ_STR);
}

TQelEntity* TVqlQelExpressionSelectionCompiler::selectedEntity(antlr4::tree::TerminalNode* name, int& type) {
  TQelEntity* entity = dictionary_->findEntity(name->getText());
  if (!entity) {
    parser_->notifyError(qel::SE_0101, name->getSymbol(), name->getText());
    type = VT_STRING;
    return nullptr;
  }
  // An entity without a code variable has no area code to compare: a test of the right type that
  // names no area, as a selection file naming it is refused.
  if (!entity->codeVar()) {
    parser_->notifyError(qel::SE_0412, name->getSymbol(), entity->name());
    type = VT_BOOLEAN;
    return nullptr;
  }
  entity->activateBranch(true);
  type = VT_BOOLEAN;
  return entity;
}

int TVqlQelExpressionSelectionCompiler::compile(P::ExpressionSContext* node) {
  int type = VT_BOOLEAN;
  if (node->IN()) {
    TQelEntity* entity = selectedEntity(node->IDENTIFIER(), type);
    // Returns the type that selectedEntity set, so an unknown entity (VT_STRING) makes an
    // enclosing OR report incompatible.
    if (!entity) return type;
    bool first = true;
    for (antlr4::tree::TerminalNode* text : node->expression_in_string()->STRING()) {
      check_value(entity, text->getText());
      // The second and later tests are each joined to the running result, so ("1", "2", "3") emits
      // test1 test2 OR test3 OR: n tests and n - 1 ORs.
      if (!first) add_expr_data(OR);
      first = false;
      selection_->addArea(entity, qel::vql::unquoted(text), true);
    }
    return VT_BOOLEAN;
  }
  if (node->OP_EQ() || node->OP_EQ_ASSIGN()) {
    TQelEntity* entity = selectedEntity(node->IDENTIFIER(), type);
    if (!entity) return type;
    const std::string code = qel::vql::unquoted(node->STRING());
    selection_->addArea(entity, code, true);
    check_value(entity, code);
    return VT_BOOLEAN;
  }
  if (auto* op = node->OR()) {
    const int left = compile(node->expressionS(0));
    const int right = compile(node->expressionS(1));
    // Both sides are compiled before the check; on a mismatch the OR is still emitted and
    // VT_BOOLEAN returned.
    if (left != VT_BOOLEAN || right != VT_BOOLEAN) incompatible(op);
    add_expr_data(OR);
    return VT_BOOLEAN;
  }
  return VT_BOOLEAN;
}
