// The CSPro data source: reading dictionaries, cutting data lines into items, item values.
#include <fstream>

#include <gtest/gtest.h>

#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "creation_helpers.h"
#include "foundation/datasource.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "storage/tsfx_dictionary.h"
#include "tools/cspro_datasource.h"

using qel::test::thrown;

namespace {

class CsproSource : public ::testing::Test {
 protected:
  void SetUp() override { qel::init_error_table(); }

  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  // A source over a dictionary text and a data text.
  std::unique_ptr<TCSProDatasource> source(const std::string& dcf, const std::string& data) {
    auto made = std::make_unique<TCSProDatasource>();
    made->open(write("d.dcf", dcf));
    EXPECT_TRUE(made->openData(write("d.dat", data)));
    return made;
  }
  // The value of every item, "name=value" joined by ",", after each line read.
  static std::vector<std::string> readAll(TCSProDatasource& s, const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (s.next(nullptr); !s.eof(); s.next(nullptr)) {
      std::string line;
      for (const auto& item : items) line += (line.empty() ? "" : ",") + s.fieldByName(item)->asString();
      out.push_back(line);
    }
    return out;
  }

  qel::test::ScratchDir dir{"qel_cspro"};
};

// Two record types: identification items (PROV) in every line, the others in their type's.
const char* kTwoTypes =
    "[Dictionary]\nRecordTypeStart=1\nRecordTypeLen=1\n\n"
    "[Item]\nName=PROV\nStart=2\nLen=2\n\n"
    "[Record]\nName=HOUSING\nRecordTypeValue='1'\n\n"
    "[Item]\nName=ROOMS\nStart=4\nLen=2\n\n"
    "[Record]\nName=PERSON\nRecordTypeValue='2'\n\n"
    "[Item]\nName=NAME\nStart=4\nLen=4\n\n"
    "[Item]\nName=AGE\nStart=8\nLen=2\n";

// One record type (no "[Record]"): every item cut from every line.
const char* kOneType = "[Dictionary]\nName=D\n\n[Item]\nName=A\nStart=1\nLen=2\n\n[Item]\nName=B\nStart=3\nLen=3\n";

}  // namespace

