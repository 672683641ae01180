/*
 * Compiles the options written on one DEFINE item into the DEFINE object, checking each one as it
 * goes. optionsListener walks the options in program order and hands each one to a handler that
 * writes into define_. The given_ flags, tested through repeated, keep the first occurrence of
 * each option. The FILTER and WEIGHT handlers ask computingEntities and weightEntity where the
 * DEFINE's counts are read, and check the filter's or the weight variable's entity against those.
 * compileGenericRange and the weight helpers are static, so other passes can call them without a
 * listener object.
 */
#include "compiler/listener_define_options.h"

#include <fmt/format.h>

#include <cmath>

#include "compiler/expression_compiler.h"
#include "compiler/parse_internal.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/utils.h"
#include "foundation/variant.h"
#include "storage/tsfx_dictionary.h"
#include "storage/variable_internal.h"
#include "tabulation/define.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/define_ratio.h"

namespace {

// Copies the names the expression compiler collected into the set type that the DEFINE's skip
// lists take.
TQelNameSet nameSet(const std::set<std::string>& names) { return TQelNameSet(names.begin(), names.end()); }

// Warns about the first pair of ranges that share a value (touching bounds do).
void checkOverlapRanges(TQelVqlParseInternal* parser, const std::vector<TQelVariableRangeItem>& ranges,
                        TQelDefine* define) {
  // Compares every pair once, in quadratic time, and stops after the first warning; the indexes
  // are reported 1-based. For example, [1,5] and [5,9] overlap because 5 >= 5 and 9 >= 1, so the
  // warning names ranges 1 and 2.
  for (size_t i = 0; i < ranges.size(); ++i) {
    for (size_t j = i + 1; j < ranges.size(); ++j) {
      if (ranges[i].max >= ranges[j].min && ranges[j].max >= ranges[i].min) {
        parser->notifyWarningAtCurrent(qel::SW_0030, define->name(), i + 1, j + 1);
        return;
      }
    }
  }
}

// A SUM, MAXIMUM or MINIMUM of a REAL variable: TYPE INTEGER keeps the integer part of its value.
bool measuresARealVariable(const TQelDefine* define) {
  // Only SUM and MINIMUM/MAXIMUM DEFINEs have a source variable here; any other kind leaves source
  // null and yields false.
  const TQelVariable* source = nullptr;
  if (const auto* sum = dynamic_cast<const TQelDefineSum*>(define)) source = sum->sourceVariable;
  if (const auto* extreme = dynamic_cast<const TQelDefineMinMax*>(define)) source = extreme->sourceVariable;
  return source && source->type() == VT_REAL;
}

}  // namespace

// Only reads the flag and never sets it. Each caller sets given_ itself once it has taken the
// option, so an option that a handler refuses does not block a later occurrence.
bool QelvoraVqlListenerDefineOptions::repeated(Option option, const std::string& clause, const std::string& name,
                                               antlr4::Token* at) {
  if (!given_[option]) return false;
  if (at)
    parser_->notifyWarning(qel::SW_0010, at, clause, name);
  else
    parser_->notifyWarningAtCurrent(qel::SW_0010, clause, name);
  return true;
}

