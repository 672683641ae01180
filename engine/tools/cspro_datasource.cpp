#include "tools/cspro_datasource.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <utf8.h>

#include "foundation/datasource.h"
#include "foundation/encoding.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "foundation/number_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* DATASOURCE_CSPRO = "CSPRO";
constexpr const char* HEAD_DICT = "[Dictionary]";
constexpr const char* HEAD_RECORD = "[Record]";
constexpr const char* HEAD_ITEM = "[Item]";
constexpr const char* HEAD_VSET = "[ValueSet]";
constexpr const char* HEAD_LEVEL = "[Level]";
constexpr const char* HEAD_IDITEMS = "[IdItems]";
constexpr const char* kCommon = "Common";

constexpr size_t kReadBlock = size_t(1) << 20;     // bytes asked of the file at a time
constexpr size_t kMaxLine = size_t(64) << 20;      // a longer "line" is no CSPro data
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool containsNoCase(const std::string& text, const std::string& part) {
  return qel::toLowerCopy(text).find(qel::toLowerCopy(part)) != std::string::npos;
}

// A dictionary number, the whole value (blanks around it aside): "1O" and "+10" are no numbers.
// The key, the value and the item (when the number is an item's) are named on failure.
int32_t dcfNumber(const std::string& key, const std::string& value, const std::string* item) {
  const std::string of = item ? fmt::format(" of item {}", *item) : std::string();
  try {
    if (value.find('+') != std::string::npos) throw std::invalid_argument("stoi");  // read past otherwise
    return qel::numtext::wholeInteger<int32_t>(value, "stoi");
  } catch (const std::invalid_argument&) {
    throw qel::datasource_exception(fmt::format("CSPro dictionary: {}={}{} is not a number", key, value, of));
  } catch (const std::out_of_range&) {
    throw qel::datasource_exception(fmt::format("CSPro dictionary: {}={}{} is out of range", key, value, of));
  }
}

// A dictionary number from `least` on (an item's Start, Len and Occurrences from 1, its Decimal
// and the record type's place from 0); a minus sign is refused even before a 0.
int32_t dcfCount(const std::string& key, const std::string& value, const std::string* item, int32_t least) {
  const int32_t number = dcfNumber(key, value, item);
  const std::string of = item ? fmt::format(" of item {}", *item) : std::string();
  if (number < least)
    throw qel::datasource_exception(fmt::format("CSPro dictionary: {}={}{} is below {}", key, value, of, least));
  if (value.find('-') != std::string::npos)
    throw qel::datasource_exception(fmt::format("CSPro dictionary: {}={}{} is negative", key, value, of));
  return number;
}

TApiDatasourceDATASOURCE_CSPRO cspro_factory;

// A cut that falls between the two halves of a character outside the basic plane.
struct SplitCharacter : std::runtime_error {
  SplitCharacter() : std::runtime_error("the item cuts a character outside the basic plane in two") {}
};

// Record types are texts, letters and digits alike, compared with the blanks around them left
// out: 'H00' is read from "H00", '1' from "1" and " 1", '001' from "001" only.
std::string_view typeText(std::string_view type) { return qel::trimView(type); }

}  // namespace

// The current line and where its characters (UTF-16 code units) start: an ASCII line is cut
// by bytes; any other is decoded once into the byte offset of each unit.
class TCSProDatasource::Line {
 public:
  // False when the text is not UTF-8: it is then not measured.
  bool set(std::string_view text) {
    ascii_ = qel::isAscii(text);
    if (ascii_) {
      units_ = static_cast<int64_t>(text.size());
      return true;
    }
    offsets_.clear();
    for (auto it = text.begin(); it != text.end();) {
      const auto at = static_cast<int64_t>(it - text.begin());
      uint32_t cp = static_cast<unsigned char>(*it);
      if (cp < 0x80) {
        ++it;
      } else {
        try {
          cp = utf8::next(it, text.end());
        } catch (const utf8::exception&) {
          return false;
        }
      }
      offsets_.push_back(at);
      if (cp >= 0x10000) offsets_.push_back(-1);  // the second half of a surrogate pair
    }
    units_ = static_cast<int64_t>(offsets_.size());
    offsets_.push_back(static_cast<int64_t>(text.size()));
    return true;
  }

