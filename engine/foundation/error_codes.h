#pragma once
// The error and warning code tables: every engine error and every compiler warning by
// identifier, with its code name, translated text and English text.
#include <map>
#include <string>
#include <tuple>

#include <fmt/format.h>

namespace qel {

// Identifiers are fixed numbers shared with hosts; an identifier is not the number in its
// code name (SE_0025 is 8).
enum eVqlErrors : int {
  SE_0000 = 0,
  SE_0010 = 1,
  SE_0011 = 2,
  SE_0001 = 3,
  SE_0002 = 4,
  SE_0003 = 5,
  SE_0004 = 6,
  SE_0020 = 7,
  SE_0025 = 8,
  SE_0100 = 9,
  SE_0101 = 10,
  SE_0102 = 11,
  SE_0103 = 12,
  SE_0104 = 13,
  SE_0105 = 14,
  SE_0106 = 15,
  SE_0107 = 16,
  SE_0108 = 17,
  SE_0109 = 18,
  SE_0110 = 19,
  SE_0111 = 20,
  SE_0112 = 21,
  SE_0113 = 22,
  SE_0114 = 23,
  SE_0200 = 24,
  SE_0201 = 25,
  SE_0202 = 26,
  SE_0203 = 27,
  SE_0204 = 28,
  SE_0205 = 29,
  SE_0206 = 30,
  SE_0207 = 31,
  SE_0208 = 32,
  SE_0209 = 33,
  SE_0210 = 34,
  SE_0217 = 35,
  SE_0220 = 36,
  SE_0225 = 37,
  SE_0230 = 38,
  SE_0235 = 39,
  SE_0240 = 40,
  SE_0241 = 41,
  SE_0242 = 42,
  SE_0245 = 43,
  SE_0246 = 44,
  SE_0247 = 45,
  SE_0250 = 46,
  SE_0255 = 47,
  SE_0256 = 48,
  SE_0260 = 49,
  SE_0300 = 50,
  SE_0301 = 51,
  SE_0302 = 52,
  SE_0303 = 53,
  SE_0304 = 54,
  SE_0305 = 55,
  SE_0306 = 56,
  SE_0308 = 57,
  SE_0309 = 58,
  SE_0310 = 59,
  SE_0311 = 60,
  SE_0312 = 61,
  SE_0313 = 62,
  SE_0314 = 63,
  SE_0315 = 64,
  SE_0316 = 65,
  SE_0317 = 66,
  SE_0318 = 67,
  SE_0319 = 68,
  SE_0320 = 69,
  SE_0321 = 70,
  SE_0322 = 71,
  SE_0323 = 72,
  SE_0324 = 73,
  SE_0325 = 74,
  SE_0326 = 75,
  SE_0327 = 76,
  SE_0328 = 77,
  SE_0330 = 78,
  SE_0331 = 79,
  SE_0332 = 80,
  SE_0333 = 81,
  SE_0334 = 82,
  SE_0335 = 83,
  SE_0336 = 84,
  SE_0350 = 85,
  SE_0360 = 86,
  SE_0370 = 87,
  SE_0411 = 88,
  SE_0500 = 89,
  SE_0601 = 90,
  SE_0602 = 91,
  SE_0603 = 92,
  SE_0605 = 93,
  SE_0606 = 94,
  SE_0801 = 95,
  SE_0900 = 96,
  SE_1000 = 97,
  SE_1001 = 98,
  SE_1003 = 99,
  SE_1004 = 100,
  SE_1005 = 101,
  SE_1006 = 102,
  SE_1007 = 103,
  SE_1008 = 104,
  SE_1010 = 105,
  SE_1011 = 106,
  SE_1012 = 107,
  SE_1015 = 108,
  SE_1016 = 109,
  SE_1017 = 110,
  SE_1018 = 111,
  SE_1019 = 112,
  SE_1020 = 113,
  SE_1021 = 114,
  SE_9999 = 115,
  SE_1022 = 116,
  SE_0412 = 117,
  SE_0248 = 118,
  SE_1023 = 119,
  SE_1024 = 120,
  SE_0021 = 121,
  SE_0802 = 122,
  SE_0337 = 123,
};

// Value 1 has no row.
enum eVqlWarnings : int {
  SW_0000 = 0,
  SW_0010 = 2,
  SW_0020 = 3,
  SW_0030 = 4,
  SW_0040 = 5,
  SW_0050 = 6,
  SW_0060 = 7,
  SW_0070 = 8,
  SW_0080 = 9,
  SW_0081 = 10,
  SW_0090 = 11,
  SW_0100 = 12,
  SW_0110 = 13,
  SW_0120 = 14,
  SW_0130 = 15,
  SW_0140 = 16,
  SW_0150 = 17,
  SW_0160 = 18,
  SW_0170 = 19,
  SW_0180 = 20,
  SW_0190 = 21,
  SW_0255 = 22,
  SW_0300 = 23,
  SW_0510 = 24,
  SW_0600 = 25,
  SW_0710 = 26,
  SW_0720 = 27,
  SW_0730 = 28,
  SW_0740 = 29,
  SW_0750 = 30,
  SW_0760 = 31,
  SW_0770 = 32,
  SW_0780 = 33,
  SW_0790 = 34,
  SW_0795 = 35,
  SW_0800 = 36,
  SW_9999 = 37,
  SW_0165 = 38,
  SW_0260 = 39,
  SW_0161 = 40,
  SW_0166 = 41,
};

// Code name, translated text (the catalogue's translation of the message key, the key itself
// when untranslated), English text. Texts are fmt patterns.
using TQelErrorRow = std::tuple<std::string, std::string, std::string>;

// Empty when the library loads; filled by init_error_table.
extern std::map<eVqlErrors, TQelErrorRow> ERRORS_TABLE;
extern std::map<eVqlWarnings, TQelErrorRow> WARNINGS_TABLE;

// Empties both tables and fills every row, translating through the current text domain.
void init_error_table();

// The code name of a row; the decimal value when there is no row. Never adds a row.
std::string errorCodeName(eVqlErrors id);
std::string warningCodeName(eVqlWarnings id);

// A copy of the row; an unknown identifier gains a row of three empty texts.
TQelErrorRow errorInfo(eVqlErrors id);
TQelErrorRow warningInfo(eVqlWarnings id);

namespace detail {
[[noreturn]] void throwInvalidFormatKey(const std::string& codeName, const std::string& translated);

// Formats the translated text, or the English text when the translation came out unchanged
// (an untranslated row's text is its key, which has no fields).
template <typename... Args>
std::string formatRow(const TQelErrorRow& row, const Args&... args) {
  const auto& [codeName, translated, english] = row;
  try {
    std::string text = fmt::format(fmt::runtime(translated), args...);
    if (text == translated) text = fmt::format(fmt::runtime(english), args...);
    return text;
  } catch (const std::exception&) {
    throwInvalidFormatKey(codeName, translated);
  }
}
}  // namespace detail

// The finished text of an error; fields without arguments throw qel::exception
// "Invalid format key [code={}, msg={}]", extra arguments are ignored.
template <typename... Args>
std::string formatError(eVqlErrors id, const Args&... args) {
  return detail::formatRow(errorInfo(id), args...);
}

template <typename... Args>
std::string formatWarning(eVqlWarnings id, const Args&... args) {
  return detail::formatRow(warningInfo(id), args...);
}

}  // namespace qel