// define_ is set first because literal and the handlers read it. Warnings name either the short or
// the full name, depending on the option. GROUP, LIKE, SAVE, SIZE, TYPE and WEIGHT test for
// repeats inside their handlers, and the first three set their flag only when the value is
// accepted.
void QelvoraVqlListenerDefineOptions::optionsListener(const std::vector<P::Define_optionsContext*>& options,
                                                      TQelDefine* define, P::Define_itemContext* item) {
  define_ = define;
  const std::string& name = define->name();
  const std::string fullName = define->fullName();
  for (P::Define_optionsContext* option : options) {
    if (auto* o = option->def_alias_option()) {
      if (repeated(O_ALIAS, "ALIAS", fullName, nullptr)) continue;
      given_[O_ALIAS] = true;
      const std::string alias = o->IDENTIFIER()->getText();
      define->setAlias(alias);
      // The alias is registered under the DEFINE's own entity, so it is qualified the same way as
      // the DEFINE's name.
      parser_->variables().addAlias(define->entity()->name(), alias, define, fullName);
    } else if (auto* o = option->decimals_clause()) {
      if (repeated(O_DECIMALS, "DECIMALS", fullName, nullptr)) continue;
      given_[O_DECIMALS] = true;
      define->decimals = qel::vql::toInt32(o->INTEGER());
    } else if (auto* o = option->def_default_option()) {
      if (repeated(O_DEFAULT, "DEFAULT", name, nullptr)) continue;
      given_[O_DEFAULT] = true;
      // The literal kind comes back as an int and is cast, so DEFAULT records whether it was
      // written as a boolean, an integer or a real.
      const auto [value, kind] = literal(o->numero(), o->RETRUE(), o->DEFAULT(), "DEFAULT");
      define->defaultValue = value;
      define->defaultType = static_cast<eVarType>(kind);
    } else if (auto* o = option->def_documentation_option()) {
      if (repeated(O_DOCUMENTATION, "DOCUMENTATION", name, o->STRING()->getSymbol())) continue;
      given_[O_DOCUMENTATION] = true;
      define->setDocumentation(qel::vql::unquoted(o->STRING()));
    } else if (auto* o = option->filter_clause()) {
      if (repeated(O_FILTER, "FILTER", name, o->FILTER()->getSymbol())) continue;
      given_[O_FILTER] = true;
      filter(o, item);
    } else if (auto* o = option->def_group_option()) {
      if (repeated(O_GROUP, "GROUP", name, o->IDENTIFIER()->getSymbol())) continue;
      group(o);
    } else if (auto* o = option->def_like_option()) {
      if (repeated(O_LIKE, "LIKE", name, o->LIKE()->getSymbol())) continue;
      like(o);
    } else if (auto* o = option->def_missing_option()) {
      if (repeated(O_MISSING, "MISSING", name, o->MISSING()->getSymbol())) continue;
      given_[O_MISSING] = true;
      const auto [value, kind] = literal(o->numero(), o->RETRUE(), o->MISSING(), "MISSING");
      define->setMissing(value);
      define->missingType = static_cast<eVarType>(kind);
    } else if (auto* o = option->def_notappl_option()) {
      // The keyword is taken as written, so its warnings repeat the spelling the program used.
      const std::string keyword = o->NOTAPPL()->getText();
      if (repeated(O_NOTAPPL, keyword, fullName, o->NOTAPPL()->getSymbol())) continue;
      given_[O_NOTAPPL] = true;
      const auto [value, kind] = literal(o->numero(), o->RETRUE(), o->NOTAPPL(), keyword);
      define->setNotapp(value);
      define->notapplType = static_cast<eVarType>(kind);
    } else if (auto* o = option->def_range_option()) {
      if (repeated(O_RANGE, o->RANGE()->getText(), fullName, o->RANGE()->getSymbol())) continue;
      given_[O_RANGE] = true;
      // The ranges are appended straight into the DEFINE. A false return, meaning an inverted
      // range, is already reported, and the clauses read before it stay in place.
      compileGenericRange(parser_, o->range_clause(), define->ranges(), define, item);
    } else if (auto* o = option->def_save_option()) {
      save(o);
    } else if (auto* o = option->def_size_option()) {
      size(o);
    } else if (auto* o = option->def_type_option()) {
      type(o);
    } else if (auto* o = option->def_valuelabels_option()) {
      if (repeated(O_VALUELABELS, o->VALUELABELS()->getText(), fullName, o->VALUELABELS()->getSymbol())) continue;
      given_[O_VALUELABELS] = true;
      valueLabels(o);
    } else if (auto* o = option->def_varlabel_option()) {
      if (repeated(O_VARLABEL, "VARLABEL", fullName, o->STRING()->getSymbol())) continue;
      given_[O_VARLABEL] = true;
      define->setLabel(qel::vql::unquoted(o->STRING()));
    } else if (auto* o = option->def_tally_weight_option()) {
      // TALLY is refused on a DEFINE. Only the WEIGHT form reaches weight.
      if (o->TALLY())
        parser_->notifyError(qel::SE_0320, o->TALLY()->getSymbol());
      else
        weight(o, item);
    }
  }
}

