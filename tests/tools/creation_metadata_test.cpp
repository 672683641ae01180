// The creation metadata of a dictionary (data source and lookup tables), lookup files, and
// creation-info documents.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "tools/creation_info.h"
#include "storage/creation_metadata.h"

using qel::test::thrown;

TEST(CreationMetadata, Parse) {
  auto minimal = TQelCreateMetadata::parse(R"({"datasource": {"type": "CSPRO"}})");
  EXPECT_EQ(minimal->type, "CSPRO");
  EXPECT_EQ(minimal->file, "");
  EXPECT_EQ(minimal->metadata, "{}");
  EXPECT_TRUE(minimal->lookups.empty());

  auto full = TQelCreateMetadata::parse(R"({"other": 1, "datasource": {"type": "CSPRO", "file": "a.dcf",
      "metadata": {"b": [1, "ñ"], "a": {"z": true}}},
      "lookup": {"x": {"name": "L", "label": "first", "file": "1.csv", "separator": ";"},
                 "y": {"name": "L", "label": "second", "file": "2.csv", "separator": ","},
                 "z": {"name": "M", "label": "", "file": "3.csv", "separator": "\t"}}})");
  EXPECT_EQ(full->file, "a.dcf");
  // Pretty-printed, members in document order, non-ASCII text as it is.
  EXPECT_EQ(full->metadata, "{\n  \"b\": [\n    1,\n    \"\xC3\xB1\"\n  ],\n  \"a\": {\n    \"z\": true\n  }\n}");
  ASSERT_EQ(full->lookups.size(), 3u);
  EXPECT_EQ(full->lookup("L")->label, "first");  // the first of a name
  EXPECT_EQ(full->lookup("M")->separator, "\t");
  EXPECT_EQ(full->lookup("l"), nullptr);  // case counts
  EXPECT_EQ(TQelCreateMetadata::parse(R"({"datasource": {"type": "T", "metadata": "text"}, "lookup": null})")->metadata,
            "\"text\"");

  struct Bad {
    const char* text;
    const char* what;  // a part of the JSON library's message
  };
  for (const Bad& bad : {Bad{"not json", "parse error"}, Bad{R"({})", "key 'datasource' not found"},
                         Bad{R"({"datasource": {}})", "key 'type' not found"},
                         Bad{R"({"datasource": {"type": 1}})", "type must be string, but is number"},
                         Bad{R"({"datasource": {"type": "T", "file": 2}})", "type must be string"},
                         Bad{R"({"datasource": {"type": "T"}, "lookup": [{"name": "a", "file": "f", "separator": ";"}]})",
                             "key 'label' not found"},
                         Bad{R"({"datasource": {"type": "T"}, "lookup": [3]})", "cannot use at() with number"}}) {
    SCOPED_TRACE(bad.text);
    EXPECT_NE(thrown([&] { TQelCreateMetadata::parse(bad.text); }).find(bad.what), std::string::npos)
        << thrown([&] { TQelCreateMetadata::parse(bad.text); });
  }
}

class LookupFiles : public ::testing::Test {
 protected:
  void SetUp() override { qel::init_error_table(); }
  // The map read from a file of `text` with `separator`.
  std::map<std::string, std::string> read(const std::string& text, const std::string& separator,
                                          std::map<std::string, std::string> map = {}) {
    std::ofstream(dir / "l.csv", std::ios::binary) << text;
    qel::readLookupFile(table(separator), map);
    return map;
  }
  TQelCreateLookup table(const std::string& separator) {
    TQelCreateLookup lookup;
    lookup.name = "l";
    lookup.file = dir / "l.csv";
    lookup.separator = separator;
    return lookup;
  }
  qel::test::ScratchDir dir{"qel_lookup"};
};

TEST_F(LookupFiles, Rows) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(read("01;North\n02;South\n", ";"), (Map{{"01", "North"}, {"02", "South"}}));
  // Codes stay text; a third field is ignored; a key met again takes the later value; quotes
  // and doubled quotes are undone; CRLF and empty lines; only the separator's first character.
  EXPECT_EQ(read("007;a;extra\r\n\r\n007;\"b;\"\"c\"\"\"\r\n", ";|"), (Map{{"007", "b;\"c\""}}));
  EXPECT_EQ(read("", ","), Map{});
  EXPECT_EQ(read("\n\n", ","), Map{});
  // A second read adds to what the map holds.
  EXPECT_EQ(read("2,b\n", ",", Map{{"1", "a"}}), (Map{{"1", "a"}, {"2", "b"}}));
  // A first row of three fields: shorter rows with two still give their value.
  EXPECT_EQ(read("1,a,x\n2,b\n", ","), (Map{{"1", "a"}, {"2", "b"}}));
}

TEST_F(LookupFiles, BadRows) {
  const std::string file = dir / "l.csv";
  auto message = [&](const std::string& separator, int line) {
    return fmt::format("Runtime error: Invalid lookup value in file [{}], using separator [{}], line {}", file,
                       separator, line);
  };
  std::map<std::string, std::string> map;
  std::ofstream(file, std::ios::binary) << "1;a\n2;b\n3\n4;d\n";
  // Refused as a file that cannot be read.
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::readLookupFile(table(";x"), map); }), message(";x", 2));
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"1", "a"}, {"2", "b"}}));  // rows before it stay
  std::ofstream(file, std::ios::binary) << "only\n1;a\n";
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::readLookupFile(table(";"), map); }), message(";", 0));
  // An empty separator is refused.
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::readLookupFile(table(""), map); }), message("", 0));
  // A file that cannot be read: the reader's own message, naming the file.
  auto missing = table(";");
  missing.file = dir / "none.csv";
  EXPECT_NE(thrown<qel::datasource_exception>([&] { qel::readLookupFile(missing, map); }).find(missing.file),
            std::string::npos);
}

