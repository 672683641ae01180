#pragma once
// The value variant: category keys, dataset values and constants.
#include <cstdint>
#include <string>
#include <variant>

namespace qel {

// Index 0 integer, 1 double, 2 text.
using qel_variant = std::variant<int64_t, double, std::string>;

// LOWEST and HIGHEST in the ranges of a program (RANGE, RATIO, FRACTION, RECODE); the compiler
// writes them, the run time reads a bound at or beyond them as an open end.
inline constexpr double RANGE_LOWEST = -9223372036854775808.0;  // -2^63
inline constexpr double RANGE_HIGHEST = 9223372036854775808.0;  // 2^63

// Whether a double truncates to a 64-bit integer: [-2^63, 2^63), never NaN.
inline bool fitsInt64(double value) { return value >= -9223372036854775808.0 && value < 9223372036854775808.0; }

// A double is truncated toward zero; a text is read as a decimal number of the signed 32-bit
// range (std::stoi rules: "stoi" invalid-argument / out-of-range errors).
int64_t variant_to_int64(const qel_variant& value);
// A text is read as by strtod (std::stod rules: "stod" errors).
double variant_to_double(const qel_variant& value);
// An integer as "{}", a double as "{:.6f}", a text as is.
std::string variant_to_string(const qel_variant& value);

}  // namespace qel
