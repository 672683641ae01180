/*
 * Runs the name pre-pass over the parse tree. check walks the DEFINE items first and then the
 * TABLE items, and both walks share one _variable_symbols, which holds the parser and its variable
 * table. DEFINE names and aliases are entered before any expression is resolved against the table.
 * Each IDENTIFIER or VARNAME that names a variable is passed to resolveVariable, which reports
 * names it cannot resolve.
 */
#include "compiler/listener_symbols.h"

#include <fmt/format.h>

#include "compiler/parse_internal.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/variable.h"
#include "foundation/utils.h"

using P = QelvoraVqlParser;

namespace {

// The name token of a `variable` written as IDENTIFIER or VARNAME; null for the SEVERAL form.
antlr4::tree::TerminalNode* nameNode(P::VariableContext* variable) {
  if (!variable) return nullptr;
  if (auto* node = variable->IDENTIFIER()) return node;
  return variable->VARNAME();
}

}  // namespace

// The dictionary argument is not used.
void _variable_symbols::init(TQelDictionary*, TQelVqlParseInternal* owner) {
  parser = owner;
  table = owner->variables();
}

// The resolved variable is discarded; only the diagnostics of resolveVariable matter here.
void _variable_symbols::checkVariable(antlr4::Token* token, const std::string& name) {
  parser->resolveVariable(table, token, name);
}

// Every IDENTIFIER or VARNAME token under the visited expression is resolved against the table.
antlrcpp::Any QelvoraVqlVisitorTerminal::visitTerminal(antlr4::tree::TerminalNode* node) {
  antlr4::Token* token = node->getSymbol();
  if (token->getType() == P::IDENTIFIER || token->getType() == P::VARNAME) symbols_->checkVariable(token, token->getText());
  return defaultResult();
}

// The full name is split at '.', so "person.income" gives entity "person" and name "income". A
// name already in the table is SE_0333 with the entry count. Otherwise, when the entity exists,
// the name is checked against record variables. The name is added with no variable, even after an
// error.
void QelvoraVqlListenerDefineSymbols::enterDefine_item(P::Define_itemContext* item) {
  antlr4::tree::TerminalNode* varname = item->VARNAME();
  antlr4::Token* token = varname->getSymbol();
  const std::string fullName = varname->getText();
  TQelVqlVariableTable& table = symbols_->table;
  const auto [entity, name] = qel::separate(fullName, '.');
  TQelEntity* owner = dictionary_->findEntity(entity);
  if (const auto* entry = table.find(fullName))
    parser_->notifyError(qel::SE_0333, token, fullName, entry->count());
  else if (owner)
    checkRecordName(token, owner, fullName, name);
  if (!owner) parser_->notifyError(qel::SE_0101, token, entity);
  if (qel::isReserved(name)) parser_->notifyWarning(qel::SW_0510, token, name);
  table.addDefine(entity, name, nullptr);

  // Each alias is qualified with the DEFINE's entity before the clash test, and it is added even
  // when it clashes.
  for (auto* option : item->define_options()) {
    auto* alias = option->def_alias_option();
    if (!alias || !alias->IDENTIFIER()) continue;
    const std::string text = alias->IDENTIFIER()->getText();
    const std::string qualified = fmt::format("{}.{}", entity, text);
    if (table.find(qualified)) parser_->notifyError(qel::SE_0314, alias->IDENTIFIER()->getSymbol(), qualified);
    table.addAlias(entity, text, nullptr, fullName);
  }

  P::Define_typeContext* kind = item->define_type();
  // A kind without an expression or a MINIMUM/MAXIMUM source has no names to check.
  if (!kind) {
  } else if (kind->MINIMUM() || kind->MAXIMUM()) {
    if (auto* node = nameNode(kind->variable())) symbols_->checkVariable(node->getSymbol(), node->getText());
  } else if (kind->expression()) {
    QelvoraVqlVisitorTerminal visitor(parser_, symbols_);
    kind->expression()->accept(&visitor);
  }

  for (auto* option : item->define_options()) {
    if (auto* filter = option->filter_clause(); filter && filter->expression()) {
      QelvoraVqlVisitorTerminal visitor(parser_, symbols_);
      filter->expression()->accept(&visitor);
    }
  }
}

