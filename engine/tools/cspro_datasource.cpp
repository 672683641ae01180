#include "tools/cspro_datasource.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <utf8.h>

#include "foundation/datasource.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "tools/number_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* DATASOURCE_CSPRO = "CSPRO";
constexpr const char* HEAD_DICT = "[Dictionary]";
constexpr const char* HEAD_RECORD = "[Record]";
constexpr const char* HEAD_ITEM = "[Item]";
constexpr const char* HEAD_VSET = "[ValueSet]";

constexpr size_t kReadBlock = size_t(1) << 20;     // bytes asked of the file at a time
constexpr size_t kMaxLine = size_t(64) << 20;      // a longer "line" is no CSPro data
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// True when every byte is below 0x80, eight at a time.
bool isAscii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < n; ++i) any |= p[i];
  return (any & 0x8080808080808080ULL) == 0;
}

bool containsNoCase(const std::string& text, const std::string& part) {
  return qel::toLowerCopy(text).find(qel::toLowerCopy(part)) != std::string::npos;
}

// A dictionary number: std::stoi rules, with the key and value named on failure.
int32_t dcfNumber(const std::string& key, const std::string& value) {
  try {
    return qel::numtext::leadingInteger<int32_t>(value, "stoi");
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(fmt::format("CSPro dictionary: {}={} is not a number", key, value));
  } catch (const std::out_of_range&) {
    throw std::out_of_range(fmt::format("CSPro dictionary: {}={} is out of range", key, value));
  }
}

TApiDatasourceDATASOURCE_CSPRO cspro_factory;

}  // namespace

// --- fields ---

int64_t TCSProDatasourceField::asInteger() { return qel::numtext::leadingInteger<int64_t>(value, "stoll"); }

double TCSProDatasourceField::asReal() { return qel::numtext::leadingReal(value, "stod"); }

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

TCSProDatasource::TCSProDatasource() = default;

TCSProDatasource::~TCSProDatasource() = default;

std::pair<std::string, std::string> TCSProDatasource::group(int32_t index) const {
  if (index < 0 || index >= groupCount()) return {};
  const auto& record = records_[static_cast<size_t>(index)];
  return {record->typeValue, record->name};
}

bool TCSProDatasource::open(const std::string& path) {
  qel::log::debug(false, "<CSPRO> opening dcf file {}", path);
  std::error_code ec;
  if (!fs::exists(path, ec)) throw qel::exception(fmt::format("Datasource file no found {}", path));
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
  if (!made->lookup && fieldsByName_.find(made->field) == fieldsByName_.end())
    throw qel::exception(fmt::format("{}: field '{}' not found for variable '{}'", DATASOURCE_CSPRO, made->field,
                                     variable->fullName()));
  return made.release();
}

// --- the dictionary ---

int TCSProDatasource::getSectionType(std::string line) {
  qel::trim(line);
  if (containsNoCase(line, HEAD_DICT)) return 1;
  if (qel::stricmp(line, HEAD_RECORD)) return 2;
  if (qel::stricmp(line, HEAD_ITEM)) return 3;
  if (qel::stricmp(line, HEAD_VSET)) return 4;
  return 0;
}

