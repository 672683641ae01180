/*
 * Compiles each TABLE item of the program into output objects and registers each under its name
 * with the parser. enterTable_item chooses one compile function by the table kind. Each returns
 * zero or more outputs. The loop then hands each to outputs_, parses the item's options into it
 * and, except for area lists and views, applies the run definition through finalizeListener. Table
 * lists, area lists and the ARITHMETIC-free counts look up earlier tables through the parser's
 * symbol outputs, so they depend on those tables' items having been entered before.
 */
#include "compiler/listener_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "compiler/expression_compiler.h"
#include "compiler/expression_tabop.h"
#include "compiler/listener_table_options.h"
#include "compiler/parse_internal.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "storage/classic_entity.h"
#include "storage/rundef_internal.h"
#include "tabulation/arealist.h"
#include "tabulation/output_internal.h"
#include "tabulation/quantiles.h"
#include "tabulation/view.h"

namespace {

// Every type other than string and boolean counts as numeric here, so integer and real variables
// are both accepted as measured values.
bool numeric(TQelVariable* variable) { return variable->type() != VT_STRING && variable->type() != VT_BOOLEAN; }

// The output's lowest level is the lowest of the given entities, which come from the table's
// variables.
void setLowest(TQelOutputInternal* output, const std::set<TQelEntity*>& entities) {
  output->setLowestLevelEntity(dynamic_cast<TQelEntityInternal*>(qel::getLowestEntity(entities)));
}

}  // namespace

QelvoraVqlListenerTable::QelvoraVqlListenerTable(TQelDictionary* dictionary, std::vector<TQelDefine*>* defines,
                                                 TQelVqlParseInternal* parser)
    : QelvoraVqlListenerBase(dictionary, parser), defines_(defines) {}

QelvoraVqlListenerTable::~QelvoraVqlListenerTable() = default;

// A written name is returned as is and leaves the counter alone. Only an unnamed table uses up a
// number. With the counter at 3, an unnamed table gets "$table3" and the next unnamed one gets
// "$table4".
std::string QelvoraVqlListenerTable::getTableName(P::Table_nameContext* name) {
  std::string made = peekTableName(name);
  if (!name || !name->IDENTIFIER()) ++tableCounter_;
  return made;
}

// This gives the name getTableName would return, without moving the counter. A message can then
// name a table before it is named.
std::string QelvoraVqlListenerTable::peekTableName(P::Table_nameContext* name) const {
  if (name && name->IDENTIFIER()) return name->IDENTIFIER()->getText();
  return fmt::format("$table{}", tableCounter_);
}

// A VARNAME token wins over an IDENTIFIER. If the node has neither, its whole text is used.
std::string QelvoraVqlListenerTable::getVarName(P::VariableContext* variable) {
  if (auto* name = variable->VARNAME()) return name->getText();
  if (auto* name = variable->IDENTIFIER()) return name->getText();
  return variable->getText();
}

// With enter set, the output also becomes findable by name for later TABLE items, such as table
// lists and area lists.
void QelvoraVqlListenerTable::addOutput(TQelOutput* output, bool enter) {
  outputs_.push_back(output);
  if (enter) parser_->addSymbolOutput(output->name(), output);
}

