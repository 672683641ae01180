#include "tabulation/median.h"

#include <variant>

#include "tabulation/cells.h"

namespace {

// A value of the walk as a number; texts have no place in a median and count as 0.
double numberOf(const qel::qel_variant& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return 0;
}
double numberOf(double value) { return value; }

// The walk over (value, weight) in ascending value order. Empty or a total of 0 gives 0; a walk
// that ends without reaching half the total gives the last value.
template <typename Map, typename WeightOf>
double medianWalk(const Map& values, double total, WeightOf weightOf) {
  if (total == 0 || values.empty()) return 0;
  const double target = total * 0.5;
  double cumulative = 0;
  double previous = 0;
  bool exactlyHalf = false;
  for (const auto& entry : values) {
    const double value = numberOf(entry.first);
    const double weight = weightOf(entry.second);
    cumulative += weight;
    if (exactlyHalf) return (previous + value) * 0.5;
    if (cumulative == target)
      exactlyHalf = true;
    else if (cumulative > target)
      return qel::median::interpolacion(previous, value, cumulative, weight, target);
    previous = value;
  }
  return previous;
}

}  // namespace

namespace qel::median {

std::pair<eVarState, double> calculate(const TQelDistributionMap& values, TQelCntSum* total) {
  const double n = total ? total->value() : 0;
  double result = medianWalk(values, n, [](TQelTabDimension* child) {
    // The children of a one-level distribution are cells.
    return child && child->isFinal() ? static_cast<TQelCntSum*>(child)->value() : 0.0;
  });
  return {VS_VALID, result};
}

double interpolacion(double a, double b, double c, double d, double e) {
  double t = (e - (c - d)) / d;
  return (1 - t) * a + t * b;
}

}  // namespace qel::median

double calculate_median(const std::map<qel::qel_variant, double>& frequencies, double total) {
  return medianWalk(frequencies, total, [](double weight) { return weight; });
}

double calculate_median(const std::map<qel::qel_variant, double, TQelKeyLess>& frequencies, double total) {
  return medianWalk(frequencies, total, [](double weight) { return weight; });
}

double calculate_median(const TQelValueFrequencies& frequencies, double total) {
  if (total == 0 || frequencies.empty()) return 0;  // spares the sort
  return medianWalk(frequencies.sorted(), total, [](double weight) { return weight; });
}

double __internal_cnt_median_result(TQelCntSum* cell) {
  const double n = cell->count();
  if (n == 0) return 0;
  if (auto* operation = dynamic_cast<TQelCntSumOperation*>(cell))
    return calculate_median(operation->frequencies(), n);
  if (auto* weighted = dynamic_cast<TQelCntSumOperationTally*>(cell))
    return calculate_median(weighted->frequencies(), n);
  return 0;
}