  int64_t units() const { return units_; }

  // `blanks` one-byte characters after the end: the trailing blanks of a line saved without them.
  void pad(int64_t blanks) {
    if (!ascii_)
      for (int64_t i = 1, end = offsets_.back(); i <= blanks; ++i) offsets_.push_back(end + i);
    units_ += blanks;
  }

  // The bytes [first, second) of the `len` characters from character `start` (1-based): the
  // part on the line, fewer at its end; (0, 0) for a part without a position or one that
  // starts after the line's end.
  std::pair<size_t, size_t> cut(int64_t start, int64_t len) const {
    if (start < 1 || len < 1) return {0, 0};
    const int64_t from = start - 1;
    if (from >= units_) return {0, 0};
    const int64_t to = std::min(from + len, units_);
    if (ascii_) return {static_cast<size_t>(from), static_cast<size_t>(to)};
    const int64_t a = offsets_[static_cast<size_t>(from)];
    const int64_t b = offsets_[static_cast<size_t>(to)];
    if (a < 0 || b < 0) throw SplitCharacter();
    return {static_cast<size_t>(a), static_cast<size_t>(b)};
  }
  // The same as text of `line`, a copy of the line measured.
  std::string_view cut(int64_t start, int64_t len, std::string_view line) const {
    const auto [a, b] = cut(start, len);
    return line.substr(a, b - a);
  }

 private:
  bool ascii_ = true;
  int64_t units_ = 0;
  std::vector<int64_t> offsets_;
};

// --- fields ---

int64_t TCSProDatasourceField::asInteger() {
  if (impliedScale != 0) throw std::invalid_argument("stoll");
  return qel::numtext::wholeInteger<int64_t>(value, "stoll");
}

double TCSProDatasourceField::asReal() {
  if (impliedScale != 0) return static_cast<double>(qel::numtext::wholeInteger<int64_t>(value, "stod")) / impliedScale;
  return qel::numtext::wholeReal(value, "stod");
}

bool TCSProDatasourceField::isNotApp() const {
  for (char c : value)
    if (!qel::numtext::isBlank(c)) return false;
  return true;
}

// --- the data file ---

// Lines of the data file out of one growing buffer: a line is a view into the buffer, valid
// until the next call. The last line is delivered whether or not a line feed ends it.
struct TCSProDatasource::Reader {
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  explicit Reader(std::FILE* f) : file(f), buffer(kReadBlock) {}

  // False at the end of the file; a read error or an endless line throws.
  bool nextLine(std::string_view& line) {
    for (;;) {
      if (begin < end) {
        const char* from = buffer.data() + begin;
        if (const void* lf = std::memchr(from, '\n', end - begin)) {
          const size_t length = static_cast<const char*>(lf) - from;
          line = std::string_view(from, length);
          begin += length + 1;
          return true;
        }
      }
      if (atEnd) {
        if (begin == end) return false;
        line = std::string_view(buffer.data() + begin, end - begin);
        begin = end;
        return true;
      }
      fill();
    }
  }

  void fill() {
    if (begin > 0) {  // keep the unfinished line at the front
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == buffer.size()) {
      if (buffer.size() >= kMaxLine) throw std::runtime_error(fmt::format("a line is longer than {} bytes", kMaxLine));
      buffer.resize(buffer.size() * 2);
    }
    const size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, file.get());
    if (got == 0) {
      if (std::ferror(file.get())) throw std::runtime_error(fmt::format("read error: {}", std::strerror(errno)));
      atEnd = true;
    }
    end += got;
  }

  std::unique_ptr<std::FILE, Close> file;
  std::vector<char> buffer;
  size_t begin = 0;  // the unread part of the buffer
  size_t end = 0;
  bool atEnd = false;
};

// --- the source ---

TCSProDatasource::TCSProDatasource() : line_(std::make_unique<Line>()) {}

TCSProDatasource::~TCSProDatasource() = default;