namespace {

const char* kInfo = R"({"type": "ignored",
  "database": {"name": "Census", "folder": "out", "sourceFile": "%SOURCE%", "project": "p", "password": "cGFzcw=="},
  "options": {"createNotAppMissingInRange": true, "createNoRanges": false},
  "entities": [
    {"name": "person", "allVariables": false, "variables": ["b", "a", "b"]},
    {"name": "PERSON", "allVariables": true, "createSDC": true, "recType": "2"},
    {"name": "House", "allVariables": true, "checkSequence": true, "variables": ["x"]},
    {"name": "House", "allVariables": false, "createCompound": true, "variables": ["y"]}]})";

}  // namespace

TEST(CreationInfo, ParseFillsTheRecord) {
  auto info = qel::parseCreationInfo(kInfo, nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->database.name, "Census");
  EXPECT_EQ(info->database.folder, "out");
  EXPECT_EQ(info->database.password, "cGFzcw==");  // as given
  EXPECT_EQ(info->database.mode, "BOTH");
  EXPECT_TRUE(info->createNotAppMissingInRange);
  EXPECT_FALSE(info->createNoRanges);
  std::vector<std::string> names;
  for (const auto& [name, entity] : info->entities) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"House", "PERSON", "person"}));  // byte order, case counts
  const auto& person = info->entities.at("person");
  EXPECT_EQ(person.variables, (std::set<std::string>{"a", "b"}));
  EXPECT_FALSE(person.allVariables);
  EXPECT_FALSE(person.createSDC);
  EXPECT_FALSE(person.createCompound);
  EXPECT_FALSE(person.checkSequence);  // absent: no check
  EXPECT_EQ(person.recType, "");
  EXPECT_TRUE(info->entities.at("PERSON").createSDC);
  EXPECT_EQ(info->entities.at("PERSON").recType, "2");
  const auto& house = info->entities.at("House");  // the later one wins wholly
  EXPECT_FALSE(house.allVariables);
  EXPECT_FALSE(house.checkSequence);
  EXPECT_TRUE(house.createCompound);
  EXPECT_EQ(house.variables, (std::set<std::string>{"y"}));

  auto empty = qel::parseCreationInfo(R"({"database": {"name": "n", "folder": "f", "sourceFile": "s"},
      "options": {"createNotAppMissingInRange": false, "createNoRanges": false}, "entities": []})",
                                      nullptr);
  EXPECT_TRUE(empty->entities.empty());
  EXPECT_EQ(empty->database.password, "");
}

TEST(CreationInfo, RefusedDocuments) {
  qel::init_error_table();
  // A key the schema does not know, at any level, is an error.
  std::string extra = kInfo;
  extra.replace(extra.find("\"checkSequence\": true"), 0, "\"checkSequense\": true, ");
  _validation_context context;
  EXPECT_EQ(qel::parseCreationInfo(extra, &context), nullptr);
  ASSERT_FALSE(context.valid());
  EXPECT_EQ(context.errors()[0].rfind("/entities/2", 0), 0u) << context.errors()[0];
  // Refused as a file that cannot be read.
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::parseCreationInfo(extra, nullptr); })
                .rfind("Invalid document [/entities/2", 0),
            0u);
  // A context that already holds an error gives no record.
  EXPECT_EQ(qel::parseCreationInfo(kInfo, &context), nullptr);
  // Text that is not JSON: the position, never the text (it may hold the password).
  const std::string broken = R"({"database": {"password": "c2VjcmV0"x})";
  const std::string message = thrown<qel::datasource_exception>([&] { qel::parseCreationInfo(broken, nullptr); });
  EXPECT_EQ(message, "Invalid creation info: not a JSON document (syntax error at byte 37)");
  EXPECT_EQ(message.find("c2VjcmV0"), std::string::npos);
}

TEST(CreationInfo, ReadChecksTheSourceFile) {
  qel::init_error_table();
  qel::test::ScratchDir dir("qel_creation_info");
  std::string text = kInfo;
  text.replace(text.find("%SOURCE%"), 8, dir / "source.dat");
  std::ofstream(dir / "info.json") << text;
  try {
    qel::readCreationInfo(dir / "info.json", nullptr);
    ADD_FAILURE() << "a missing source file was accepted";
  } catch (const qel::datasource_exception& error) {
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(std::string(error.what()), "file [" + (dir / "source.dat") + "] not found");
  }
  std::ofstream(dir / "source.dat") << "x";
  EXPECT_EQ(qel::readCreationInfo(dir / "info.json", nullptr)->database.sourceFile, dir / "source.dat");
  EXPECT_NE(thrown<qel::datasource_exception>([&] { qel::readCreationInfo(dir / "none.json", nullptr); })
                .find("not a JSON document"),
            std::string::npos);
}
