// The load program: its layout (listing) and what it does with the records of a source, run
// over an in-memory source.
#include <fstream>
#include <regex>

#include <arrow/array.h>

#include <gtest/gtest.h>

#include "common/thrown.h"
#include "creation_fake_source.h"
#include "creation_helpers.h"
#include "foundation/instruction_set.h"
#include "foundation/dataset.h"
#include "foundation/dictionary_io.h"
#include "foundation/exception.h"
#include "storage/tsfx_entity.h"
#include "tools/create_assembler.h"
#include "tools/create_dictionary.h"
#include "storage/creation_metadata.h"
#include "storage/creation_types.h"
#include "tools/stat_create.h"

using creationtest::FakeRecord;
using creationtest::FakeSource;
using qel::test::thrown;
namespace fs = std::filesystem;

namespace {

creationtest::FakeFactory fakeFactory;

class Program : public creationtest::Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    qel::registerDatasourceType(&fakeFactory);
    std::ofstream(src / "source.dat") << "x";
    FakeSource::groups.clear();
    FakeSource::heldOnlyBy.clear();
  }

  // Creates database "db" from `dictionaryJson` (its metadata is set here) with the records
  // given; `entities` is the creation info's "entities" list.
  std::shared_ptr<TQelDataset> create(const std::string& dictionaryJson, const std::string& entities,
                                      std::vector<FakeRecord> records, std::vector<std::string> fields,
                                      const std::string& lookups = "[]",
                                      const std::function<void(TQelDictionaryTsfx&)>& prepare = {}) {
    FakeSource::records = std::move(records);
    FakeSource::fieldNames = std::move(fields);
    std::string json = dictionaryJson;
    qel::replaceAll(json, "%META%", R"({"datasource": {"type": "FAKE", "file": ""}, "lookup": )" + lookups + "}");
    dict = creationtest::dictionary(json);
    if (prepare) prepare(*dict);
    auto info = creationtest::info(fmt::format(R"({{"database": {{"name": "db", "folder": "{}", "sourceFile": "{}"}},
        "options": {{"createNotAppMissingInRange": false, "createNoRanges": false}}, "entities": {}}})",
                                               out.path.string(), src / "source.dat", entities));
    return qel::createDictionary(dict, info, listener, nullptr);
  }
  std::vector<std::string> walkCreated() { return creationtest::walk(qel::readDictionary(out / "db.qxdb", nullptr, true)); }

  qel::test::ScratchDir src{"qel_creation_src"};
  std::shared_ptr<TQelDictionaryTsfx> dict;
  TQelCreateListener listener;
};

// ROOT > H (code HC, one character) > P (code PC), with a selectable virtual child HV of H.
const char* kHouses = R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [
  {"name": "H", "selectable": true, "codeVar": "HC", "variables": [
     {"name": "HC", "type": "string", "size": 1}, {"name": "ROOMS", "type": "integer", "notapp": 99, "missing": 98}],
   "entities": [
     {"name": "HV", "virtual": true, "selectable": true, "codeVar": "OWN", "variables": [{"name": "OWN", "type": "string"}]},
     {"name": "P", "codeVar": "PC", "variables": [
        {"name": "PC", "type": "string", "size": 1}, {"name": "AGE", "type": "integer", "notapp": 99, "missing": 98}]}]}]}})";
const char* kAll = R"([{"name": "H", "allVariables": true, "checkSequence": true}, {"name": "HV", "allVariables": true},
                      {"name": "P", "allVariables": true, "checkSequence": true}])";
const std::vector<std::string> kFields = {"HC", "ROOMS", "OWN", "PC", "AGE"};

// The listing with the source's and the fields' addresses named.
std::vector<std::string> listing(const TQelCreateAssembler& assembler, TQelDatasource& source) {
  std::vector<std::string> lines = assembler.print_assembler();
  for (auto& line : lines) {
    std::smatch number;
    if (!std::regex_match(line, number, std::regex(R"( {7}(-?\d+))"))) continue;
    const int64_t value = std::stoll(number[1]);
    if (value == reinterpret_cast<intptr_t>(&source)) line = "       <source>";
    if (value == reinterpret_cast<intptr_t>(TQelAbsentField::instance())) line = "       <absent>";
    for (const auto& name : kFields)
      if (value != 0 && value == reinterpret_cast<intptr_t>(source.fieldByName(name))) line = "       <" + name + ">";
  }
  return lines;
}

}  // namespace

