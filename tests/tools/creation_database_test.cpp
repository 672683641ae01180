// Databases created from the CSPro fixtures: opened through the engine and walked record by
// record, their report, their descriptor and data files read by independent tools, and what a
// failed or cancelled creation leaves behind.
#include <cerrno>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arrow/array.h>

#include "common/fs_faults.h"
#include "common/log_capture.h"
#include "common/subprocess.h"
#include "dictionary.pb.h"
#include "common/thrown.h"
#include "creation_helpers.h"
#include "killed_commit.h"
#include "write_failures.h"
#include "foundation/crypto.h"
#include "foundation/dataset.h"
#include "foundation/dictionary_io.h"
#include "foundation/exception.h"
#include "storage/parquet_props.h"
#include "storage/tsfx_entity.h"
#include "tools/create_dictionary.h"

using creationtest::Engine;
using creationtest::fixture;
using qel::test::thrown;
namespace fs = std::filesystem;

namespace {

// The census fixture created into `folder` (the creation info of the fixture, or `infoText`).
std::shared_ptr<TQelDataset> createCensus(const std::string& folder, std::shared_ptr<TQelDictionaryTsfx>* kept = nullptr,
                                          const std::string& infoText = "") {
  auto dict = creationtest::dictionary(fixture("census.json", folder));
  auto info = creationtest::info(infoText.empty() ? fixture("census_info.json", folder) : infoText);
  auto report = qel::createDictionary(dict, info, {}, nullptr);
  if (kept) *kept = dict;
  return report;
}

// The report as "num|ent_var|total|na|mv|file|sdc|cmpcode" rows (null cells empty).
std::vector<std::string> rows(const std::shared_ptr<TQelDataset>& report) {
  std::vector<std::string> out;
  report->first();
  while (report->next()) {
    std::string row;
    for (int32_t c = 0; c < static_cast<int32_t>(report->numFields()); ++c) {
      auto field = report->fieldByIndex(c);
      row += (c ? "|" : "") + (field->isNull() ? std::string() : field->asString());
    }
    out.push_back(row);
  }
  return out;
}

// A fixture (<name>.dcf, <name>.dat, <name>.json) copied into `source` with the replacements
// given per file, then created into `folder` with the entities named generated (an entity
// given as a JSON object is its creation-info entry).
struct Edit {
  std::string file, from, to;
};

std::shared_ptr<TQelDataset> createFixture(const std::string& name, const std::vector<std::string>& entities,
                                           const fs::path& source, const fs::path& folder,
                                           const std::vector<Edit>& edits = {}) {
  for (const std::string& file : {name + ".dcf", name + ".dat", name + ".json"}) {
    std::string text = creationtest::readFile(creationtest::kData + "/" + file);
    qel::replaceAll(text, "${DATA}", source.string());
    for (const auto& edit : edits)
      if (edit.file == file) {
        EXPECT_NE(text.find(edit.from), std::string::npos) << edit.from;
        qel::replaceAll(text, edit.from, edit.to);
      }
    std::ofstream(source / file, std::ios::binary) << text;
  }
  auto dict = creationtest::dictionary(creationtest::readFile(source / (name + ".json")));
  std::string list;
  for (const auto& entity : entities)
    list += (list.empty() ? "" : ", ") +
            (entity.front() == '{' ? entity : fmt::format(R"({{"name": "{}", "allVariables": true}})", entity));
  auto info = creationtest::info(fmt::format(R"({{"database": {{"name": "{}", "folder": "{}", "sourceFile": "{}"}},
      "options": {{"createNotAppMissingInRange": false, "createNoRanges": false}}, "entities": [{}]}})",
                                             name, folder.string(), (source / (name + ".dat")).string(), list));
  return qel::createDictionary(dict, info, {}, nullptr);
}

// The two-level fixture of levels.dcf: households and persons.
std::shared_ptr<TQelDataset> createLevels(const fs::path& source, const fs::path& folder,
                                          const std::vector<Edit>& edits = {}) {
  return createFixture("levels", {"HOUSEHOLD", "PERSON"}, source, folder, edits);
}

}  // namespace