// Without a number, the literal is the boolean TRUE (1.0) or FALSE (0.0). An integer literal keeps
// its value. A real literal stays real unless the DEFINE is a COUNT or NUMBER; there std::trunc
// cuts toward zero, so 2.7 becomes 2 and -2.7 becomes -2, with SW_0020.
std::pair<double, int32_t> QelvoraVqlListenerDefineOptions::literal(P::NumeroContext* number,
                                                                    antlr4::tree::TerminalNode* isTrue,
                                                                    antlr4::tree::TerminalNode* keyword,
                                                                    const std::string& clause) {
  if (!number) return {isTrue ? 1.0 : 0.0, VT_BOOLEAN};
  if (number->INTEGER()) return {qel::vql::numeroValue(number), VT_INTEGER};
  const double value = qel::vql::numeroValue(number);
  if (define_->defineType != DT_COUNT && define_->defineType != DT_NUMBER) return {value, VT_REAL};
  // Counts and numbers are whole.
  parser_->notifyWarning(qel::SW_0020, keyword->getSymbol(), clause);
  return {std::trunc(value), VT_INTEGER};
}

// The source text is kept next to the compiled code. The entities and variables the filter reads
// are merged into the DEFINE's own sets. A filter that is not boolean is still stored after
// SE_0010.
void QelvoraVqlListenerDefineOptions::filter(P::Filter_clauseContext* option, P::Define_itemContext* item) {
  TQelDefine* define = define_;
  define->filterText = option->expression()->getText();
  TVqlQelExpressionCompiler compiler(dictionary_, parser_);
  define->filterCode = compiler.compile_expression(option->expression());
  define->skipVarNa(nameSet(compiler.notappNames()));
  define->skipVarMv(nameSet(compiler.missingNames()));
  define->entities.insert(define->filterCode.entities.begin(), define->filterCode.entities.end());
  define->variables.insert(define->filterCode.variables.begin(), define->filterCode.variables.end());
  if (define->filterCode.valueType != VT_BOOLEAN) parser_->notifyError(qel::SE_0010, option->FILTER()->getSymbol());

  // A filter that reads no variable has no lowest entity, so no entity check applies. Otherwise,
  // each entity where a count is computed must lie at or below the filter's lowest entity; SE_0360
  // is raised once for each entity that does not.
  TQelEntity* lowest = define->filterCode.lowestEntity;
  if (!lowest) return;
  for (TQelEntity* target : computingEntities(define))
    if (!target->isMyAncestor(lowest, true))
      parser_->notifyError(qel::SE_0360, item->getStart(), lowest->name(), target->name());
}

// A group name may not clash with a dictionary entity, a dictionary variable or a symbol variable,
// checked in that order so that only the first clash is reported. The flag is set only when the
// name is accepted.
void QelvoraVqlListenerDefineOptions::group(P::Def_group_optionContext* option) {
  const std::string name = option->IDENTIFIER()->getText();
  antlr4::Token* at = option->IDENTIFIER()->getSymbol();
  if (dictionary_->findEntity(name)) {
    parser_->notifyError(qel::SE_0321, at, name);
  } else if (dictionary_->findVariable(name)) {
    parser_->notifyError(qel::SE_0322, at, name);
  } else if (parser_->findSymbolVariable(name, false)) {
    parser_->notifyError(qel::SE_0323, at, name);
  } else {
    given_[O_GROUP] = true;
    define_->setGroup(name);
  }
}

// The name comes from the VARNAME or IDENTIFIER token, and otherwise from the whole variable text.
// Presence in the table is tested first, so an unknown name gets SE_0300 here, while
// resolveVariable reports an ambiguous one itself and returns null. A DEFINE naming itself is
// SE_0301. A refused LIKE leaves the flag clear.
void QelvoraVqlListenerDefineOptions::like(P::Def_like_optionContext* option) {
  P::VariableContext* variable = option->variable();
  antlr4::tree::TerminalNode* node = variable->VARNAME() ? variable->VARNAME() : variable->IDENTIFIER();
  const std::string name = node ? node->getText() : variable->getText();
  antlr4::Token* at = option->LIKE()->getSymbol();
  if (!parser_->variables().find(name)) {
    parser_->notifyError(qel::SE_0300, at, name);
    return;
  }
  TQelVariableInternal* found = parser_->resolveVariable(node ? node->getSymbol() : at, name);
  if (!found) return;  // ambiguous, reported
  if (found == define_) {
    parser_->notifyError(qel::SE_0301, at, name);
    return;
  }
  given_[O_LIKE] = true;
  likeVariable_ = found;
}

