/*
 * MEDIAN DEFINE: comp_finalize passes the DEFINE's weight to its internal table and initializes
 * it, and the table's distribution is then fetched on first use and cached. Per record of the
 * entity, reset empties the distribution, calculate adds each qualifying source record to it, and
 * finalize takes the grouped median from its values and weighted total.
 */
#include "tabulation/define_median.h"

#include <fmt/format.h>

#include "foundation/exception.h"
#include "tabulation/cells.h"
#include "tabulation/distribution.h"
#include "tabulation/median.h"
#include "tabulation/output_internal.h"

TQelDefineMedian::TQelDefineMedian(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_MEDIAN;
  type_ = VT_REAL;
  value_ = 0.0;
  state_ = VS_MISSING;
}

std::vector<TQelDefine*> TQelDefineMedian::comp_finalize(const std::function<long long(TSymbolData)>&) {
  if (!medianOutput) throw qel::exception(fmt::format("MEDIAN DEFINE [{}] has no table", name()));
  if (weightSource) {
    if (const double* constant = std::get_if<double>(&*weightSource)) {
      medianOutput->weightConstant = *constant;
    } else {
      TQelVariableInternal* weight = std::get<TQelVariableInternal*>(*weightSource);
      medianOutput->weightVariable = weight;
      medianOutput->setWeight(weight->name());
    }
  }
  medianOutput->initialize();
  // Cleared so that distribution() fetches the distribution the table has after initialize, not
  // one cached before it.
  distribution_ = nullptr;
  return {};
}

TQelDistribution* TQelDefineMedian::distribution() {
  if (!distribution_) {
    distribution_ = medianOutput ? medianOutput->distribution() : nullptr;
    if (!distribution_) throw qel::exception(fmt::format("MEDIAN DEFINE [{}] has no table", name()));
    // Set only here; reset calls distribution() before any calculate, so calculate reads
    // realValues_ already set.
    realValues_ = sourceVariable && sourceVariable->type() == VT_REAL;
  }
  return distribution_;
}

void TQelDefineMedian::reset() {
  distribution()->reset();
  resetToDefault();
}

void TQelDefineMedian::calculate() {
  // Routing by the integer value would truncate real values before the median is taken.
  if (realValues_)
    distribution()->tabulateDouble();
  else
    distribution()->tabulate();
}

void TQelDefineMedian::finalize() {
  TQelDistribution* top = distribution();
  TQelTabDimension* total = top->total();
  // Only a final total is read as a weighted-sum cell; an absent or non-final total counts as
  // nothing weighed.
  auto* totalCell = total && total->isFinal() ? static_cast<TQelCntSum*>(total) : nullptr;
  if (!totalCell || totalCell->value() == 0) {
    // Nothing weighed: the default stands for the value, else it is missing.
    resetToDefault();
    return;
  }
  setFinal(qel::median::calculate(top->values(), totalCell).second);
}