TEST_F(Engine, CensusFixtureWalksToTheValuesOfTheDataFile) {
  auto report = createCensus(out.path.string());
  auto db = qel::readDictionary(out / "census.qxdb", nullptr, true);
  // CRLF line ends, a blank AGE (not applicable), a short line whose INCOME lies past its end,
  // two-byte characters before INCOME, an empty line, and a last line without a line end whose
  // person number repeats the one before (in another household: a new person).
  const std::vector<std::string> expected = {
      "PROVINCE 1 01 | 01/0 North/0",
      "HOUSEHOLD 1 01001 | 001/0 3/0 Y/0",
      "PERSON 1 0100101 | 01/0 30/0 Ana  /0 1500.500000/0",
      "PERSON 2 0100102 | 02/0 28/0 \xC3\x91o\xC3\xB1o /0 800.000000/0",
      "HOUSEHOLD 2 01002 | 002/0 1/0 N/0",
      "PERSON 3 0100201 | 01/0 999/1 Luis /0 -1.000000/1",
      "PROVINCE 2 02 | 02/0 South/0",
      "HOUSEHOLD 3 02001 | 001/0 2/0  /0",
      "PERSON 4 0200101 | 01/0 45/0 Eva  /0 200.000000/0",
  };
  EXPECT_EQ(creationtest::walk(db), expected);
  auto* country = static_cast<TQelEntityInternal*>(db->root().get());
  EXPECT_EQ(country->getPopulation(true), 1 + 2 + 3 + 4);

  const std::vector<std::string> expectedRows = {
      "1|COUNTRY|1|||census000.tsfx||",
      "2|PROVINCE|2|||census001.tsfx||",
      "2_1|  PROV|2|0|0|||",
      "2_2|  PNAME|2|0|0|||",
      "3|HOUSEHOLD|3|||census002.tsfx|1|1",
      "3_1|  HH|3|0|0|||",
      "3_2|  ROOMS|3|0|0|||",
      "3_3|  OWNER|3|0|0|||",
      "4|PERSON|4|||census003.tsfx||",
      "4_1|  PNUM|4|0|0|||",
      "4_2|  AGE|3|1|0|||",
      "4_3|  NAME|4|0|0|||",
      "4_4|  INCOME|3|1|0|||",
  };
  EXPECT_EQ(rows(report), expectedRows);
  auto meta = report->metadata();
  EXPECT_EQ(std::get<std::string>(meta.at("source.type")), "CSPRO");
  EXPECT_EQ(std::get<std::string>(meta.at("source.file")), creationtest::kData + "/census.dat");
  EXPECT_EQ(std::get<std::string>(meta.at("database.dictionary")), "Census");
  EXPECT_EQ(std::get<std::string>(meta.at("database.directory")), out.path.string());
  EXPECT_LE(std::get<int64_t>(meta.at("time.start")), std::get<int64_t>(meta.at("time.end")));
  EXPECT_GE(std::get<double>(meta.at("time.duration")), 0.0);
  // Nothing but the database is left in the folder.
  EXPECT_EQ(creationtest::listing(out.path).size(), 5u);
}

TEST_F(Engine, SdcAndCompoundCodeColumns) {
  createCensus(out.path.string());
  auto db = qel::readDictionary(out / "census.qxdb", nullptr, true);
  auto* household = static_cast<TQelEntityInternalTsfx*>(db->findEntity("HOUSEHOLD"));
  db->forEachEntity([](TQelEntity* e) { e->open(); });
  auto sdc = household->getColumnData("household@sdc");
  auto cmpcode = household->getColumnData("household@cmpcode");
  ASSERT_EQ(sdc->length(), 3);
  EXPECT_EQ(cmpcode->ToString(), "[\n  \"01001\",\n  \"01002\",\n  \"02001\"\n]");
  for (int64_t i = 0; i < sdc->length(); ++i) {
    const double value = std::static_pointer_cast<arrow::DoubleArray>(sdc)->Value(i);
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
  }
  EXPECT_TRUE(household->sdcVariable());
  EXPECT_TRUE(household->cmpcodeVariable());
  EXPECT_FALSE(static_cast<TQelEntityInternal*>(db->findEntity("PERSON"))->sdcVariable());
}

// The single-record-type fixture: one record type (no "[Record]"), a virtual entity whose
// variable its parent loads, non-selectable entities whose codes are written, short lines.
TEST_F(Engine, SingleRecordTypeFixture) {
  auto dict = creationtest::dictionary(fixture("flat.json", out.path.string()));
  auto info = creationtest::info(fmt::format(R"({{"database": {{"name": "flat", "folder": "{}", "sourceFile": "{}"}},
      "options": {{"createNotAppMissingInRange": false, "createNoRanges": false}},
      "entities": [{{"name": "HOUSE", "allVariables": true}}, {{"name": "PERSON", "allVariables": true}},
                   {{"name": "PDETAIL", "allVariables": true}}]}})",
                                             out.path.string(), creationtest::kData + "/flat.dat"));
  auto report = qel::createDictionary(dict, info, {}, nullptr);
  auto db = qel::readDictionary(out / "flat.qxdb", nullptr, true);
  const std::vector<std::string> expected = {
      "HOUSE 1 001 | 001/0",
      "PERSON 1 0011 | 1/0 M/0 30/0",
      "PERSON 2 0012 | 2/0 F/0 28/0",
      "HOUSE 2 002 | 002/0",
      "PERSON 3 0021 | 1/0 F/0 5/0",  // a short line keeps the part of the item it holds
      "HOUSE 3 003 | 003/0",
      "PERSON 4 0031 | 1/0 M/0 99/1",  // an item starting at the line's end is blank
  };
  EXPECT_EQ(creationtest::walk(db), expected);
  const std::vector<std::string> expectedRows = {
      "1|ROOT|1|||flat000.tsfx||",        "2|HOUSE|3|||flat001.tsfx||", "2_1|  HHID|3|0|0|||",
      "3|PERSON|4|||flat002.tsfx||",      "3_1|  PNUM|4|0|0|||",       "3_2|  SEX|4|0|0|||",
      "4|PDETAIL||||<virtual>||",         "4_1|  AGE|3|1|0|||",
  };
  EXPECT_EQ(rows(report), expectedRows);
}