// One instruction a line: "[addr]: MNEMONIC operand ...", labels as they are.
std::vector<std::string> compact(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.rfind("       ", 0) == 0 && line.find("/**") == std::string::npos && !out.empty())
      out.back() += " " + line.substr(7);
    else
      out.push_back(line);
  }
  return out;
}

TEST_F(Program, ListingOfOneRecordType) {
  create(kHouses, kAll, {}, kFields);
  FakeSource source;
  auto metadata = TQelCreateMetadata::parse(dict->metadata());
  TQelCreateAssembler assembler(dict.get());
  assembler.assemble(&source, metadata.get());
  const std::vector<std::string> expected = {
      "[  0]: OPEN_SOURCE <source>",
      "[  2]: INIT_ENTITY ROOT",
      "[  4]: INIT_ENTITY H",
      "[  6]: OPEN_VARFILE H.HC",
      "[  8]: SAVE_INIT H.HC",
      "[ 10]: OPEN_VARFILE H.ROOMS",
      "[ 12]: SAVE_INIT H.ROOMS",
      "[ 14]: INIT_ENTITY HV",
      "[ 16]: OPEN_VARFILE HV.OWN",
      "[ 18]: SAVE_INIT HV.OWN",
      "[ 20]: INIT_ENTITY P",
      "[ 22]: OPEN_VARFILE P.PC",
      "[ 24]: SAVE_INIT P.PC",
      "[ 26]: OPEN_VARFILE P.AGE",
      "[ 28]: SAVE_INIT P.AGE",
      "[ 30]: WRITE_PTR H",
      "       /** main loop */",
      "[ 32]: DATASET_RDSRC <source>",
      "[ 34]: ON_EOF_GOTO <source> 88",
      // H begins a record when its code changes: the finished one is written, the children's
      // codes are reset (not those of the virtual HV, which has none of its own), its code and
      // its child's pointer are written, the record is counted and its values loaded, those
      // of its virtual child included.
      "[ 37]: DATASET_LOADENTCODE H <HC>",
      "[ 40]: CHECK_SEQUENCE H",
      "[ 42]: ON_SAME_CODE H 66",
      "[ 45]: ON_FIRST_REC H 52",
      "[ 48]: WRITEVARIABLE H.ROOMS",
      "[ 50]: WRITEVARIABLE HV.OWN",
      "[ 52]: RESET_CODE P",
      "[ 54]: WRITE_CODE H",
      "[ 56]: WRITE_PTR P",
      "[ 58]: RAO_PTR H",
      "[ 60]: DATASET_LDVAR H.ROOMS <ROOMS>",
      "[ 63]: DATASET_LDVAR HV.OWN <OWN>",
      "[ 66]: DATASET_LOADENTCODE P <PC>",
      "[ 69]: CHECK_SEQUENCE P",
      "[ 71]: ON_SAME_CODE P 86",
      "[ 74]: ON_FIRST_REC P 79",
      "[ 77]: WRITEVARIABLE P.AGE",
      "[ 79]: WRITE_CODE P",  // not selectable: its code is written all the same
      "[ 81]: RAO_PTR P",
      "[ 83]: DATASET_LDVAR P.AGE <AGE>",
      "[ 86]: JMP 32",
      "       /** end main loop */",
      "[ 88]: RAO_PTR ROOT",  // the top entity's one record (it has no variables to write)
      "[ 90]: WRITE_PTR H",
      "[ 92]: CLOSE_ENT ROOT",
      "[ 94]: ON_FIRST_REC H 101",
      "[ 97]: WRITEVARIABLE H.ROOMS",
      "[ 99]: WRITEVARIABLE HV.OWN",
      "[101]: WRITE_PTR P",
      "[103]: CLOSE_ENT H",
      "[105]: SAVE_COMMIT H.HC",
      "[107]: CLOSE_VAR H.HC",
      "[109]: SAVE_COMMIT H.ROOMS",
      "[111]: CLOSE_VAR H.ROOMS",
      "[113]: SAVE_COMMIT HV.OWN",
      "[115]: CLOSE_VAR HV.OWN",
      "[117]: ON_FIRST_REC P 122",
      "[120]: WRITEVARIABLE P.AGE",
      "[122]: CLOSE_ENT P",
      "[124]: SAVE_COMMIT P.PC",
      "[126]: CLOSE_VAR P.PC",
      "[128]: SAVE_COMMIT P.AGE",
      "[130]: CLOSE_VAR P.AGE",
      "[132]: CLOSE_SOURCE <source>",
      "[134]: STOPRUN",
  };
  EXPECT_EQ(compact(listing(assembler, source)), expected);
  EXPECT_EQ(assembler.bodyStart, 37);
  EXPECT_EQ(assembler.bodyEnd, 85);
}

