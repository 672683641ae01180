#pragma once
// RATIO, FRACTION and INDICATOR: the share of qualifying records, per record of the DEFINE's
// entity. They compute nothing themselves: comp_finalize expands them into RECODEs that test
// the ranges, a numerator and a denominator COUNT, and an EXPRESSION that divides the counts
// and takes the declared name (with the declared SAVE, if any). The declared DEFINE stays behind
// as an inert placeholder.
#include <vector>

#include "tabulation/define.h"

class TQelDefineRatio : public TQelDefine {
 public:
  explicit TQelDefineRatio(TQelEntity* entity);
  void assignTypeInternal() override { type_ = VT_REAL; }
  // Returns X_recode, X_num, X_denum and the quotient X, in this order.
  std::vector<TQelDefine*> comp_finalize(const std::function<long long(TSymbolData)>& addConstant) override;
  void reset() override { clearValue(); }
  void calculate() override {}

  TQelVariableInternal* ratioVariable = nullptr;  // not owned
  std::vector<TQelVariableRangeItem> ratioRanges;
};

class TQelDefineFraction : public TQelDefine {
 public:
  explicit TQelDefineFraction(TQelEntity* entity);
  void assignTypeInternal() override { type_ = VT_REAL; }
  // Returns X_num_recode, X_denum_recode, X_num, X_denum and the quotient X, in this order.
  std::vector<TQelDefine*> comp_finalize(const std::function<long long(TSymbolData)>& addConstant) override;
  void calculate() override {}

  TQelVariableInternal* numeratorVariable = nullptr;    // not owned
  TQelVariableInternal* denominatorVariable = nullptr;  // not owned
  std::vector<TQelVariableRangeItem> numeratorRanges;
  std::vector<TQelVariableRangeItem> denominatorRanges;
};

class TQelDefineIndicator : public TQelDefine {
 public:
  explicit TQelDefineIndicator(TQelEntity* entity);
  void assignTypeInternal() override { type_ = VT_REAL; }
  // Returns X_num, X_denom and the quotient X, in this order.
  std::vector<TQelDefine*> comp_finalize(const std::function<long long(TSymbolData)>& addConstant) override;
  void calculate() override {}

  TVqlQelExpressionCompiled numerator;    // boolean condition
  TVqlQelExpressionCompiled denominator;  // boolean condition
};