TEST_F(Engine, ProtectedDatabasesOpenWithTheirPassword) {
  const std::string password = qel::base64Encode("s3cret");
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed);
    qel::destroy();
    qel::init(std::make_shared<creationtest::QuietConfig>(hashed));
    qel::test::ScratchDir folder("qel_protected");
    std::string text = fixture("census_info.json", folder.path.string());
    qel::replaceAll(text, R"("project": "fixture")", fmt::format(R"("password": "{}")", password));
    {
      LogCapture log;  // the password is never logged
      createCensus(folder.path.string(), nullptr, text);
      EXPECT_NE(log.text().find("Running database creation"), std::string::npos);
      EXPECT_EQ(log.text().find(password), std::string::npos);
    }
    // As given, or (asked by the configuration) as a salted hash.
    qel::qxdb::Qxdb message;
    ASSERT_TRUE(message.ParseFromString(
        qel::decrypt(creationtest::readFile(folder / "census.qxdb").substr(4), qel::engineKeyText())));
    if (hashed) {
      EXPECT_TRUE(qel::isPasswordHash(message.password())) << message.password();
      EXPECT_EQ(message.password().find(password), std::string::npos);
    } else {
      EXPECT_EQ(message.password(), password);
    }
    EXPECT_EQ(thrown([&] { qel::readDictionary(folder / "census.qxdb", nullptr, true); }),
              "dictionary [" + folder / "census.qxdb" +
                  "] cannot be read: Protected database, you need to provide a password provider.");
    qel::destroy();
    class WithProvider : public creationtest::QuietConfig {
     public:
      std::shared_ptr<TQelPasswordProvider> password_provider() override {
        return qel::constantPwdProvider({{"census.qxdb", "s3cret"}});
      }
    };
    qel::init(std::make_shared<WithProvider>());
    EXPECT_EQ(creationtest::walk(qel::readDictionary(folder / "census.qxdb", nullptr, true)).size(), 9u);
  }
}