// Several record types: one ON_RECTYPE per type, in the source's order, comparing the index of
// the record's type, then a jump back for a record of no known type; each type's block ends
// with its own jump back.
TEST_F(Program, ListingOfSeveralRecordTypes) {
  FakeSource::groups = {{"7", "HOUSING"}, {"P1", "PERSON"}};  // texts, letters or digits
  const char* dictionary = R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [
    {"name": "H", "codeVar": "HC", "variables": [{"name": "HC", "type": "string", "size": 1},
       {"name": "ROOMS", "type": "integer", "metadata": {"record": "HOUSING"}}],
     "entities": [{"name": "P", "variables": [{"name": "AGE", "type": "integer", "metadata": {"record": "person"}}]}]}]}})";
  create(dictionary, R"([{"name": "H", "allVariables": true}, {"name": "P", "allVariables": true, "recType": "PERSON"}])",
         {}, kFields);
  FakeSource source;
  auto metadata = TQelCreateMetadata::parse(dict->metadata());
  TQelCreateAssembler assembler(dict.get());
  assembler.assemble(&source, metadata.get());
  const auto lines = compact(listing(assembler, source));
  const std::vector<std::string> expected = {
      "       /** main loop */",
      "[ 22]: DATASET_RDSRC <source>",
      "[ 24]: ON_EOF_GOTO <source> 99",
      "[ 27]: ON_RECTYPE <source> 0 37",
      "[ 31]: ON_RECTYPE <source> 1 61",
      "[ 35]: JMP 22",
      "       /** --- Record [HOUSING,7] */",
      "[ 37]: DATASET_LOADENTCODE H <HC>",  // a code of every record type
      "[ 40]: ON_SAME_CODE H 56",           // a repeated code skips the record start only
      "[ 43]: ON_FIRST_REC H 48",
      "[ 46]: WRITEVARIABLE H.ROOMS",
      "[ 48]: RESET_CODE P",
      "[ 50]: WRITE_CODE H",
      "[ 52]: WRITE_PTR P",
      "[ 54]: RAO_PTR H",
      "[ 56]: DATASET_LDVAR H.ROOMS <ROOMS>",  // a HOUSING item
      "[ 59]: JMP 22",
      "       /** --- Record [PERSON,P1] */",
      "[ 61]: DATASET_LOADENTCODE H <HC>",
      "[ 64]: ON_SAME_CODE H 83",
      "[ 67]: ON_FIRST_REC H 72",
      "[ 70]: WRITEVARIABLE H.ROOMS",
      "[ 72]: RESET_CODE P",
      "[ 74]: WRITE_CODE H",
      "[ 76]: WRITE_PTR P",
      "[ 78]: RAO_PTR H",
      // A household that begins with a PERSON record has no HOUSING values until a HOUSING
      // record comes: none of the household before.
      "[ 80]: DATASET_LDVAR H.ROOMS <absent>",
      // P has no code: every PERSON record begins a record of it (its record type, from the
      // creation info).
      "[ 83]: LOAD_ENTCODECOMPUTE P",
      "[ 85]: ON_FIRST_REC P 90",
      "[ 88]: WRITEVARIABLE P.AGE",
      "[ 90]: RAO_PTR P",
      "[ 92]: DATASET_LDVAR P.AGE <AGE>",  // record "person": names match without regard to case
      "[ 95]: JMP 22",
      "[ 97]: JMP 22",
      "       /** end main loop */",
  };
  auto from = std::find(lines.begin(), lines.end(), expected.front());
  ASSERT_NE(from, lines.end());
  ASSERT_GE(lines.end() - from, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(from, from + static_cast<long>(expected.size())), expected);
}

