#include "tabulation/define_ratio.h"

#include <memory>

#include <fmt/format.h>

#include "foundation/instruction_set.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/define_recode.h"
#include "tabulation/saved_codes.h"

namespace {

// Auxiliary DEFINEs under construction; released to the caller only when all were made.
using Expansion = std::vector<std::unique_ptr<TQelDefine>>;

int64_t word(TQelVariable* variable) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(variable)); }

template <typename T>
T* add(Expansion& expansion, TQelEntity* entity, const std::string& name) {
  auto* define = new T(entity);
  expansion.emplace_back(define);
  define->setName(name);
  if (entity) entity->setActive(true);
  return define;
}

// A boolean RECODE of v: true inside one of the ranges, false otherwise.
TQelDefineRecode* addRecode(Expansion& expansion, const std::string& name, TQelVariableInternal* v,
                            const std::vector<TQelVariableRangeItem>& ranges) {
  auto* recode = add<TQelDefineRecode>(expansion, v->entity(), name);
  recode->setType(VT_BOOLEAN);
  recode->sourceVariable = v;
  recode->sourceEntity = v->entity();
  recode->entities.insert(v->entity());
  recode->variables.insert(v);
  for (const auto& range : ranges) {
    auto* item = new TQelRecodeItem;
    item->itemKind = TQelRecodeItem::RANGE;
    item->low.setNumber(range.min);
    item->high.setNumber(range.max);
    item->output = {1.0, TQelRecodeOutput::TRUTH};
    recode->addRecodeItem(item);
  }
  auto* otherwise = new TQelRecodeItem;
  otherwise->itemKind = TQelRecodeItem::ELSE;
  otherwise->output = {0.0, TQelRecodeOutput::TRUTH};
  recode->addRecodeItem(otherwise);
  return recode;
}

// A count over `source` with the declared weight: real when weighted, so that the quotient
// divides the weighted sums themselves, not their integer parts.
TQelDefineCount* addWeightedCount(Expansion& expansion, TQelDefine& declared, const std::string& name,
                                  TQelEntity* source) {
  auto* count = add<TQelDefineCount>(expansion, declared.entity(), name);
  count->setType(declared.weightSource ? VT_REAL : VT_INTEGER);
  count->sourceEntity = source;
  count->entities.insert(source);
  count->weightSource = declared.weightSource;
  return count;
}

// Exempts from the state tests the variables that the count's filter only tests with MISSING( )
// or NOTAPPL( ) and whose value neither the filter nor the count (`required`) reads.
void exemptStateOnly(TQelDefineCount* count, const std::set<TQelVariable*>& required) {
  const TQelNameSet names = qel::stateOnlyNames(count->filterCode.code, required);
  count->skipVarNa(names);
  count->skipVarMv(names);
}

// A COUNT of the declared DEFINE's entity over `source`, with the declared weight. Its filter is
// `condition` and the declared filter joined by AND; the declared filter's variables and
// exemptions go with it. `required` are the variables whose value the count needs valid besides
// those its filter reads.
TQelDefineCount* addCount(Expansion& expansion, TQelDefine& declared, const std::string& name, TQelEntity* source,
                          const std::set<TQelVariable*>& variables, const std::vector<int64_t>& condition,
                          const std::set<TQelVariable*>& required) {
  auto* count = addWeightedCount(expansion, declared, name, source);
  count->variables = variables;
  count->filterCode.valueType = VT_BOOLEAN;
  count->filterCode.code = condition;
  if (!declared.filterCode.empty()) {
    const auto& filter = declared.filterCode;
    count->filterCode.code.insert(count->filterCode.code.end(), filter.code.begin(), filter.code.end());
    count->filterCode.insert_binary(AND);
    count->variables.insert(filter.variables.begin(), filter.variables.end());
    count->filterText = declared.filterText;
    count->skipVarNa(declared.skipNaNames);
    count->skipVarMv(declared.skipMvNames);
  }
  exemptStateOnly(count, required);
  return count;
}

// The quotient numerator / denominator, computed when the denominator is not 0; it takes the
// declared name and what LIKE would copy from the declared DEFINE.
void addQuotient(Expansion& expansion, TQelDefine& declared, const std::string& suffix, TQelDefineCount* numerator,
                 TQelDefineCount* denominator, int64_t zero) {
  TQelEntity* own = declared.entity();
  auto* quotient = add<TQelDefineExpression>(expansion, own, fmt::format("{}_{}", declared.name(), suffix));
  quotient->setType(VT_REAL);
  quotient->sourceEntity = own;
  quotient->expression.valueType = VT_REAL;
  quotient->expression.insert_binary(LOAD_VARIABLE, word(numerator), LOAD_VARIABLE, word(denominator), DIV);
  quotient->filterCode.valueType = VT_BOOLEAN;
  quotient->filterCode.insert_binary(LOAD_VARIABLE, word(denominator), LDXCL, zero, NE);
  quotient->ranges() = declared.ranges();
  quotient->setName(declared.name());
  quotient->copyFrom(&declared);
  // SAVE goes with the value: the quotient is what the declared name reads, the placeholder
  // computes nothing.
  if (declared.writer) {
    quotient->writer = std::move(declared.writer);
    quotient->writer->defineVariable = quotient;
    quotient->saveFileName = declared.saveFileName;
    quotient->assumedCodes = std::move(declared.assumedCodes);
    quotient->setFileName(declared.fileName());
  }
}