std::pair<std::string, std::string> TCSProDatasource::group(int32_t index) const {
  if (index < 0 || index >= groupCount()) return {};
  const auto& record = records_[static_cast<size_t>(index)];
  return {record->typeValue, record->name};
}

bool TCSProDatasource::open(const std::string& path) {
  qel::log::debug(false, "<CSPRO> opening dcf file {}", path);
  std::error_code ec;
  if (!fs::exists(path, ec)) throw qel::datasource_exception(fmt::format("Datasource file no found {}", path));
  loadDcf(path);
  return true;
}

bool TCSProDatasource::openData(const std::string& path) {
  qel::log::debug(false, "<CSPRO> opening data file {}", path);
  dataFileName_ = path;
  rowNumber_ = 0;
  eof_ = false;
  data_.reset();
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) data_ = std::make_unique<Reader>(file);
  return isOpen();
}

bool TCSProDatasource::close() {
  data_.reset();
  return true;
}

bool TCSProDatasource::isOpen() { return data_ != nullptr; }

int64_t TCSProDatasource::recCount() { return static_cast<int64_t>(qel::fileSize(dataFileName_)); }

TQelDatasourceField* TCSProDatasource::fieldByName(const std::string& name) {
  auto it = fieldsByName_.find(name);
  return it == fieldsByName_.end() ? nullptr : it->second;
}

void TCSProDatasource::parseMetadata(const std::string&) { qel::log::debug(false, "<CSPRO> parsing metadata"); }

TQelCreateEntityMetadata* TCSProDatasource::parseEntityMetadata(const std::string& entityName,
                                                                const std::string& metadata) {
  qel::log::debug(false, "<CSPRO> parsing entity metadata {}", entityName);
  auto made = std::make_unique<TQelCreateEntityMetadata>();
  parseCommonEntityMetadata(entityName, metadata, made.get());
  return made.release();
}

TQelCreateVariableMetadata* TCSProDatasource::parseVariableMetadata(const TQelVariable* variable,
                                                                    const std::string& metadata) {
  qel::log::debug(false, "<CSPRO> parsing variable metadata {}", variable->fullName());
  auto made = std::make_unique<TCSproVariableMetadata>();
  parseCommonVariableMetadata(variable, metadata, made.get());
  if (made->lookup) return made.release();
  auto found = fieldsByName_.find(made->field);
  if (found == fieldsByName_.end())
    throw qel::datasource_exception(fmt::format("{}: field '{}' not found for variable '{}'", DATASOURCE_CSPRO,
                                                made->field, variable->fullName()));
  checkRead(variable, *found->second, *made);
  return made.release();
}

bool TCSProDatasource::groupHolds(int32_t index, const TQelDatasourceField* field) const {
  if (index < 0 || index >= groupCount()) return false;
  for (const auto& item : fields_)
    if (item.get() == field) return holds(*records_[static_cast<size_t>(index)], *item);
  return true;  // not one of its items: it cannot tell
}

bool TCSProDatasource::holds(const TCSProDatasourceRecord& record, const TCSProDatasourceField& field) {
  if (field.record) return typeText(field.record->typeValue) == typeText(record.typeValue);
  return field.level <= 1 || record.level >= field.level;
}