TEST_F(Program, EmptySource) {
  auto report = create(kHouses, kAll, {}, kFields);
  EXPECT_TRUE(walkCreated().empty());
  auto db = qel::readDictionary(out / "db.qxdb", nullptr, true);
  auto* root = static_cast<TQelEntityInternalTsfx*>(db->root().get());
  root->open();
  EXPECT_EQ(root->getColumnData("h@ptr")->ToString(), "[\n  0\n]");  // every file closed
  EXPECT_EQ(db->findEntity("P")->getPopulation(false), 0);
}

// A record whose code repeats the one before loads nothing for that entity; a parent's new
// record begins its children's afresh, whatever their codes; blank and "*" fields are not
// applicable and missing.
TEST_F(Program, RecordsBeginWhenCodesChange) {
  create(kHouses, kAll,
         {{{"HC", "1"}, {"ROOMS", "3"}, {"OWN", "a"}, {"PC", "1"}, {"AGE", "30"}},
          {{"HC", "1"}, {"ROOMS", "9"}, {"OWN", "b"}, {"PC", "2"}, {"AGE", " "}},
          {{"HC", "2"}, {"ROOMS", "*"}, {"OWN", "c"}, {"PC", "2"}, {"AGE", "*"}}},
         kFields);
  const std::vector<std::string> expected = {
      "H 1 1 | 1/0 3/0 a/0",  "P 1 11 | 1/0 30/0", "P 2 12 | 2/0 99/1",
      "H 2 2 | 2/0 98/2 c/0", "P 3 22 | 2/0 98/2",
  };
  EXPECT_EQ(walkCreated(), expected);
}

TEST_F(Program, RecordFailures) {
  struct Case {
    const char* name;
    std::vector<FakeRecord> records;
    std::vector<std::string> fields;
    std::string message;
    const char* entities = kAll;
  };
  const char* unchecked = R"([{"name": "H", "allVariables": true}, {"name": "HV", "allVariables": true},
                              {"name": "P", "allVariables": true}])";
  const std::vector<Case> cases = {
      {"codes out of order", {{{"HC", "2"}, {"PC", "1"}}, {{"HC", "1"}, {"PC", "1"}}}, kFields,
       "[rec:2] input file is out of order: entity [H], code [1] after [2]"},
      {"codes out of order within the parent", {{{"HC", "1"}, {"PC", "2"}}, {{"HC", "1"}, {"PC", "1"}}}, kFields,
       "[rec:2] input file is out of order: entity [P], code [1] after [2]"},
      {"code of another length", {{{"HC", "1"}, {"PC", "1"}}, {{"HC", "12"}, {"PC", "1"}}}, kFields,
       "[rec:2] Invalid entity code length 'H.HC', found=2, expected=1"},
      {"no field for a variable", {{{"HC", "1"}, {"PC", "1"}}}, {"HC", "ROOMS", "OWN", "PC"},
       "datasource field not found for variable [P.AGE]"},
      {"no field for a code", {{{"HC", "1"}}}, {"ROOMS", "OWN", "PC", "AGE"},
       "datasource field not found for variable [H.HC]"},
      {"value of another type", {{{"HC", "1"}, {"ROOMS", "many"}, {"PC", "1"}}}, kFields,
       "[rec:1] Invalid value 'many' for variable 'ROOMS' with type 'integer'"},
      // Each line is a record of the lowest entity: its ids name it once.
      {"a second line for a record", {{{"HC", "1"}, {"PC", "1"}}, {{"HC", "1"}, {"PC", "1"}}}, kFields,
       "[rec:2] a second line of this record type for the record of P with ids HC=1 PC=1"},
      {"a record that has ended", {{{"HC", "1"}, {"PC", "1"}}, {{"HC", "2"}, {"PC", "1"}}, {{"HC", "1"}, {"PC", "2"}}},
       kFields, "[rec:3] the record of H with ids HC=1 has ended: the lines of a record must come together", unchecked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { create(kHouses, c.entities, c.records, c.fields); }), c.message);
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

