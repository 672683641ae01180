/*
 * Compiles the options of one TABLE command into one output. parse takes the options in written
 * order and hands each to a handler, which sets fields on the output (compiled filter, tally,
 * weight, disclosure control, save file) and also fills a TQelOutputConfig record. At the end the
 * record replaces the output's options, carrying over the quantile classes already stored there.
 * TALLY and WEIGHT pass through weightOperand, which sorts the operand into one of four sources,
 * and then through tallyWeight, which checks the operand against the output's lowest entity and
 * activates what the run must read. Problems are reported through the parser as coded diagnostics
 * at the option's first token.
 */
#include "compiler/listener_table_options.h"

#include <fmt/format.h>

#include "compiler/expression_compiler.h"
#include "compiler/listener_base.h"
#include "compiler/parse_internal.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/exporter.h"
#include "foundation/sdc.h"
#include "foundation/utils.h"
#include "storage/classic_entity.h"
#include "tabulation/arealist.h"
#include "tabulation/output_internal.h"

using P = QelvoraVqlParser;

namespace {

// Area lists, views, TABLIST and TABOP take no TALLY or WEIGHT. The option still goes on to be
// compiled after SE_0210, unless it names SDCVAR on an output with no lowest entity.
bool refusesWeight(TQelOutputInternal* output) {
  const eTableMethod m = output->method();
  return m == TM_AREALIST || m == TM_VIEW || m == TM_TABLIST || m == TM_TABOP;
}

// The last path component's extension without its full stop; "" when it has none.
std::string extensionOf(const std::string& file) {
  const size_t slash = file.find_last_of("/\\");
  const size_t dot = file.rfind('.');
  // A dot before the last separator belongs to a folder: "a.b/c" has no extension, while
  // "a.b/c.csv" gives "csv".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return file.substr(dot + 1);
}

// "t.csv" with number 2 gives "t_2.csv"; a name without an extension gets the number at its end.
std::string numbered(const std::string& file, int32_t number) {
  const size_t slash = file.find_last_of("/\\");
  size_t dot = file.rfind('.');
  // With no extension the number goes at the very end, so "dir.x/out" with 3 gives "dir.x/out_3".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = file.size();
  return fmt::format("{}_{}{}", file.substr(0, dot), number, file.substr(dot));
}

}  // namespace

std::string QelvoraVqlListenerTableOptions::print_filter(antlr4::TokenStream* tokens,
                                                         antlr4::ParserRuleContext* context) {
  const antlr4::misc::Interval interval = context->getSourceInterval();
  std::string text;
  // An invalid interval (antlr's -1..-2) fails the i >= 0 test at once and gives an empty string.
  for (ssize_t i = interval.a; i >= 0 && i <= interval.b; ++i) text += tokens->get(static_cast<size_t>(i))->getText() + " ";
  return qel::trim(text);
}