void TCSProDatasource::checkRead(const TQelVariable* variable, const TCSProDatasourceField& field,
                                 TQelCreateVariableMetadata& metadata) const {
  if (field.occurrences > 1)
    throw qel::datasource_exception(
        fmt::format("Occurrences={} of item {} is not read", field.occurrences, field.fieldName));
  if (field.decimals > 0) {
    const eVarType type = variable->type();
    if (type == VT_INTEGER || type == VT_BOOLEAN)
      throw qel::datasource_exception(fmt::format(
          "Decimal={} of item {} is not read into the integer variable [{}]: declare it real", field.decimals,
          field.fieldName, variable->fullName()));
    // A part of the text has no decimals to imply.
    if (field.impliedScale != 0 && type != VT_STRING && metadata.start)
      throw qel::datasource_exception(fmt::format("Decimal={} of item {} is not read in part by variable [{}]",
                                                  field.decimals, field.fieldName, variable->fullName()));
  }
  if (records_.empty()) return;  // one record type: every item is in every line
  // The record types whose lines hold the item (none listed: every line holds it).
  std::vector<const TCSProDatasourceRecord*> in;
  if (field.record || field.level > 1)
    for (const auto& r : records_)
      if (holds(*r, field)) in.push_back(r.get());
  std::string& record = metadata.record;
  auto names = [&] {
    std::string text;
    for (const auto* r : in) text += (text.empty() ? "" : ", ") + r->name;
    return text;
  };
  if (qel::stricmp(record, kCommon)) {
    if (in.size() == 1) record = in.front()->name;  // read from the lines that hold it only
    if (in.size() > 1)
      throw qel::datasource_exception(
          fmt::format("item {} is in the records {}: variable [{}] must name the one it is read from", field.fieldName,
                      names(), variable->fullName()));
    return;
  }
  const TCSProDatasourceRecord* named = nullptr;
  for (const auto& r : records_)
    if (!named && qel::stricmp(r->name, record)) named = r.get();
  if (!named)
    throw qel::datasource_exception(
        fmt::format("record {} of variable [{}] is no record of the dictionary", record, variable->fullName()));
  if (!holds(*named, field))
    throw qel::datasource_exception(fmt::format("item {} is not in record {} of variable [{}]: it is in the records {}",
                                                field.fieldName, named->name, variable->fullName(), names()));
}

// --- the dictionary ---

int TCSProDatasource::getSectionType(std::string line) {
  qel::trim(line);
  if (containsNoCase(line, HEAD_DICT)) return 1;
  if (qel::stricmp(line, HEAD_RECORD)) return 2;
  if (qel::stricmp(line, HEAD_ITEM)) return 3;
  if (qel::stricmp(line, HEAD_VSET)) return 4;
  if (qel::stricmp(line, HEAD_LEVEL)) return 5;
  if (qel::stricmp(line, HEAD_IDITEMS)) return 6;
  return 0;
}

