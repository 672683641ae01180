#pragma once
// The code that stands in for a number's absent missing or not-applicable code, or for one that
// its valid values take: a JSON dictionary reads an absent code as 0 and keeps codes as 32-bit
// integers, so the stand-in is the lowest or the highest of those, whichever lies outside the
// values. The conversion and saved DEFINEs choose it alike.
#include <optional>

namespace qel {

// Smallest and largest value a column received; NaN equals no code and is left out.
struct TQelValueRange {
  double min = 0;
  double max = 0;
  bool empty = true;
  void add(double value) {
    if (value != value) return;
    if (empty || value < min) min = value;
    if (empty || value > max) max = value;
    empty = false;
  }
};

// The first of -2147483648 and 2147483647 outside `range` and unequal to `other` (the code that
// stays); none when the values leave neither.
inline std::optional<double> standInCode(const TQelValueRange& range, const std::optional<double>& other) {
  for (double code : {-2147483648.0, 2147483647.0})
    if ((range.empty || code < range.min || code > range.max) && (!other || *other != code)) return code;
  return std::nullopt;
}

}  // namespace qel