bool QelvoraVqlListenerTableOptions::parse(const std::vector<P::Table_optionsContext*>& options,
                                           TQelOutputInternal* output, P::Table_itemContext*) {
  // The record starts empty because setOptions replaces the output's whole options record, not
  // single fields.
  TQelOutputConfig record;
  // The QUANTILE kind stores its class count before the options are compiled. It is kept here and
  // written back by store, or the replacement would drop it.
  const std::optional<int32_t> quantileClasses = output->options().quantileClasses;
  auto store = [&] {
    record.quantileClasses = quantileClasses;
    output->setOptions(record);
  };
  for (P::Table_optionsContext* option : options) {
    antlr4::Token* at = option->getStart();
    if (option->areabreak_clause()) {
      // AREABREAK is reported as SE_0112 and otherwise ignored; the remaining options still
      // compile.
      parser_->notifyError(qel::SE_0112, at);
    } else if (auto* clause = option->filter_clause()) {
      filter(clause, output, record, at);
    } else if (auto* clause = option->tally_weight_option()) {
      // Leaving without store means the output keeps its earlier options, and everything gathered
      // so far from this command is dropped.
      if (!tallyWeightOption(clause, output, record, at)) return true;  // nothing stored
    } else if (auto* clause = option->sdc_option()) {
      if (!sdc(clause, output, record, at)) return true;  // nothing stored
    } else if (auto* clause = option->decimals_clause()) {
      record.decimals = qel::vql::toInt32(clause->INTEGER());
    } else if (auto* clause = option->graphstyle_clause()) {
      record.graphStyle = qel::vql::unquoted(clause->STRING());
    } else if (auto* clause = option->mapstyle_clause()) {
      record.mapStyle = qel::vql::unquoted(clause->STRING());
    } else if (auto* clause = option->tablestyle_clause()) {
      record.tableStyle = qel::vql::unquoted(clause->STRING());
    } else if (auto* clause = option->outputfile_option()) {
      outputFile(clause, record);
    } else if (auto* clause = option->outputgraph_option()) {
      outputGraph(clause, record);
    } else if (auto* clause = option->tab_save_option()) {
      save(clause, output, record, at);
    } else if (auto* clause = option->sort_option()) {
      // An unknown sort column ends the options, but unlike SE_0108 the options gathered before it
      // are stored and only the later ones are lost.
      if (!sort(clause, output, record, at)) {
        store();  // what was gathered so far
        return true;
      }
    } else if (auto* clause = option->title_clause()) {
      record.title = qel::vql::unquoted(clause->STRING());
    }
  }
  store();
  return true;
}

void QelvoraVqlListenerTableOptions::filter(P::Filter_clauseContext* option, TQelOutputInternal* output,
                                            TQelOutputConfig& record, antlr4::Token* at) {
  // The record keeps the filter as spaced token text for display; the output receives the compiled
  // expression.
  record.filter = print_filter(parser_->getTokenStream(), option->expression());
  TVqlQelExpressionCompiler compiler(dictionary_, parser_);
  output->filter = compiler.compile_expression(option->expression());
  output->filterEntity = output->filter.lowestEntity;
  // A non-boolean filter is reported under the output's name, and the filter stays set on the
  // output.
  if (output->filter.valueType != VT_BOOLEAN) parser_->notifyError(qel::SE_0010, at, output->name());
  TQelEntity* filterEntity = output->filter.lowestEntity;
  TQelEntity* lowest = output->lowestLevelEntity();
  // Both entities are named in SE_0235: the filter's lowest entity first, then the output's.
  if (!qel::vql::filterFits(filterEntity, lowest))
    parser_->notifyError(qel::SE_0235, at, filterEntity->name(), lowest->name());
}

bool QelvoraVqlListenerTableOptions::tallyWeightOption(P::Tally_weight_optionContext* option,
                                                       TQelOutputInternal* output, TQelOutputConfig& record,
                                                       antlr4::Token* at) {
  // The two checks are independent, so an output can get both SE_0200 and SE_0210, and processing
  // continues after either.
  if (output->type() == OT_AREALIST) parser_->notifyError(qel::SE_0200, at);
  if (refusesWeight(output)) parser_->notifyError(qel::SE_0210, at);
  // An output without a lowest entity (TABLIST, TABOP) has no SDC variable; SE_0210 said so.
  if (option->SDCVAR() && !output->lowestLevelEntity()) return true;
  TQelWeightOperand operand;
  // A failed operand was already reported. Returning true lets the remaining options compile.
  if (!weightOperand(option->SDCVAR(), option->numero(), option->variable(), operand, at)) return true;
  return tallyWeight(option->TALLY() != nullptr, std::move(operand), output, record, at);
}

