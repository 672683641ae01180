/*
 * Builds the run definition from the program's RUNDEF clause. enterRundef_clause fills the shared
 * TQelRunDefInternal, made in the constructor with its default values, one item at a time. The
 * weight and selection items are handed to their own methods. Weight operands and the SDC method
 * are parsed by borrowing the table-options listener, so RUNDEF and TABLE accept the same forms.
 */
#include "compiler/listener_rundef.h"

#include "compiler/expression_compiler.h"
#include "compiler/expression_selection.h"
#include "compiler/listener_table_options.h"
#include "compiler/parse_internal.h"
#include "foundation/dictionary.h"
#include "foundation/exception.h"
#include "foundation/session.h"
#include "storage/rundef_internal.h"
#include "storage/variable_internal.h"

using P = QelvoraVqlParser;

QelvoraVqlListenerRundef::QelvoraVqlListenerRundef(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
    : QelvoraVqlListenerBase(dictionary, parser), rundef_(std::make_shared<TQelRunDefInternal>()) {}

QelvoraVqlListenerRundef::~QelvoraVqlListenerRundef() = default;

// A RUNDEF clause with no rundef part leaves the defaults untouched. The once lambda keeps the
// first text of a setting and warns with the setting's own code on any later one.
void QelvoraVqlListenerRundef::enterRundef_clause(P::Rundef_clauseContext* clause) {
  if (!clause->rundef()) return;
  if (auto* name = clause->rundef()->IDENTIFIER()) rundef_->name = name->getText();
  TQelRunDefInternal& rundef = *rundef_;

  // A text setting given once; a repeat is discarded with its warning.
  auto once = [&](std::optional<std::string>& setting, antlr4::tree::TerminalNode* text, qel::eVqlWarnings repeat,
                  antlr4::Token* at) {
    if (setting)
      parser_->notifyWarning(repeat, at);
    else
      setting = qel::vql::unquoted(text);
  };

  for (P::Rundef_itemContext* item : clause->rundef_item()) {
    antlr4::Token* at = item->getStart();
    if (auto* title = item->title_clause()) {
      once(rundef.title, title->STRING(), qel::SW_0730, at);
    } else if (auto* filter = item->filter_clause()) {
      // A second FILTER is warned about and not compiled at all. A non-boolean filter is kept with
      // its type after SE_0011.
      if (rundef.filter) {
        parser_->notifyWarning(qel::SW_0750, at);
        continue;
      }
      rundef.filter = filter->expression()->getText();
      TVqlQelExpressionCompiler compiler(dictionary_, parser_);
      rundef.filterCode = compiler.compile_expression(filter->expression());
      if (rundef.filterCode.valueType != VT_BOOLEAN) parser_->notifyError(qel::SE_0011, at, *rundef.filter);
      rundef.filterType = rundef.filterCode.valueType;
    } else if (auto* label = item->rundef_filterLabel()) {
      once(rundef.filterLabel, label->STRING(), qel::SW_0740, at);
    } else if (auto* weight = item->rundef_weight_clause()) {
      compileWeight(weight);
    } else if (auto* decimals = item->decimals_clause()) {
      // The number is converted before the repeat test, so an oversized DECIMALS throws even when
      // it repeats.
      const int32_t value = qel::vql::toInt32(decimals->INTEGER());
      if (rundef.decimalsSet) {
        parser_->notifyWarning(qel::SW_0760, at);
      } else {
        rundef.decimals = value;
        rundef.decimalsSet = true;
      }
    } else if (item->areabreak_clause()) {
      parser_->notifyError(qel::SE_0112, at);
    } else if (auto* selection = item->rundef_selection()) {
      compileSelection(selection);
    } else if (auto* style = item->graphstyle_clause()) {
      once(rundef.graphStyle, style->STRING(), qel::SW_0780, at);
    } else if (auto* style = item->mapstyle_clause()) {
      once(rundef.mapStyle, style->STRING(), qel::SW_0790, at);
    } else if (auto* style = item->tablestyle_clause()) {
      once(rundef.tableStyle, style->STRING(), qel::SW_0770, at);
    } else if (auto* sdc = item->rundef_sdc_option()) {
      // Each SDC item overwrites the previous one, so the last wins.
      rundef.sdc = QelvoraVqlListenerTableOptions(dictionary_, parser_).sdcMethod(sdc->STRING(), at);
    }
  }
}

// NOWEIGHT and AUTOWEIGHT exclude each other. Giving the other one warns SW_0710, and repeating
// the same one warns SW_0720; either way the first stays.
void QelvoraVqlListenerRundef::compileWeight(P::Rundef_weight_clauseContext* item) {
  TQelRunDefInternal& rundef = *rundef_;
  antlr4::Token* at = item->getStart();
  if (item->NOWEIGHT()) {
    if (rundef.autoWeight)
      parser_->notifyWarning(qel::SW_0710, at);
    else if (rundef.noWeight)
      parser_->notifyWarning(qel::SW_0720, at);
    else
      rundef.noWeight = true;
    return;
  }
  if (item->AUTOWEIGHT()) {
    if (rundef.noWeight)
      parser_->notifyWarning(qel::SW_0710, at);
    else if (rundef.autoWeight)
      parser_->notifyWarning(qel::SW_0720, at);
    else
      rundef.autoWeight = true;
    return;
  }
  // WEIGHT: checked here once; each table and DEFINE then applies it as its own WEIGHT.
  if (rundef.weight) return;
  // A failed operand parse returns without storing anything. An operand with source 2 is refused
  // with SE_0225. One with source 1 must name an INTEGER or REAL variable, or it is SE_0217.
  TQelWeightOperand operand;
  if (!QelvoraVqlListenerTableOptions(dictionary_, parser_)
           .weightOperand(item->SDCVAR(), item->numero(), item->variable(), operand, at))
    return;
  if (operand.source == 2) {
    parser_->notifyError(qel::SE_0225, at);
    return;
  }
  if (operand.source == 1 && operand.variable->type() != VT_INTEGER && operand.variable->type() != VT_REAL) {
    parser_->notifyError(qel::SE_0217, at, operand.variable->name());
    return;
  }
  TQelRunDefWeight weight;
  weight.source = operand.source;
  weight.name = operand.name;
  weight.variable = operand.variable;
  weight.value = operand.value;
  rundef.weight = std::move(weight);
}

// Each SELECTION replaces the previous one. A file that yields null leaves the earlier selection
// in place. An expression selection is stored even when it is not boolean, after SE_0411.
void QelvoraVqlListenerRundef::compileSelection(P::Rundef_selectionContext* item) {
  TQelRunDefInternal& rundef = *rundef_;
  if (auto* file = item->STRING()) {
    if (auto selection = readSelectionFile(qel::vql::unquoted(file), item->getStart())) rundef.selection = selection;
    return;
  }
  const std::string text = item->expressionS()->getText();
  TVqlQelExpressionSelectionCompiler compiler(dictionary_, parser_);
  rundef.selectionCode = compiler.compile_selection(item->expressionS());
  if (rundef.selectionCode.valueType != VT_BOOLEAN) parser_->notifyError(qel::SE_0411, item->getStart(), text);
  rundef.selection = compiler.selection();
}

std::shared_ptr<TQelSelection> QelvoraVqlListenerRundef::readSelectionFile(const std::string& path, antlr4::Token* at) {
  try {
    return qel::loadSelection(dictionary_, path);
  } catch (const qel::datasource_exception& e) {
    // Only SE_0101 and SE_0412 are turned into a diagnostic at the program token, with null as the
    // result. Any other code is rethrown.
    if (e.code != qel::SE_0101 && e.code != qel::SE_0412) throw;  // the file's fault: its text names it
    // Areas of an entity the dictionary lacks, or of one without codes: the program's mistake.
    parser_->notifyErrorListenersInternal(static_cast<qel::eVqlErrors>(e.code), at, e.what(), nullptr);
    return nullptr;
  }
}