// Items without a table type make nothing. A kind that fails returns an empty list, so only the
// outputs actually made are registered, given options and finalized.
void QelvoraVqlListenerTable::enterTable_item(P::Table_itemContext* item) {
  P::Table_clauseContext* clause = item->table_clause();
  P::Table_typeContext* type = clause ? clause->table_type() : nullptr;
  if (!type) return;
  bool error = false;  // set by the kinds on some failures; nothing reads it afterwards
  Outputs made;
  if (type->FREQUENCY()) {
    made = compileFrequency(clause, error);
  } else if (type->AREALIST()) {
    made = compileArealist(clause, error);
  } else if (type->TABLIST()) {
    made = compileTablist(clause, error);
  } else if (type->AVERAGE()) {
    made = compileGenericAverageLike(TM_AVERAGE, "AVERAGE", type);
  } else if (type->MEDIAN()) {
    made = compileGenericAverageLike(TM_MEDIAN, "MEDIAN", type);
  } else if (type->MAXIMUM()) {
    made = compileGenericAverageLike(TM_MAXIMUM, "MAXIMUM", type);
  } else if (type->MINIMUM()) {
    made = compileGenericAverageLike(TM_MINIMUM, "MINIMUM", type);
  } else if (type->SUM()) {
    made = compileGenericAverageLike(TM_SUM, "SUM", type);
  } else if (type->QUANTILE()) {
    made = compileQuantile(clause, error);
  } else if (type->GINI()) {
    made = compileGini(clause, error);
  } else if (type->STATS()) {
    made = compileStats(type);
  } else if (type->VIEW()) {
    made = compileView(clause, error);
  } else if (type->TABOP()) {
    made = compileTabop(clause);
  }

  // Options are parsed before finalizeListener. The table's own SDC and weight are then already
  // set, and the run definition only fills in what is still missing.
  for (size_t i = 0; i < made.size(); ++i) {
    TQelOutputInternal* output = made[i].release();
    addOutput(output, true);  // owned by the list from here on
    QelvoraVqlListenerTableOptions options(dictionary_, parser_);
    // Only when one item made several outputs does each get its 1-based number, so the options
    // parser can tell them apart. A single output gets no number.
    if (made.size() > 1) options.setOutputNumber(static_cast<int32_t>(i + 1));
    options.parse(clause->table_options(), output, nullptr);
    // Area lists, and views, which carry the same type, take neither the run's weight and filter
    // nor initialize().
    if (output->type() == OT_AREALIST) continue;
    finalizeListener(output, item->getStart());
    // A table list has no variables of its own to give a tabulation.
    if (output->type() != OT_TABLIST) output->initialize();
  }
}

// Applies the run definition to one output: SDC, weight, automatic weight and filter, in that
// order. With no run definition it changes nothing. Each branch currently ends in returning true.
bool QelvoraVqlListenerTable::finalizeListener(TQelOutputInternal* output, antlr4::Token* at) {
  if (!rundef_) return true;
  const TQelRunDefInternal& rundef = *rundef_;
  // The run's SDC method is used only when neither the options nor anything earlier gave the
  // output one.
  if (rundef.sdc && !output->sdcMethod()) {
    output->setSdcMethod(rundef.sdc);
    output->options().sdc = rundef.sdc;
  }

  // The run weight, as the table's own WEIGHT option would give it.
  if (rundef.weight && output->type() == OT_TABLE && !output->weightGiven) {
    TQelWeightOperand operand;
    operand.source = rundef.weight->source;
    operand.name = rundef.weight->name;
    operand.variable = rundef.weight->variable;
    operand.value = rundef.weight->value;
    QelvoraVqlListenerTableOptions(dictionary_, parser_)
        .tallyWeight(false, std::move(operand), output, output->options(), at);
  }

  // Automatic weighting is on when the run or the configuration asks for it, unless the run turns
  // weighting off. It applies only to an output that still has no weight after its options and the
  // run weight.
  const bool autoWeight = !rundef.noWeight && (rundef.autoWeight || config()->autoweight());
  if (autoWeight && !output->weightGiven) {
    // The weight variable is looked up for the output's lowest entity. It and its entity are
    // activated so the run reads them. If none is found, the output stays unweighted.
    if (TQelVariable* weight = output->getAutoWeightVariable(output->lowestLevelEntity())) {
      weight->setActive(true);
      weight->entity()->setActive(true);
      output->setWeight(weight->name());
      output->weightGiven = true;
      output->weightVariable = weight;
      output->options().tallyWeight = TQelOutputTallyWeight{1, 1, weight->name(), -1.0};
    }
  }

  // The run filter is copied in when the table has none, and joined with it otherwise. Its entity
  // is then reset to the lowest entity of the resulting filter.
  if (rundef.filter && !rundef.filter->empty()) {
    const TVqlQelExpressionCompiled& runFilter = rundef.filterCode;
    if (output->filter.empty())
      output->filter = runFilter;
    else  // both must hold; the object's sets now cover both filters
      qel::vql::joinFilter(output->filter, runFilter);
    output->filterEntity = output->filter.lowestEntity;
    TQelEntity* lowest = output->lowestLevelEntity();
    // SE_0240 is reported when the run filter's lowest entity does not fit the output's lowest
    // entity. The filter has been applied all the same.
    if (!qel::vql::filterFits(runFilter.lowestEntity, lowest))
      parser_->notifyErrorAtCurrent(qel::SE_0240, runFilter.lowestEntity->name(), lowest->name());
  }
  return true;
}