bool QelvoraVqlListenerTableOptions::weightOperand(antlr4::tree::TerminalNode* sdcvar, P::NumeroContext* number,
                                                   P::VariableContext* variable, TQelWeightOperand& operand,
                                                   antlr4::Token* at) {
  // The checks run in order, so SDCVAR, when present, wins over any number or variable in the same
  // option.
  if (sdcvar) {
    operand.source = 4;
    operand.name = "sdc";
    return true;
  }
  if (number) {
    operand.source = 3;
    operand.name = number->getText();
    operand.value = qel::vql::numeroValue(number);
    return true;
  }
  antlr4::tree::TerminalNode* name = variable->VARNAME() ? variable->VARNAME() : variable->IDENTIFIER();
  if (!name) {  // name.* is no single variable
    parser_->notifyError(qel::SE_0230, at, variable->getText());
    return false;
  }
  operand.name = name->getText();
  // Only a plain IDENTIFIER is tried as an entity name; a VARNAME is always a variable. An
  // identifier that names both an entity and a variable is taken as the entity.
  if (variable->IDENTIFIER()) operand.entity = dictionary_->findEntity(operand.name);
  if (operand.entity) {
    operand.source = 2;
    return true;
  }
  operand.source = 1;
  // resolveVariable reports SE_0100 or SE_0105 itself, so a null result needs no further message
  // here.
  operand.variable = parser_->resolveVariable(name->getSymbol(), operand.name);
  return operand.variable != nullptr;
}

bool QelvoraVqlListenerTableOptions::tallyWeight(bool tally, TQelWeightOperand operand, TQelOutputInternal* output,
                                                 TQelOutputConfig& record, antlr4::Token* at) {
  TQelEntity* lowest = output->lowestLevelEntity();
  TQelVariable* variable = operand.variable;
  if (operand.source == 1) {
    TQelEntity* own = variable->entity();
    // With no lowest entity (TABLIST, TABOP) the entity check is skipped. Only integer and real
    // variables pass the type check; both checks report and go on.
    if (lowest && !lowest->isMyAncestor(own, true)) parser_->notifyError(qel::SE_0235, at, own->name(), lowest->name());
    if (variable->type() != VT_INTEGER && variable->type() != VT_REAL)
      parser_->notifyError(qel::SE_0217, at, variable->name());
  } else if (operand.source == 2) {
    // The table counts the records of the named entity.
    if (!tally) parser_->notifyError(qel::SE_0225, at);
    // The check runs the other way from source 1: it is asked of the named entity about the lowest
    // entity. Then the named entity becomes the output's lowest entity and is activated so the run
    // reads its records.
    if (lowest && !operand.entity->isMyAncestor(lowest, false))
      parser_->notifyError(qel::SE_0235, at, lowest->name(), operand.entity->name());
    output->setLowestLevelEntity(dynamic_cast<TQelEntityInternal*>(operand.entity));
    operand.entity->setActive(true);
  } else if (operand.source == 4) {
    auto* entity = dynamic_cast<TQelEntityInternal*>(lowest);
    // When the lowest entity is missing or is not a TQelEntityInternal, the SDC operand applies
    // nothing and processing goes on.
    if (!entity) return true;
    variable = entity->sdcVariable().get();
    if (!variable) {
      parser_->notifyErrorAtCurrent(qel::SE_0108, entity->name());
      return false;
    }
    // weightGiven is set for an SDC operand under TALLY as well as under WEIGHT.
    output->weightGiven = true;
  }
  // Called only where variable is non-null: sources 1 and 4, or a source 1 that failed look-up
  // never reaches here.
  auto activate = [&] {
    variable->setActive(true);
    variable->entity()->setActive(true);
  };
  int32_t kind;
  if (tally) {
    kind = 2;
    // An entity operand was fully applied above by changing the lowest entity. For a number,
    // variable stays null and the number becomes the tally constant.
    if (operand.source != 2) {
      output->setTally(operand.name);
      if (variable) {
        activate();
        output->tallyVariable = variable;
      } else {
        output->tallyConstant = operand.value;
      }
    }
  } else {
    kind = 1;
    output->setWeight(operand.name);
    output->weightGiven = true;
    // An entity operand under WEIGHT (already SE_0225) sets only the weight name and weightGiven,
    // with no variable or constant.
    if (variable) {
      activate();
      output->weightVariable = variable;
    } else if (operand.source == 3) {
      output->weightConstant = operand.value;
    }
  }
  // The value is kept only for a number, -1.0 otherwise. Example: WEIGHT 2.5 gives kind 1, source
  // 3, name "2.5", value 2.5.
  record.tallyWeight = TQelOutputTallyWeight{kind, operand.source, operand.name,
                                             operand.source == 3 ? operand.value : -1.0};
  return true;
}

