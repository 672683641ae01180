// The README's examples of database creation run as written: their files are taken from the
// section "Database creation", written into a folder of their own, and created by the calls of
// its C++ block. Variants of it show what the creation refuses, and how it reads short lines.
#include <regex>

#include <gtest/gtest.h>

#include "common/thrown.h"
#include "creation_helpers.h"
#include "foundation/dataset.h"
#include "foundation/dictionary_io.h"
#include "foundation/utils.h"
#include "tools/create_dictionary.h"
#include "tools/creation_info.h"

using creationtest::Engine;
namespace fs = std::filesystem;

namespace {

// The section of the README under `heading`, up to the next heading of its level.
std::string section(const std::string& text, const std::string& heading) {
  const size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const size_t end = text.find("\n## ", start + heading.size() + 2);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Goes into a folder, back out at the end.
struct InFolder {
  explicit InFolder(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() {
    std::error_code ec;
    fs::current_path(previous, ec);
  }
  fs::path previous;
};

// The files of the README's example: (name, text) of each block whose opening line names a file.
using Files = std::vector<std::pair<std::string, std::string>>;
Files readmeFiles() {
  const std::string readme = section(creationtest::readFile(std::string(QEL_SOURCE_DIR) + "/README.md"),
                                     "## Database creation");
  const std::regex fileBlock(R"(\n```\w+ (\S+)\n([\s\S]*?)\n```\n)");
  Files files;
  for (std::sregex_iterator it(readme.begin(), readme.end(), fileBlock), end; it != end; ++it)
    files.emplace_back((*it)[1].str(), (*it)[2].str() + "\n");
  return files;
}

// One change to a file of the example.
struct Edit {
  std::string file, from, to;
};

// The examples' files with `edits`, the example `name` ("survey", "persons") created in `folder`
// as the README's C++ block does (into "out"); the created database and its report, or the
// creation's error.
struct Created {
  std::shared_ptr<TQelDictionary> database;
  std::shared_ptr<TQelDataset> report;
  std::string error;
  // The report's counts of a variable ("values/not applicable"), "" when it has no row.
  std::string counts(const std::string& variable) const {
    report->first();
    while (report->next())
      if (qel::trimView(report->fieldByName("ent_var")->asString()) == variable)
        return report->fieldByName("total")->asString() + "/" + report->fieldByName("na")->asString();
    return {};
  }
};
Created createExample(const fs::path& folder, const std::vector<Edit>& edits, const std::string& name = "survey") {
  for (auto [name, text] : readmeFiles()) {
    for (const auto& edit : edits)
      if (edit.file == name) {
        EXPECT_NE(text.find(edit.from), std::string::npos) << edit.from;
        qel::replaceAll(text, edit.from, edit.to);
      }
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  InFolder here(folder);
  fs::remove_all("out");
  fs::create_directory("out");
  Created made;
  made.error = qel::test::thrown<qel::datasource_exception>([&] {
    auto dictionary = qel::readDictionary(name + ".json", nullptr, true);
    auto info = qel::readCreationInfo(name + "_info.json", nullptr);
    made.report = qel::createDictionary(dictionary, info, {}, nullptr);
    made.database = qel::readDictionary("out/" + name + ".qxdb", nullptr, true);
  });
  if (!made.database) {
    EXPECT_TRUE(fs::is_empty("out")) << made.error;
  }
  return made;
}

}  // namespace

TEST_F(Engine, ReadmeCreationExampleRuns) {
  const std::string readme = section(creationtest::readFile(std::string(QEL_SOURCE_DIR) + "/README.md"),
                                     "## Database creation");
  ASSERT_FALSE(readme.empty());
  std::vector<std::string> files;
  for (const auto& [name, text] : readmeFiles()) {
    std::ofstream(out / name, std::ios::binary) << text;
    files.push_back(name);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"survey.dcf", "survey.dat", "survey.json", "survey_info.json",
                                              "persons.dcf", "persons.dat", "persons.json", "persons_info.json"}));
  // The C++ block is the code below.
  const std::string code =
      "auto dictionary = qel::readDictionary(\"survey.json\", nullptr, true);\n"
      "auto info = qel::readCreationInfo(\"survey_info.json\", nullptr);\n"
      "auto report = qel::createDictionary(dictionary, info, {}, nullptr);  // out/survey.qxdb\n";
  EXPECT_NE(readme.find("```cpp\n" + code + "```\n"), std::string::npos);

  InFolder here(out.path);
  fs::create_directory("out");
  auto dictionary = qel::readDictionary("survey.json", nullptr, true);
  auto info = qel::readCreationInfo("survey_info.json", nullptr);
  auto report = qel::createDictionary(dictionary, info, {}, nullptr);  // out/survey.qxdb

  const std::vector<std::string> expected = {
      "HOUSEHOLD 1 001 | 001/0 3/0", "MEMBER 1 0011 | 1/0 34/0", "MEMBER 2 0012 | 2/0 31/0",
      "HOUSEHOLD 2 002 | 002/0 1/0", "MEMBER 3 0023 | 1/0 70/0",
  };
  EXPECT_EQ(creationtest::walk(qel::readDictionary("out/survey.qxdb", nullptr, true)), expected);
  EXPECT_EQ(report->recCount(), 1 + 3 + 3);  // SURVEY; HOUSEHOLD and its 2 variables; MEMBER and its 2
}

// What the example would lose it refuses, before anything is written or as the line is read,
// naming what it refuses: a recType that names no record type, or none where the lines of a
// record type are the entity's records, or a record whose items another entity's variables read
// and the entity's do not, a text code without a size, a dictionary number with a typo, an item
// without a place, a line out of sequence, a line that is not UTF-8.
TEST_F(Engine, ReadmeCreationVariantsThatAreRefused) {
  const std::string records = "is no record of the data source, whose records are HOUSING, MEMBER";
  const std::string member = R"({"name": "MEMBER", "allVariables": true, "recType": "MEMBER"})";
  const std::string household = R"("allVariables": true, "checkSequence": true})";
  const std::string data = "1001 3\n20011034\n20012031\n1002 1\n20021070\n";
  const std::vector<std::pair<Edit, std::string>> cases = {
      {{"survey_info.json", member, R"({"name": "MEMBER", "allVariables": true, "recType": "2"})"},
       "recType [2] of entity [MEMBER] " + records},
      {{"survey_info.json", member, R"({"name": "MEMBER", "allVariables": true, "recType": "MEMBERS"})"},
       "recType [MEMBERS] of entity [MEMBER] " + records},
      {{"survey_info.json", member, R"({"name": "MEMBER", "allVariables": true})"},
       "entity [MEMBER] has no code variable and no recType: its recType names the record whose lines are its "
       "records, one of HOUSING, MEMBER"},
      {{"survey_info.json", household, R"("allVariables": true, "checkSequence": true, "recType": "HOUSE"})"},
       "recType [HOUSE] of entity [HOUSEHOLD] " + records},
      // The household's record: the lines of HOUSING would be members.
      {{"survey_info.json", member, R"({"name": "MEMBER", "allVariables": true, "recType": "housing"})"},
       "recType [housing] of entity [MEMBER] names a record whose items entity [HOUSEHOLD] reads: its recType names "
       "the record whose lines are its records"},
      // Every text code has the length its size gives: without one, no code could be taken.
      {{"survey.json", R"({"name": "HHID", "type": "string", "size": 3})", R"({"name": "HHID", "type": "string"})"},
       "code variable [HOUSEHOLD.HHID] is a text without a size: its \"size\" is the length of every code, in "
       "characters"},
      {{"survey.dcf", "Name=SEX\nStart=5\nLen=1\n", "Name=SEX\nStart=5\nLen=1O\n"},
       "CSPro dictionary: Len=1O of item SEX is not a number"},
      {{"survey.dcf", "Name=AGE\nStart=6\n", "Name=AGE\n"}, "CSPro dictionary: item AGE has no Start"},
      // The last member of household 001 after household 002.
      {{"survey.dat", data, "1001 3\n20011034\n1002 1\n20021070\n20012031\n"},
       "[line 5, record type '2'] input file is out of order: entity [HOUSEHOLD], code [001] after [002]"},
      // Latin-1 text.
      {{"survey.dat", data, "1001 3\n20011034\n2001203\xC9\n1002 1\n20021070\n"},
       "[line 3, record type '2'] the text of item AGE is not UTF-8: a data file in another character set is "
       "converted to UTF-8 first (for instance with iconv)"},
  };
  for (const auto& [edit, message] : cases) {
    SCOPED_TRACE(edit.to);
    EXPECT_EQ(createExample(out.path, {edit}).error, message);
  }
}

// A line saved without its trailing blanks is read as if it had kept them: a text item, a code
// item included, keeps its length, so that a file and its trimmed copy make the same database
// and a name is one category however its line ends. The record type's name is found without
// regard to case.
TEST_F(Engine, ReadmeCreationReadsShortLinesAsIfPadded) {
  const std::vector<Edit> withNames = {
      {"survey.dcf", "Name=AGE\nStart=6\nLen=3\n", "Name=AGE\nStart=6\nLen=3\n\n[Item]\nName=NAME\nStart=9\nLen=10\n"},
      {"survey.json", R"({"name": "AGE", "type": "integer", "notapp": 999, "missing": 998})",
       R"({"name": "AGE", "type": "integer", "notapp": 999, "missing": 998},
          {"name": "NAME", "type": "string", "metadata": {"record": "MEMBER"}})"},
      {"survey_info.json", R"("recType": "MEMBER")", R"("recType": "member")"}};
  // Household "AB" has an id cut by the end of its line.
  const std::string full = "1001 3\n20011034ANA       \n20012031          \n1002 1\n20021070ANA       \n1AB \n2AB 1012ANA       \n";
  const std::string trimmed = "1001 3\n20011034ANA\n20012031\n1002 1\n20021070ANA\n1AB\n2AB 1012ANA\n";
  std::vector<std::vector<std::string>> walks;
  for (const std::string& data : {full, trimmed}) {
    auto edits = withNames;
    edits.push_back({"survey.dat", "1001 3\n20011034\n20012031\n1002 1\n20021070\n", data});
    const Created made = createExample(out.path, edits);
    ASSERT_TRUE(made.database) << made.error;
    walks.push_back(creationtest::walk(made.database));
  }
  EXPECT_EQ(walks[1], walks[0]);
  EXPECT_EQ(walks[1].back(), "MEMBER 4 AB 4 | 1/0 12/0 ANA       /0");

  // The text keeps its blanks: TRIM compares it without them.
  qel::test::ProgramRun run((out.path / "out" / "survey.qxdb").string(),
                            "TABLE names FREQUENCY NAME\n"
                            "TABLE ana FREQUENCY SEX FILTER TRIM(NAME) = \"ANA\"\n"
                            "TABLE exact FREQUENCY SEX FILTER NAME = \"ANA\"\n");
  EXPECT_EQ(run.cells("names"), (qel::test::Cells{{"ANA       ", 3}, {"          ", 1}}));
  EXPECT_EQ(run.cells("ana"), (qel::test::Cells{{"1", 3}}));
  EXPECT_EQ(run.cells("exact"), qel::test::Cells{});
}

// The lines of each record type are the records of one entity. HOUSING, read by a household
// variable, is the household's: a member variable reading ROOMS reads its own household's line
// as each member record begins (not applicable without one), and a line that comes after
// members read it is refused. EDUC, read by a member variable only, is the members': each line
// goes to the member before it, and one before any member of its household, or a second one for
// a member, is refused. HOUSING read by member variables only is the members' as well.
TEST_F(Engine, ReadmeCreationMembersReadTheirHouseholdsLine) {
  const std::string data = "1001 3\n20011034\n20012031\n1002 1\n20021070\n";
  const std::string age = R"({"name": "AGE", "type": "integer", "notapp": 999, "missing": 998})";
  const Edit hrooms = {"survey.json", age, age + R"(,
      {"name": "HROOMS", "type": "integer", "notapp": 99, "missing": 98, "metadata": {"field": "ROOMS"}})"};
  const Edit educ = {"survey.json", age, age + R"(, {"name": "EDU", "type": "integer", "notapp": 9, "missing": 8})"};
  const Edit educRecord = {"survey.dcf", "Name=AGE\nStart=6\nLen=3\n",
                           "Name=AGE\nStart=6\nLen=3\n\n[Record]\nName=EDUC\nRecordTypeValue='3'\n\n[Item]\nName=EDU\n"
                           "Start=5\nLen=1\n"};
  const Edit noRooms = {"survey_info.json", R"({"name": "HOUSEHOLD", "allVariables": true)",
                        R"({"name": "HOUSEHOLD", "allVariables": false)"};
  const std::string noMember = "no record of MEMBER has begun in the record of HOUSEHOLD with ids HHID=";
  const std::string before = ": a line of this record type belongs to the record of MEMBER before it";
  struct Case {
    std::vector<Edit> edits;
    std::string data;
    std::vector<std::string> walked;
    std::string error = {};
    std::string textCounts = {};  // of HROOMT in the report
  };
  const Edit hroomsText = {"survey.json", age, age + R"(,
      {"name": "HROOMT", "type": "string", "metadata": {"field": "ROOMS"}})"};
  const std::vector<Case> cases = {
      // Household 005 has no housing line: a text reads the empty text, counted not applicable.
      {{hroomsText},
       "1001 3\n20011034\n1004 1\n20041050\n20051050\n",
       {"HOUSEHOLD 1 001 | 001/0 3/0", "MEMBER 1 0011 | 1/0 34/0  3/0", "HOUSEHOLD 2 004 | 004/0 1/0",
        "MEMBER 2 0042 | 1/0 50/0  1/0", "HOUSEHOLD 3 005 | 005/0 99/1", "MEMBER 3 0053 | 1/0 50/0 /0"},
       {},
       "2/1"},
      // Household 004 has no housing line.
      {{hrooms},
       "1001 3\n20011034\n20012031\n20013012\n1002 1\n20021070\n1003 2\n20031040\n20032038\n20041050\n",
       {"HOUSEHOLD 1 001 | 001/0 3/0", "MEMBER 1 0011 | 1/0 34/0 3/0", "MEMBER 2 0012 | 2/0 31/0 3/0",
        "MEMBER 3 0013 | 3/0 12/0 3/0", "HOUSEHOLD 2 002 | 002/0 1/0", "MEMBER 4 0024 | 1/0 70/0 1/0",
        "HOUSEHOLD 3 003 | 003/0 2/0", "MEMBER 5 0035 | 1/0 40/0 2/0", "MEMBER 6 0036 | 2/0 38/0 2/0",
        "HOUSEHOLD 4 004 | 004/0 99/1", "MEMBER 7 0047 | 1/0 50/0 99/1"}},
      {{hrooms}, "1001 3\n20011034\n20021070\n1002 1\n", {},
       "[line 4, record type '1'] the line of this record type for the record of HOUSEHOLD with ids HHID=002 comes "
       "after records below it that read its items ([MEMBER.HROOMS]): it must come before them"},
      // One education line after a member's line; the member aged 70 has none.
      {{educ, educRecord}, "1001 3\n20011034\n30011\n20012031\n30012\n1002 1\n20021070\n20022005\n30023\n",
       {"HOUSEHOLD 1 001 | 001/0 3/0", "MEMBER 1 0011 | 1/0 34/0 1/0", "MEMBER 2 0012 | 2/0 31/0 2/0",
        "HOUSEHOLD 2 002 | 002/0 1/0", "MEMBER 3 0023 | 1/0 70/0 9/1", "MEMBER 4 0024 | 2/0 5/0 3/0"}},
      {{educ, educRecord}, "1001 3\n20011034\n30011\n1002 1\n30021\n20021070\n", {},
       "[line 5, record type '3'] " + noMember + "002" + before},
      {{educ, educRecord}, "1001 3\n20011034\n30011\n30012\n", {},
       "[line 4, record type '3'] a second line of this record type for the record of MEMBER with ids HHID=001"},
      {{hrooms, noRooms}, data, {}, "[line 1, record type '1'] " + noMember + "001" + before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    std::vector<Edit> edits = c.edits;
    edits.push_back({"survey.dat", data, c.data});
    const Created made = createExample(out.path, edits);
    EXPECT_EQ(made.error, c.error.empty() ? "(nothing thrown)" : c.error);
    if (made.database) {
      EXPECT_EQ(creationtest::walk(made.database), c.walked);
      if (!c.textCounts.empty()) EXPECT_EQ(made.counts("HROOMT"), c.textCounts);
    }
  }

  // Members whose one variable reads the household's line still have their own record type.
  const Created rooms = createExample(
      out.path, {hrooms,
                 {"survey_info.json", R"({"name": "MEMBER", "allVariables": true, "recType": "MEMBER"})",
                  R"({"name": "MEMBER", "allVariables": false, "variables": ["HROOMS"], "recType": "MEMBER"})"}});
  ASSERT_TRUE(rooms.database) << rooms.error;
  qel::test::ProgramRun run((out.path / "out" / "survey.qxdb").string(), "TABLE rooms FREQUENCY HROOMS\n");
  EXPECT_EQ(run.cells("rooms"), (qel::test::Cells{{"1", 1}, {"3", 2}}));
  // And so do members whose one variable reads their own education lines.
  const Created educated = createExample(
      out.path, {educ, educRecord, {"survey.dat", data, "1001 3\n20011034\n30011\n20012031\n30012\n1002 1\n20021070\n"},
                 {"survey_info.json", R"({"name": "MEMBER", "allVariables": true, "recType": "MEMBER"})",
                  R"({"name": "MEMBER", "allVariables": false, "variables": ["EDU"], "recType": "MEMBER"})"}});
  ASSERT_TRUE(educated.database) << educated.error;
  qel::test::ProgramRun education((out.path / "out" / "survey.qxdb").string(), "TABLE edu FREQUENCY EDU\n");
  EXPECT_EQ(education.cells("edu"), (qel::test::Cells{{"1", 1}, {"2", 1}}));
}

// Codes are compared as their variable's type, and a text code is measured as its item is cut:
// by characters.
TEST_F(Engine, ReadmeCreationCodesAsTheirVariables) {
  const std::string data = "1001 3\n20011034\n20012031\n1002 1\n20021070\n";
  const Edit integer = {"survey.json", R"({"name": "HHID", "type": "string", "size": 3})",
                        R"({"name": "HHID", "type": "integer"})"};
  const Created numbers =
      createExample(out.path, {integer, {"survey.dat", data, "1009 3\n20091034\n1014 1\n20141070\n1100 2\n"}});
  ASSERT_TRUE(numbers.database) << numbers.error;
  const std::vector<std::string> households = {"HOUSEHOLD 1  | 9/0 3/0", "MEMBER 1 1 | 1/0 34/0",
                                               "HOUSEHOLD 2  | 14/0 1/0", "MEMBER 2 2 | 1/0 70/0",
                                               "HOUSEHOLD 3  | 100/0 2/0"};
  EXPECT_EQ(creationtest::walk(numbers.database), households);
  EXPECT_EQ(createExample(out.path, {integer, {"survey.dat", data, "1100 3\n1014 1\n"}}).error,
            "[line 2, record type '1'] input file is out of order: entity [HOUSEHOLD], code [14] after [100]");

  const std::string accented = "1001 3\n20011034\n1\xC3\x91" "02 1\n2\xC3\x91" "021070\n";
  const Created three = createExample(out.path, {{"survey.dat", data, accented}});
  ASSERT_TRUE(three.database) << three.error;
  EXPECT_EQ(creationtest::walk(three.database)[2], "HOUSEHOLD 2 \xC3\x91" "02 | \xC3\x91" "02/0 1/0");
  EXPECT_EQ(createExample(out.path, {{"survey.json", R"("size": 3)", R"("size": 4)"}, {"survey.dat", data, accented}})
                .error,
            "[line 1, record type '1'] Invalid entity code length 'HOUSEHOLD.HHID', found=3, expected=4");
  // A character outside the basic plane is two UTF-16 units: with one more character, three.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const Created two = createExample(out.path, {{"survey.dat", data, "1" + emoji + "1 2\n2" + emoji + "11070\n"}});
  ASSERT_TRUE(two.database) << two.error;
  EXPECT_EQ(creationtest::walk(two.database)[0], "HOUSEHOLD 1 " + emoji + "1 | " + emoji + "1/0 2/0");
}

// An empty data file, one of empty lines or a byte-order mark only, creates a database without
// records; a line of blanks has no record type.
TEST_F(Engine, ReadmeCreationEmptyDataFiles) {
  const std::string data = "1001 3\n20011034\n20012031\n1002 1\n20021070\n";
  for (const std::string empty : {"", "\n\r\n\n", "\xEF\xBB\xBF", "\xEF\xBB\xBF\n\n"}) {
    const Created made = createExample(out.path, {{"survey.dat", data, empty}});
    ASSERT_TRUE(made.database) << made.error;
    EXPECT_EQ(creationtest::walk(made.database), std::vector<std::string>{});
  }
  EXPECT_EQ(createExample(out.path, {{"survey.dat", data, "1001 3\n\n   \n20011034\n"}}).error,
            "[line 3, record type ' '] the record type is none of the dictionary's");
}

// A secondary line after each person line (EDUC, with the person's number on it) is the
// person's when PERSON has no code variable and its recType is PERSON: each goes to the person
// before it. With PNUM as PERSON's code, the lines name no person and are the household's: one
// after a person that reads it is refused, the error naming both ways out, and one moved before
// the persons gives each of them the household's one value.
TEST_F(Engine, ReadmeCreationSecondaryLineOfEachPerson) {
  const Created made = createExample(out.path, {}, "persons");
  ASSERT_TRUE(made.database) << made.error;
  EXPECT_EQ(creationtest::walk(made.database),
            (std::vector<std::string>{"HOUSEHOLD 1 003 | 003/0 3/0", "PERSON 1 0031 | 01/0 30/0 12/0",
                                      "PERSON 2 0032 | 02/0 31/0 7/0"}));

  const Edit coded = {"persons.json", R"({"name": "PERSON", "variables")",
                      R"({"name": "PERSON", "codeVar": "PNUM", "variables")"};
  EXPECT_EQ(createExample(out.path, {coded}, "persons").error,
            "[line 3, record type 'E'] the line of this record type for the record of HOUSEHOLD with ids HHID=003 "
            "comes after records below it that read its items ([PERSON.GRADE]): it must come before them; where such "
            "a line belongs to the record of PERSON before it, PERSON takes it without a code variable and with the "
            "recType PERSON: each line of this type then goes to the record of PERSON before it");
  const Edit educationFirst = {"persons.dat", "H00303\nP00301030\nE0030112\nP00302031\nE0030207\n",
                               "H00303\nE0030112\nP00301030\nP00302031\n"};
  const Created moved = createExample(out.path, {coded, educationFirst}, "persons");
  ASSERT_TRUE(moved.database) << moved.error;
  EXPECT_EQ(creationtest::walk(moved.database),
            (std::vector<std::string>{"HOUSEHOLD 1 003 | 003/0 3/0", "PERSON 1 00301 | 01/0 30/0 12/0",
                                      "PERSON 2 00302 | 02/0 31/0 12/0"}));
}