// Lookup values keep their precision (64-bit integers, doubles); a key that is absent, or
// mapped to nothing, gives the compound code itself.
TEST_F(Program, Lookups) {
  std::ofstream(src / "nums.csv") << "1,9007199254740993\n2,\n";
  std::ofstream(src / "reals.csv") << "1;0.1\n";
  std::ofstream(src / "names.csv") << "1;\"Uno, one\"\n";
  const std::string lookups = fmt::format(
      R"([{{"name": "nums", "label": "", "file": "{}", "separator": ","}},
          {{"name": "reals", "label": "", "file": "{}", "separator": ";"}},
          {{"name": "names", "label": "", "file": "{}", "separator": ";"}}])",
      src / "nums.csv", src / "reals.csv", src / "names.csv");
  std::string dictionary = R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [
    {"name": "H", "codeVar": "HC", "variables": [{"name": "HC", "type": "string", "size": 1},
       {"name": "BIG", "type": "integer", "metadata": {"lookup": true, "field": "nums"}},
       {"name": "SHARE", "type": "real", "metadata": {"lookup": true, "field": "reals"}},
       {"name": "LBL", "type": "string", "metadata": {"lookup": true, "field": "names"}}]}]}})";
  const char* entities = R"([{"name": "H", "allVariables": true}])";
  create(dictionary, entities, {{{"HC", "1"}}, {{"HC", "2"}}}, {"HC"}, lookups);
  const std::vector<std::string> expected = {
      "H 1 1 | 1/0 9007199254740993/0 0.100000/0 Uno, one/0",
      "H 2 2 | 2/0 2/0 2.000000/0 2/0",
  };
  EXPECT_EQ(walkCreated(), expected);
  auto db = qel::readDictionary(out / "db.qxdb", nullptr, true);
  db->forEachEntity([](TQelEntity* e) { e->open(); });
  auto share = static_cast<TQelEntityInternalTsfx*>(db->findEntity("H"))->getColumnData("share");
  EXPECT_EQ(std::static_pointer_cast<arrow::DoubleArray>(share)->Value(0), 0.1);  // a double, not a float
  fs::remove_all(out.path);
  fs::create_directories(out.path);

  std::ofstream(src / "nums.csv") << "1,abc\n";
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { create(dictionary, entities, {{{"HC", "1"}}}, {"HC"}, lookups); }),
            "lookup value [abc] of variable [H.BIG] is not a number");
  qel::replaceAll(dictionary, R"("field": "reals")", R"("field": "nope")");
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { create(dictionary, entities, {{{"HC", "1"}}}, {"HC"}, lookups); }),
            "invalid lookup name, variable is [H.SHARE], lookup is [nope]");
  EXPECT_TRUE(fs::is_empty(out.path));
}

// Several record types: an entity without a code begins a record with every source record of
// its type; a record of no known type is skipped.
TEST_F(Program, SeveralRecordTypes) {
  FakeSource::groups = {{"7", "HOUSING"}, {"9", "PERSON"}};
  const char* dictionary = R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [
    {"name": "H", "codeVar": "HC", "variables": [{"name": "HC", "type": "string", "size": 1},
       {"name": "ROOMS", "type": "integer", "metadata": {"record": "HOUSING"}}],
     "entities": [{"name": "P", "variables": [{"name": "AGE", "type": "integer", "metadata": {"record": "PERSON"}}]}]}]}})";
  create(dictionary, R"([{"name": "H", "allVariables": true}, {"name": "P", "allVariables": true, "recType": "PERSON"}])",
         {{{"@type", "7"}, {"HC", "1"}, {"ROOMS", "3"}},
          {{"@type", "9"}, {"HC", "1"}, {"ROOMS", "8"}, {"AGE", "30"}},
          {{"@type", "9"}, {"HC", "1"}, {"AGE", "31"}},
          {{"@type", "5"}, {"HC", "9"}, {"ROOMS", "7"}},
          {{"@type", "7"}, {"HC", "2"}, {"ROOMS", "4"}},
          {{"@type", "9"}, {"HC", "2"}, {"AGE", "40"}}},
         {"HC", "ROOMS", "AGE"});
  const std::vector<std::string> expected = {
      "H 1 1 | 1/0 3/0", "P 1 11 | 30/0", "P 2 12 | 31/0", "H 2 2 | 2/0 4/0", "P 3 23 | 40/0",
  };
  EXPECT_EQ(walkCreated(), expected);
}