void QelvoraVqlListenerDefineOptions::save(P::Def_save_optionContext* option) {
  // SE_0336 is raised before the repeat test, so a dictionary of another class reports every SAVE,
  // and compilation of the option still continues.
  antlr4::Token* at = option->STRING() ? option->STRING()->getSymbol() : option->SAVE()->getSymbol();
  if (!dynamic_cast<TQelDictionaryTsfx*>(dictionary_)) parser_->notifyError(qel::SE_0336, at);
  if (repeated(O_SAVE, "SAVE", define_->fullName(), at)) return;
  given_[O_SAVE] = true;
  // A SAVE without a file name keeps the values in memory.
  if (!option->STRING()) {
    define_->writer = std::make_shared<TQelDefineWriterMem>(define_);
    return;
  }
  const std::string file = qel::vql::unquoted(option->STRING());
  if (!qel::vql::checkSaveFile(parser_, option->STRING(), file)) return;
  // If the file fails its checks, or the save targets refuse to let this DEFINE claim it, the
  // option stops there with no writer set.
  if (!parser_->saveTargets().claim(*parser_, at, file, define_, define_->fullName())) return;
  define_->saveFileName = file;
  // A relative name lies in the working folder; the variable keeps the whole path, since the
  // dictionary looks for its relative names in its own folder.
  define_->setFileName(qel::absolutePath(file));
  define_->writer = std::make_shared<TQelDefineWriterRaw>(define_, define_->saveFileName);
}

// The number is converted before the repeat test, so a value that does not fit 32 bits throws even
// on a repeated SIZE. A value of zero or below is SE_0302 and leaves the flag clear.
void QelvoraVqlListenerDefineOptions::size(P::Def_size_optionContext* option) {
  antlr4::Token* at = option->INTEGER()->getSymbol();
  const int32_t value = qel::vql::toInt32(option->INTEGER());
  if (repeated(O_SIZE, "SIZE", define_->fullName(), at)) return;
  if (value <= 0) {
    parser_->notifyError(qel::SE_0302, at, "SIZE", option->INTEGER()->getText());
    return;
  }
  given_[O_SIZE] = true;
  define_->setSize(value);
}

// The keyword is the option's second child, the type word as written, and it is used in the
// diagnostics.
void QelvoraVqlListenerDefineOptions::type(P::Def_type_optionContext* option) {
  antlr4::Token* at = option->TYPE()->getSymbol();
  if (repeated(O_TYPE, "TYPE", define_->fullName(), at)) return;
  given_[O_TYPE] = true;
  const eVarType type = option->TYPE_INTEGER() ? VT_INTEGER
                        : option->TYPE_REAL()  ? VT_REAL
                        : option->TYPE_STRING() ? VT_STRING
                                                : VT_BOOLEAN;
  const std::string keyword = option->children.at(1)->getText();
  define_->setType(type);  // kept also when the kind refuses it

  // Types accepted by each kind: COUNT, SUM, MINIMUM, MAXIMUM, AVERAGE and MEDIAN take INTEGER or
  // REAL. NUMBER takes only INTEGER. RECODE and SAMPLE take INTEGER or BOOLEAN. RATIO, FRACTION
  // and INDICATOR take only BOOLEAN.
  bool accepted = true;
  switch (define_->defineType) {
    case DT_COUNT:
    case DT_MAXIMUM:
    case DT_MINIMUM:
    case DT_SUM:
    case DT_AVERAGE:
    case DT_MEDIAN:
      accepted = type == VT_INTEGER || type == VT_REAL;
      break;
    case DT_NUMBER:
      accepted = type == VT_INTEGER;
      break;
    case DT_RECODE:
    case DT_SAMPLE:
      accepted = type == VT_INTEGER || type == VT_BOOLEAN;
      break;
    case DT_RATIO:
    case DT_FRACTION:
    case DT_INDICATOR:
      accepted = type == VT_BOOLEAN;
      break;
    default:  // expression, SWITCH
      break;
  }
  if (!accepted) parser_->notifyError(qel::SE_0303, at, keyword);
  // SW_0180 marks an INTEGER type that will drop fractions: on AVERAGE or MEDIAN, or on a SUM,
  // MINIMUM or MAXIMUM of a REAL variable. The warning can come on top of SE_0303.
  if (type == VT_INTEGER && (define_->defineType == DT_AVERAGE || define_->defineType == DT_MEDIAN ||
                             measuresARealVariable(define_)))
    parser_->notifyWarning(qel::SW_0180, at, keyword);
}

