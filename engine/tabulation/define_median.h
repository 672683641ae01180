#pragma once
// MEDIAN: the median of the measured values of the source records, per record of the DEFINE's
// entity, from an internal one-dimensional table over the measured variable (grouped median).
#include <vector>

#include "tabulation/define.h"

class TQelOutputInternal;
class TQelDistribution;

class TQelDefineMedian : public TQelDefine {
 public:
  explicit TQelDefineMedian(TQelEntity* entity);
  void assignTypeInternal() override { type_ = VT_REAL; }
  // Hands the DEFINE's weight to the table and gives the table its distribution.
  std::vector<TQelDefine*> comp_finalize(const std::function<long long(TSymbolData)>& addConstant) override;
  // Empties the distribution.
  void reset() override;
  // Adds the current record (the table's weight) under the measured value.
  void calculate() override;
  // The median, valid (missing outside the RANGE); the default, or missing, when no record was
  // weighed.
  void finalize() override;

  TQelOutputInternal* medianOutput = nullptr;  // internal table; owned by the compilation's outputs
  TQelVariable* sourceVariable = nullptr;      // the measured variable; not owned

 private:
  TQelDistribution* distribution();
  TQelDistribution* distribution_ = nullptr;  // medianOutput's, once initialized
  bool realValues_ = false;                   // a real measured variable is routed by its double value
};