std::string QelvoraVqlListenerTableOptions::sdcMethod(antlr4::tree::TerminalNode* text, antlr4::Token* at) {
  // The method keeps its quotes; disclosure control removes them before the look-up, which is
  // made here too: an unknown method would otherwise end the run after its last record.
  const std::string method = text ? text->getText() : QelvoraVqlListenerBase::config()->sdc();
  std::string algorithm = method;
  // Example: a written "\"m\"" is checked against the registry as m, while the returned method
  // keeps its quotes.
  qel::remove(algorithm, '"');
  if (!qel::sdc::isRegistered(algorithm)) parser_->notifyError(qel::SE_1012, text ? text->getSymbol() : at, algorithm);
  return method;
}

bool QelvoraVqlListenerTableOptions::sdc(P::Sdc_optionContext* option, TQelOutputInternal* output,
                                         TQelOutputConfig& record, antlr4::Token* at) {
  const std::string method = sdcMethod(option->STRING(), at);
  P::VariableContext* key = option->variable();
  auto* lowest = dynamic_cast<TQelEntityInternal*>(output->lowestLevelEntity());
  if (!key && !lowest) {
    // TABLIST and TABOP have no entity whose SDC variable could be the key.
    parser_->notifyError(qel::SE_0210, at);
    return true;
  }
  // The method is set before the key is resolved, so a key whose look-up fails still leaves the
  // method on the output and in the record.
  output->setSdcMethod(method);
  if (key) {
    antlr4::tree::TerminalNode* name = key->VARNAME() ? key->VARNAME() : key->IDENTIFIER();
    // A name.* key is passed to the look-up as written, which reports it as not found.
    if (!name) name = key->SEVERAL();
    TQelVariableInternal* variable = parser_->resolveVariable(name->getSymbol(), name->getText());
    if (variable) {
      variable->setActive(true);
      variable->entity()->setActive(true);
      output->sdcVariable = variable;
      output->setSdcKey(variable->name());
    }
  } else {
    // With no key, the lowest entity's SDC variable serves as the key. Only the variable is
    // activated here, not its entity.
    TQelVariable* variable = lowest->sdcVariable().get();
    if (!variable) {
      parser_->notifyErrorAtCurrent(qel::SE_0108, lowest->name());
      return false;
    }
    variable->setActive(true);
    output->sdcVariable = variable;
  }
  // The record holds the method with its quotes, as sdcMethod returned it.
  record.sdc = method;
  return true;
}

void QelvoraVqlListenerTableOptions::outputFile(P::Outputfile_optionContext* option, TQelOutputConfig& record) {
  TQelOutputFileOption file;
  file.file = qel::vql::unquoted(option->STRING());
  // Only SIDRA and CSV set a type. The other listed formats draw warning SW_0300 and keep the
  // default type.
  if (P::Outputfile_typeContext* type = option->outputfile_type()) {
    if (type->SIDRA()) {
      file.type = 4;
    } else if (type->CSV()) {
      file.type = 7;
    } else if (type->DBF() || type->HTML() || type->TXT() || type->XML() || type->SPSS() || type->STATA()) {
      parser_->notifyWarningAtCurrent(qel::SW_0300, type->getText());
    }
  }
  // Only APPEND changes the write mode; without it the default is kept.
  if (option->overwrite_option() && option->overwrite_option()->APPEND()) file.writeMode = 2;
  if (P::Outputfile_modeContext* mode = option->outputfile_mode()) {
    // Any other mode keeps the default content.
    if (mode->LIST()) file.content = 2;
    if (mode->BOTH()) file.content = 3;
  }
  record.outputFile = file;
}