void require(const TQelDefine& declared, const TQelVariable* variable) {
  if (!variable || !variable->entity())
    throw qel::exception(fmt::format("DEFINE [{}] has no variable to count", declared.name()));
}

std::vector<TQelDefine*> release(Expansion& expansion) {
  std::vector<TQelDefine*> defines;
  for (auto& define : expansion) defines.push_back(define.release());
  return defines;
}

}  // namespace

TQelDefineRatio::TQelDefineRatio(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_RATIO;
  type_ = VT_REAL;
}

std::vector<TQelDefine*> TQelDefineRatio::comp_finalize(const std::function<long long(TSymbolData)>& addConstant) {
  const int64_t zero = addConstant(TSymbolData{1, int64_t{0}});
  require(*this, ratioVariable);
  const std::string& x = name();
  TQelEntity* source = ratioVariable->entity();
  Expansion expansion;
  auto* recode = addRecode(expansion, x + "_recode", ratioVariable, ratioRanges);
  TVqlQelExpressionCompiled condition;
  condition.insert_binary(LOAD_VARIABLE, word(recode));
  auto* numerator = addCount(expansion, *this, x + "_num", source, {recode}, condition.code, {recode});
  // The denominator counts every valid value under the declared filter alone.
  auto* denominator = addWeightedCount(expansion, *this, x + "_denum", source);
  denominator->variables = {ratioVariable};
  if (!filterCode.empty()) {
    denominator->filterCode.code = filterCode.code;
    denominator->variables.insert(filterCode.variables.begin(), filterCode.variables.end());
    denominator->filterText = filterText;
    denominator->skipVarNa(skipNaNames);
    denominator->skipVarMv(skipMvNames);
    exemptStateOnly(denominator, {ratioVariable});
  }
  addQuotient(expansion, *this, "ratio", numerator, denominator, zero);
  return release(expansion);
}

TQelDefineFraction::TQelDefineFraction(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_FRACTION;
  type_ = VT_REAL;
}

std::vector<TQelDefine*> TQelDefineFraction::comp_finalize(const std::function<long long(TSymbolData)>& addConstant) {
  const int64_t zero = addConstant(TSymbolData{1, int64_t{0}});
  require(*this, numeratorVariable);
  require(*this, denominatorVariable);
  const std::string& x = name();
  Expansion expansion;
  auto* numRecode = addRecode(expansion, x + "_num_recode", numeratorVariable, numeratorRanges);
  auto* denRecode = addRecode(expansion, x + "_denum_recode", denominatorVariable, denominatorRanges);
  TVqlQelExpressionCompiled numCondition, denCondition;
  numCondition.insert_binary(LOAD_VARIABLE, word(numRecode));
  denCondition.insert_binary(LOAD_VARIABLE, word(denRecode));
  auto* numerator = addCount(expansion, *this, x + "_num", numeratorVariable->entity(), {numeratorVariable},
                             numCondition.code, {numeratorVariable});
  auto* denominator = addCount(expansion, *this, x + "_denum", denominatorVariable->entity(), {denominatorVariable},
                               denCondition.code, {denominatorVariable});
  addQuotient(expansion, *this, "fraction", numerator, denominator, zero);
  return release(expansion);
}

TQelDefineIndicator::TQelDefineIndicator(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_INDICATOR;
  type_ = VT_REAL;
}

std::vector<TQelDefine*> TQelDefineIndicator::comp_finalize(const std::function<long long(TSymbolData)>& addConstant) {
  const int64_t zero = addConstant(TSymbolData{1, int64_t{0}});
  const std::string& x = name();
  Expansion expansion;
  // A condition that reads no variable is computed on the DEFINE's own records.
  // A condition's own reads are told from its code: what it only tests with MISSING( ) or
  // NOTAPPL( ) is not required valid.
  auto* numCount = addCount(expansion, *this, x + "_num", numerator.lowestEntity ? numerator.lowestEntity : entity(),
                            numerator.variables, numerator.code, {});
  auto* denCount =
      addCount(expansion, *this, x + "_denom", denominator.lowestEntity ? denominator.lowestEntity : entity(),
               denominator.variables, denominator.code, {});
  addQuotient(expansion, *this, "indicator", numCount, denCount, zero);
  return release(expansion);
}