// A FRACTION yields its two variables' entities. An INDICATOR yields each side's lowest entity,
// falling back to the DEFINE's own entity. Any other kind yields one entity.
std::vector<TQelEntity*> QelvoraVqlListenerDefineOptions::computingEntities(TQelDefine* define) {
  if (auto* fraction = dynamic_cast<TQelDefineFraction*>(define))
    return {fraction->numeratorVariable->entity(), fraction->denominatorVariable->entity()};
  if (auto* indicator = dynamic_cast<TQelDefineIndicator*>(define)) {
    // A side that reads no variable is counted at the DEFINE's own records.
    TQelEntity* numerator = indicator->numerator.lowestEntity;
    TQelEntity* denominator = indicator->denominator.lowestEntity;
    return {numerator ? numerator : define->entity(), denominator ? denominator : define->entity()};
  }
  return {define->sourceEntity ? define->sourceEntity : define->entity()};
}

// Picks the first candidate that is at or above every computing entity. For {household, person},
// where household is the parent of person, household qualifies because both entities have it at or
// above them. Two unrelated entities leave no candidate, and the fallback is used.
TQelEntity* QelvoraVqlListenerDefineOptions::weightEntity(TQelDefine* define) {
  const std::vector<TQelEntity*> entities = computingEntities(define);
  for (TQelEntity* candidate : entities) {
    bool top = true;
    for (TQelEntity* other : entities) top = top && other->isMyAncestor(candidate, true);
    if (top) return candidate;
  }
  return define->sourceEntity ? define->sourceEntity : define->entity();
}

// MINIMUM, MAXIMUM, NUMBER, RECODE, SAMPLE and the expression kinds return false, and weight warns
// SW_0190 for them.
bool QelvoraVqlListenerDefineOptions::takesWeight(const TQelDefine* define) {
  switch (define->defineType) {
    case DT_COUNT:
    case DT_SUM:
    case DT_AVERAGE:
    case DT_MEDIAN:
    case DT_RATIO:
    case DT_FRACTION:
    case DT_INDICATOR:
      return true;
    default:
      return false;
  }
}

// The two checks are independent, so a text variable on the wrong entity gets both errors. The
// entity test goes through weightEntity, so it applies to the entity shared by all the counts.
void QelvoraVqlListenerDefineOptions::checkWeightVariable(TQelVqlParseInternal* parser, TQelDefine* define,
                                                          TQelVariableInternal* weight, antlr4::Token* itemStart) {
  if (weight->type() == VT_STRING) parser->notifyErrorAtCurrent(qel::SE_0317, weight->name());
  if (!weightEntity(define)->isMyAncestor(weight->entity(), true))
    parser->notifyError(qel::SE_0318, itemStart, weight->name());
}

// The variable and its entity are marked active so that the run reads them.
void QelvoraVqlListenerDefineOptions::useWeightVariable(TQelDefine* define, TQelVariableInternal* weight) {
  weight->setActive(true);
  weight->entity()->setActive(true);
  define->weightSource = weight;
}

