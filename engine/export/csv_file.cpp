#include "export/csv_file.h"

#include <charconv>
#include <climits>
#include <iterator>
#include <locale>

#include "foundation/platform.h"

namespace {

// `digits` with the separator between their groups, counted from the right with the sizes that
// `grouping` gives (its last size repeats; a size of 0 or less, or CHAR_MAX, ends the grouping),
// as the stream groups the integer part of a number.
void writeGrouped(std::ostream& out, std::string_view digits, const std::string& grouping, char separator) {
  size_t sizes[64];  // of the groups after the first, from the right
  size_t count = 0;
  size_t rest = digits.size();
  for (size_t index = 0; count < std::size(sizes);) {
    const int size = static_cast<signed char>(grouping[index]);
    if (size <= 0 || size == CHAR_MAX || rest <= static_cast<size_t>(size)) break;
    rest -= static_cast<size_t>(size);
    sizes[count++] = static_cast<size_t>(size);
    if (index + 1 < grouping.size()) ++index;
  }
  out.write(digits.data(), static_cast<std::streamsize>(rest));
  for (const char* at = digits.data() + rest; count > 0;) {
    out.put(separator);
    const size_t size = sizes[--count];
    out.write(at, static_cast<std::streamsize>(size));
    at += size;
  }
}

}  // namespace

csvfile::csvfile(std::string separator, TQelRealForm form) : separator_(std::move(separator)), form_(form) {
  stream_.imbue(qel::platform::userLocale());
  const auto& punctuation = std::use_facet<std::numpunct<char>>(stream_.getloc());
  decimalPoint_ = punctuation.decimal_point();
  thousandsSeparator_ = punctuation.thousands_sep();
  grouping_ = punctuation.grouping();
  stream_ << "\xEF\xBB\xBF";
}

csvfile::~csvfile() { stream_.flush(); }

void csvfile::text(std::string_view value) {
  stream_ << '"';
  for (size_t start = 0;;) {
    const size_t quote = value.find('"', start);
    if (quote == std::string_view::npos) {
      stream_ << value.substr(start);
      break;
    }
    stream_ << value.substr(start, quote + 1 - start) << '"';
    start = quote + 1;
  }
  stream_ << '"' << separator_;
}

void csvfile::integer(int64_t value) { stream_ << value << separator_; }

void csvfile::real(double value) {
  if (form_ == TQelRealForm::SIX_DIGITS) {
    stream_ << value << separator_;
    return;
  }
  // The shortest text that reads back as the value, plain unless the exponent form is shorter
  // (std::to_chars), given the locale's decimal point and the digit grouping of its integer part.
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, value).ptr;
  const char* digits = text + (text[0] == '-' ? 1 : 0);
  const char* fraction = digits;
  while (fraction != end && *fraction >= '0' && *fraction <= '9') ++fraction;
  stream_.write(text, digits - text);
  if (grouping_.empty())
    stream_.write(digits, fraction - digits);
  else
    writeGrouped(stream_, std::string_view(digits, static_cast<size_t>(fraction - digits)), grouping_,
                 thousandsSeparator_);
  for (const char* c = fraction; c != end; ++c) stream_.put(*c == '.' ? decimalPoint_ : *c);
  stream_ << separator_;
}

void csvfile::empty() { stream_ << separator_; }

void csvfile::endLine() {
  stream_ << '\n';
  stream_.flush();
}

std::vector<char> csvfile::bytes() const {
  const std::string text = stream_.str();
  return {text.begin(), text.end()};
}