// The descriptor decrypts with Python's cryptography and decodes with protoc; the data files
// open in pyarrow with the key.
TEST_F(Engine, DescriptorAndDataFilesOpenInIndependentTools) {
  if (!qel::test::pythonHasModules("cryptography pyarrow.parquet.encryption"))
    GTEST_SKIP() << "the venv python lacks cryptography or pyarrow; run tools/setup.sh";
  createCensus(out.path.string());
  using qel::test::runCommand;
  using qel::test::shellQuote;
  const std::string script = std::string(QEL_SOURCE_DIR) + "/tests/tools/creation_interop.py";
  auto r = runCommand(fmt::format("{} {} {} {} {} 2>&1", shellQuote(QEL_PYTHON), shellQuote(script),
                                  shellQuote(out / "census.qxdb"), shellQuote(qel::engineKeyText()),
                                  shellQuote(out / "descriptor.bin")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto files = nlohmann::json::parse(r.output);
  EXPECT_EQ(files["census000.tsfx"]["province@ptr"], nlohmann::json::parse("[2]"));
  EXPECT_EQ(files["census001.tsfx"]["household@ptr"], nlohmann::json::parse("[2, 3]"));
  EXPECT_EQ(files["census001.tsfx"]["pname"], nlohmann::json::parse(R"(["North", "South"])"));
  EXPECT_EQ(files["census002.tsfx"]["person@ptr"], nlohmann::json::parse("[2, 3, 4]"));
  EXPECT_EQ(files["census003.tsfx"]["name"][1], "\xC3\x91o\xC3\xB1o ");
  EXPECT_EQ(files["census003.tsfx"]["age"], nlohmann::json::parse("[30, 28, 999, 45]"));

  auto decoded = runCommand(fmt::format("{} -I {} dictionary.proto --decode=qel.qxdb.Qxdb < {} 2>&1",
                                        shellQuote(QEL_PROTOC), shellQuote(std::string(QEL_SOURCE_DIR) + "/engine/storage"),
                                        shellQuote(out / "descriptor.bin")));
  ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
  for (const char* part : {"version: 100", "key: \"person\"", "path: \"census003.tsfx\"", "population: 4",
                           "hasSdc: true", "hasCmpcode: true", "engine_version: \"QelEngine 1.0.0-RC1"})
    EXPECT_NE(decoded.output.find(part), std::string::npos) << part << "\n" << decoded.output;
  EXPECT_EQ(decoded.output.find("password"), std::string::npos);  // not protected
}

// A failure or a cancellation leaves the output folder as it was: an older database of the
// same name stays, and nothing of the new one remains.
TEST_F(Engine, FailureAndCancellationLeaveTheFolderAsItWas) {
  createCensus(out.path.string());
  const auto before = creationtest::listing(out.path);
  const std::string descriptor = creationtest::readFile(out / "census.qxdb");

  // Cancelled at the first report: the callback's true answer.
  int calls = 0;
  auto cancel = [&](void*, int, int, int, void*) { return ++calls >= 1; };
  {
    auto dict = creationtest::dictionary(fixture("census.json", out.path.string()));
    auto info = creationtest::info(fixture("census_info.json", out.path.string()));
    EXPECT_EQ(thrown([&] { qel::createDictionary(dict, info, cancel, nullptr); }), "Canceled");
    EXPECT_GE(calls, 1);
    EXPECT_EQ(dict->userData(), nullptr);
  }
  EXPECT_EQ(creationtest::listing(out.path), before);
  EXPECT_EQ(creationtest::readFile(out / "census.qxdb"), descriptor);

  // Failed in the middle: a data line whose code is out of order.
  qel::test::ScratchDir bad("qel_creation_bad");
  const std::string data = creationtest::readFile(creationtest::kData + "/census.dat");
  std::ofstream(bad / "census.dat", std::ios::binary) << data << "\r\n" << "1" "01" "001" " 4" "Y";
  std::string text = fixture("census_info.json", out.path.string());
  qel::replaceAll(text, creationtest::kData + "/census.dat", bad / "census.dat");
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { createCensus(out.path.string(), nullptr, text); }),
            "[line 9, record type '1'] input file is out of order: entity [PROVINCE], code [01] after [02]");
  EXPECT_EQ(creationtest::listing(out.path), before);
  EXPECT_EQ(creationtest::readFile(out / "census.qxdb"), descriptor);
}

// A file that the creation cannot write (a full disk, here a limit on the size of files; a close
// that fails, as network file systems report a lost write) is a file not written (status 4),
// named with the reason; the database created there before stays as it was.
TEST_F(Engine, AFileThatCannotBeWrittenIsNamed) {
  createCensus(out.path.string());
  const auto before = creationtest::listing(out.path);
  const struct {
    std::string file;  // the output that cannot be written
    bool fullDisk;     // else its close fails
    std::string reason;
  } cases[] = {
      {out / "census001.tsfx", false, "Input/output error"},
      {out / "census.qxdb", false, "it cannot be written: Input/output error"},
      {out / "census000.tsfx", true, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string failure =
        tooltest::unwrittenFailure([&] { createCensus(out.path.string()); }, c.fullDisk, c.file);
    EXPECT_EQ(failure, "4 Can't write file [" + c.file + "]: " + c.reason);
    EXPECT_EQ(creationtest::listing(out.path), before);
  }
}

// A creation over an earlier database, killed at any change of its commit, is settled by the
// check or by the next creation: the old database or the new one, nothing else.
TEST_F(Engine, AKilledCreationIsSettled) {
  qel::test::ScratchDir source("qel_levels_src");
  qel::test::ScratchDir old("qel_levels_old");
  createLevels(source.path, old.path, {{"levels.dat", "30030000100\n200301Hal 041\n40030120000050T\n", ""}});
  tooltest::expectEveryKillSettled(
      out.path, out / "levels.qxdb",
      [&] {
        fs::remove_all(out.path);
        fs::copy(old.path, out.path);
      },
      [&] { createLevels(source.path, out.path); },
      [&] { return qel::tsfxReadTable(out / "levels001.tsfx")->num_rows() == 3; });
}

// Interrupted after a few percent of a larger file: progress runs on positions, the files of
// the unfinished database are removed, and reports come about once per hundredth.
TEST_F(Engine, ProgressReportsAndLateCancellation) {
  qel::test::ScratchDir source("qel_creation_src");
  {
    std::ofstream data(source / "flat.dat", std::ios::binary);
    for (int h = 0; h < 1000; ++h)
      for (int p = 1; p <= 6; ++p) data << fmt::format("{:03}{}M{:02}\n", h, p, (h + p) % 90);
  }
  auto run = [&](int stopAt, std::vector<int>* percents) {
    auto dict = creationtest::dictionary(fixture("flat.json", out.path.string()));
    auto info = creationtest::info(fmt::format(R"({{"database": {{"name": "big", "folder": "{}", "sourceFile": "{}"}},
        "options": {{"createNotAppMissingInRange": false, "createNoRanges": false}},
        "entities": [{{"name": "HOUSE", "allVariables": true}}, {{"name": "PERSON", "allVariables": true}},
                     {{"name": "PDETAIL", "allVariables": true}}]}})",
                                               out.path.string(), source / "flat.dat"));
    auto listener = [&](void*, int expected, int elapsed, int percent, void* extra) {
      EXPECT_EQ(extra, nullptr);
      EXPECT_GE(elapsed, 0);
      percents->push_back(percent);
      return percent >= stopAt;
    };
    return qel::createDictionary(dict, info, listener, nullptr);
  };
  std::vector<int> percents;
  EXPECT_EQ(thrown([&] { run(5, &percents); }), "Canceled");
  EXPECT_FALSE(percents.empty());
  EXPECT_GE(percents.back(), 5);
  EXPECT_TRUE(fs::is_empty(out.path)) << creationtest::listing(out.path).size();

  // Positions count the bytes of the lines without their line ends: 7 of every 8 bytes here.
  // The last report of a creation that ends well says 100.
  percents.clear();
  run(101, &percents);
  EXPECT_GE(percents.size(), 80u);
  EXPECT_LE(percents.size(), 100u);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_LT(percents[percents.size() - 2], 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_TRUE(fs::exists(out / "big.qxdb"));
}