void TCSProDatasource::loadDcf(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw qel::exception(qel::formatError(qel::SE_0025, path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  recordTypeStart_ = recordTypeLen_ = 0;
  for (size_t i = 0; i < lines.size();) {
    const int type = getSectionType(lines[i++]);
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
    if (qel::stricmp(key, "RecordTypeStart")) recordTypeStart_ = dcfNumber(key, value);
    if (qel::stricmp(key, "RecordTypeLen")) recordTypeLen_ = dcfNumber(key, value);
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
  qel::log::debug(false, "<CSPRO>   parsed record {}", record->name);
  records_.push_back(std::move(record));
}

void TCSProDatasource::parseField(std::vector<std::string>& body) {
  auto field = std::make_unique<TCSProDatasourceField>(this);
  for (const auto& line : body) {
    auto [key, value] = qel::separate(line, '=');
    if (qel::stricmp(key, "Name")) field->fieldName = value;
    if (qel::stricmp(key, "Start")) field->start = dcfNumber(key, value);
    if (qel::stricmp(key, "Len")) field->len = dcfNumber(key, value);
  }
  if (isMultiple()) field->record = records_.back().get();
  fieldsByName_[field->fieldName] = field.get();  // a later item of the same name wins
  fields_.push_back(std::move(field));
}

// Which items each record type value cuts, in dictionary order.
void TCSProDatasource::prepareLayouts() {
  layouts_.clear();
  common_.clear();
  for (const auto& record : records_) {
    bool known = false;
    for (const auto& layout : layouts_) known = known || qel::stricmp(layout.typeValue, record->typeValue);
    if (!known) layouts_.push_back(Layout{record->typeValue, {}});
  }
  for (const auto& field : fields_) {
    if (!field->record) common_.push_back(field.get());
    for (auto& layout : layouts_)
      if (!field->record || qel::stricmp(layout.typeValue, field->record->typeValue)) layout.fields.push_back(field.get());
  }
  prepared_ = true;
}

// --- reading ---

bool TCSProDatasource::measureLine(std::string_view line) {
  if (isAscii(line)) return true;
  if (!utf8::is_valid(line.begin(), line.end())) throw std::runtime_error("Invalid UTF-8");
  units_.clear();
  for (auto it = line.begin(); it != line.end();) {
    const auto at = static_cast<int64_t>(it - line.begin());
    const uint32_t cp = utf8::unchecked::next(it);
    units_.push_back(at);
    if (cp >= 0x10000) units_.push_back(-1);  // the second half of a surrogate pair
  }
  units_.push_back(static_cast<int64_t>(line.size()));
  return false;
}

int64_t TCSProDatasource::lineUnits() const {
  return ascii_ ? static_cast<int64_t>(line_.size()) : static_cast<int64_t>(units_.size()) - 1;
}

void TCSProDatasource::cut(std::string_view line, int64_t start, int64_t len, std::string& out) const {
  if (start < 1 || len < 1) {  // an item without a position
    out.clear();
    return;
  }
  const int64_t units = lineUnits();
  const int64_t from = start - 1;
  if (from > units)
    throw std::out_of_range(fmt::format("the item starts at character {}, past the end of the line ({} characters)",
                                        start, units));
  const int64_t to = std::min(from + len, units);
  if (ascii_) {
    out.assign(line.data() + from, static_cast<size_t>(to - from));
    return;
  }
  const int64_t a = units_[static_cast<size_t>(from)];
  const int64_t b = units_[static_cast<size_t>(to)];
  if (a < 0 || b < 0) throw std::runtime_error("the item cuts a character outside the basic plane in two");
  out.assign(line.data() + a, static_cast<size_t>(b - a));
}

void TCSProDatasource::cutItems(std::string_view line, const TCSProDatasourceField*& item) {
  if (records_.empty()) {
    for (const auto& field : fields_) {
      item = field.get();
      cut(line, field->start, field->len, field->value);
    }
    return;
  }
  if (!prepared_) prepareLayouts();
  if (recordTypeStart_ < 1) throw std::out_of_range("the dictionary gives no RecordTypeStart");
  cut(line, recordTypeStart_, recordTypeLen_, recordType_);
  try {
    recordTypeNumber_ = qel::numtext::leadingInteger<int32_t>(recordType_, "");
  } catch (const std::logic_error&) {
    recordTypeNumber_ = 0;
  }
  const std::vector<TCSProDatasourceField*>* fields = &common_;
  for (const auto& layout : layouts_)
    if (qel::stricmp(layout.typeValue, recordType_)) {
      fields = &layout.fields;
      break;
    }
  // An item reaching past the line (in characters) is blank: not applicable.
  const int64_t units = lineUnits();
  for (auto* field : *fields) {
    item = field;
    if (static_cast<int64_t>(field->start) - 1 + field->len > units)
      field->value.clear();
    else
      cut(line, field->start, field->len, field->value);
  }
}

void TCSProDatasource::next(TQelPushDatasource*) {
  const TCSProDatasourceField* item = nullptr;  // the item being cut, for the message
  try {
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
    line_.assign(raw.data(), raw.size());
    bytesRead_ += static_cast<int64_t>(raw.size());
    ascii_ = measureLine(line_);
    cutItems(line_, item);
  } catch (const std::exception& error) {
    const std::string detail = item ? fmt::format("field={}, rowno={}, error={}", item->fieldName, rowNumber_, error.what())
                                    : fmt::format("rowno={}, error={}", rowNumber_, error.what());
    throw qel::exception(qel::formatError(qel::SE_0900, detail));
  }
}

void register_datasource_cspro() { qel::registerDatasourceType(&cspro_factory); }
