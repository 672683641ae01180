#pragma once
// The options of one DEFINE item compiled into the DEFINE object its kind compiler has just
// made: what the program wrote (alias, decimals, default, missing and not-applicable values with
// the kind of literal each was written as, documentation, filter, group, label, ranges, save
// file, size, type, value labels, weight) and the checks that need no final type. What depends
// on the final type is checked after LIKE and type assignment by the DEFINE pass.
//
// An option given twice keeps its first occurrence and warns SW_0010. One object serves one item.
#include <cstdint>
#include <string>
#include <vector>

#include "QelvoraVqlParser.h"

class TQelDefine;
class TQelDictionary;
class TQelEntity;
class TQelVariable;
class TQelVariableInternal;
class TQelVqlParseInternal;
struct TQelVariableRangeItem;

class QelvoraVqlListenerDefineOptions {
 public:
  using P = QelvoraVqlParser;

  QelvoraVqlListenerDefineOptions(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
      : dictionary_(dictionary), parser_(parser) {}

  // Compiles the options in program order into the DEFINE. Every problem is a diagnostic; a
  // number that does not fit 32 bits throws (the compilation ends).
  void optionsListener(const std::vector<P::Define_optionsContext*>& options, TQelDefine* define,
                       P::Define_itemContext* item);
  // The variable of the LIKE option, once one was taken; null otherwise.
  TQelVariable* likeVariable() const { return likeVariable_; }

  // Appends one (minimum, maximum) per clause (LOWEST -2^63, HIGHEST 2^63), then warns about
  // the first overlapping pair (SW_0030). A minimum above its maximum is SE_0304 at the item's
  // first token and false at once: earlier clauses stay appended, later ones are not read.
  static bool compileGenericRange(TQelVqlParseInternal* parser, const std::vector<P::Range_clauseContext*>& clauses,
                                  std::vector<TQelVariableRangeItem>& ranges, TQelDefine* define,
                                  P::Define_itemContext* item);
  // The entities at whose records the DEFINE's filter and weight are read: the source entity
  // (the own entity when it has none); for a FRACTION or INDICATOR, where each of its two counts
  // is computed.
  static std::vector<TQelEntity*> computingEntities(TQelDefine* define);
  // The one of those at or above all the others, where a weight serves every count; the source
  // entity when there is none.
  static TQelEntity* weightEntity(TQelDefine* define);
  // Whether the kind takes a weight: COUNT, SUM, AVERAGE, MEDIAN, RATIO, FRACTION, INDICATOR.
  static bool takesWeight(const TQelDefine* define);
  // The checks of a WEIGHT variable: SE_0317 when it is a text, SE_0318 (at the item's first
  // token) when its entity is neither the weight entity nor one of its ancestors.
  static void checkWeightVariable(TQelVqlParseInternal* parser, TQelDefine* define, TQelVariableInternal* weight,
                                  antlr4::Token* itemStart);
  // Makes the variable the DEFINE's weight and has the run read it.
  static void useWeightVariable(TQelDefine* define, TQelVariableInternal* weight);

 private:
  // The options in the order of their given flags.
  enum Option {
    O_ALIAS, O_DECIMALS, O_DEFAULT, O_DOCUMENTATION, O_FILTER, O_GROUP, O_LIKE, O_MISSING,
    O_NOTAPPL, O_RANGE, O_SAVE, O_SIZE, O_TYPE, O_VALUELABELS, O_VARLABEL, O_WEIGHT, O_COUNT
  };
  // True, after warning SW_0010 (clause, name) at `at` (the current token when null), when the
  // option has been taken before.
  bool repeated(Option option, const std::string& clause, const std::string& name, antlr4::Token* at);

  // DEFAULT, MISSING and NOTAPPL: the value and the kind of literal (1 integer, 2 real,
  // 4 boolean). A real number on a COUNT or NUMBER keeps its integer part (SW_0020 with `clause`
  // at `keyword`).
  std::pair<double, int32_t> literal(P::NumeroContext* number, antlr4::tree::TerminalNode* isTrue,
                                     antlr4::tree::TerminalNode* keyword, const std::string& clause);
  void filter(P::Filter_clauseContext* option, P::Define_itemContext* item);
  void group(P::Def_group_optionContext* option);
  void like(P::Def_like_optionContext* option);
  void save(P::Def_save_optionContext* option);
  void size(P::Def_size_optionContext* option);
  void type(P::Def_type_optionContext* option);
  void weight(P::Def_tally_weight_optionContext* option, P::Define_itemContext* item);
  void valueLabels(P::Def_valuelabels_optionContext* option);

  bool given_[O_COUNT] = {};
  TQelDictionary* dictionary_;    // not owned
  TQelVqlParseInternal* parser_;  // not owned
  TQelDefine* define_ = nullptr;  // the DEFINE being compiled; not owned
  TQelVariable* likeVariable_ = nullptr;
};