TEST_F(CsproSource, ReadsTheDictionary) {
  // A byte-order mark before "[Dictionary]"; "[record]" in lower case with blanks around;
  // a header with more text on its line is no header; " = " makes the key end in a blank;
  // value sets and other sections are skipped.
  auto s = source(
      "\xEF\xBB\xBF[Dictionary]\nRecordTypeStart=1\nRecordTypeLen=1\n\n"
      "[Level]\nName=L\n\n[IdItems]\n\n"
      "[Item]\nName=ID\nStart=2\nLen=1\n\n"
      "  [record]  \nName=FIRST\nRecordTypeValue='1'\n\n"
      "[Item]\nName=X\nStart=3\nLen=1\n\n[ValueSet]\nName=X_VS\nValue=1;One\n\n"
      "[Item] more\nName=Y\nStart=3\nLen=1\n\n"
      "[Record]\nName = SECOND\nName=SECOND\nRecordTypeValue='2'x'\n\n"
      "[Item]\nName=X\nStart=4\nLen=1\n",
      "1ab\n");
  EXPECT_TRUE(s->isMultiple());
  EXPECT_EQ(s->groupCount(), 2);
  EXPECT_EQ(s->group(0), (std::pair<std::string, std::string>{"1", "FIRST"}));
  EXPECT_EQ(s->group(1), (std::pair<std::string, std::string>{"2'x", "SECOND"}));
  EXPECT_EQ(s->group(2), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(s->fieldByName("Y"), nullptr);
  EXPECT_NE(s->fieldByName("id"), nullptr);  // names without regard to case
  // Two items named X: the later one (of SECOND) is found.
  EXPECT_EQ(readAll(*s, {"ID", "X"}), (std::vector<std::string>{"a,"}));
  EXPECT_EQ(s->typeName(), "CSPRO");

  auto one = source(kOneType, "12345\n");
  EXPECT_FALSE(one->isMultiple());
  EXPECT_EQ(one->groupCount(), 0);
  one->next(nullptr);
  EXPECT_EQ(one->currentRecordType(), 0);
  EXPECT_EQ(one->fieldByName("B")->asString(), "345");
}

TEST_F(CsproSource, ReadsLinesAsTheyCome) {
  // CRLF, a byte-order mark on a later line, empty lines (skipped), a last line without a
  // line end (delivered).
  auto s = source(kOneType, "\xEF\xBB\xBF" "aa111\r\n\r\n\nbb222\r\n\xEF\xBB\xBF" "cc333\n\r\ndd444");
  EXPECT_EQ(readAll(*s, {"A", "B"}), (std::vector<std::string>{"aa,111", "bb,222", "cc,333", "dd,444"}));
  EXPECT_EQ(s->recPos(), 20);  // the bytes of the lines, without line ends and marks
  EXPECT_EQ(s->rowNumber(), 7);  // lines of the file, empty ones included
  EXPECT_EQ(s->recCount(), static_cast<int64_t>(std::filesystem::file_size(dir / "d.dat")));
  EXPECT_TRUE(s->eof());
  EXPECT_TRUE(s->close());
  EXPECT_FALSE(s->isOpen());

  auto empty = source(kOneType, "");
  empty->next(nullptr);
  EXPECT_TRUE(empty->eof());
  EXPECT_FALSE(empty->openData((dir / "missing.dat")));
  EXPECT_EQ(thrown([&] { empty->next(nullptr); }),
            "Runtime error: rowno=0, error=the data file [" + (dir / "missing.dat") + "] is not open");
}

TEST_F(CsproSource, CutsByCharacters) {
  // "ñ" is two bytes, "𝄞" four (two UTF-16 units).
  auto one = source(kOneType, "\xC3\xB1" "b\xC3\xB1\xC3\xB1" "x\n" "\xF0\x9D\x84\x9E" "abc\n");
  EXPECT_EQ(readAll(*one, {"A", "B"}),
            (std::vector<std::string>{"\xC3\xB1" "b,\xC3\xB1\xC3\xB1" "x", "\xF0\x9D\x84\x9E,abc"}));

  // Several record types: a line that ends before its items do (trailing blanks trimmed) is read
  // as if it had kept them, padded by characters: an item cut by its end keeps its length, an
  // item that starts after it is blank. Items of other record types keep the values of the line
  // that set them last.
  auto two = source(kTwoTypes, "201\xC3\xB1\xC3\xB1o\n202Ana 35\n10312\n201Bo\n202Cy  3\n");
  std::vector<std::string> seen;
  for (two->next(nullptr); !two->eof(); two->next(nullptr)) {
    auto* age = two->fieldByName("AGE");
    seen.push_back(two->fieldByName("PROV")->asString() + "|" + two->fieldByName("NAME")->asString() + "|" +
                   age->asString() + (age->isNotApp() ? "(na)" : "") + "|" + two->fieldByName("ROOMS")->asString() +
                   "|" + std::to_string(two->currentRecordType()));
  }
  const std::vector<std::string> expected = {
      "01|\xC3\xB1\xC3\xB1o |  (na)||1",  // 6 characters in 9 bytes: NAME (4..7) cut by the end, AGE (8..9) past it
      "02|Ana |35||1",
      "03|Ana |35|12|0",     // a housing line (record type index 0)
      "01|Bo  |  (na)|12|1",  // a short person line
      "02|Cy  |3 |12|1",      // AGE cut by the line's end: the digit that is there
  };
  EXPECT_EQ(seen, expected);
}

// The first level's identification items are cut from every line, the second level's (PNUM)
// only from the lines of that level's record types; the dictionary's DecimalChar=No implies
// the decimals of WAGE.
TEST_F(CsproSource, IdentificationItemsOfLevels) {
  auto s = source(creationtest::readFile(creationtest::kData + "/levels.dcf"),
                  "1001 3\n30010012345\n200101Ana 030\n40010240001250T\n1003 4\n");
  const std::vector<std::string> expected = {"001,, 3", "001,, 3", "001,01, 3", "001,02, 3", "003,02, 4"};
  EXPECT_EQ(readAll(*s, {"HH", "PNUM", "ROOMS"}), expected);
  EXPECT_EQ(s->fieldByName("INCOME")->asReal(), 123.45);
  EXPECT_EQ(s->fieldByName("WAGE")->asReal(), 12.5);
}

TEST_F(CsproSource, LinesThatCannotBeCut) {
  struct Case {
    const char* dcf;
    std::string data;
    std::string message;
  };
  const std::string notUtf8 =
      " is not UTF-8: a data file in another character set is converted to UTF-8 first (for instance with iconv)";
  const std::vector<Case> cases = {
      {kTwoTypes, "101\n\n9xx\n", "[line 3, record type '9'] the record type is none of the dictionary's"},
      // Text that is not UTF-8 (Latin-1 here): the item where it starts, by characters.
      {kOneType, "ok123\n\xFF\xFE\n", "[line 2] the text of item A" + notUtf8},
      {kOneType, "\xC3\xB1\xC9xyz\n", "[line 1] the text of item A" + notUtf8},
      {kTwoTypes, "201Ana 35\n202JO\xC9\n", "[line 2, record type '2'] the text of item NAME" + notUtf8},
      {kTwoTypes, "202\xC9va 35\n", "[line 1, record type '2'] the text of item NAME" + notUtf8},
      {kTwoTypes, "201Ana 35\n202Jo\xC3", "[line 2, record type '2'] the text of item NAME" + notUtf8},  // cut
      {kTwoTypes, "201Ana 35 \xC9\n", "[line 1, record type '2'] the line" + notUtf8},  // in no item
      // A place inside a character of two UTF-16 units.
      {kOneType, "a\xF0\x9D\x84\x9E" "b\n",
       "[line 1] item A cuts a character outside the basic plane in two: items are cut by UTF-16 units"},
      {kTwoTypes, "101\n201Ana\xF0\x9D\x84\x9E" "5\n",
       "[line 2, record type '2'] item NAME cuts a character outside the basic plane in two: items are cut by "
       "UTF-16 units"},
      {kTwoTypes, "\xF0\x9D\x84\x9E" "01\n",
       "[line 1] the record type cuts a character outside the basic plane in two"},
      {"[Dictionary]\nRecordTypeLen=1\n\n[Record]\nName=R\nRecordTypeValue='1'\n\n[Item]\nName=A\nStart=1\nLen=1\n", "1\n",
       "Runtime error: rowno=1, error=the dictionary gives no RecordTypeStart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto s = source(c.dcf, c.data);
    EXPECT_EQ(thrown<qel::datasource_exception>([&] {
                for (s->next(nullptr); !s->eof(); s->next(nullptr)) {
                }
              }),
              c.message);
  }
  // An item that begins at the end of the line, or after it, is blank.
  auto s = source(kOneType, "12\n1\n");
  for (int line = 1; line <= 2; ++line) {
    s->next(nullptr);
    EXPECT_EQ(s->fieldByName("B")->asString(), "   ");
    EXPECT_TRUE(s->fieldByName("B")->isNotApp());
  }
}

// Record types are texts, letters or digits, reported by their index among the dictionary's:
// the blanks around a type do not count, its letter case does, and digits are no number.
TEST_F(CsproSource, RecordTypesAreTexts) {
  const char* dcf =
      "[Dictionary]\nRecordTypeStart=1\nRecordTypeLen=3\n\n"
      "[Record]\nName=R0\nRecordTypeValue='H00'\n\n[Item]\nName=A\nStart=4\nLen=2\n\n"
      "[Record]\nName=R1\nRecordTypeValue='H01'\n\n[Item]\nName=B\nStart=4\nLen=2\n\n"
      "[Record]\nName=R2\nRecordTypeValue='1'\n\n[Item]\nName=C\nStart=4\nLen=2\n";
  auto s = source(dcf, "H00ab\nH01cd\n1  ef\n  1gh\n 1 ij\n");
  std::vector<std::string> seen;
  for (s->next(nullptr); !s->eof(); s->next(nullptr))
    seen.push_back(std::to_string(s->currentRecordType()) + "|" + s->fieldByName("A")->asString() + "|" +
                   s->fieldByName("B")->asString() + "|" + s->fieldByName("C")->asString());
  EXPECT_EQ(seen, (std::vector<std::string>{"0|ab||", "1|ab|cd|", "2|ab|cd|ef", "2|ab|cd|gh", "2|ab|cd|ij"}));
  for (const char* type : {"h00", "001", "H0 "}) {
    auto refused = source(dcf, std::string(type) + "xx\n");
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { refused->next(nullptr); }),
              fmt::format("[line 1, record type '{}'] the record type is none of the dictionary's", type));
  }
}

