#pragma once
// Numbers read from texts without the locale and without allocating (std::from_chars does the
// work). The leading readers read as the C library's text-to-number conversions do (leading
// white space skipped, an optional sign, then the number; whatever follows is ignored); the
// whole readers take a text that is a number and nothing else, blanks around it aside.
// No number throws std::invalid_argument, a number out of the type's range std::out_of_range,
// both with `what` as their text.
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

inline bool onlyBlanks(const char* from, const char* to) {
  for (; from != to; ++from)
    if (!isBlank(*from)) return false;
  return true;
}

// The whole text as an integer: "0x5", "12.5" and "7 8" are no integers.
template <typename T>
T wholeInteger(std::string_view text, const char* what) {
  skipLead(text);
  T value{};
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value, 10);
  if (ec == std::errc::invalid_argument || !onlyBlanks(end, last)) throw std::invalid_argument(what);
  if (ec == std::errc::result_out_of_range) throw std::out_of_range(what);
  return value;
}

// The whole text as a decimal number (a point and an exponent allowed): "0x5", "inf" and "nan"
// are no numbers.
inline double wholeReal(std::string_view text, const char* what) {
  skipLead(text);
  const size_t digit = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() <= digit || !((text[digit] >= '0' && text[digit] <= '9') || text[digit] == '.'))
    throw std::invalid_argument(what);
  double value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (ec == std::errc::invalid_argument || !onlyBlanks(end, last)) throw std::invalid_argument(what);
  if (ec == std::errc::result_out_of_range) throw std::out_of_range(what);
  return value;
}

}  // namespace qel::numtext