// Three levels whose lowest lines name the dwelling only: a person line begins a person in the
// current household, which must lie in the dwelling the line names. A person line before the
// first household line of its dwelling has no household to go to and is refused.
TEST_F(Program, ALineBeginsARecordOnlyInTheRecordsItsIdsName) {
  FakeSource::groups = {{"D", "DWELL"}, {"H", "HOUSE"}, {"P", "PERS"}};
  FakeSource::heldOnlyBy = {{"HC", "HOUSE"}};
  const char* dictionary = R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [
    {"name": "D", "codeVar": "DC", "variables": [{"name": "DC", "type": "string", "size": 1}], "entities": [
      {"name": "H", "codeVar": "HC", "variables": [{"name": "HC", "type": "string", "size": 1, "metadata": {"record": "HOUSE"}}],
       "entities": [{"name": "P", "variables": [{"name": "AGE", "type": "integer", "metadata": {"record": "PERS"}}]}]}]}]}})";
  const char* entities = R"([{"name": "D", "allVariables": true}, {"name": "H", "allVariables": true},
                             {"name": "P", "allVariables": true, "recType": "PERS"}])";
  const FakeRecord d1 = {{"@type", "D"}, {"DC", "1"}}, d2 = {{"@type", "D"}, {"DC", "2"}};
  const FakeRecord h11 = {{"@type", "H"}, {"DC", "1"}, {"HC", "1"}}, h21 = {{"@type", "H"}, {"DC", "2"}, {"HC", "1"}};
  const FakeRecord p1 = {{"@type", "P"}, {"DC", "1"}, {"AGE", "25"}}, p2 = {{"@type", "P"}, {"DC", "2"}, {"AGE", "50"}};
  const std::vector<std::string> fields = {"DC", "HC", "AGE"};
  create(dictionary, entities, {d1, h11, p1, d2, h21, p2}, fields);
  const std::vector<std::string> expected = {"D 1 1 | 1/0", "H 1 11 | 1/0", "P 1 111 | 25/0",
                                             "D 2 2 | 2/0", "H 2 21 | 1/0", "P 2 212 | 50/0"};
  EXPECT_EQ(walkCreated(), expected);
  fs::remove_all(out.path);
  fs::create_directories(out.path);
  const std::string none = "no record of H has begun in the record of D with ids DC=";
  const std::vector<std::pair<std::vector<FakeRecord>, std::string>> cases = {
      {{d1, p1, h11}, "[rec:2] " + none + "1: a line of this record type belongs to the record of H before it"},
      // Dwelling 2 has no household line: its person is not one of dwelling 1's.
      {{d1, h11, p1, d2, p2}, "[rec:5] " + none + "2: a line of this record type belongs to the record of H before it"},
  };
  for (const auto& [records, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { create(dictionary, entities, records, fields); }), message);
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