// --- building blocks ---

std::vector<TQelVariableInternal*> QelvoraVqlListenerTable::resolve(const std::vector<P::VariableContext*>& nodes) {
  // All or nothing: if any name fails to resolve, the result is empty. Callers therefore test only
  // for empty, and never see a partial list holding nulls. An empty input also gives an empty
  // result.
  std::vector<TQelVariableInternal*> variables;
  bool complete = true;
  for (P::VariableContext* node : nodes) {
    TQelVariableInternal* variable = parser_->resolveVariable(node->getStart(), getVarName(node));
    if (!variable) complete = false;
    variables.push_back(variable);
  }
  if (!complete) variables.clear();
  return variables;
}

// Builds a frequency table with one dimension per variable, in the given order. Each variable and
// its entity are activated so the run reads them.
std::unique_ptr<TQelOutputInternal> QelvoraVqlListenerTable::createCrosstabOutput(
    const std::vector<TQelVariableInternal*>& variables) {
  auto output = std::make_unique<TQelOutputInternal>(dictionary_);
  output->setDimension(static_cast<int32_t>(variables.size()));
  output->setType(OT_TABLE);
  output->setMethod(TM_FREQUENCY);
  std::set<TQelEntity*> entities;
  for (TQelVariableInternal* variable : variables) {
    variable->entity()->setActive(true);
    variable->setActive(true);
    entities.insert(variable->entity());
    output->addVariable(variable);
  }
  setLowest(output.get(), entities);
  return output;
}

// The first variable is the measured one and goes to the constructor. The rest are the dimensions.
// Three variables give a 2-dimensional table of the first one's values. The list must not be
// empty.
std::unique_ptr<TQelOutputInternal> QelvoraVqlListenerTable::createAverageOutput(
    const std::vector<TQelVariableInternal*>& variables, eTableMethod method) {
  auto output = std::make_unique<TQelOutputInternalAvg>(dictionary_, variables.front());
  output->setType(OT_TABLE);
  output->setMethod(method);
  output->setDimension(static_cast<int32_t>(variables.size()) - 1);
  std::set<TQelEntity*> entities;
  for (size_t i = 0; i < variables.size(); ++i) {
    variables[i]->entity()->setActive(true);
    variables[i]->setActive(true);
    entities.insert(variables[i]->entity());
    if (i > 0) output->addVariable(variables[i]);
  }
  setLowest(output.get(), entities);
  return output;
}

// Collects the entities of the variables and asks checkSameBranch for a pair that is not on one
// branch. If there is none, nothing is reported.
void QelvoraVqlListenerTable::checkBranches(const std::vector<TQelVariableInternal*>& variables, antlr4::Token* at) {
  std::set<TQelEntity*> entities;
  for (TQelVariableInternal* variable : variables) entities.insert(variable->entity(true));
  const auto [first, second] = qel::checkSameBranch(entities);
  if (!first) return;
  // The pair named in the order the command writes its variables.
  auto written = [&](TQelEntity* entity) {
    return std::find_if(variables.begin(), variables.end(),
                        [&](TQelVariableInternal* v) { return v->entity(true) == entity; });
  };
  // Each entity is mapped back to the first variable on it. The two are swapped if needed, so
  // SE_0242 names them in the order they are written, whichever order checkSameBranch gave.
  auto a = written(first), b = written(second);
  if (b < a) std::swap(a, b);
  parser_->notifyError(qel::SE_0242, at, (*a)->fullName(), (*b)->fullName());
}

// --- kinds ---

QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileFrequency(P::Table_clauseContext* clause, bool&) {
  // A variable list makes one 1-dimensional table per variable and skips those that do not
  // resolve. A dimension clause makes one table crossing all of them. Only that combined table is
  // checked for a shared branch.
  Outputs made;
  P::Table_freq_clauseContext* variables = clause->table_type()->table_freq_clause();
  if (P::Table_variable_listContext* list = variables->table_variable_list()) {
    for (P::VariableContext* node : list->variable()) {
      std::vector<TQelVariableInternal*> one = resolve({node});
      if (one.empty()) continue;
      made.push_back(createCrosstabOutput(one));
      made.back()->setName(nextName(clause));
    }
    return made;
  }
  std::vector<TQelVariableInternal*> all = resolve(variables->table_dimension_clause()->variable());
  if (all.empty()) return made;
  checkBranches(all, clause->getStart());
  made.push_back(createCrosstabOutput(all));
  made.back()->setName(nextName(clause));
  return made;
}

QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileGenericAverageLike(eTableMethod method,
                                                                                     const std::string&,
                                                                                     P::Table_typeContext* type) {
  Outputs made;
  // The clause is reached as the type's parent. This assumes the grammar always nests table_type
  // directly in table_clause.
  auto* clause = static_cast<P::Table_clauseContext*>(type->parent);
  antlr4::Token* at = type->getStart();
  // A non-numeric measured variable is reported with SE_0241, but the table is still made. That
  // differs from GINI, QUANTILE and STATS, which stop there.
  auto checkMeasured = [&](TQelVariableInternal* measured) {
    if (!numeric(measured)) parser_->notifyError(qel::SE_0241, at, measured->name());
  };
  P::Table_avg_like_clauseContext* variables = type->table_avg_like_clause();
  // In list form each variable is measured on its own, giving a 0-dimensional table per variable.
  if (P::Table_variable_listContext* list = variables->table_variable_list()) {
    for (P::VariableContext* node : list->variable()) {
      std::vector<TQelVariableInternal*> one = resolve({node});
      if (one.empty()) continue;
      checkMeasured(one.front());  // reported; the table is made all the same
      made.push_back(createAverageOutput(one, method));
      made.back()->setName(nextName(clause));
    }
    return made;
  }
  std::vector<TQelVariableInternal*> all = resolve(variables->table_dimension_clause()->variable());
  if (all.empty()) return made;
  checkMeasured(all.front());
  checkBranches(all, at);
  made.push_back(createAverageOutput(all, method));
  made.back()->setName(nextName(clause));
  return made;
}

// Returns null only when the name does not resolve. A non-numeric variable is reported as SE_0201
// and still returned, with error set, so callers that need to stop must test error as well as
// null.
TQelVariableInternal* QelvoraVqlListenerTable::measuredVariable(P::VariableContext* node, const char* kind,
                                                                bool& error) {
  std::vector<TQelVariableInternal*> one = resolve({node});
  if (one.empty()) {
    error = true;
    return nullptr;
  }
  if (!numeric(one.front())) {
    parser_->notifyError(qel::SE_0201, node->getStart(), one.front()->name(), kind);
    error = true;
  }
  return one.front();
}

// The variable appears twice in the output's list: first as its one dimension from
// createCrosstabOutput, then again as the measured variable. The table has dimension 1.
std::unique_ptr<TQelOutputInternal> QelvoraVqlListenerTable::createMeasuredOutput(TQelVariableInternal* variable,
                                                                                  eTableMethod method,
                                                                                  P::Table_clauseContext* clause) {
  std::unique_ptr<TQelOutputInternal> output = createCrosstabOutput({variable});
  output->setName(nextName(clause));
  output->setMethod(method);
  output->addVariable(variable);  // the measured variable, after the dimension
  return output;
}

QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileGini(P::Table_clauseContext* clause, bool& error) {
  Outputs made;
  TQelVariableInternal* variable = measuredVariable(clause->table_type()->variable(), "GINI", error);
  // error is false on entry for each item, so here it is set only by measuredVariable: either
  // unresolved or non-numeric.
  if (!error) made.push_back(createMeasuredOutput(variable, TM_GINI, clause));
  return made;
}

QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileQuantile(P::Table_clauseContext* clause,
                                                                           bool& error) {
  Outputs made;
  P::Table_typeContext* type = clause->table_type();
  TQelVariableInternal* variable = measuredVariable(type->variable(), "QUANTILE", error);
  if (!variable) return made;
  // The class count defaults to the configuration. A written count must be from 2 up to
  // MAX_CLASSES, and 1 is rejected at the clause start while too large a count is rejected at the
  // number itself. Without a written count, only the configured value's upper bound is checked.
  int32_t classes = config()->quantile_clases();
  if (auto* count = type->INTEGER()) {
    const int32_t written = qel::vql::toInt32(count);
    if (written < 2) {
      parser_->notifyError(qel::SE_0203, clause->getStart(), count->getText(), "QUANTILE");
      error = true;
    } else if (written > qel::quantiles::MAX_CLASSES) {
      parser_->notifyError(qel::SE_0203, count->getSymbol(), count->getText(), "QUANTILE");
      error = true;
    } else {
      classes = written;
    }
  } else if (classes > qel::quantiles::MAX_CLASSES) {
    parser_->notifyError(qel::SE_0203, clause->getStart(), classes, "QUANTILE");  // the configuration's
    error = true;
  }
  // This also catches a non-numeric variable, which measuredVariable returned with error set.
  if (error) return made;
  // The classes are cut at whole numbers, each value counting as one unit wide: over values with
  // fractions (shares, weights) they need not hold equal counts, and some may be empty.
  if (variable->type() == VT_REAL)
    parser_->notifyWarning(qel::SW_0260, type->variable()->getStart(), variable->name());
  made.push_back(createMeasuredOutput(variable, TM_QUANTILE, clause));
  made.back()->options().quantileClasses = classes;  // kept by the options
  return made;
}

// Makes one STATS output per numeric variable. Names that fail to resolve, or variables that are
// not numeric, are skipped after being reported.
QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileStats(P::Table_typeContext* type) {
  Outputs made;
  const std::string name = nextName(static_cast<P::Table_clauseContext*>(type->parent));
  const std::vector<P::VariableContext*> nodes = type->table_variable_list()->variable();
  // Whether the outputs are numbered and grouped depends on how many variables are written, not on
  // how many succeed. With two written and one rejected, the one output is still called name_1 and
  // grouped.
  const bool several = nodes.size() > 1;
  // Each multi-variable STATS item takes a fresh group name from groupCounter_. A single variable
  // gets an empty group and the plain name.
  const std::string group = several ? fmt::format("_group{}", groupCounter_++) : std::string();
  for (P::VariableContext* node : nodes) {
    std::vector<TQelVariableInternal*> one = resolve({node});
    if (one.empty()) continue;
    if (!numeric(one.front())) {
      parser_->notifyError(qel::SE_0201, node->getStart(), one.front()->name(), "STATS");
      continue;
    }
    made.push_back(createCrosstabOutput(one));
    // Numbered by the outputs made, not by the variables written.
    made.back()->setName(several ? fmt::format("{}_{}", name, made.size()) : name);
    made.back()->setGroup(group);
    made.back()->setMethod(TM_STATS);
  }
  return made;
}