void TCSProDatasource::loadDcf(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw qel::datasource_exception(qel::formatError(qel::SE_0025, path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  recordTypeStart_ = recordTypeLen_ = 0;
  decimalChar_ = false;
  level_ = 0;
  idItems_ = false;
  for (size_t i = 0; i < lines.size();) {
    const int type = getSectionType(lines[i++]);
    if (type == 5) ++level_;
    if (type == 5 || type == 6) idItems_ = true;  // the items up to the next record identify the level
    if (type < 1 || type > 3) continue;
    // The body: up to the first line that is empty once trimmed.
    std::vector<std::string> body;
    for (; i < lines.size(); ++i) {
      std::string line = lines[i];
      if (qel::trim(line).empty()) break;
      body.push_back(std::move(line));
    }
    if (type == 1) parseDictionary(body);
    if (type == 2) parseRecord(body);
    if (type == 3) parseField(body);
  }
  prepared_ = false;
}

void TCSProDatasource::parseDictionary(std::vector<std::string>& body) {
  for (const auto& line : body) {
    auto [key, value] = qel::separate(line, '=');
    if (qel::stricmp(key, "RecordTypeStart")) recordTypeStart_ = dcfCount(key, value, nullptr, 0);
    if (qel::stricmp(key, "RecordTypeLen")) recordTypeLen_ = dcfCount(key, value, nullptr, 0);
    if (qel::stricmp(key, "DecimalChar")) decimalChar_ = qel::stricmp(value, "Yes");
  }
  qel::log::debug(false, "<CSPRO> DCF dictionary RecordTypeStart={}, RecordTypeLen={}", recordTypeStart_,
                  recordTypeLen_);
}

void TCSProDatasource::parseRecord(std::vector<std::string>& body) {
  auto record = std::make_unique<TCSProDatasourceRecord>(this);
  for (const auto& line : body) {
    auto [key, value] = qel::separate(line, '=');
    if (qel::stricmp(key, "Name")) record->name = value;
    if (qel::stricmp(key, "RecordTypeValue")) {
      qel::remove(value, '\'');
      record->typeValue = value;
    }
  }
  record->level = level_;
  idItems_ = false;
  qel::log::debug(false, "<CSPRO>   parsed record {}", record->name);
  records_.push_back(std::move(record));
}

void TCSProDatasource::parseField(std::vector<std::string>& body) {
  auto field = std::make_unique<TCSProDatasourceField>(this);
  const std::string& name = field->fieldName;
  for (const auto& line : body) {  // first the name, which the errors below give
    auto [key, value] = qel::separate(line, '=');
    if (qel::stricmp(key, "Name")) field->fieldName = value;
  }
  bool decimalChar = decimalChar_;
  bool hasStart = false;
  bool hasLen = false;
  std::string decimal;  // the text of Decimal, for its message
  for (const auto& line : body) {
    auto [key, value] = qel::separate(line, '=');
    if (qel::stricmp(key, "Start")) {
      field->start = dcfCount(key, value, &name, 1);
      hasStart = true;
    }
    if (qel::stricmp(key, "Len")) {
      field->len = dcfCount(key, value, &name, 1);
      hasLen = true;
    }
    if (qel::stricmp(key, "Occurrences")) field->occurrences = dcfCount(key, value, &name, 1);
    if (qel::stricmp(key, "Decimal")) {
      field->decimals = dcfCount(key, value, &name, 0);
      decimal = key + "=" + value;
    }
    if (qel::stricmp(key, "DecimalChar")) decimalChar = qel::stricmp(value, "Yes");
  }
  // An item without a place would be read from nowhere: every value empty.
  if (!hasStart || !hasLen)
    throw qel::datasource_exception(
        fmt::format("CSPro dictionary: item {} has no {}", name, hasStart ? "Len" : "Start"));
  // The decimals are some of the item's columns, not all of them.
  if (field->decimals >= field->len)
    throw qel::datasource_exception(
        fmt::format("CSPro dictionary: {} of item {} is not below its Len={}", decimal, name, field->len));
  if (field->decimals > 0 && !decimalChar) {
    field->impliedScale = 1;
    for (int32_t i = 0; i < field->decimals; ++i) field->impliedScale *= 10;  // exact up to 10^22
  }
  if (isMultiple() && !idItems_)
    field->record = records_.back().get();
  else
    field->level = level_;
  fieldsByName_[field->fieldName] = field.get();  // a later item of the same name wins
  fields_.push_back(std::move(field));
}

// Which items each record type value cuts, in dictionary order. Values view the layouts'
// lines: none is left viewing a line that goes.
void TCSProDatasource::prepareLayouts() {
  for (const auto& field : fields_) field->value = {};
  layouts_.clear();
  if (records_.empty()) {
    layouts_.push_back(Layout{});
    for (const auto& field : fields_) layouts_.back().fields.push_back(field.get());
  } else {
    for (size_t i = 0; i < records_.size(); ++i) {
      const std::string_view type = typeText(records_[i]->typeValue);
      bool known = false;
      for (const auto& layout : layouts_) known = known || layout.typeValue == type;
      if (!known) layouts_.push_back(Layout{std::string(type), static_cast<int32_t>(i), {}, {}});
    }
    for (const auto& field : fields_)
      for (auto& layout : layouts_) {
        bool cut = !field->record && field->level <= 1;
        for (const auto& record : records_)
          cut = cut || (layout.typeValue == typeText(record->typeValue) && holds(*record, *field));
        if (cut) layout.fields.push_back(field.get());
      }
  }
  for (auto& layout : layouts_)
    for (const auto* field : layout.fields)
      layout.width = std::max(layout.width, int64_t{field->start} + field->len - 1);
  prepared_ = true;
}

// --- reading ---

TCSProDatasource::Layout* TCSProDatasource::layoutOf(std::string_view raw, const Line& line) {
  if (records_.empty()) return &layouts_.front();
  if (recordTypeLen_ > 0 && recordTypeStart_ < 1) throw std::out_of_range("the dictionary gives no RecordTypeStart");
  std::string_view type;
  try {
    type = line.cut(recordTypeStart_, recordTypeLen_, raw);
  } catch (const SplitCharacter&) {
    throw qel::datasource_exception(
        fmt::format("[line {}] the record type cuts a character outside the basic plane in two", rowNumber_));
  }
  recordType_.assign(type.data(), type.size());
  const std::string_view text = typeText(type);
  for (auto& known : layouts_)
    if (known.typeValue == text) {
      recordTypeIndex_ = known.index;
      return &known;
    }
  return nullptr;
}

void TCSProDatasource::cutItems(std::string_view raw, const TCSProDatasourceField*& item) {
  Line& line = *line_;
  Layout* layout = layoutOf(raw, line);
  if (!layout) throw qel::datasource_exception(fmt::format("[{}] the record type is none of the dictionary's", where()));
  layout->line.assign(raw.data(), raw.size());
  if (line.units() < layout->width) {  // saved without its trailing blanks: they are read as if kept
    const int64_t blanks = layout->width - line.units();
    layout->line.append(static_cast<size_t>(blanks), ' ');
    line.pad(blanks);
  }
  const std::string_view copy = layout->line;
  try {
    for (auto* field : layout->fields) {
      item = field;
      field->value = line.cut(field->start, field->len, copy);
    }
  } catch (const SplitCharacter&) {
    throw qel::datasource_exception(
        fmt::format("[{}] item {} cuts a character outside the basic plane in two: items are cut by UTF-16 units",
                    where(), item->fieldName));
  }
}

void TCSProDatasource::notUtf8(std::string_view raw) {
  // Measured with each sequence that is not UTF-8 taken for one character.
  std::string readable;
  utf8::replace_invalid(raw.begin(), raw.end(), std::back_inserter(readable), '?');
  Line line;
  line.set(readable);
  const Layout* layout = layoutOf(readable, line);
  Line before;  // the text up to the first such sequence
  before.set(raw.substr(0, static_cast<size_t>(utf8::find_invalid(raw.begin(), raw.end()) - raw.begin())));
  const int64_t at = before.units() + 1;  // its character position
  const TCSProDatasourceField* item = nullptr;
  if (layout)
    for (const auto* field : layout->fields)
      if (!item && field->start <= at && at < int64_t{field->start} + field->len) item = field;
  const std::string what = item ? fmt::format("the text of item {}", item->fieldName) : std::string("the line");
  throw qel::datasource_exception(fmt::format(
      "[{}] {} is not UTF-8: a data file in another character set is converted to UTF-8 first (for instance with iconv)",
      where(), what));
}

std::string TCSProDatasource::where() {
  if (records_.empty()) return fmt::format("line {}", rowNumber_);
  return fmt::format("line {}, record type '{}'", rowNumber_, recordType_);
}

void TCSProDatasource::next(TQelPushDatasource*) {
  const TCSProDatasourceField* item = nullptr;  // the item being cut, for the message
  auto read = [&] {
    if (!data_) throw std::runtime_error(fmt::format("the data file [{}] is not open", dataFileName_));
    std::string_view raw;
    for (;;) {
      if (!data_->nextLine(raw)) {
        eof_ = true;
        return;
      }
      ++rowNumber_;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      if (raw.substr(0, kBom.size()) == kBom) raw.remove_prefix(kBom.size());
      if (!raw.empty()) break;  // an empty line holds no record
    }
    bytesRead_ += static_cast<int64_t>(raw.size());
    if (!prepared_) prepareLayouts();
    if (!line_->set(raw)) [[unlikely]]
      notUtf8(raw);
    cutItems(raw, item);
  };
  // A line that cannot be read otherwise: cut outside its text, a read error.
  auto refused = [&](const std::exception& error) {
    return qel::formatError(qel::SE_0900, item ? fmt::format("field={}, rowno={}, error={}", item->fieldName,
                                                             rowNumber_, error.what())
                                               : fmt::format("rowno={}, error={}", rowNumber_, error.what()));
  };
  qel::readingInput<qel::exception>(read, refused);
}

void register_datasource_cspro() { qel::registerDatasourceType(&cspro_factory); }