// A variable reads the lines of its entity's records or of those above it, and an entity
// without a code takes the lines of its recType as its records: what would read the lines of
// another entity's records (a sibling's, or those below its own) is refused before anything is
// written.
TEST_F(Program, LinesOfAnotherEntitysRecordsAreRefused) {
  FakeSource::groups = {{"1", "HOUSING"}, {"2", "PERSON"}, {"3", "VEHICLE"}};
  auto entity = [](const char* name, const char* variables) {
    return fmt::format(R"({{"name": "{}", "variables": [{}]}})", name, variables);
  };
  const std::string age = R"({"name": "AGE", "type": "integer", "metadata": {"record": "PERSON"}})";
  const std::string rooms = R"({"name": "ROOMS", "type": "integer", "metadata": {"record": "HOUSING"}})";
  auto households = [](const std::string& children) {
    return R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [{"name": "H", "codeVar": "HC", "variables": [
        {"name": "HC", "type": "string", "size": 1},
        {"name": "ROOMS", "type": "integer", "metadata": {"record": "HOUSING"}}], "entities": [)" +
           children + "]}]}}";
  };
  auto taking = [](const char* person, const char* vehicle) {
    return fmt::format(R"([{{"name": "H", "allVariables": true}}, {{"name": "P", "allVariables": true, "recType": "{}"}},
                          {{"name": "V", "allVariables": true, "recType": "{}"}}])",
                       person, vehicle);
  };
  struct Case {
    std::string dictionary, entities, message;
  };
  // Housing lines do not hold the person code: they are no record of P.
  FakeSource::heldOnlyBy = {{"PC", "PERSON"}};
  const std::string code = R"({"name": "PC", "type": "string", "size": 1, "metadata": {"record": "PERSON"}}, )";
  const std::vector<Case> cases = {
      {R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [{"name": "P", "codeVar": "PC", "variables": [)" +
           code + age + ", " + rooms + "]}]}}",
       R"([{"name": "P", "allVariables": true}])",
       "variable [P.ROOMS] reads item ROOMS of record HOUSING, whose lines name no record of [P] or of an entity "
       "above it"},
      {households(entity("P", age.c_str()) + ", " +
                  entity("V", R"({"name": "KIND", "type": "integer", "metadata": {"record": "VEHICLE"}},
                                 {"name": "PAGE", "type": "integer", "metadata": {"field": "AGE", "record": "PERSON"}})")),
       taking("PERSON", "VEHICLE"),
       "variable [V.PAGE] reads item AGE of record PERSON, whose lines are records of [P]: a variable reads the lines "
       "of its entity's records or of those above it"},
      // A household would take the value of one of its persons' lines.
      {R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [{"name": "H", "codeVar": "HC", "variables": [
           {"name": "HC", "type": "string", "size": 1},
           {"name": "HAGE", "type": "integer", "metadata": {"field": "AGE", "record": "PERSON"}}], "entities": [)" +
           entity("P", age.c_str()) + "]}]}}",
       R"([{"name": "H", "allVariables": true}, {"name": "P", "allVariables": true, "recType": "PERSON"}])",
       "variable [H.HAGE] reads item AGE of record PERSON, whose lines are records of [P]: a variable reads the lines "
       "of its entity's records or of those above it"},
      // Both have a code that the person lines hold: the lowest, P, takes them.
      {R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [{"name": "H", "codeVar": "HC", "variables": [
           {"name": "HC", "type": "string", "size": 1},
           {"name": "HAGE", "type": "integer", "metadata": {"field": "AGE", "record": "PERSON"}}], "entities": [
           {"name": "P", "codeVar": "PC", "variables": [)" +
           code + age + "]}]}]}}",
       R"([{"name": "H", "allVariables": true}, {"name": "P", "allVariables": true}])",
       "variable [H.HAGE] reads item AGE of record PERSON, whose lines are records of [P]: a variable reads the lines "
       "of its entity's records or of those above it"},
      {households(entity("P", age.c_str()) + ", " + entity("V", "")), taking("PERSON", "person"),
       "recType [PERSON] of entity [P] names the records of entity [V]"},
      {households(entity("P", age.c_str()) + ", " + entity("V", "")), taking("PERSON", "HOUSING"),
       "recType [HOUSING] of entity [V] names a record whose items entity [H] reads: its recType names the record "
       "whose lines are its records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(thrown<qel::datasource_exception>(
                  [&] { create(c.dictionary, c.entities, {}, {"HC", "PC", "ROOMS", "AGE", "KIND"}); }),
              c.message);
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

// The top entity has one record: its variables (which a JSON dictionary cannot declare, but a
// host can add) are written once, not applicable; its file closes, and the report counts it.
TEST_F(Program, TopEntityVariablesAreWrittenOnce) {
  auto addRootVariable = [](TQelDictionaryTsfx& d) {
    TQelEntity* root = d.root().get();
    TQelVariable* rv = d.createVariable({{"type", std::string("integer")}, {"local", 0}}, root);
    rv->setName("RV");
    rv->setNotapp(9);
    root->addVariable(rv);
  };
  auto report = create(R"({"metadata": %META%, "root": {"name": "ROOT", "entities": [
      {"name": "H", "codeVar": "HC", "variables": [{"name": "HC", "type": "string", "size": 1}]}]}})",
                       R"([{"name": "ROOT", "allVariables": true}, {"name": "H", "allVariables": true}])",
                       {{{"HC", "1"}}, {{"HC", "2"}}}, {"HC"}, "[]", addRootVariable);
  auto db = qel::readDictionary(out / "db.qxdb", nullptr, true);
  auto* root = static_cast<TQelEntityInternalTsfx*>(db->root().get());
  root->open();
  EXPECT_EQ(root->getColumnData("rv")->ToString(), "[\n  9\n]");
  EXPECT_EQ(root->getColumnData("h@ptr")->ToString(), "[\n  2\n]");
  EXPECT_EQ(root->population(), 1);
  report->first();
  report->next();
  EXPECT_EQ(report->fieldByName("total")->asInteger(), 1);
  report->next();
  EXPECT_EQ(report->fieldByName("ent_var")->asString(), "  RV");
  EXPECT_EQ(report->fieldByName("na")->asInteger(), 1);
}

// Disclosure-control values lie in [0, 1) and differ from one creation to the next.
TEST_F(Program, DisclosureControlValues) {
  const char* entities = R"([{"name": "H", "allVariables": true, "createSDC": true}, {"name": "HV", "allVariables": true},
                             {"name": "P", "allVariables": true}])";
  std::vector<FakeRecord> records;
  for (char c = '1'; c <= '9'; ++c) records.push_back({{"HC", std::string(1, c)}, {"PC", "1"}});
  auto values = [&] {
    create(kHouses, entities, records, kFields);
    auto db = qel::readDictionary(out / "db.qxdb", nullptr, true);
    db->forEachEntity([](TQelEntity* e) { e->open(); });
    auto column = std::static_pointer_cast<arrow::DoubleArray>(
        static_cast<TQelEntityInternalTsfx*>(db->findEntity("H"))->getColumnData("h@sdc"));
    std::vector<double> out;
    for (int64_t i = 0; i < column->length(); ++i) out.push_back(column->Value(i));
    return out;
  };
  const auto first = values();
  ASSERT_EQ(first.size(), 9u);
  for (double v : first) {
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1.0);
  }
  EXPECT_NE(values(), first);
}

TEST_F(Program, InvalidInstructions) {
  FakeSource source;
  TQelStatCreate interpreter(nullptr, &source);
  for (int64_t code : {int64_t{ENDPOINT}, int64_t{5}, int64_t{102}}) {
    const std::vector<int64_t> program = {JMP, 2, code, STOPRUN};
    EXPECT_EQ(thrown([&] { interpreter.run(program.data(), "x"); }),
              fmt::format("Invalid instruction code={} at address 2", code));
  }
  const std::vector<int64_t> stop = {OPEN_SOURCE, 0, CLOSE_SOURCE, reinterpret_cast<intptr_t>(&source), STOPRUN};
  interpreter.run(stop.data(), "x");
  EXPECT_TRUE(source.closed);
}

TEST(CreationProgress, ReportsComeOncePerHundredth) {
  stat_create_runtime_info info;
  InitCreateCounters(info, 0);
  EXPECT_EQ(info.total, 1);
  EXPECT_EQ(info.step, 0);
  EXPECT_EQ(info.percentUnit, 100.0);
  // Totals and positions beyond 32 bits.
  const int64_t total = int64_t{500} << 32;
  InitCreateCounters(info, total);
  EXPECT_EQ(info.step, total / 100);
  std::vector<int> percents;
  info.callback = [&](void* user, int expected, int elapsed, int percent, void* extra) {
    EXPECT_EQ(user, &percents);
    EXPECT_EQ(extra, nullptr);
    EXPECT_GE(expected, elapsed);
    percents.push_back(percent);
    return percent >= 60;
  };
  FireCreateEvent(info, total / 10, &percents);  // the first report is swallowed
  EXPECT_TRUE(percents.empty());
  FireCreateEvent(info, total / 2, &percents);
  FireCreateEvent(info, total / 5 * 3, &percents);
  EXPECT_EQ(percents, (std::vector<int>{50, 60}));
  EXPECT_TRUE(info.lastAnswer);
  stat_create_runtime_info silent;
  InitCreateCounters(silent, 100);
  FireCreateEvent(silent, 50, nullptr);  // no callback: nothing
  EXPECT_FALSE(silent.lastAnswer);
}

// The codes begun under one parent record: in order and out of it, past the first slots of
// the index, emptied and filled again.
TEST(CreationCodes, CodeSetsKnowTheirCodes) {
  TQelCodeSet set;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(set.insert(fmt::format("{:03}", i * 37 % 100))) << i;
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(set.insert(fmt::format("{:03}", i))) << i;
    EXPECT_EQ(set.size(), 100u);
    set.clear();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(set.insert(fmt::format("{:03}", i)));
    EXPECT_FALSE(set.insert("025"));
    EXPECT_FALSE(set.insert("049"));
    EXPECT_TRUE(set.insert("100"));
    EXPECT_TRUE(set.insert(""));
    EXPECT_FALSE(set.insert(""));
    set.clear();
  }
}