void QelvoraVqlListenerDefineSymbols::checkRecordName(antlr4::Token* token, TQelEntity* entity,
                                                      const std::string& fullName, const std::string& name) {
  // Names are recorded per real entity, so a virtual entity's DEFINEs share their real entity's
  // record. The name is recorded before the dictionary scan, so a later DEFINE with the same name
  // is reported against this one.
  TQelEntity* real = entity->getRealEntity();
  if (!real) return;
  auto& earlier = recordNames_[real];
  if (const auto found = earlier.find(name); found != earlier.end()) {
    parser_->notifyError(qel::SE_0337, token, fullName, found->second);
    return;
  }
  earlier.emplace(name, fullName);
  // The real entity, then the virtual entities under it (and under those).
  std::vector<TQelEntity*> sharing{real};
  // The loop is indexed because push_back grows the vector while it is read, and that gathers
  // virtual entities at every depth.
  for (size_t i = 0; i < sharing.size(); ++i)
    for (TQelEntity* child : sharing[i]->children())
      if (child->isVirtual()) sharing.push_back(child);
  for (TQelEntity* member : sharing)
    for (TQelVariable* variable : member->variables())
      if (qel::stricmp(variable->name(), name)) {
        parser_->notifyError(qel::SE_0337, token, fullName, variable->fullName());
        return;
      }
}

void QelvoraVqlListenerTableSymbols::checkVariable(P::VariableContext* variable) {
  if (auto* node = nameNode(variable)) symbols_->checkVariable(node->getSymbol(), node->getText());
}

void QelvoraVqlListenerTableSymbols::checkVariables(const std::vector<P::VariableContext*>& variables) {
  for (auto* variable : variables) checkVariable(variable);
}

// Table names must be unique across the program, or SE_0102 is raised. The generic lambda accepts
// any clause type that has both a variable list and a dimension clause.
void QelvoraVqlListenerTableSymbols::enterTable_item(P::Table_itemContext* item) {
  P::Table_clauseContext* clause = item->table_clause();
  if (!clause) return;
  if (auto* name = clause->table_name(); name && name->IDENTIFIER()) {
    if (!tableNames_.insert(name->IDENTIFIER()->getText()).second)
      parser_->notifyErrorAtCurrent(qel::SE_0102, name->IDENTIFIER()->getText());
  }

  if (P::Table_typeContext* type = clause->table_type()) {
    // A list clause or a dimension clause, whichever the command has.
    auto checkClause = [&](auto* both) {
      if (!both) return;
      if (auto* list = both->table_variable_list()) checkVariables(list->variable());
      if (auto* dimensions = both->table_dimension_clause()) checkVariables(dimensions->variable());
    };
    if (type->FREQUENCY()) {
      checkClause(type->table_freq_clause());
    } else if (type->AREALIST()) {
    } else if (type->QUANTILE() || type->GINI()) {
      checkVariable(type->variable());
    } else if (type->STATS()) {
      if (auto* list = type->table_variable_list()) checkVariables(list->variable());
    } else if (type->VIEW()) {
      bool error = false;
      // The error flag from checkEntity is not read afterwards.
      if (auto* entity = type->IDENTIFIER()) checkEntity(entity->getText(), entity, error);
      if (auto* list = type->table_variable_list()) checkVariables(list->variable());
    } else if (type->MEDIAN() || type->MAXIMUM() || type->MINIMUM() || type->SUM()) {
      checkClause(type->table_avg_like_clause());
    }
    // AVERAGE, TABLIST and TABOP: nothing here.
  }

  for (auto* option : clause->table_options()) {
    if (auto* filter = option->filter_clause(); filter && filter->expression()) {
      QelvoraVqlVisitorTerminal visitor(parser_, symbols_);
      filter->expression()->accept(&visitor);
    } else if (auto* tallyWeight = option->tally_weight_option(); tallyWeight && tallyWeight->variable()) {
      // An IDENTIFIER that names an entity is left alone. Otherwise the name is resolved at the
      // TALLY or WEIGHT keyword.
      P::VariableContext* variable = tallyWeight->variable();
      if (auto* identifier = variable->IDENTIFIER()) {
        // A plain name may be an entity (its weight); a variable is reported at the keyword.
        if (!dictionary_->findEntity(identifier->getText())) {
          auto* keyword = tallyWeight->TALLY() ? tallyWeight->TALLY() : tallyWeight->WEIGHT();
          symbols_->checkVariable(keyword->getSymbol(), identifier->getText());
        }
      } else if (auto* varname = variable->VARNAME()) {
        symbols_->checkVariable(varname->getSymbol(), varname->getText());
      }
    }
  }
}

QelvoraVqlListenerSymbols::QelvoraVqlListenerSymbols(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
    : parser_(parser), dictionary_(dictionary) {
  symbols_.init(dictionary, parser);
}

// The DEFINE listener is scoped so that its walk finishes, and it is destroyed, before table
// references are resolved against the completed table.
void QelvoraVqlListenerSymbols::check(antlr4::tree::ParseTree* tree) {
  antlr4::tree::ParseTreeWalker walker;
  {
    QelvoraVqlListenerDefineSymbols defines(dictionary_, parser_, &symbols_);
    walker.walk(&defines, tree);
  }
  QelvoraVqlListenerTableSymbols tables(dictionary_, parser_, &symbols_);
  walker.walk(&tables, tree);
}