void QelvoraVqlListenerTableOptions::outputGraph(P::Outputgraph_optionContext* option, TQelOutputConfig& record) {
  TQelOutputGraphOption graph;
  graph.file = qel::vql::unquoted(option->STRING());
  if (P::Outputgraph_typeContext* type = option->outputgraph_type()) {
    // A type or format not tested here keeps the struct's default.
    if (type->EMF()) graph.type = 2;
    if (type->WMF()) graph.type = 3;
  }
  if (P::Outputgraph_formatContext* format = option->outputgraph_format()) {
    if (format->LINE()) graph.format = 2;
    if (format->PIE()) graph.format = 3;
    if (format->PYRAMID()) graph.format = 4;
  }
  if (option->overwrite_option() && option->overwrite_option()->APPEND()) graph.writeMode = 2;
  record.outputGraph = graph;
}

void QelvoraVqlListenerTableOptions::save(P::Tab_save_optionContext* option, TQelOutputInternal* output,
                                          TQelOutputConfig& record, antlr4::Token* at) {
  std::string file = qel::vql::unquoted(option->STRING());
  // A file refused by checkSaveFile drops the option, and nothing is stored on the output or the
  // record.
  if (!qel::vql::checkSaveFile(parser_, option->STRING(), file)) return;
  // Several outputs of one command must not write over each other (same folder).
  if (outputNumber_ > 0) file = numbered(file, outputNumber_);
  // The numbered name is what gets claimed, so sibling outputs claim distinct files. A refused
  // claim drops the option.
  if (!parser_->saveTargets().claim(*parser_, option->STRING()->getSymbol(), file, output, output->name())) return;
  // The exporter is chosen by the extension of the final name. A name without one looks up "", and
  // if createExporter throws qel::exception that becomes SE_1019.
  const std::string type = extensionOf(file);
  std::shared_ptr<TQelExporter> exporter;
  try {
    exporter = qel::createExporter(type);
  } catch (const qel::exception&) {
    parser_->notifyError(qel::SE_1019, at, type);
    return;
  }
  if (!exporter->canExport(output)) {
    // A table is named by its method (STATS), which is what the exporter refuses.
    const std::string kind = output->type() == OT_TABLE ? output->methodName() : output->typeName();
    parser_->notifyError(qel::SE_1022, at, output->name(), kind, type);
    return;
  }
  record.saveRaw = option->RAW() != nullptr;
  if (P::Save_paramsContext* params = option->save_params()) {
    // Parameters are stored even when the exporter rejects one (SE_1020). A repeated parameter
    // name overwrites the earlier value.
    for (P::Save_params_itemContext* item : params->save_params_item()) {
      const std::string name = item->IDENTIFIER()->getText();
      P::Save_params_item_typeContext* value = item->save_params_item_type();
      const std::string text = value->STRING() ? qel::vql::unquoted(value->STRING()) : value->getText();
      record.saveParams[name] = text;
      if (!exporter->isValidParam(name, text)) parser_->notifyError(qel::SE_1020, item->getStart(), name, type);
    }
  }
  // The save file is set only after every earlier check has passed, on both the output and the
  // record.
  output->saveFile = file;
  record.saveFile = file;
}

bool QelvoraVqlListenerTableOptions::sort(P::Sort_optionContext* option, TQelOutputInternal* output,
                                          TQelOutputConfig& record, antlr4::Token* at) {
  // SE_0220 here does not end the options; sort is skipped and the rest compile.
  if (output->method() != TM_AREALIST && output->method() != TM_VIEW) {
    parser_->notifyError(qel::SE_0220, at);
    return true;
  }
  P::VariableContext* variable = option->variable();
  // A VARNAME is used by its token text; any other form uses the whole written variable.
  const std::string name = variable->VARNAME() ? variable->VARNAME()->getText() : variable->getText();
  TQelArealist* list = output->arealist();
  if (!list || !list->containVariable(name)) {
    parser_->notifyError(qel::SE_0255, at, name);
    return false;
  }
  TQelOutputSortOption sortOption;
  sortOption.name = name;
  // Without INTEGER the column is left at its default.
  if (option->INTEGER()) sortOption.column = qel::vql::toInt32(option->INTEGER());
  sortOption.order = option->DESC() ? OSO_DESCENDING : OSO_ASCENDING;
  record.sort = sortOption;
  return true;
}