// Requests the creation refuses before it writes anything.
TEST_F(Engine, RefusedRequests) {
  struct Case {
    const char* name;
    std::string from, to;  // a replacement in the creation info
    std::string message;
  };
  const std::vector<Case> cases = {
      {"path in the name", R"("name": "Census")", R"("name": "../Census")", "Invalid database name [../Census]"},
      {"backslash in the name", R"("name": "Census")", R"("name": "a\\b")", "Invalid database name [a\\b]"},
      {"no name", R"("name": "Census")", R"("name": "")", "Invalid database name []"},
      {"unknown entity", R"("name": "PERSON")", R"("name": "PEOPLE")", "entity [PEOPLE] not found"},
      {"unknown variable", R"({"name": "PERSON", "allVariables": true})",
       R"({"name": "PERSON", "allVariables": false, "variables": ["AGE", "WEIGHT"]})", "variable [WEIGHT] not found"},
      {"entity not generated", R"({"name": "PERSON", "allVariables": true})", R"({"name": "HOUSEHOLD", "allVariables": true})",
       "entity [PERSON] is not generated"},
      {"missing source file", "census.dat", "missing.dat", "file ["},
      {"missing output folder", out.path.string() + "\"", out.path.string() + "/missing\"",
       "output folder [" + out.path.string() + "/missing] not found"},
      {"output folder that is a file", out.path.string() + "\"", creationtest::kData + "/census.dat\"",
       "output folder [" + creationtest::kData + "/census.dat] is no folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = fixture("census_info.json", out.path.string());
    qel::replaceAll(text, c.from, c.to);
    const std::string message =
        thrown<qel::datasource_exception>([&] { createCensus(out.path.string(), nullptr, text); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

// Two levels, the person number the second level's identification item. Household 002 has no
// economy line and 003 no housing line; Bea, Eve and Fay have no work line: the items of those
// record types are not applicable in those records (texts empty), and the report counts them.
// INCOME and WAGE have implied decimals; ROOMS names no record and is read from HOUSING lines.
TEST_F(Engine, RecordsTakeOnlyTheValuesOfTheirOwnLines) {
  qel::test::ScratchDir source("qel_levels_src");
  auto report = createLevels(source.path, out.path);
  const std::vector<std::string> expected = {
      "HOUSEHOLD 1 001 | 001/0 3/0 123.450000/0",
      "PERSON 1 00101 | 01/0 Ana /0 30/0 40/0 12.500000/0 T/0",
      "PERSON 2 00102 | 02/0 Bea /0 28/0 99/1 -1.000000/1 /0",
      "PERSON 3 00103 | 03/0 Eve /0 5/0 99/1 -1.000000/1 /0",
      "HOUSEHOLD 2 002 | 002/0 2/0 -1.000000/1",
      "PERSON 4 00201 | 01/0 Fay /0 60/0 99/1 -1.000000/1 /0",
      "PERSON 5 00202 | 02/0 Gus /0 33/0 35/0 9.000000/0 F/0",
      "HOUSEHOLD 3 003 | 003/0 99/1 1.000000/0",
      "PERSON 6 00301 | 01/0 Hal /0 41/0 20/0 0.500000/0 T/0",
  };
  EXPECT_EQ(creationtest::walk(qel::readDictionary(out / "levels.qxdb", nullptr, true)), expected);
  const std::vector<std::string> expectedRows = {
      "1|COUNTRY|1|||levels000.tsfx||", "2|HOUSEHOLD|3|||levels001.tsfx||",
      "2_1|  HH|3|0|0|||",              "2_2|  ROOMS|2|1|0|||",
      "2_3|  INCOME|2|1|0|||",          "3|PERSON|6|||levels002.tsfx||",
      "3_1|  PNUM|6|0|0|||",            "3_2|  NAME|6|0|0|||",
      "3_3|  AGE|6|0|0|||",             "3_4|  HOURS|3|3|0|||",
      "3_5|  WAGE|3|3|0|||",            "3_6|  JOB|3|3|0|||",
  };
  EXPECT_EQ(rows(report), expectedRows);
}

// What a dictionary does not let the data be read as it means is refused before anything is
// written.
TEST_F(Engine, DictionariesThatCannotBeReadAsTheyMeanAreRefused) {
  qel::test::ScratchDir source("qel_levels_src");
  const std::string pnum = R"({"name": "PNUM", "type": "string", "size": 2, "metadata": {"record": "PERSON"}})";
  const std::string hours = R"("notapp": 99, "missing": 98, "metadata": {"record": "WORK"})";
  struct Case {
    std::vector<Edit> edits;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"levels.dcf", "Name=HOURS\nStart=7\nLen=2\n", "Name=HOURS\nStart=7\nLen=2\nOccurrences=3\n"}},
       "Occurrences=3 of item HOURS is not read"},
      {{{"levels.json", R"({"name": "WAGE", "type": "real")", R"({"name": "WAGE", "type": "integer")"}},
       "Decimal=2 of item WAGE is not read into the integer variable [PERSON.WAGE]: declare it real"},
      {{{"levels.json", R"("type": "real", "notapp": -1, "missing": -2, "metadata": {"record": "ECONOMY"})",
         R"("type": "real", "notapp": -1, "missing": -2, "metadata": {"record": "ECONOMY", "start": 2})"}},
       "Decimal=2 of item INCOME is not read in part by variable [HOUSEHOLD.INCOME]"},
      // The person number is in the lines of both person record types.
      {{{"levels.json", pnum, R"({"name": "PNUM", "type": "string", "size": 2})"}},
       "item PNUM is in the records PERSON, WORK: variable [PERSON.PNUM] must name the one it is read from"},
      {{{"levels.json", hours, R"("notapp": 99, "missing": 98, "metadata": {"record": "PERSON"})"}},
       "item HOURS is not in record PERSON of variable [PERSON.HOURS]: it is in the records WORK"},
      {{{"levels.json", hours, R"("notapp": 99, "missing": 98, "metadata": {"record": "WROK"})"}},
       "record WROK of variable [PERSON.HOURS] is no record of the dictionary"},
      // A numeric item whose text is not a number, whatever it starts with.
      {{{"levels.dat", "200103Eve 005", "200103Eve 0x5"}},
       "[line 6, record type '2'] Invalid value '0x5' for variable 'AGE' with type 'integer'"},
      {{{"levels.dat", "30010012345", "300100123.5"}},
       "[line 2, record type '3'] Invalid value '00123.5' for variable 'INCOME' with type 'real'"},
      // Also where a variable reads a part of the item.
      {{{"levels.dat", "200103Eve 005", "200103Eve 0x5"},
        {"levels.json", R"("missing": 998, "metadata": {"record": "PERSON"})",
         R"("missing": 998, "metadata": {"record": "PERSON", "start": 2})"}},
       "[line 6, record type '2'] Invalid value '0x5' for variable 'AGE' with type 'integer'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { createLevels(source.path, out.path, c.edits); }), c.message);
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

// twolevel.dcf: REG > HOUSEHOLD > PERSON, the person number the second level's identification
// item, in the lines of PERSON and WORK. Each line goes to the record its ids name, whatever the
// order of the lines; a line for a record that has ended, or a second line of one record type
// for a record, is refused and nothing is written.
TEST_F(Engine, LinesGoToTheRecordTheirIdsName) {
  qel::test::ScratchDir source("qel_twolevel_src");
  const std::string housing = "1010001031  \n";
  const std::string bea = "2010001011064Bea  \n", beaWork = "40100010128438485A\n";
  const std::string ana = "2010001022030Ana  \n", anaWork = "40100010220100000B\n";
  const std::string eva = "2010001032015Eva  \n";
  const std::string inNodeOrder = housing + bea + beaWork + ana + anaWork + eva;
  auto create = [&](const std::string& data) {
    return thrown<qel::datasource_exception>([&] {
      createFixture("twolevel", {"REG", "HOUSEHOLD", "PERSON"}, source.path, out.path,
                    {{"twolevel.dat", creationtest::readFile(creationtest::kData + "/twolevel.dat"), data}});
    });
  };
  auto walked = [&] { return creationtest::walk(qel::readDictionary(out / "twolevel.qxdb", nullptr, true)); };
  const std::vector<std::string> household = {"REG 1 01 | 01/0", "HOUSEHOLD 1 010001 | 0001/0 3/0 1/0 99/1 -1.000000/1"};
  auto with = [&](std::vector<std::string> persons) {
    persons.insert(persons.begin(), household.begin(), household.end());
    return persons;
  };
  const std::string beaRow = "PERSON 1 01000101 | 01/0 1/0 64/0 Bea  /0 28/0 4384.850000/0 A/0";
  const std::string anaRow = "PERSON 2 01000102 | 02/0 2/0 30/0 Ana  /0 20/0 1000.000000/0 B/0";
  const std::string evaRow = "PERSON 3 01000103 | 03/0 2/0 15/0 Eva  /0 99/1 -1.000000/1 /0";
  ASSERT_EQ(create(inNodeOrder), "(nothing thrown)");
  EXPECT_EQ(walked(), with({beaRow, anaRow, evaRow}));

  // A person with a work line only: its PERSON items are not applicable, its name empty.
  ASSERT_EQ(create(housing + bea + beaWork + ana + anaWork + "40100010935000000C\n" + eva), "(nothing thrown)");
  EXPECT_EQ(walked(), with({beaRow, anaRow, "PERSON 3 01000109 | 09/0 9/1 999/1 /0 35/0 0.000000/0 C/0",
                            "PERSON 4 01000103 | 03/0 2/0 15/0 Eva  /0 99/1 -1.000000/1 /0"}));

  const std::string ended = "the lines of a record must come together";
  const std::vector<std::pair<std::string, std::string>> refused = {
      // The work lines after all the person lines: Bea's record has ended.
      {housing + bea + ana + eva + beaWork + anaWork,
       "[line 5, record type '4'] the record of PERSON with ids REGION=01 HHID=0001 PNUM=01 has ended: " + ended},
      {housing + bea + bea + beaWork,
       "[line 3, record type '2'] a second line of this record type for the record of PERSON with ids REGION=01 "
       "HHID=0001 PNUM=01"},
      {housing + "30100010012345678\n" + bea + "30100010000000100\n",
       "[line 4, record type '3'] a second line of this record type for the record of HOUSEHOLD with ids REGION=01 "
       "HHID=0001"},
      {housing + bea + "1010002041  \n" + "30100010012345678\n",
       "[line 4, record type '3'] the record of HOUSEHOLD with ids REGION=01 HHID=0001 has ended: " + ended},
      {housing + "9010001XXXXXXXXXXX\n" + bea, "[line 2, record type '9'] the record type is none of the dictionary's"},
  };
  for (const auto& [data, message] : refused) {
    SCOPED_TRACE(message);
    fs::remove_all(out.path);
    fs::create_directories(out.path);
    EXPECT_EQ(create(data), message);
    EXPECT_TRUE(fs::is_empty(out.path));
  }
}

// Lines saved without their trailing blanks are read as if they had kept them: a file and its
// trimmed copy make the same database, a text keeps its length, a number is read from the
// digits on the line, an item that starts after the line's end is blank.
TEST_F(Engine, LinesWithoutTrailingBlanks) {
  qel::test::ScratchDir source("qel_twolevel_src");
  const std::string full = creationtest::readFile(creationtest::kData + "/twolevel.dat");
  std::string trimmed;
  for (size_t at = 0, end; (end = full.find('\n', at)) != std::string::npos; at = end + 1)
    trimmed += std::string(qel::trimRightView(std::string_view(full).substr(at, end - at))) + "\n";
  ASSERT_NE(trimmed, full);
  auto created = [&](const std::string& data) {
    fs::remove_all(out.path);
    fs::create_directories(out.path);
    createFixture("twolevel", {"REG", "HOUSEHOLD", "PERSON"}, source.path, out.path, {{"twolevel.dat", full, data}});
    return creationtest::walk(qel::readDictionary(out / "twolevel.qxdb", nullptr, true));
  };
  const auto fromFull = created(full);
  EXPECT_EQ(created(trimmed), fromFull);
  EXPECT_EQ(fromFull.at(2), "PERSON 1 01000101 | 01/0 1/0 64/0 Bea  /0 28/0 4384.850000/0 A/0");
  // An AGE of three columns cut by the line's end after two; PNAME past it.
  const auto cut = created(trimmed + "201000104206\n");
  EXPECT_EQ(cut.back(), "PERSON 4 01000104 | 04/0 2/0 6/0      /0 99/1 -1.000000/1 /0");
}

// The layout of the large household surveys: record types of letters and digits at columns
// 16-18, ids that are blank-padded texts, blank-padded numbers, members as repeated records of
// a one-level dictionary, some lines without their trailing blanks. The same data with record
// types of digits ('100', or '001' as a number of several digits) gives the same database.
TEST_F(Engine, RecordTypesAreTexts) {
  qel::test::ScratchDir source("qel_survey_src");
  const std::vector<std::string> entities = {"HOUSEHOLD",
                                             R"({"name": "MEMBER", "allVariables": true, "recType": "RECH1"})"};
  const std::vector<std::string> expected = {
      "HOUSEHOLD 1        1   3 |        1   3/0 1/0 3/0 2/0",
      "MEMBER 1        1   31 | 1/0 1/0 34/0",
      "MEMBER 2        1   32 | 2/0 2/0 29/0",
      "MEMBER 3        1   33 | 3/0 2/0 5/0",
      "HOUSEHOLD 2        1   9 |        1   9/0 1/0 2/0 2/0",
      "MEMBER 4        1   94 | 1/0 1/0 45/0",
      "MEMBER 5        1   95 | 2/0 1/0 99/1",
      "HOUSEHOLD 3       12  14 |       12  14/0 12/0 1/0 99/1",
      "MEMBER 6       12  146 | 1/0 2/0 71/0",
  };
  const std::string program = "TABLE t FREQUENCY SEX BY REGION\nTABLE a AVERAGE AGE BY SEX\n";
  std::vector<qel::test::Cells> tables;
  for (const auto& [h0, h1] : std::vector<std::pair<std::string, std::string>>{{"H00", "H01"}, {"100", "101"},
                                                                              {"001", "002"}}) {
    SCOPED_TRACE(h0);
    const fs::path folder = out.path / h0;
    fs::create_directories(folder);
    createFixture("survey", entities, source.path, folder,
                  {{"survey.dcf", "'H00'", "'" + h0 + "'"}, {"survey.dcf", "'H01'", "'" + h1 + "'"},
                   {"survey.dat", "H00", h0}, {"survey.dat", "H01", h1}});
    EXPECT_EQ(creationtest::walk(qel::readDictionary(folder / "survey.qxdb", nullptr, true)), expected);
    qel::test::ProgramRun run(folder / "survey.qxdb", program);
    tables.push_back(run.cells("t"));
    for (const auto& [key, value] : run.cells("a")) tables.back()["a|" + key] = value;
  }
  EXPECT_EQ(tables[1], tables[0]);
  EXPECT_EQ(tables[2], tables[0]);
  EXPECT_EQ(tables[0].at("1|2"), 3);  // three men in region 2
}

// A person variable reading an item of its household's housing or economy line (the person
// number, the second level's identification item, is in neither) reads its own household's
// line: household 002 has no economy line and 003 no housing line.
TEST_F(Engine, PersonsReadTheirHouseholdsLines) {
  qel::test::ScratchDir source("qel_levels_src");
  const std::string name = R"({"name": "NAME", "type": "string", "metadata": {"record": "PERSON"}},)";
  createLevels(source.path, out.path,
               {{"levels.json", name,
                 name + R"({"name": "HROOMS", "type": "integer", "notapp": 99, "missing": 98, "metadata": {"field": "ROOMS"}},
                           {"name": "HINCOME", "type": "real", "notapp": -1, "missing": -2, "metadata": {"field": "INCOME"}},)"}});
  const std::vector<std::string> expected = {
      "HOUSEHOLD 1 001 | 001/0 3/0 123.450000/0",
      "PERSON 1 00101 | 01/0 Ana /0 3/0 123.450000/0 30/0 40/0 12.500000/0 T/0",
      "PERSON 2 00102 | 02/0 Bea /0 3/0 123.450000/0 28/0 99/1 -1.000000/1 /0",
      "PERSON 3 00103 | 03/0 Eve /0 3/0 123.450000/0 5/0 99/1 -1.000000/1 /0",
      "HOUSEHOLD 2 002 | 002/0 2/0 -1.000000/1",
      "PERSON 4 00201 | 01/0 Fay /0 2/0 -1.000000/1 60/0 99/1 -1.000000/1 /0",
      "PERSON 5 00202 | 02/0 Gus /0 2/0 -1.000000/1 33/0 35/0 9.000000/0 F/0",
      "HOUSEHOLD 3 003 | 003/0 99/1 1.000000/0",
      "PERSON 6 00301 | 01/0 Hal /0 99/1 1.000000/0 41/0 20/0 0.500000/0 T/0",
  };
  EXPECT_EQ(creationtest::walk(qel::readDictionary(out / "levels.qxdb", nullptr, true)), expected);
}