// Builds a table list of earlier tables, named by identifier. Unknown names (SE_0114) and names of
// lists (SE_0247) are all reported before giving up, so one item can yield several messages.
QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileTablist(P::Table_clauseContext* clause,
                                                                          bool& error) {
  Outputs made;
  const std::string name = nextName(clause);
  auto output = std::make_unique<TQelOutputInternal>(dictionary_);
  output->setType(OT_TABLIST);
  output->setMethod(TM_TABLIST);
  output->setName(name);
  std::vector<TQelOutput*> tables;
  std::vector<antlr4::tree::TerminalNode*> names = clause->table_type()->table_tablelist_clause()->IDENTIFIER();
  for (antlr4::tree::TerminalNode* id : names) {
    TQelOutput* table = parser_->findSymbolOutput(id->getText(), false);
    if (!table) {
      parser_->notifyError(qel::SE_0114, id->getSymbol(), id->getText());
      error = true;
    } else if (qel::vql::isList(table)) {
      parser_->notifyError(qel::SE_0247, id->getSymbol(), table->name());
      error = true;
    }
    tables.push_back(table);
  }
  // Any failed name leaves a null in tables, so the code returns here before touching the tables'
  // dimensions.
  if (error) return made;
  // The list lays every table out with the first one's dimension, at most 2 (a table operation
  // has those of its tables, known before it runs).
  const int32_t dimension = parser_->outputDimension(tables.front());
  // A dimension above 2 stops at the first such table. A dimension that differs from the first
  // table's is reported for every offending table. With dimensions 2, 2 and 1, only the third is
  // reported, as SE_0204.
  for (size_t i = 0; i < tables.size(); ++i) {
    const int32_t d = parser_->outputDimension(tables[i]);
    if (d > 2) {
      parser_->notifyErrorAtCurrent(qel::SE_0205, name, d);
      error = true;
      return made;
    }
    if (d != dimension) {
      parser_->notifyError(qel::SE_0204, names[i]->getSymbol(), d, name);
      error = true;
    }
  }
  if (error) return made;
  output->setDimension(dimension);
  // The listed tables are marked to be read after the run, so their results are still there when
  // the list is built from them.
  for (TQelOutput* table : tables)
    if (auto* internal = dynamic_cast<TQelOutputInternal*>(table)) internal->readAfterRun = true;
  output->tablistOutputs = std::move(tables);
  made.push_back(std::move(output));
  return made;
}

// The expression is compiled here, and the dimension the compiler finds is stored with the parser
// for this output. Table lists then read it through outputDimension before the table operation has
// run.
QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileTabop(P::Table_clauseContext* clause) {
  Outputs made;
  auto output = std::make_unique<TQelOutputInternal>(dictionary_);
  output->setName(nextName(clause));
  output->setType(OT_TABOP);
  output->setMethod(TM_TABOP);
  TVqlQelExpressionTabopCompiler compiler(dictionary_, parser_);
  output->tabopExpression = compiler.compile_tabop(clause->table_type()->expressionT());
  parser_->setTabopDimension(output.get(), compiler.dimension());
  made.push_back(std::move(output));
  return made;
}

// A view lists the given variables for each record of the entity. Each variable must belong to the
// entity or pass its ancestor check. On the first bad variable nothing is made, and the half-built
// output and view are dropped together.
QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileView(P::Table_clauseContext* clause, bool& error) {
  Outputs made;
  P::Table_typeContext* type = clause->table_type();
  TQelEntity* entity = checkEntity(type->IDENTIFIER()->getText(), type->IDENTIFIER(), error);
  if (!entity) return made;
  entity->activateBranch(true);
  auto output = std::make_unique<TQelOutputInternal>(dictionary_);
  // The view is given the output it belongs to. It is kept in a unique_ptr until every variable
  // has passed.
  auto view = std::make_unique<TQelView>(output.get());
  output->setName(nextName(clause));
  output->setMethod(TM_VIEW);
  output->setType(OT_AREALIST);
  output->setDimension(0);
  output->setLowestLevelEntity(dynamic_cast<TQelEntityInternal*>(entity));
  for (P::VariableContext* node : type->table_variable_list()->variable()) {
    const std::string name = getVarName(node);
    TQelVariableInternal* variable = parser_->resolveVariable(node->getStart(), name);
    if (!variable) {
      error = true;
      return made;
    }
    variable->setActive(true);
    variable->entity()->setActive(true);
    if (!entity->isMyAncestor(variable->entity(), true)) {
      parser_->notifyError(qel::SE_0206, node->getStart(), name, name);
      error = true;
      return made;
    }
    std::vector<TQelVariable*>& listed = output->variables();
    // The same variable written twice is rejected with SE_0208, since the output's list would
    // otherwise hold it twice.
    if (std::find(listed.begin(), listed.end(), variable) != listed.end()) {
      parser_->notifyError(qel::SE_0208, node->getStart(), name);
      error = true;
      return made;
    }
    output->addVariable(variable);
    view->addVariable(variable);
  }
  // The output's reference holds the view's address as an integer. Release happens only after all
  // checks, so an early return frees the view.
  output->setReference(reinterpret_cast<int64_t>(view.release()));  // the output owns it now
  made.push_back(std::move(output));
  return made;
}

