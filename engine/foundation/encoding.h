#pragma once
// Character-encoding detection and conversion to UTF-8, and UTF-8 <-> UTF-16.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qel {

// True when every byte is below 0x80 (checked eight at a time): such text is valid UTF-8 and
// its characters are its bytes.
inline bool isAscii(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

// True when the text begins with the UTF-8 byte-order mark EF BB BF.
bool starts_with_bom(const std::string& text);

// The charset uchardet detects for the text ("" when none); "MAC-CENTRALEUROPE" is given as
// "MACCENTRALEUROPE", the name iconv knows.
std::string uchardet_textEncoding(const std::string& text);
// The charset uchardet detects for a file, upper case; "" when the file cannot be opened.
// Throws qel::exception when the detector refuses the data.
std::string uchardet_fileEncoding(const std::string& path);

// The text in UTF-8, converted from the detected charset unless it is UTF-8 or ASCII already;
// `converted` tells whether a conversion took place (left alone for an empty text).
// Throws std::system_error (the converter's errno) when the conversion fails.
std::string convertTextToUtf8(const std::string& text, bool& converted);
std::string convertTextToUtf8(const std::string& text);
// The same for a file's whole content; failures throw qel::exception with the errno text.
std::string convertFileToUtf8(const std::string& path, bool& converted);

// The text with each byte that is not part of valid UTF-8 written as "\xFF" (upper-case hex):
// an outside text quoted in a message keeps the message UTF-8 and shows what was there.
std::string escapeInvalidUtf8(std::string_view text);

// Checked conversions: invalid input throws utfcpp's exceptions (utf8::exception).
std::string utf16to8(const std::u16string& text);
std::u16string utf8to16(const std::string& text);

}  // namespace qel
