#pragma once
// The CSPro data source ("CSPRO"): a CSPro data dictionary (text, read once) names the record
// types and places every item by character position; the data file holds one record per line.
//
// Dictionary: "[Dictionary]" gives RecordTypeStart/RecordTypeLen, each "[Level]" a level, each
// "[Record]" a record type (Name, RecordTypeValue) of the level declared last, each "[Item]" an
// item (Name, Start, Len, Occurrences, Decimal, DecimalChar) of the record type declared last,
// or, after "[IdItems]" (or before any "[Record]"), an identification item of the level. The
// first level's identification items are cut from every line, a later level's from the lines
// of that level's record types and of the levels below it. A section body runs to the first
// empty line; every other section is skipped. A number is the whole value ("1O" is none, nor is
// "+1"), and an item without Start or Len, with one below 1, with Occurrences below 1, or with a
// Decimal below 0 or not below its Len, is refused, as is a minus sign before a 0.
//
// What a variable reads is read as the dictionary means it or refused before anything is read:
// an item of several occurrences is refused; an item of implied decimals (Decimal without
// DecimalChar=Yes) is read as its integer over 10^Decimal, by real and text variables only; a
// variable of the default record "Common" takes the record type of an item that is not in
// every line, and is refused when the item lies in several; a variable whose record has no
// line holding its item is refused.
//
// Data: UTF-8 text (a line that is not is refused, naming its record type and item). A CR
// before the LF is no part of a line, a byte-order mark at the start of any line is dropped,
// empty lines are skipped and a last line without a line end is delivered. Items are cut by
// character (UTF-16 code unit) positions; an ASCII line is cut by bytes without decoding, and
// an item or record type whose place falls inside a character outside the basic plane is
// refused, naming the line (and its record type and the item). A line
// may end before its items do (saved without its trailing blanks): it is read as if it had kept
// them, padded with blanks to the end of its record type's last item, so that a text keeps its
// length and an item past the line's end is blank, not applicable. A record type is the text
// the dictionary writes (RecordTypeValue without its apostrophes: 'H00', '1', '001'), compared
// with the RecordTypeLen characters at RecordTypeStart of each line, blanks around either left
// out and letter case kept. A line whose type is none of the dictionary's is refused, naming the
// line and the type. Progress positions are the bytes of the lines read, against the file's size.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/datasource.h"
#include "foundation/names.h"

class TCSProDatasource;

// One record type: its name and its type value (apostrophes around it removed).
class TCSProDatasourceRecord : public TQelDatasourceRecord {
 public:
  explicit TCSProDatasourceRecord(TQelDatasource* owner) : TQelDatasourceRecord(owner) {}
  std::string name;
  std::string typeValue;
  int32_t level = 0;  // its "[Level]" (1 for the first); 0 without levels
};

// One item; `value` is its text in the line that cut it last (a view into the source's copy
// of that line, valid until a line of the same record type is read).
class TCSProDatasourceField : public TQelDatasourceField {
 public:
  explicit TCSProDatasourceField(TQelDatasource* owner) : TQelDatasourceField(owner) {}
  std::string name() override { return fieldName; }
  bool isNull() const override { return false; }
  // The whole value (blanks around it aside) is an integer, or std::invalid_argument "stoll"
  // ("0x5" as "ab5"); std::out_of_range "stoll". An item of implied decimals is no integer.
  int64_t asInteger() override;
  // The whole value is a decimal number (with implied decimals: an integer, over 10^Decimal),
  // or std::invalid_argument "stod"; std::out_of_range "stod".
  double asReal() override;
  std::string asString() override { return std::string(value); }  // blanks included
  void asText(std::string& out) override { out.assign(value.data(), value.size()); }
  // Empty or white space only: a blank item is not applicable.
  bool isNotApp() const override;
  bool isMissing() const override { return false; }

  std::string fieldName;
  int32_t start = 0;  // 1-based character position
  int32_t len = 0;    // characters
  int32_t occurrences = 1;
  int32_t decimals = 0;          // "Decimal"
  double impliedScale = 0;       // 10^Decimal when the decimals are implied (no decimal point); else 0
  TCSProDatasourceRecord* record = nullptr;  // null: an identification item
  int32_t level = 0;             // an identification item's level
  std::string_view value;
};

// The variable creation metadata this source returns.
class TCSproVariableMetadata : public TQelCreateVariableMetadata {};

class TCSProDatasource : public TQelDatasource {
 public:
  TCSProDatasource();
  ~TCSProDatasource() override;