// A value is a number as a whole or no number: "0x5" is refused as "ab5" is.
TEST_F(CsproSource, ItemValues) {
  TCSProDatasourceField field(nullptr);
  struct Case {
    std::string text;
    std::string integer;  // asInteger, or the exception's text
    std::string real;     // asReal as "{}", or the exception's text
    bool notApp;
    double impliedScale = 0;  // 10^Decimal of an item of implied decimals
  };
  auto integer = [&] {
    try {
      return std::to_string(field.asInteger());
    } catch (const std::invalid_argument& e) {
      return std::string("invalid ") + e.what();
    } catch (const std::out_of_range& e) {
      return std::string("range ") + e.what();
    }
  };
  auto real = [&] {
    try {
      return fmt::format("{}", field.asReal());
    } catch (const std::invalid_argument& e) {
      return std::string("invalid ") + e.what();
    } catch (const std::out_of_range& e) {
      return std::string("range ") + e.what();
    }
  };
  const std::vector<Case> cases = {
      {" 42", "42", "42", false},
      {"42 ", "42", "42", false},
      {"+7", "7", "7", false},
      {"+7x", "invalid stoll", "invalid stod", false},
      {"0x5", "invalid stoll", "invalid stod", false},
      {"4 2", "invalid stoll", "invalid stod", false},
      {"inf", "invalid stoll", "invalid stod", false},
      {"nan", "invalid stoll", "invalid stod", false},
      {"-003", "-3", "-3", false},
      {"12.5", "invalid stoll", "12.5", false},  // the decimal point whatever the locale
      {" .5", "invalid stoll", "0.5", false},
      {"   ", "invalid stoll", "invalid stod", true},
      {"", "invalid stoll", "invalid stod", true},
      {"\t", "invalid stoll", "invalid stod", true},
      {"abc", "invalid stoll", "invalid stod", false},
      {"+-1", "invalid stoll", "invalid stod", false},
      {"99999999999999999999", "range stoll", "1e+20", false},
      {"9223372036854775807", "9223372036854775807", "9.223372036854776e+18", false},
      {"1e999", "invalid stoll", "range stod", false},
      // Implied decimals: the integer over 10^Decimal; a decimal point is no part of it.
      {"0012345", "invalid stoll", "123.45", false, 100},
      {" -0050", "invalid stoll", "-0.5", false, 100},
      {"123.45", "invalid stoll", "invalid stod", false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    field.value = c.text;
    field.impliedScale = c.impliedScale;
    EXPECT_EQ(integer(), c.integer);
    EXPECT_EQ(real(), c.real);
    EXPECT_EQ(field.isNotApp(), c.notApp);
    EXPECT_FALSE(field.isMissing());
    EXPECT_FALSE(field.isNull());
    EXPECT_EQ(field.asString(), c.text);
  }
}

TEST_F(CsproSource, OpeningAndMetadata) {
  TCSProDatasource s;
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { s.open(dir / "none.dcf"); }),
            "Datasource file no found " + (dir / "none.dcf"));
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { source("[Item]\nName=A\nStart=x1\nLen=1\n", ""); }),
            "CSPro dictionary: Start=x1 of item A is not a number");

  auto made = source(kTwoTypes, "");
  auto dict = creationtest::dictionary(R"({"metadata": {}, "root": {"name": "R", "entities": [{"name": "E",
      "variables": [{"name": "AGE", "type": "integer"}, {"name": "NAME", "type": "string", "metadata": {"field": "NAME"}},
                    {"name": "X", "type": "string", "metadata": {"field": "NOPE", "record": "PERSON"}},
                    {"name": "L", "type": "string", "metadata": {"field": "table", "lookup": true}}]}]}})");
  std::unique_ptr<TQelCreateVariableMetadata> age(made->parseVariableMetadata(dict->findVariable("AGE"), ""));
  EXPECT_EQ(age->field, "AGE");
  EXPECT_EQ(age->record, "PERSON");  // no record named: the one of its item
  EXPECT_NE(dynamic_cast<TCSproVariableMetadata*>(age.get()), nullptr);
  std::unique_ptr<TQelCreateVariableMetadata> lookup(
      made->parseVariableMetadata(dict->findVariable("L"), dict->findVariable("L")->metadata()));
  EXPECT_TRUE(lookup->lookup);  // a lookup table, not an item: not looked for
  EXPECT_EQ(thrown<qel::datasource_exception>(
                [&] { made->parseVariableMetadata(dict->findVariable("X"), dict->findVariable("X")->metadata()); }),
            "CSPRO: field 'NOPE' not found for variable 'E.X'");
  std::unique_ptr<TQelCreateEntityMetadata> entity(made->parseEntityMetadata("E", ""));
  EXPECT_EQ(entity->record, "");
}

