#pragma once
// The median of grouped values: each distinct value is the upper end of a class whose lower
// end is the previous value (0 for the first), and the median is interpolated linearly inside
// the class where the cumulative weight passes half the total.
#include <map>
#include <utility>

#include "foundation/variable.h"
#include "foundation/variant.h"
#include "tabulation/distribution.h"

class TQelCntSum;
class TQelValueFrequencies;

namespace qel::median {

// The median of a distribution level: each value's weight is its cell's value, the total is
// the total cell's value. The state is always valid.
std::pair<eVarState, double> calculate(const TQelDistributionMap& values, TQelCntSum* total);

// previous + t * (current - previous), t = (half - (cumulative - weight)) / weight, with
// a = previous, b = current, c = cumulative, d = weight, e = half the total.
double interpolacion(double a, double b, double c, double d, double e);

}  // namespace qel::median

// The median of a map from value to weight, given the total weight.
double calculate_median(const std::map<qel::qel_variant, double>& frequencies, double total);
// The same in the order of category keys (a NaN category last).
double calculate_median(const std::map<qel::qel_variant, double, TQelKeyLess>& frequencies, double total);
// The same over a measuring cell's frequencies, in ascending value order.
double calculate_median(const TQelValueFrequencies& frequencies, double total);

// Result function of MEDIAN cells: the median of the cell's collected frequencies.
double __internal_cnt_median_result(TQelCntSum* cell);