  std::string typeName() const override { return "CSPRO"; }
  void initialize(std::map<std::string, std::string>& settings) override {}
  bool isMultiple() const override { return !records_.empty(); }
  // (typeValue, name) of record type i; a pair of empty texts outside the list.
  std::pair<std::string, std::string> group(int32_t index) const override;
  int32_t groupCount() const override { return static_cast<int32_t>(records_.size()); }
  // The index of the current line's record type among the dictionary's (the first of that
  // type text); 0 without record types.
  int32_t currentRecordType() override { return recordTypeIndex_; }
  // Reads the dictionary. What it refuses throws qel::datasource_exception: a missing file
  // ("Datasource file no found {}"), a number that is none ("CSPro dictionary: {}={} of item {}
  // is not a number") or that no item can have ("... is below 1", "... is negative", "... is not
  // below its Len=4"), an item without a place ("CSPro dictionary: item {} has no Start").
  bool open(const std::string& path) override;
  // Opens the data file; false (never a throw) when it cannot be opened.
  bool openData(const std::string& path) override;
  bool close() override;
  bool isOpen() override;
  int64_t recCount() override;  // the data file's size in bytes
  int64_t recPos() override { return bytesRead_; }
  void first() override { rowNumber_ = 0; }
  // Reads the next non-empty line and cuts its items. A line of no record type of the
  // dictionary, that is not UTF-8, or whose item falls inside a character, throws
  // qel::datasource_exception naming the line; a line that cannot be read otherwise, or a data
  // file that is not open, throws it with SE_0900 "field={}, rowno={}, error={}" (or
  // "rowno={}, error={}").
  void next(TQelPushDatasource* receiver) override;
  bool eof() override { return eof_; }
  TQelDatasourceField* fieldByName(const std::string& name) override;  // without regard to case
  void parseMetadata(const std::string& settings) override;
  void release() override { delete this; }
  TQelCreateEntityMetadata* parseEntityMetadata(const std::string& entityName, const std::string& metadata) override;
  // Refuses (qel::datasource_exception) a variable whose item the dictionary lacks (unless it
  // is filled by a lookup), or that cannot read its item as the dictionary means it.
  TQelCreateVariableMetadata* parseVariableMetadata(const TQelVariable* variable, const std::string& metadata) override;
  std::tuple<std::string, std::string, std::string> metadataSchema() override { return {}; }
  // "line 3" (its number in the file, from 1), and with record types ", record type '2'".
  std::string where() override;
  // Whether the lines of record type `index` cut `field` (an item of another record type's, or of
  // a level below that record type's, is not cut).
  bool groupHolds(int32_t index, const TQelDatasourceField* field) const override;

  int64_t rowNumber() const { return rowNumber_; }
  const std::string& recordType() const { return recordType_; }

 private:
  struct Reader;  // the buffered data file
  class Line;     // the current line and its character positions
  // The items a line of one record type value cuts (identification items included), and the
  // copy of the last such line that their values view: the items of the other record types
  // keep viewing theirs.
  struct Layout {
    std::string typeValue;  // without the blanks around it
    int32_t index = 0;      // of the first record type of that value
    std::vector<TCSProDatasourceField*> fields;
    std::string line;
    int64_t width = 0;  // the characters its items span: a shorter line is padded with blanks
  };

  void loadDcf(const std::string& path);
  static int getSectionType(std::string line);
  void parseDictionary(std::vector<std::string>& body);
  void parseRecord(std::vector<std::string>& body);
  void parseField(std::vector<std::string>& body);
  // Whether lines of `record` hold `field`.
  static bool holds(const TCSProDatasourceRecord& record, const TCSProDatasourceField& field);
  // Refuses what `variable` cannot read of `field` as the dictionary means it; sets the record
  // type of `metadata` that the variable reads the item from.
  void checkRead(const TQelVariable* variable, const TCSProDatasourceField& field,
                 TQelCreateVariableMetadata& metadata) const;
  void prepareLayouts();
  // The layout of the record type of `raw`, measured by `line` (sets recordType_ and
  // recordTypeIndex_); null for a type the dictionary lacks.
  Layout* layoutOf(std::string_view raw, const Line& line);
  // Cuts the items of the current line; `item` names the one being cut.
  void cutItems(std::string_view raw, const TCSProDatasourceField*& item);
  // Refuses the current line, which is not UTF-8, naming its record type and the item where its
  // text stops being UTF-8.
  [[noreturn, gnu::cold]] void notUtf8(std::string_view raw);

  std::string dataFileName_;
  std::unique_ptr<Reader> data_;
  int64_t rowNumber_ = 0;
  int64_t bytesRead_ = 0;
  std::unique_ptr<Line> line_;
  int32_t recordTypeStart_ = 0;
  int32_t recordTypeLen_ = 0;
  bool decimalChar_ = false;  // the dictionary's "DecimalChar": the items' default
  int32_t level_ = 0;         // while reading the dictionary: the level declared last
  bool idItems_ = false;      // ... and whether its "[IdItems]" came after the last "[Record]"
  std::string recordType_;
  int32_t recordTypeIndex_ = 0;
  bool eof_ = false;
  std::vector<std::unique_ptr<TCSProDatasourceRecord>> records_;
  std::vector<std::unique_ptr<TCSProDatasourceField>> fields_;
  std::map<std::string, TCSProDatasourceField*, qel::CaseInsensitiveComparator> fieldsByName_;
  // One per distinct type value; a single one without record types. Built before the first
  // line is cut.
  std::vector<Layout> layouts_;
  bool prepared_ = false;
};

// The factory registered under "CSPRO".
class TApiDatasourceDATASOURCE_CSPRO : public TQelDatasourcePluginApi {
 public:
  TQelDatasource* createDatasource() override { return new TCSProDatasource(); }
  std::string type() const override { return "CSPRO"; }
  std::string description() const override { return "CSPRO Qelvora datasource"; }
};

// Registers the CSPro factory (one per process, kept for its life).
void register_datasource_cspro();
