#pragma once
// The inline area selection of RUNDEF (SELECTION REGION = "01" OR PROV IN ("1", "2")): fills a
// selection with the areas named and emits the code that tests whether the current record's
// area code is one of them. The RUNDEF compiler takes both.
#include <memory>

#include "compiler/expression_compiler.h"

class TQelSelection;

class TVqlQelExpressionSelectionCompiler : public TVqlQelExpressionCompiler {
 public:
  // Makes a new, empty selection over the dictionary.
  TVqlQelExpressionSelectionCompiler(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  ~TVqlQelExpressionSelectionCompiler() override;

  // The test code; value type 4 when every part named a known entity with a code variable.
  // Prints the selection's description on the standard output.
  virtual TVqlQelExpressionCompiled compile_selection(QelvoraVqlParser::ExpressionSContext* node);
  int compile(QelvoraVqlParser::ExpressionSContext* node);
  // Emits the test of one area code (quotes removed) against the entity's code variable.
  void check_value(TQelEntity* entity, const std::string& code);

  // Shared with the run definition by the RUNDEF compiler.
  const std::shared_ptr<TQelSelection>& selection() const { return selection_; }

 private:
  // The named entity, activated with its ancestors and their code variables; null after an error
  // at the name: SE_0101 for an unknown entity (`type` 3, not a selection), SE_0412 for one without
  // a code variable (`type` 4: nothing else to report).
  TQelEntity* selectedEntity(antlr4::tree::TerminalNode* name, int& type);

  int32_t selectionType_ = 0;
  std::shared_ptr<TQelSelection> selection_;
};