// A dictionary number is the whole value, and every item has a place: what would be read as its
// leading digits, or from nowhere, is refused naming the key, the value and the item.
TEST_F(CsproSource, DictionaryNumbersAndPlaces) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[Item]\nName=NAME\nStart=4\nLen=1O\n", "CSPro dictionary: Len=1O of item NAME is not a number"},
      {"[Item]\nStart=2O\nLen=4\nName=NAME\n", "CSPro dictionary: Start=2O of item NAME is not a number"},
      {"[Item]\nName=NAME\nStart=4\nLen=+10\n", "CSPro dictionary: Len=+10 of item NAME is not a number"},
      {"[Item]\nName=NAME\nStart= +11\nLen=4\n", "CSPro dictionary: Start= +11 of item NAME is not a number"},
      {"[Dictionary]\nRecordTypeStart=+1\n", "CSPro dictionary: RecordTypeStart=+1 is not a number"},
      {"[Item]\nName=NAME\nStart=4\nLen=4\nDecimal=2x\n", "CSPro dictionary: Decimal=2x of item NAME is not a number"},
      {"[Item]\nName=NAME\nStart=4\nLen=99999999999\n",
       "CSPro dictionary: Len=99999999999 of item NAME is out of range"},
      {"[Item]\nName=NAME\nLen=4\n", "CSPro dictionary: item NAME has no Start"},
      {"[Item]\nName=NAME\nStart=4\n", "CSPro dictionary: item NAME has no Len"},
      {"[Item]\nName=NAME\nStart=0\nLen=4\n", "CSPro dictionary: Start=0 of item NAME is below 1"},
      {"[Item]\nName=NAME\nStart=4\nLen=-1\n", "CSPro dictionary: Len=-1 of item NAME is below 1"},
      // Numbers no item can have: a sign before a 0, no occurrence, no digit before the decimals.
      {"[Item]\nName=NAME\nStart=4\nLen=4\nDecimal=-1\n", "CSPro dictionary: Decimal=-1 of item NAME is below 0"},
      {"[Item]\nName=NAME\nStart=4\nLen=4\nDecimal=-0\n", "CSPro dictionary: Decimal=-0 of item NAME is negative"},
      {"[Item]\nName=NAME\nStart=4\nLen=4\nOccurrences=-1\n",
       "CSPro dictionary: Occurrences=-1 of item NAME is below 1"},
      {"[Item]\nName=NAME\nStart=4\nLen=4\nOccurrences=0\n", "CSPro dictionary: Occurrences=0 of item NAME is below 1"},
      {"[Item]\nName=NAME\nDecimal=30\nStart=4\nLen=9\n",
       "CSPro dictionary: Decimal=30 of item NAME is not below its Len=9"},
      {"[Item]\nName=NAME\nStart=4\nLen=4\nDecimal=4\n", "CSPro dictionary: Decimal=4 of item NAME is not below its Len=4"},
      {"[Dictionary]\nRecordTypeStart=1\nRecordTypeLen=-0\n", "CSPro dictionary: RecordTypeLen=-0 is negative"},
      {"[Dictionary]\nRecordTypeStart=1\nRecordTypeLen=1x\n", "CSPro dictionary: RecordTypeLen=1x is not a number"},
  };
  for (const auto& [dcf, message] : cases) {
    SCOPED_TRACE(dcf);
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { source(dcf, ""); }), message);
  }
  // Blanks around a value are no part of it.
  auto s = source("[Item]\nName=A\nStart= 2\nLen=3 \n", "abcdef\n");
  s->next(nullptr);
  EXPECT_EQ(s->fieldByName("A")->asString(), "bcd");
}

TEST(CsproRegistration, RegisteredAtStartUp) {
  qel::init(std::make_shared<creationtest::QuietConfig>());
  std::unique_ptr<TQelDatasource> made(qel::createDatasource("cspro"));
  EXPECT_NE(dynamic_cast<TCSProDatasource*>(made.get()), nullptr);
  EXPECT_NE(qel::info().find("  CSPRO            CSPRO Qelvora datasource\n"), std::string::npos);
  qel::destroy();
}
