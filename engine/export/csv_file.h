#pragma once
// csvfile: the text writer behind the engine's CSV-like texts (printed tables, raw CSV, SIDRA).
// The text starts with the UTF-8 byte-order mark; every field is followed by the separator (the
// last of a line included); texts go between double quotes; each line ends with one line feed.
// Numbers take the user's preferred locale (decimal point and digit grouping).
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// How a csvfile writes real numbers.
enum class TQelRealForm : uint8_t {
  EXACT,       // the fewest digits that read back as the same double: what files keep
  SIX_DIGITS,  // the stream's default form, six significant digits: what the console shows
};

class csvfile {
 public:
  explicit csvfile(std::string separator, TQelRealForm form = TQelRealForm::EXACT);
  ~csvfile();
  csvfile(const csvfile&) = delete;
  csvfile& operator=(const csvfile&) = delete;

  const std::string& separator() const { return separator_; }
  std::ostream& stream() { return stream_; }

  // Each writes one field and its separator. A double quote inside a text is doubled, so that
  // every CSV reader gets the text back.
  void text(std::string_view value);
  void integer(int64_t value);
  // EXACT: plain notation unless the exponent form is shorter (18566135.91, 0.1, 1e+06, 1e-05);
  // SIX_DIGITS: 1.85661e+07, 0.1, 1e+06, 1e-05.
  void real(double value);
  void empty();    // a field with nothing in it
  void endLine();  // a line feed, then a flush

  std::string str() const { return stream_.str(); }
  std::vector<char> bytes() const;

 private:
  std::stringstream stream_;
  std::string separator_;
  TQelRealForm form_;
  // The locale's number punctuation, as the stream applies it to every other number.
  char decimalPoint_ = '.';
  char thousandsSeparator_ = ',';
  std::string grouping_;  // empty: no digit grouping
};
