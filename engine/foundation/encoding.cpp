/*
 * Detects the charset of a text or file with uchardet, converts it to UTF-8 with iconv, escapes
 * bytes that are not valid UTF-8 for messages, and converts between UTF-8 and UTF-16 with utfcpp.
 * Both conversions to UTF-8 detect the charset first and skip conversion when it is UTF-8 or
 * ASCII. Otherwise the detected name goes unchanged to a Converter, which owns one iconv
 * descriptor for one call. Detector and Converter free their library handles on every path,
 * including the throws in between.
 */
#include "foundation/encoding.h"

#include <iconv.h>
#include <uchardet.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <utf8.h>

#include "foundation/exception.h"
#include "foundation/utils.h"

namespace qel {

namespace {

// Lets unique_ptr release the detector with uchardet_delete, so the throw inside the file loop
// frees it too.
struct DetectorDeleter {
  void operator()(uchardet* d) const { uchardet_delete(d); }
};
using Detector = std::unique_ptr<uchardet, DetectorDeleter>;

// Closes the conversion descriptor on every path.
class Converter {
 public:
  explicit Converter(const std::string& fromCode) : cd_(iconv_open("UTF-8", fromCode.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::system_error(errno, std::generic_category());
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts the whole text, growing the output while the converter reports it full, and
  // ends with the flushing call that writes any pending shift sequence.
  std::string convert(const std::string& text) {
    // At least 16 bytes and never zero, so that each doubling in step adds room.
    std::string out(text.size() < 16 ? 16 : text.size(), '\0');
    size_t produced = 0;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    step(&in, &inLeft, out, produced);
    step(nullptr, nullptr, out, produced);
    out.resize(produced);
    return out;
  }

 private:
  void step(char** in, size_t* inLeft, std::string& out, size_t& produced) {
    for (;;) {
      char* outPtr = out.data() + produced;
      size_t outLeft = out.size() - produced;
      size_t rc = iconv(cd_, in, inLeft, &outPtr, &outLeft);
      // Kept as an offset because resizing may move the buffer; the pointers are rebuilt from it
      // on every pass.
      produced = static_cast<size_t>(outPtr - out.data());
      if (rc != static_cast<size_t>(-1)) return;
      // Only a full output is retried; an invalid or incomplete input sequence (EILSEQ, EINVAL)
      // throws with errno. Example: a 16-byte buffer that fills grows to 32, then 64, until the
      // text fits.
      if (errno != E2BIG) throw std::system_error(errno, std::generic_category());
      out.resize(out.size() * 2);
    }
  }

  iconv_t cd_;
};

// Compares without regard to letter case, so "utf-8" and "ascii" also skip conversion.
bool isUtf8OrAscii(const std::string& charset) { return stricmp(charset, "UTF-8") || stricmp(charset, "ASCII"); }

}  // namespace

bool starts_with_bom(const std::string& text) {
  return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

std::string uchardet_textEncoding(const std::string& text) {
  Detector detector(uchardet_new());
  uchardet_handle_data(detector.get(), text.data(), text.size());
  uchardet_data_end(detector.get());
  // Copied into a std::string before the detector, which holds the returned text, is deleted.
  std::string charset = uchardet_get_charset(detector.get());
  if (charset == "MAC-CENTRALEUROPE") charset = "MACCENTRALEUROPE";
  return charset;
}

std::string uchardet_fileEncoding(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Detector detector(uchardet_new());
  std::vector<char> block(65536);
  // The last, short read sets failbit and ends the loop, but gcount still reports its bytes, so
  // the tail is handled; an empty file hands nothing to the detector.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    auto got = static_cast<size_t>(in.gcount());
    if (got > 0 && uchardet_handle_data(detector.get(), block.data(), got) != 0)
      throw exception("uchardet-tests: handle data error.\n");
  }
  uchardet_data_end(detector.get());
  std::string charset = uchardet_get_charset(detector.get());
  // Upper-cases ASCII letters only: "windows-1252" becomes "WINDOWS-1252".
  for (char& c : charset)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  return charset;
}

std::string convertTextToUtf8(const std::string& text, bool& converted) {
  if (text.empty()) return text;
  converted = false;
  std::string charset = uchardet_textEncoding(text);
  if (isUtf8OrAscii(charset)) return text;
  // An empty name (nothing detected) makes iconv take the locale's charset.
  std::string out = Converter(charset).convert(text);
  converted = true;
  return out;
}

std::string convertTextToUtf8(const std::string& text) {
  bool converted = false;
  return convertTextToUtf8(text, converted);
}

std::string convertFileToUtf8(const std::string& path, bool& converted) {
  std::string text = readWholeTextFile(path);
  converted = false;
  std::string charset = uchardet_textEncoding(text);
  if (isUtf8OrAscii(charset)) return text;
  converted = true;
  try {
    return Converter(charset).convert(text);
  } catch (const std::system_error& e) {
    throw exception(e.code().message());
  }
}

std::string escapeInvalidUtf8(std::string_view text) {
  // Pure ASCII is already valid UTF-8 and is returned as it is.
  if (isAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (auto at = text.begin(); at != text.end();) {
    // find_invalid returns the first byte that does not begin a valid sequence, or the end.
    // Example: "a\xFFb" gives "a", then the escaped "\xFF", then "b".
    const auto bad = utf8::find_invalid(at, text.end());
    out.append(at, bad);
    if (bad == text.end()) break;
    out += fmt::format("\\x{:02X}", static_cast<unsigned char>(*bad));
    at = bad + 1;  // the next byte may begin a valid sequence
  }
  return out;
}

std::string utf16to8(const std::u16string& text) {
  std::string out;
  utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

std::u16string utf8to16(const std::string& text) {
  std::u16string out;
  utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

}  // namespace qel