// The variable checks run before the kind and repeat tests, so a bad weight variable is reported
// even when the option is then dropped. They run only when the name has exactly one entry in the
// table.
void QelvoraVqlListenerDefineOptions::weight(P::Def_tally_weight_optionContext* option,
                                             P::Define_itemContext* item) {
  antlr4::Token* at = option->WEIGHT()->getSymbol();
  P::VariableContext* variable = option->variable();
  antlr4::tree::TerminalNode* node = nullptr;
  std::string name;
  if (variable) {
    node = variable->VARNAME() ? variable->VARNAME() : variable->IDENTIFIER();
    name = node ? node->getText() : variable->getText();
    // Checked whatever happens to the option; a name that is unknown or ambiguous is reported
    // when the option is taken.
    const TQelVqlVariableTable::Entry* entry = parser_->variables().find(name);
    if (entry && entry->count() == 1)
      checkWeightVariable(parser_, define_, static_cast<TQelVariableInternal*>(entry->variable), item->getStart());
  }
  if (!takesWeight(define_)) {
    parser_->notifyWarning(qel::SW_0190, at, "WEIGHT", define_->name());
    return;
  }
  if (repeated(O_WEIGHT, "WEIGHT", define_->name(), at)) return;
  given_[O_WEIGHT] = true;
  // A numeric weight is stored directly as the weight source.
  if (!variable) {
    define_->weightSource = qel::vql::numeroValue(option->numero());
    return;
  }
  // resolveVariable reports an unknown or ambiguous name at the name token, or at WEIGHT when
  // there is none. On failure, no weight is set even though the flag is already raised.
  if (TQelVariableInternal* weight = parser_->resolveVariable(node ? node->getSymbol() : at, name))
    useWeightVariable(define_, weight);
}

// The label is always the clause's last STRING. The value is the INTEGER text, "1" for TRUE, "0"
// for FALSE, or otherwise the first STRING. A label the DEFINE refuses to add warns SW_0081 and
// the loop goes on.
void QelvoraVqlListenerDefineOptions::valueLabels(P::Def_valuelabels_optionContext* option) {
  for (P::Def_vl_clauseContext* clause : option->def_vl_clause()) {
    std::string value;
    antlr4::tree::TerminalNode* label = clause->STRING().back();
    if (clause->INTEGER())
      value = clause->INTEGER()->getText();
    else if (clause->RETRUE())
      value = "1";
    else if (clause->REFALSE())
      value = "0";
    else
      value = qel::vql::unquoted(clause->STRING(0));
    if (!define_->addValueLabel(value, qel::vql::unquoted(label)))
      parser_->notifyWarningAtCurrent(qel::SW_0081, value, define_->name());
  }
}

bool QelvoraVqlListenerDefineOptions::compileGenericRange(TQelVqlParseInternal* parser,
                                                          const std::vector<P::Range_clauseContext*>& clauses,
                                                          std::vector<TQelVariableRangeItem>& ranges,
                                                          TQelDefine* define, P::Define_itemContext* item) {
  for (P::Range_clauseContext* clause : clauses) {
    // LOWEST and HIGHEST set the open bounds to the library's extreme constants. A bound with
    // neither keyword nor number stays 0.
    double minimum = clause->LOWEST() ? qel::RANGE_LOWEST : 0.0;
    double maximum = clause->HIGHEST() ? qel::RANGE_HIGHEST : 0.0;
    const std::vector<P::NumeroContext*> numbers = clause->numero();
    if (numbers.size() == 1) {
      (clause->LOWEST() ? maximum : minimum) = qel::vql::numeroValue(numbers[0]);
    } else if (numbers.size() == 2) {
      minimum = qel::vql::numeroValue(numbers[0]);
      maximum = qel::vql::numeroValue(numbers[1]);
      // Only two written numbers are compared. For 10 and 5, SE_0304 shows them as "10.000000" and
      // "5.000000", returns false, and skips the overlap check.
      if (minimum > maximum) {
        parser->notifyError(qel::SE_0304, item->getStart(), define->name(), fmt::format("{:f}", minimum),
                            fmt::format("{:f}", maximum));
        return false;
      }
    }
    ranges.push_back({minimum, maximum});
  }
  // The check covers the whole vector, including any ranges that were in it before this call.
  checkOverlapRanges(parser, ranges, define);
  return true;
}
