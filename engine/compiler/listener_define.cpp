#include "compiler/listener_define.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "compiler/expression_compiler.h"
#include "compiler/listener_define_options.h"
#include "compiler/parse_internal.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "storage/classic_entity.h"
#include "storage/rundef_internal.h"
#include "storage/tsfx_dictionary.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/define_median.h"
#include "tabulation/define_ratio.h"
#include "tabulation/define_recode.h"
#include "tabulation/output_internal.h"
#include "tabulation/saved_codes.h"

using P = QelvoraVqlParser;

namespace {

constexpr double kIntegerLimit = 9223372036854775808.0;  // 2^63
constexpr int32_t kDefaultStringSize = 64;
constexpr int32_t kLargestStringSize = 512;

// A kind object without a type: TYPE, LIKE or the kind's own assignment gives it one.
template <typename T>
std::unique_ptr<T> make(TQelEntity* entity) {
  auto define = std::make_unique<T>(entity);
  define->setType(VT_NONE);
  return define;
}

// The name token of a variable node; null for the several-variables form (name.*).
antlr4::tree::TerminalNode* nameNode(P::VariableContext* variable) {
  return variable->IDENTIFIER() ? variable->IDENTIFIER() : variable->VARNAME();
}

antlr4::Token* tokenOf(P::VariableContext* variable) {
  antlr4::tree::TerminalNode* node = nameNode(variable);
  return node ? node->getSymbol() : variable->getStart();
}

// The name as written; "name.*" for the several-variables form, which names no variable.
std::string writtenName(P::VariableContext* variable) {
  antlr4::tree::TerminalNode* node = nameNode(variable);
  return node ? node->getText() : variable->getText();
}

bool numeric(const TQelVariable* variable) { return variable->type() == VT_INTEGER || variable->type() == VT_REAL; }

TQelNameSet nameSet(const std::set<std::string>& names) { return TQelNameSet(names.begin(), names.end()); }

// A value label whose text a double conversion reads from its start.
bool numericText(const std::string& text) {
  try {
    size_t used = 0;
    (void)std::stod(text, &used);
    return used > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

QelvoraVqlListenerDefine::QelvoraVqlListenerDefine(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
    : QelvoraVqlListenerBase(dictionary, parser) {}

QelvoraVqlListenerDefine::~QelvoraVqlListenerDefine() = default;

// --- items ---

void QelvoraVqlListenerDefine::enterDefine_item(P::Define_itemContext* item) {
  likeVariable_ = nullptr;
  recodeToken_ = nullptr;
  P::Define_typeContext* type = item->define_type();
  if (!type || !item->VARNAME()) return;
  const auto [entityName, name] = qel::separate(item->VARNAME()->getText(), '.');
  TQelEntity* entity = dictionary_->findEntity(entityName);
  if (!entity) return;  // reported by the name pre-pass

  Made made;
  if (type->RECODE()) {
    made = recodeListener(type, entity);
  } else if (type->COUNT()) {
    made = countListener(type, entity);
  } else if (type->NUMBER()) {
    made = numberListener(type, entity);
  } else if (type->SUM() || type->AVERAGE() || type->MAXIMUM() || type->MINIMUM() || type->MEDIAN()) {
    made = aggregateListener(type, entity);
  } else if (type->sample_clause()) {
    made = sampleListener(type, entity);
  } else if (type->RATIO()) {
    made = ratioListener(type, entity, name, item);
  } else if (type->FRACTION()) {
    made = fractionListener(type, entity, name, item);
  } else if (type->INDICATOR()) {
    made = indicatorListener(type, entity, item);
  } else if (type->SWITCH()) {
    made = switchListener(type, entity, item);
  } else if (type->expression()) {
    made = expressionListener(type, entity, item);
  }
  if (!made) return;

  TQelDefine* define = made.get();
  // The variables whose value the kind itself reads; an expression's are told from its code.
  const std::set<TQelVariable*> kindReads =
      define->defineType == DT_EXPRESSION ? std::set<TQelVariable*>() : define->variables;
  define->entities.insert(entity);
  entity->setActive(true);
  define->setName(name);
  TQelVqlVariableTable& table = parser_->variables();
  table.addDefine(entity->name(), name, define);
  // Written with the entity's alias: that spelling names the variable too.
  const bool byAlias = !qel::stricmp(entityName, entity->name());
  if (byAlias) table.bind(fmt::format("{}.{}", entityName, name), define, define->fullName());

  QelvoraVqlListenerDefineOptions options(dictionary_, parser_);
  options.optionsListener(item->define_options(), define, item);
  likeVariable_ = options.likeVariable();
  if (byAlias && !define->alias().empty())
    table.bind(fmt::format("{}.{}", entityName, define->alias()), define, define->fullName());
  exemptStateOnly(define, kindReads);

  finalizeListener(define, item);

  // The auxiliary defines stand right before it. The one that takes its full name computes the
  // value its names stand for from now on; the others are known by their own names.
  const std::vector<TQelDefine*> auxiliary =
      define->comp_finalize([&](TSymbolData symbol) { return parser_->addConstant(std::move(symbol)); });
  defines_.insert(defines_.end(), auxiliary.begin(), auxiliary.end());
  for (TQelDefine* aux : auxiliary) {
    if (qel::stricmp(aux->fullName(), define->fullName()))
      table.redirect(define, aux);
    else
      table.addDefine(aux->entity()->name(), aux->name(), aux);
  }
  defines_.push_back(made.release());
}

// A variable that the DEFINE's expression and filter name only in MISSING( ) and NOTAPPL( ),
// and whose value nothing of the DEFINE reads, gets no state test: such a test would skip
// exactly the records that MISSING( ) and NOTAPPL( ) look for. RATIO, FRACTION and INDICATOR
// leave it to the counts they expand into (comp_finalize).
void QelvoraVqlListenerDefine::exemptStateOnly(TQelDefine* define, const std::set<TQelVariable*>& kindReads) {
  if (define->defineType == DT_RATIO || define->defineType == DT_FRACTION || define->defineType == DT_INDICATOR)
    return;
  std::vector<int64_t> code = define->filterCode.code;
  if (auto* expression = dynamic_cast<TQelDefineExpression*>(define))
    code.insert(code.end(), expression->expression.code.begin(), expression->expression.code.end());
  const TQelNameSet names = qel::stateOnlyNames(code, kindReads);
  define->skipVarNa(names);
  define->skipVarMv(names);
}

// --- kinds ---

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::countListener(P::Define_typeContext* type,
                                                                       TQelEntity* entity) {
  antlr4::tree::TerminalNode* node = type->IDENTIFIER();
  bool error = false;
  TQelEntity* counted = checkEntity(node->getText(), node, error);
  if (!counted) return nullptr;
  if (!counted->isMyAncestor(entity, false)) {
    parser_->notifyError(qel::SE_0306, node->getSymbol(), entity->name(), node->getText());
    return nullptr;
  }
  auto define = make<TQelDefineCount>(entity);
  define->sourceEntity = counted;
  define->entities.insert(counted);
  counted->setActive(true);
  entity->setActive(true);
  return define;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::numberListener(P::Define_typeContext* type,
                                                                        TQelEntity* entity) {
  antlr4::tree::TerminalNode* node = type->IDENTIFIER();
  bool error = false;
  TQelEntity* reset = checkEntity(node->getText(), node, error);
  if (!reset) return nullptr;
  if (!entity->isMyAncestor(reset, false)) {
    parser_->notifyError(qel::SE_0306, node->getSymbol(), node->getText(), entity->name());
    return nullptr;
  }
  auto define = make<TQelDefineNumber>(entity);
  define->sourceEntity = entity;
  define->resetEntity = reset;
  reset->setActive(true);
  entity->setActive(true);
  return define;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::aggregateListener(P::Define_typeContext* type,
                                                                           TQelEntity* entity) {
  P::VariableContext* node = type->variable();
  TQelVariableInternal* variable = parser_->resolveVariable(tokenOf(node), writtenName(node));
  if (!variable) return nullptr;
  TQelEntity* own = variable->entity();
  if (!own->isMyAncestor(entity, false)) {
    parser_->notifyError(qel::SE_0306, tokenOf(node), entity->name(), own->name());
    return nullptr;
  }
  if (!numeric(variable)) {
    parser_->notifyError(qel::SE_0319, tokenOf(node), variable->name());
    return nullptr;
  }
  variable->setActive(true);
  own->setActive(true);
  Made define;
  if (type->SUM()) {
    auto sum = make<TQelDefineSum>(entity);
    sum->sourceVariable = variable;
    define = std::move(sum);
  } else if (type->AVERAGE()) {
    auto average = make<TQelDefineAverage>(entity);
    average->sourceVariable = variable;
    define = std::move(average);
  } else if (type->MEDIAN()) {
    auto median = make<TQelDefineMedian>(entity);
    median->sourceVariable = variable;
    median->medianOutput = createTable1d(variable);
    define = std::move(median);
  } else {
    auto extreme = make<TQelDefineMinMax>(entity);
    extreme->defineType = type->MAXIMUM() ? DT_MAXIMUM : DT_MINIMUM;
    extreme->sourceVariable = variable;
    define = std::move(extreme);
  }
  define->sourceEntity = own;
  define->variables.insert(variable);
  return define;
}

TQelOutputInternal* QelvoraVqlListenerDefine::createTable1d(TQelVariableInternal* variable) {
  auto* output = new TQelOutputInternal(dictionary_);
  outputs_.push_back(output);  // in the pass's list from the start
  output->internal = true;
  output->setDimension(1);
  output->setLowestLevelEntity(dynamic_cast<TQelEntityInternal*>(variable->entity()));
  variable->entity()->setActive(true);
  variable->setActive(true);
  output->addVariable(variable);
  output->setName(fmt::format("{}_define__table_auxiliary", tableCounter_++));
  return output;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::sampleListener(P::Define_typeContext* type,
                                                                        TQelEntity* entity) {
  P::Sample_clauseContext* clause = type->sample_clause();
  const int32_t size = qel::vql::toInt32(clause->INTEGER());
  if (size <= 0) {
    parser_->notifyError(qel::SE_0316, clause->INTEGER()->getSymbol(), size);
    return nullptr;
  }
  auto define = make<TQelDefineSample>(entity);
  define->random = clause->RANDOM() != nullptr;
  define->initializeSample(size);
  define->sourceEntity = entity;
  return define;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::expressionListener(P::Define_typeContext* type,
                                                                            TQelEntity* entity,
                                                                            P::Define_itemContext* item) {
  auto define = make<TQelDefineExpression>(entity);
  TVqlQelExpressionCompiler compiler(dictionary_, parser_);
  define->expression = compiler.compile_expression(type->expression());
  const TVqlQelExpressionCompiled& expression = define->expression;
  define->entities.insert(expression.entities.begin(), expression.entities.end());
  define->variables.insert(expression.variables.begin(), expression.variables.end());
  define->sourceEntity = entity;
  // Reads on another branch than the entity are SE_0107 of the semantic check; the DEFINE is
  // then computed at its own entity, whatever the order of the entities.
  TQelEntity* lowest = expression.lowestEntity;
  std::set<TQelEntity*> entities = expression.entities;
  entities.insert(entity);
  if (!lowest || branchConflict(entities).first) return define;
  define->sourceEntity = qel::getLowestEntity({entity, lowest});
  if (!entity->isMyAncestor(lowest, true))
    parser_->notifyWarning(qel::SW_0600, item->getStart(), lowest->name(), entity->name());
  return define;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::ratioListener(P::Define_typeContext* type,
                                                                       TQelEntity* entity, const std::string& name,
                                                                       P::Define_itemContext* item) {
  P::Ratio_clauseContext* clause = type->ratio_clause();
  P::VariableContext* node = clause->variable();
  TQelVariableInternal* variable = parser_->resolveVariable(tokenOf(node), writtenName(node));
  if (!variable) return nullptr;
  antlr4::Token* at = type->RATIO()->getSymbol();
  if (!numeric(variable)) {
    parser_->notifyError(qel::SE_0327, at, variable->name());
    return nullptr;
  }
  TQelEntity* own = variable->entity();
  if (!own->isMyAncestor(entity, false)) {
    parser_->notifyError(qel::SE_0306, at, entity->name(), own->name());
    return nullptr;
  }
  auto define = make<TQelDefineRatio>(entity);
  define->sourceEntity = own;
  define->ratioVariable = variable;
  variable->setActive(true);
  own->setActive(true);
  define->setName(name);  // for the messages of the ranges
  if (!QelvoraVqlListenerDefineOptions::compileGenericRange(parser_, clause->range_clause(), define->ratioRanges,
                                                            define.get(), item))
    return nullptr;
  return define;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::fractionListener(P::Define_typeContext* type,
                                                                          TQelEntity* entity,
                                                                          const std::string& name,
                                                                          P::Define_itemContext* item) {
  P::Fraction_numerator_clauseContext* numeratorClause = type->fraction_numerator_clause();
  P::Fraction_denominator_clauseContext* denominatorClause = type->fraction_denominator_clause();
  auto resolve = [&](P::VariableContext* node) { return parser_->resolveVariable(tokenOf(node), writtenName(node)); };
  TQelVariableInternal* numerator = resolve(numeratorClause->variable());
  TQelVariableInternal* denominator = resolve(denominatorClause->variable());
  if (!numerator || !denominator) return nullptr;
  antlr4::Token* numeratorAt = tokenOf(numeratorClause->variable());
  antlr4::Token* denominatorAt = tokenOf(denominatorClause->variable());
  for (auto [variable, at] : {std::pair{numerator, numeratorAt}, std::pair{denominator, denominatorAt}}) {
    if (!variable->entity()->isMyAncestor(entity, false)) {
      parser_->notifyError(qel::SE_0306, at, entity->name(), variable->entity()->name());
      return nullptr;
    }
  }
  for (auto [variable, at] : {std::pair{numerator, numeratorAt}, std::pair{denominator, denominatorAt}}) {
    if (!numeric(variable)) {
      parser_->notifyError(qel::SE_0328, at, variable->name());
      return nullptr;
    }
  }
  auto define = make<TQelDefineFraction>(entity);
  TQelEntity* numeratorEntity = numerator->entity();
  TQelEntity* denominatorEntity = denominator->entity();
  define->sourceEntity = numeratorEntity->isMyAncestor(denominatorEntity, false) ? numeratorEntity : denominatorEntity;
  for (TQelVariableInternal* variable : {numerator, denominator}) {
    variable->setActive(true);
    variable->entity()->setActive(true);
  }
  define->numeratorVariable = numerator;
  define->denominatorVariable = denominator;
  define->setName(name);  // for the messages of the ranges
  if (!QelvoraVqlListenerDefineOptions::compileGenericRange(parser_, numeratorClause->range_clause(),
                                                            define->numeratorRanges, define.get(), item) ||
      !QelvoraVqlListenerDefineOptions::compileGenericRange(parser_, denominatorClause->range_clause(),
                                                            define->denominatorRanges, define.get(), item))
    return nullptr;
  return define;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::indicatorListener(P::Define_typeContext* type,
                                                                           TQelEntity* entity,
                                                                           P::Define_itemContext* item) {
  auto define = make<TQelDefineIndicator>(entity);
  antlr4::Token* at = item->getStart();
  TVqlQelExpressionCompiler numeratorCompiler(dictionary_, parser_);
  define->numerator = numeratorCompiler.compile_expression(type->indicator_numerator_clause()->expression());
  TVqlQelExpressionCompiler denominatorCompiler(dictionary_, parser_);
  define->denominator = denominatorCompiler.compile_expression(type->indicator_denominator_clause()->expression());
  if (define->numerator.valueType != VT_BOOLEAN || define->denominator.valueType != VT_BOOLEAN)
    parser_->notifyError(qel::SE_0330, at);
  // Each side is counted at its lowest entity, which must lie below the DEFINE's; a side that
  // reads no variable would be counted at the DEFINE's own records, which is no better.
  TQelEntity* numerator = define->numerator.lowestEntity;
  TQelEntity* denominator = define->denominator.lowestEntity;
  if (!numerator || !numerator->isMyAncestor(entity, false))
    parser_->notifyError(qel::SE_0331, at, entity->name(), (numerator ? numerator : entity)->name());
  if (!denominator || !denominator->isMyAncestor(entity, false))
    parser_->notifyError(qel::SE_0332, at, entity->name(), (denominator ? denominator : entity)->name());
  if (numerator && denominator)
    define->sourceEntity = numerator->isMyAncestor(denominator, false) ? numerator : denominator;
  else
    define->sourceEntity = entity;
  return define;  // also after errors, which keep the compilation from handing it over
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::recodeListener(P::Define_typeContext* type,
                                                                        TQelEntity* entity) {
  recodeToken_ = type->RECODE()->getSymbol();
  P::VariableContext* node = type->variable();
  TQelVariableInternal* source = parser_->resolveVariable(tokenOf(node), writtenName(node));
  if (!source) return nullptr;
  if (!entity->isMyAncestor(source->entity(), true)) {
    parser_->notifyError(qel::SE_0306, tokenOf(node), source->entity()->name(), entity->name());
    return nullptr;
  }
  source->setActive(true);
  source->entity()->setActive(true);
  auto define = make<TQelDefineRecode>(entity);
  define->sourceEntity = entity;
  define->sourceVariable = source;
  if (!compileRecodeItems(type->recode_clause(), define.get())) return nullptr;
  define->setDefine(true);
  define->variables.insert(source);
  return define;
}

bool QelvoraVqlListenerDefine::compileRecodeItems(P::Recode_clauseContext* clause, TQelDefineRecode* define) {
  TQelVariableInternal* source = define->sourceVariable;
  const std::string& sourceName = source->name();
  const bool textSource = source->type() == VT_STRING;
  auto recoded = [](antlr4::tree::TerminalNode* integer, antlr4::tree::TerminalNode* isTrue) {
    if (integer) return TQelRecodeOutput{static_cast<double>(qel::vql::toInt32(integer)), TQelRecodeOutput::INTEGER};
    return TQelRecodeOutput{isTrue ? 1.0 : 0.0, TQelRecodeOutput::TRUTH};
  };
  auto single = [](double value) {
    auto item = std::make_unique<TQelRecodeItem>();
    item->itemKind = TQelRecodeItem::SINGLE;
    item->low.setNumber(value);
    item->high.setNumber(value);
    return item;
  };

  for (P::Recode_itemContext* node : clause->recode_item()) {
    P::Recoded_outputContext* output = node->recoded_output();
    const TQelRecodeOutput value = recoded(output->INTEGER(), output->RETRUE());
    P::Recode_expressionContext* expression = node->recode_expression();

    if (P::Recode_mv_naContext* code = expression->recode_mv_na()) {
      const bool missing = code->MISSING() != nullptr;
      const std::optional<double>& codeValue = missing ? source->missing() : source->notapp();
      if (!codeValue) {  // this item only is dropped
        parser_->notifyErrorAtCurrent(missing ? qel::SE_0334 : qel::SE_0335, sourceName);
        continue;
      }
      std::unique_ptr<TQelRecodeItem> item = single(*codeValue);
      item->output = value;
      item->state = missing ? VS_MISSING : VS_NOTAPP;
      // A repeated MISSING or NOTAPP item overlaps the first (SW_0040), which decides.
      if (missing) {
        if (!define->missingItem) define->missingItem = item.get();
        define->skipVarMv({sourceName});
      } else {
        if (!define->notapplItem) define->notapplItem = item.get();
        define->skipVarNa({sourceName});
      }
      define->addRecodeItem(item.release());
      continue;
    }

    for (P::Recode_elementContext* element : expression->recode_element()) {
      std::unique_ptr<TQelRecodeItem> item;
      if (textSource) {
        if (!element->STRING()) {
          parser_->notifyError(qel::SE_0310, recodeToken_, sourceName);
          return false;
        }
        const std::string text = qel::vql::unquoted(element->STRING());
        if (text.size() > TQelRecodeValue::TEXT_CAPACITY) {
          parser_->notifyError(qel::SE_1000, recodeToken_,
                               qel::message("compiler.recode.text-too-long", text.substr(0, 20), sourceName,
                                            TQelRecodeValue::TEXT_CAPACITY));
          return false;
        }
        item = std::make_unique<TQelRecodeItem>();
        item->itemKind = TQelRecodeItem::SINGLE;
        item->low.setText(text);
        item->high.setText(text);
      } else if (element->STRING()) {
        parser_->notifyError(qel::SE_0312, recodeToken_, element->STRING()->getText(), sourceName);
        return false;
      } else {
        const std::vector<P::NumeroContext*> numbers = element->numero();
        if (!element->COLON_SYMBOL()) {
          item = single(qel::vql::numeroValue(numbers[0]));
        } else {
          const double low = element->LOWEST() ? qel::RANGE_LOWEST : qel::vql::numeroValue(numbers[0]);
          const double high = element->HIGHEST()   ? qel::RANGE_HIGHEST
                              : element->LOWEST()  ? qel::vql::numeroValue(numbers[0])
                                                   : qel::vql::numeroValue(numbers[1]);
          if (low > high) {
            parser_->notifyError(qel::SE_0311, recodeToken_, fmt::format("{:f}", low), fmt::format("{:f}", high),
                                 sourceName);
            return false;
          }
          item = std::make_unique<TQelRecodeItem>();
          item->itemKind = TQelRecodeItem::RANGE;
          item->low.setNumber(low);
          item->high.setNumber(high);
        }
      }
      item->output = value;
      define->addRecodeItem(item.release());
    }
  }

  if (P::Recode_elseContext* otherwise = clause->recode_else()) {
    auto item = std::make_unique<TQelRecodeItem>();
    item->itemKind = TQelRecodeItem::ELSE;
    item->output = recoded(otherwise->INTEGER(), otherwise->RETRUE());
    define->addRecodeItem(item.release());
  }
  // Overlapping items only warn: the first item that holds a value decides it.
  if (numeric(source)) checkOverlapRecodes(define);
  return true;
}

bool QelvoraVqlListenerDefine::checkOverlapRecodes(TQelDefineRecode* define) {
  const std::vector<TQelRecodeItem*>& items = define->items;
  for (size_t a = 0; a < items.size(); ++a) {
    if (items[a]->itemKind == TQelRecodeItem::ELSE) continue;
    for (size_t b = a + 1; b < items.size(); ++b) {
      if (items[b]->itemKind == TQelRecodeItem::ELSE) continue;
      // The items of the missing and not-applicable states take the records of their state only:
      // a value or range that holds a state's code does not overlap them; two of one state do.
      // Closed intervals (a single value is one of its own) overlap when they share a value.
      if (items[a]->state != items[b]->state) continue;
      if (items[a]->state != VS_VALID ||
          (items[a]->low.number() <= items[b]->high.number() && items[b]->low.number() <= items[a]->high.number())) {
        parser_->notifyWarning(qel::SW_0040, recodeToken_, a + 1, b + 1);
        return false;
      }
    }
  }
  return true;
}

bool QelvoraVqlListenerDefine::checkRecodeItemsType(TQelDefineRecode* define) {
  int32_t expected;
  if (define->type() == VT_INTEGER)
    expected = TQelRecodeOutput::INTEGER;
  else if (define->type() == VT_BOOLEAN)
    expected = TQelRecodeOutput::TRUTH;
  else
    return true;
  for (const TQelRecodeItem* item : define->items) {
    if (item->output.tag != expected) {
      parser_->notifyError(qel::SE_0305, recodeToken_, define->name());
      return false;
    }
  }
  return true;
}

QelvoraVqlListenerDefine::Made QelvoraVqlListenerDefine::switchListener(P::Define_typeContext* type,
                                                                        TQelEntity* entity,
                                                                        P::Define_itemContext* item) {
  auto define = make<TQelDefineSwitch>(entity);
  const bool ok = compileSwitchItems(type->switch_clause(), define.get(), item);
  // Computed at the deepest entity it reads, never above its own (which reads of ancestors and
  // constants give); reads on another branch are SE_0107 of the semantic check.
  std::set<TQelEntity*> entities = define->entities;
  entities.insert(entity);
  define->sourceEntity = branchConflict(entities).first ? entity : qel::getLowestEntity(entities);
  if (!ok) return nullptr;
  return define;
}

bool QelvoraVqlListenerDefine::compileSwitchItems(P::Switch_clauseContext* clause, TQelDefineSwitch* define,
                                                  P::Define_itemContext* item) {
  TQelEntity* entity = define->entity();
  auto compile = [&](P::ExpressionContext* expression, TVqlQelExpressionCompiled& into, TQelSwitchItem* names) {
    TVqlQelExpressionCompiler compiler(dictionary_, parser_);
    into = compiler.compile_expression(expression);
    if (names) {
      names->skipNaNames = nameSet(compiler.notappNames());
      names->skipMvNames = nameSet(compiler.missingNames());
    }
    define->entities.insert(into.entities.begin(), into.entities.end());
    if (!into.lowestEntity)
      into.lowestEntity = entity;
    else if (!entity->isMyAncestor(into.lowestEntity, true))
      parser_->notifyWarning(qel::SW_0600, item->getStart(), into.lowestEntity->name(), entity->name());
  };

  bool ok = true;
  for (P::Switch_itemContext* node : clause->switch_item()) {
    TQelSwitchItem choice;
    choice.switchKind = TQelSwitchItem::CASE;
    compile(node->switch_incase()->expression(), choice.condition, &choice);
    if (choice.condition.valueType != VT_BOOLEAN) {
      parser_->notifyError(qel::SE_0324, node->getStart(), define->name());
      ok = false;
    }
    compile(node->switch_assign()->expression(), choice.value, nullptr);
    define->switchItems.push_back(std::move(choice));
  }
  if (P::Switch_elseContext* otherwise = clause->switch_else()) {
    TQelSwitchItem choice;
    choice.switchKind = TQelSwitchItem::ELSE;
    compile(otherwise->expression(), choice.value, nullptr);
    define->switchItems.push_back(std::move(choice));
  }
  return ok;
}

// --- finalisation ---

void QelvoraVqlListenerDefine::finalizeListener(TQelDefine* define, P::Define_itemContext* item) {
  antlr4::Token* start = item->getStart();
  const TQelRunDefInternal* rundef = rundef_.get();
  const bool weighs = QelvoraVqlListenerDefineOptions::takesWeight(define);
  // Where a weight is read: the source entity (for a FRACTION or INDICATOR, the upper count's).
  TQelEntity* weighed = QelvoraVqlListenerDefineOptions::weightEntity(define);

  // The run weight, as the DEFINE's own WEIGHT option would give it.
  if (rundef && rundef->weight && weighs && !define->weightSource) {
    const TQelRunDefWeight& weight = *rundef->weight;
    TQelVariableInternal* variable = nullptr;
    if (weight.source == 1) {
      variable = static_cast<TQelVariableInternal*>(weight.variable);
    } else if (weight.source == 4) {
      auto* internal = dynamic_cast<TQelEntityInternal*>(weighed);
      variable = internal ? dynamic_cast<TQelVariableInternal*>(internal->sdcVariable().get()) : nullptr;
      if (!variable) parser_->notifyErrorAtCurrent(qel::SE_0108, weighed->name());
    } else {
      define->weightSource = weight.value;
    }
    if (variable) {
      QelvoraVqlListenerDefineOptions::checkWeightVariable(parser_, define, variable, start);
      QelvoraVqlListenerDefineOptions::useWeightVariable(define, variable);
    }
  }

  // Automatic weight: the weight variable of that entity or its nearest ancestor.
  const bool autoWeight =
      !(rundef && rundef->noWeight) && ((rundef && rundef->autoWeight) || config()->autoweight());
  if (autoWeight && weighs && !define->weightSource)
    if (TQelVariableInternal* weight = TQelDefine::getAutoWeightVariable(weighed))
      QelvoraVqlListenerDefineOptions::useWeightVariable(define, weight);

  // The RUNDEF filter, joined to the DEFINE's own or in its place; it must be evaluable where
  // the DEFINE is computed.
  if (rundef && rundef->filter && !rundef->filter->empty()) {
    const TVqlQelExpressionCompiled& runFilter = rundef->filterCode;
    TQelEntity* misfit = nullptr;
    for (TQelEntity* target : QelvoraVqlListenerDefineOptions::computingEntities(define))
      if (!misfit && !qel::vql::filterFits(runFilter.lowestEntity, target)) misfit = target;
    if (!define->filterText.empty()) {
      qel::vql::joinFilter(define->filterCode, runFilter);
    } else if (!misfit) {
      define->filterText = *rundef->filter;
      define->filterCode = runFilter;
    }
    if (misfit) parser_->notifyError(qel::SE_0350, start, runFilter.lowestEntity->name(), misfit->name());
  }

  if (likeVariable_) define->copyFrom(likeVariable_);
  if (define->type() == VT_NONE) define->assignType();

  if (define->type() == VT_BOOLEAN) {
    if (!define->ranges().empty()) {
      parser_->notifyWarningAtCurrent(qel::SW_0050, "RANGE", define->name());
      define->ranges().clear();
    }
    define->ranges() = {{0.0, 1.0}};
  }

  semanticCheck(define, item);
}

namespace {

// A DEFAULT, MISSING or NOTAPPL written as a literal the type cannot hold: SW_0140, and true
// (the value is dropped). Values that came from no option (kind 0, LIKE) pass.
bool check_optional(TQelVqlParseInternal* parser, TQelDefine* define, const std::optional<double>& value,
                    const std::string& clause, eVarType kind) {
  if (!value) return false;
  const eVarType type = define->type();
  if ((kind == VT_REAL && (type == VT_INTEGER || type == VT_BOOLEAN)) ||
      (kind == VT_BOOLEAN && (type == VT_INTEGER || type == VT_REAL))) {
    parser->notifyWarningAtCurrent(qel::SW_0140, clause, define->name());
    return true;
  }
  return false;
}

bool canLackValue(const TQelDefine& define);

// Whether a record can read `variable` as missing or not applicable: a DEFINE that can lack a
// value, or a stored variable with a code (the texts of a Parquet database are always valid).
bool canLack(const TQelVariable* variable) {
  if (const auto* define = dynamic_cast<const TQelDefine*>(variable)) return canLackValue(*define);
  if (variable->type() == VT_STRING && variable->entity() &&
      dynamic_cast<const TQelDictionaryTsfx*>(variable->entity()->dictionary()))
    return false;
  return variable->missing() || variable->notapp();
}

// Whether an expression can give no value at `own`: it reads a variable that can lack one (one
// read only inside MISSING( ) and NOTAPPL( ) cannot), or records below `own`.
bool canLackValue(const TVqlQelExpressionCompiled& expression, TQelEntity* own, const TQelNameSet& stateOnly) {
  for (const TQelVariable* variable : expression.variables)
    if (!stateOnly.count(variable->name()) && canLack(variable)) return true;
  return expression.lowestEntity && !own->isMyAncestor(expression.lowestEntity, true);
}

// Whether some record of the DEFINE can be left without a value, as far as the program shows:
// a filter (the run's included), a variable it reads that can lack a value, a SWITCH without
// ELSE, a RECODE that leaves values or states without an item, and any kind that can have no
// records to aggregate. Only expressions, SWITCH, RECODE and SAMPLE can be told to have a value
// always.
bool canLackValue(const TQelDefine& define) {
  if (!define.filterCode.empty()) return true;
  TQelEntity* own = define.entity();
  if (!own) return true;
  // Both states of a name in both skip lists let the record through.
  TQelNameSet stateOnly;
  for (const std::string& name : define.skipMvNames)
    if (define.skipNaNames.count(name)) stateOnly.insert(name);
  switch (define.defineType) {
    case DT_EXPRESSION: {
      const auto& expression = static_cast<const TQelDefineExpression&>(define).expression;
      // A number taken as a truth value or a text may be one the type cannot hold.
      return expression.valueType != define.type() || canLackValue(expression, own, stateOnly);
    }
    case DT_SWITCH: {
      const auto& items = static_cast<const TQelDefineSwitch&>(define).switchItems;
      if (items.empty() || items.back().switchKind != TQelSwitchItem::ELSE) return true;
      // A condition that cannot be judged goes on to the next item; a value that cannot be
      // computed leaves the DEFINE missing.
      return std::any_of(items.begin(), items.end(),
                         [&](const TQelSwitchItem& item) { return canLackValue(item.value, own, {}); });
    }
    case DT_RECODE: {
      const auto& recode = static_cast<const TQelDefineRecode&>(define);
      const bool otherwise = std::any_of(recode.items.begin(), recode.items.end(), [](const TQelRecodeItem* item) {
        return item->itemKind == TQelRecodeItem::ELSE;
      });
      const TQelVariable* source = recode.sourceVariable;
      return !otherwise || !source || (source->missing() && canLack(source) && !recode.missingItem) ||
             (source->notapp() && canLack(source) && !recode.notapplItem);
    }
    case DT_SAMPLE:
      return false;
    default:
      return true;
  }
}

}  // namespace

void QelvoraVqlListenerDefine::semanticCheck(TQelDefine* define, P::Define_itemContext* item) {
  const std::string& name = define->name();
  const std::string fullName = define->fullName();
  auto warn = [&](qel::eVqlWarnings code, const auto&... args) { parser_->notifyWarningAtCurrent(code, args...); };

  if (define->size() != -1 && define->type() != VT_STRING) {
    warn(qel::SW_0090, name);
    define->setSize(-1);
  }
  if (define->decimals > 0 && define->type() != VT_REAL) {
    warn(qel::SW_0100, name);
    define->decimals = -1;
  }
  if (define->type() == VT_STRING) {
    if (define->defaultValue) {
      warn(qel::SW_0110, "DEFAULT", name);
      define->defaultValue.reset();
    }
    if (define->missing()) {
      warn(qel::SW_0110, "MISSING", name);
      define->setMissing(std::nullopt);
    }
    if (define->notapp()) {
      warn(qel::SW_0110, "NOTAPP", name);
      define->setNotapp(std::nullopt);
    }
    if (!define->ranges().empty()) {
      warn(qel::SW_0110, "RANGE", name);
      define->ranges().clear();
    }
    if (define->size() == -1) {
      warn(qel::SW_0120, name, std::to_string(kDefaultStringSize));
      define->setSize(kDefaultStringSize);
    } else if (define->size() > kLargestStringSize) {
      warn(qel::SW_0130, define->size(), name, std::to_string(kLargestStringSize), std::to_string(kDefaultStringSize));
      define->setSize(kDefaultStringSize);
    }
  }

  if (check_optional(parser_, define, define->defaultValue, "DEFAULT", define->defaultType))
    define->defaultValue.reset();
  if (check_optional(parser_, define, define->missing(), "MISSING", define->missingType))
    define->setMissing(std::nullopt);
  if (check_optional(parser_, define, define->notapp(), "NOTAPP", define->notapplType))
    define->setNotapp(std::nullopt);

  if (define->type() == VT_INTEGER) {
    double minimum = kIntegerLimit, maximum = -kIntegerLimit;
    const std::optional<double>* values[] = {&define->defaultValue, &define->missing(), &define->notapp()};
    for (const std::optional<double>* value : values) {
      if (!*value) continue;
      minimum = std::min(minimum, **value);
      maximum = std::max(maximum, **value);
    }
    if (minimum < -kIntegerLimit || maximum > kIntegerLimit) parser_->notifyErrorAtCurrent(qel::SE_0309, name);
  }

  if (define->type() != VT_REAL) {
    valuelabelsCheckType(define);
  } else if (!define->valueLabels().empty()) {
    warn(qel::SW_0150, name);
    define->setValueLabels({});
  }

  if (auto* recode = dynamic_cast<TQelDefineRecode*>(define)) checkRecodeItemsType(recode);
  if (define->type() == VT_INTEGER) checkRangeItemsType(define);

  if (auto* expression = dynamic_cast<TQelDefineExpression*>(define);
      expression && define->type() == VT_INTEGER && expression->expression.valueType == VT_REAL)
    parser_->notifyWarning(qel::SW_0180, item->getStart(), fullName);
  // A stored value converts between the number types (a real truncated to an integer, any
  // number taken as a truth value), never between a text and a number: a type from TYPE or
  // LIKE that cannot hold the value is an error.
  if (!valueFitsType(define)) parser_->notifyError(qel::SE_0308, item->getStart());

  // Saved numbers need codes for the records without a value.
  if (!define->saveFileName.empty() && (define->type() == VT_INTEGER || define->type() == VT_REAL)) {
    const bool assumeMissing = !define->missing(), assumeNotapp = !define->notapp();
    if (assumeMissing) {
      define->setMissing(-1.0);
      warn(qel::SW_0160, name, fmt::format("{:f}", -1.0));
    }
    if (assumeNotapp) {
      define->setNotapp(-2.0);
      warn(qel::SW_0170, name, fmt::format("{:f}", -2.0));
    }
    // A valid value may take an assumed code: the save then replaces it.
    if (assumeMissing || assumeNotapp)
      define->assumedCodes = std::make_unique<TQelSavedCodes>(assumeMissing, assumeNotapp);
  }
  // A saved truth value or text has no missing state: the records without a value read back as
  // the value saved for them (a truth value's MISSING, the empty text).
  if (!define->saveFileName.empty() && (define->type() == VT_BOOLEAN || define->type() == VT_STRING) &&
      canLackValue(*define)) {
    const qel::qel_variant none = define->noValue(VS_MISSING);
    const int64_t* saved = std::get_if<int64_t>(&none);
    if (define->type() == VT_BOOLEAN)
      warn(qel::SW_0165, name, saved && *saved != 0 ? "TRUE" : "FALSE");
    else
      warn(qel::SW_0166, name);
  }

  if (auto* choice = dynamic_cast<TQelDefineSwitch*>(define)) {
    int32_t common = VT_NONE;
    for (const TQelSwitchItem& entry : choice->switchItems) {
      if (common == VT_NONE)
        common = entry.value.valueType;
      else if (entry.value.valueType != common)
        parser_->notifyErrorAtCurrent(qel::SE_0325, fullName);
    }
    if (define->type() == VT_NONE)
      define->setType(static_cast<eVarType>(common));
    else if (define->type() != common)
      parser_->notifyErrorAtCurrent(qel::SE_0326, fullName);
  }

  if (define->weightSource)
    if (auto* const* weight = std::get_if<TQelVariableInternal*>(&*define->weightSource))
      define->entities.insert((*weight)->entity());

  const auto [first, second] = branchConflict(define->entities);
  if (first) parser_->notifyError(qel::SE_0107, item->getStart(), first->name(), second->name());
}

bool QelvoraVqlListenerDefine::valueFitsType(TQelDefine* define) {
  const bool text = define->type() == VT_STRING;
  switch (define->defineType) {
    case DT_EXPRESSION: {
      const int32_t value = static_cast<TQelDefineExpression*>(define)->expression.valueType;
      return value == VT_NONE || define->type() == VT_NONE || (value == VT_STRING) == text;
    }
    case DT_RECODE:  // its whole number reads as a text too
    case DT_SWITCH:  // its own check compares the types
      return true;
    default:  // every other kind computes a number
      return !text;
  }
}

void QelvoraVqlListenerDefine::valuelabelsCheckType(TQelDefine* define) {
  const std::vector<TQelVariableValueLabelData*>& labels = define->valueLabels();
  std::vector<bool> discard(labels.size(), false);
  bool discarded = false;
  for (size_t a = 0; a < labels.size(); ++a) {
    if (discard[a]) continue;
    for (size_t b = a + 1; b < labels.size(); ++b) {
      if (!discard[b] && labels[b]->value == labels[a]->value) {
        parser_->notifyWarningAtCurrent(qel::SW_0080, labels[b]->value, define->name());
        discard[b] = discarded = true;
      }
    }
  }
  if (define->type() == VT_INTEGER || define->type() == VT_BOOLEAN) {
    for (size_t i = 0; i < labels.size(); ++i) {
      if (!discard[i] && !numericText(labels[i]->value)) {
        parser_->notifyWarningAtCurrent(qel::SW_0070, labels[i]->value, define->name());
        discard[i] = discarded = true;
      }
    }
  }
  if (!discarded) return;
  std::vector<std::pair<std::string, std::string>> kept;
  for (size_t i = 0; i < labels.size(); ++i)
    if (!discard[i]) kept.emplace_back(labels[i]->value, labels[i]->label);
  define->setValueLabels({});
  for (const auto& [value, label] : kept) define->addValueLabel(value, label);
}

bool QelvoraVqlListenerDefine::checkRangeItemsType(TQelDefine* define) {
  const std::vector<TQelVariableRangeItem>& ranges = define->ranges();
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (std::floor(ranges[i].min) != ranges[i].min || std::floor(ranges[i].max) != ranges[i].max) {
      parser_->notifyErrorAtCurrent(qel::SE_0313, fmt::format("{:f}", ranges[i].min),
                                    fmt::format("{:f}", ranges[i].max), i + 1, define->name());
      return false;
    }
  }
  return true;
}

std::pair<TQelEntity*, TQelEntity*> QelvoraVqlListenerDefine::branchConflict(
    const std::set<TQelEntity*>& entities) const {
  // In the dictionary's order, so that the message does not depend on addresses.
  std::vector<TQelEntity*> ordered;
  dictionary_->forEachEntity([&](TQelEntity* e) {
    for (TQelEntity* member : entities)
      if (member && member->getRealEntity() == e) {
        ordered.push_back(e);
        return;
      }
  });
  for (size_t a = 0; a < ordered.size(); ++a)
    for (size_t b = a + 1; b < ordered.size(); ++b)
      if (!ordered[a]->isSameBranch(ordered[b])) return {ordered[a], ordered[b]};
  return {nullptr, nullptr};
}
