#pragma once
// Numbers read from the start of a text, as the C library's text-to-number conversions read
// them (leading white space skipped, an optional sign, then the number; whatever follows is
// ignored), but without the locale and without allocating: std::from_chars does the work.
// No number at the start throws std::invalid_argument, a number out of the type's range
// std::out_of_range, both with `what` as their text.
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace qel::numtext {

inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Past the leading white space and a '+' sign (a '-' stays for from_chars); `text` is advanced.
inline void skipLead(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-' && text[i + 1] != '+') ++i;
  text.remove_prefix(i);
}

template <typename T>
T leadingInteger(std::string_view text, const char* what) {
  skipLead(text);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec == std::errc::invalid_argument) throw std::invalid_argument(what);
  if (ec == std::errc::result_out_of_range) throw std::out_of_range(what);
  return value;
}

inline double leadingReal(std::string_view text, const char* what) {
  skipLead(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::invalid_argument) throw std::invalid_argument(what);
  if (ec == std::errc::result_out_of_range) throw std::out_of_range(what);
  return value;
}

}  // namespace qel::numtext