// An area list counts by the records of one entity. Its columns are either variables, handled as
// in a view, or earlier tables. The entity must be the root or selectable. fail reports an error,
// sets error and returns an empty list, dropping the output and the list.
QelvoraVqlListenerTable::Outputs QelvoraVqlListenerTable::compileArealist(P::Table_clauseContext* clause,
                                                                           bool& error) {
  Outputs made;
  P::Table_arealist_clauseContext* columns = clause->table_type()->table_arealist_clause();
  TQelEntity* entity = checkEntity(columns->IDENTIFIER()->getText(), columns->IDENTIFIER(), error);
  if (!entity) return made;
  if (entity != dictionary_->root().get() && !entity->selectable()) {
    parser_->notifyError(qel::SE_0202, columns->getStart(), columns->IDENTIFIER()->getText());
    error = true;
    return made;
  }
  entity->activateBranch(true);
  auto output = std::make_unique<TQelOutputInternal>(dictionary_);
  auto list = std::make_unique<TQelArealist>(output.get());
  output->setType(OT_AREALIST);
  output->setDimension(0);
  output->setMethod(TM_AREALIST);
  output->setLowestLevelEntity(dynamic_cast<TQelEntityInternal*>(entity));
  auto fail = [&](qel::eVqlErrors code, antlr4::Token* at, auto... args) {
    parser_->notifyError(code, at, args...);
    error = true;
    return Outputs();
  };
  for (P::VariableContext* node : columns->variable()) {
    const std::string name = getVarName(node);
    antlr4::Token* at = node->getStart();
    // A name counts as a variable when it is marked SEVERAL or is found in the parser's variable
    // table. Every other name is taken to be a table.
    if (node->SEVERAL() || parser_->variables().find(name)) {
      TQelVariableInternal* variable = parser_->resolveVariable(at, name);
      if (!variable) {
        error = true;
        return made;
      }
      variable->setActive(true);
      variable->entity()->setActive(true);
      if (!entity->isMyAncestor(variable->entity(), true)) return fail(qel::SE_0206, at, name, name);
      std::vector<TQelVariable*>& listed = output->variables();
      if (std::find(listed.begin(), listed.end(), variable) != listed.end()) return fail(qel::SE_0208, at, name);
      output->addVariable(variable);
      list->addVariable(variable);
      continue;
    }
    // Not a variable: an earlier table, counted within each area.
    auto* table = dynamic_cast<TQelOutputInternal*>(parser_->findSymbolOutput(name, false));
    // SE_0104 is reported when the name is neither a variable nor a known table.
    if (!table) return fail(qel::SE_0104, at, name);
    if (qel::vql::isList(table) || table->method() == TM_TABOP)
      return fail(qel::SE_0245, at, table->name());
    // These end the run as table lists of their statistics, no cells to count by area.
    if (table->method() == TM_GINI || table->method() == TM_QUANTILE || table->method() == TM_STATS)
      return fail(qel::SE_0248, at, table->methodName(), table->name(), peekTableName(clause->table_name()));
    // Only tables of dimension 0 or 1 can be counted per area.
    if (table->dimension() > 1) return fail(qel::SE_0207, at, table->dimension(), table->name());
    // The table is then taken as delivered through the list, not on its own.
    table->internal = true;  // delivered through the area list only
    // Its SAVE file still gets the whole run's cells: the list counts the areas beside them.
    if (table->saveFile) table->readAfterRun = true;
    // The table's first variable, if it has one, is added to the list's variables.
    if (!table->variables().empty()) output->addVariable(table->variables().front());
    list->addTable(table);
  }
  // The output takes the list's address only after every column has passed. Its name is set last,
  // once nothing more can fail.
  output->setReference(reinterpret_cast<int64_t>(list.release()));  // the output owns it now
  output->setName(nextName(clause));
  made.push_back(std::move(output));
  return made;
}
