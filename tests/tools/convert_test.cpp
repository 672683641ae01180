// Conversion of classic databases into the Parquet-based form: the files and columns written,
// the descriptor, the report and the progress messages; failures that end an entity and leave
// nothing behind; and the generated census, read back record by record from both forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "census_gen.h"
#include "common/census_walk.h"
#include "common/log_capture.h"
#include "common/small_census.h"
#include "common/subprocess.h"
#include "common/thrown.h"
#include "convert_fixtures.h"
#include "killed_commit.h"
#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "foundation/dataset.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/platform.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"
#include "storage/database_files.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"
#include "storage/tsfx_entity.h"
#include "storage/xml_dictionary.h"
#include "tools/dicx_converter.h"

using namespace tooltest;
using Texts = std::vector<std::string>;

namespace {

class Convert : public ::testing::Test {
 protected:
  Convert() : dir("convert"), source(writeTiny(dir.path / "src")), out(dir.path / "out") {
    fs::create_directories(out);
  }

  std::shared_ptr<TQelDataset> convert(bool sdc = false) {
    return qel::convertDicxToQxdb(nullptr, source.string(), out.string(), sdc, progress.callback());
  }
  std::shared_ptr<arrow::Table> table(const std::string& file) const { return qel::tsfxReadTable((out / file).string()); }
  qel::qxdb::Qxdb descriptor() const {
    qel::qxdb::Qxdb message;
    qel::readDescriptor((out / "Tiny.qxdb").string(), message);
    return message;
  }

  Folder dir;
  fs::path source;
  fs::path out;
  Progress progress;
};

TEST_F(Convert, TinyDatabaseFilesColumnsAndValues) {
  convert();
  Texts files;
  for (const auto& [file, digest] : snapshot(out)) files.push_back(file);
  // TOP, A, C, B in depth-first order; the virtual V has no file of its own.
  EXPECT_EQ(files, (Texts{"Tiny.qxdb", "tiny-000.tsfx", "tiny-001.tsfx", "tiny-002.tsfx", "tiny-003.tsfx"}));

  auto top = table("tiny-000.tsfx");  // one row; the virtual child's variable after the own ones
  EXPECT_EQ(columnNames(*top), (Texts{"a@ptr", "b@ptr", "v_w"}));
  EXPECT_EQ(columnTexts(*top, "a@ptr"), Texts{"2"});
  EXPECT_EQ(columnTexts(*top, "b@ptr"), Texts{"0"});
  EXPECT_EQ(columnTexts(*top, "v_w"), Texts{"2.5"});
  auto a = table("tiny-001.tsfx");
  EXPECT_EQ(columnNames(*a), (Texts{"c@ptr", "a_num", "a_txt"}));
  EXPECT_EQ(columnTexts(*a, "c@ptr"), (Texts{"1", "2"}));
  EXPECT_EQ(columnTexts(*a, "a_num"), (Texts{"0", "-1"}));  // codes as they are stored
  EXPECT_EQ(columnTexts(*a, "a_txt"), (Texts{"ab", ""}));   // an empty text, not a null
  EXPECT_EQ(a->column(2)->null_count(), 0);
  EXPECT_EQ(columnTexts(*table("tiny-002.tsfx"), "c_age"), (Texts{"0", "127"}));
  auto b = table("tiny-003.tsfx");  // no records: every column, no row
  EXPECT_EQ(columnNames(*b), Texts{"b_x"});
  EXPECT_EQ(b->num_rows(), 0);
  for (const auto& file : {"tiny-000.tsfx", "tiny-001.tsfx", "tiny-002.tsfx", "tiny-003.tsfx"}) {
    const auto schema = table(file)->schema();
    for (const auto& field : schema->fields()) EXPECT_FALSE(field->nullable()) << field->name();
  }
}

TEST_F(Convert, DescriptorRecordsAndDictionary) {
  convert();
  const auto message = descriptor();
  EXPECT_EQ(message.version(), 100);
  EXPECT_EQ(message.password(), "");
  EXPECT_EQ(message.path(), "");
  EXPECT_EQ(message.engine_version(), qel::version());
  Texts keys;
  for (const auto& [key, record] : message.entities()) {
    keys.push_back(key);
    EXPECT_EQ(record.name(), key);
    EXPECT_EQ(record.sha256(), qel::SHA256FromFile((out / record.path()).string())) << key;
    EXPECT_FALSE(record.hassdc());
    EXPECT_FALSE(record.hascmpcode());
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (Texts{"a", "b", "c", "top"}));
  EXPECT_EQ(message.entities().at("top").path(), "tiny-000.tsfx");
  EXPECT_EQ(message.entities().at("top").population(), 1);
  EXPECT_EQ(message.entities().at("a").population(), 2);
  EXPECT_EQ(message.entities().at("c").population(), 2);
  EXPECT_EQ(message.entities().at("b").population(), 0);
  // Variables keep their names, take their lower-cased names as file names, and keep their codes.
  const auto json = nlohmann::json::parse(message.dictionary());
  const auto& variable = json["root"]["entities"][0]["variables"][0];
  EXPECT_EQ(variable["name"], "A_NUM");
  EXPECT_EQ(variable["fileName"], "a_num");
  EXPECT_EQ(variable["missing"], -1);
}

TEST_F(Convert, ZerosStayValidWithoutANotApplicableCode) {
  // A JSON dictionary reads an absent code as 0; a converted variable gets a code it never
  // holds instead, so each value keeps the state the classic reader gives it.
  convert();
  auto dict = qel::readDictionary((out / "Tiny.qxdb").string(), nullptr, true);
  auto read = [&](const std::string& name) {
    auto* variable = static_cast<TQelVariableInternal*>(dict->findVariable(name));
    EXPECT_TRUE(variable) << name;
    TQelEntity* entity = variable->entity(true);
    entity->open();
    variable->beginRead();
    std::vector<std::pair<long long, int>> values;
    for (int64_t i = 0; i < entity->getPopulation(false); ++i) {
      variable->read();
      values.emplace_back(variable->asInteger(), variable->state());
    }
    variable->endRead();
    entity->close();
    return values;
  };
  using Values = std::vector<std::pair<long long, int>>;
  EXPECT_EQ(read("A.A_NUM"), (Values{{0, VS_VALID}, {-1, VS_MISSING}}));
  EXPECT_EQ(read("C.C_AGE"), (Values{{0, VS_VALID}, {127, VS_MISSING}}));
  EXPECT_EQ(*dict->findVariable("A.A_NUM")->notapp(), -2147483648.0);
}

TEST_F(Convert, ReportAndProgress) {
  auto report = convert();
  EXPECT_EQ(progress.messages, (Texts{"Migrating pointer TOP-->a@ptr", "Migrating pointer TOP-->b@ptr",
                                      "Migrating pointer V discarded, virtual entity", "Migrating variable V.V_W",
                                      "Migrating pointer A-->c@ptr", "Migrating variable A.A_NUM",
                                      "Migrating variable A.A_TXT", "Migrating variable C.C_AGE",
                                      "Migrating variable B.B_X"}));
  ASSERT_EQ(report->recCount(), 5);
  Texts rows;
  for (int32_t r = 0; r < 5; ++r)
    rows.push_back(fmt::format("{} {} {} {}", report->asString(r, 0), report->asString(r, 1),
                               report->asInteger(r, 2), report->asInteger(r, 3)));
  // The virtual entity shows its parent's count.
  EXPECT_EQ(rows, (Texts{"1 TOP 0 1", "2 A 2 2", "3 C 1 2", "4 B 1 0", "5 V 1 1"}));
  auto metadata = report->metadata();
  EXPECT_EQ(std::get<std::string>(metadata["db.source"]), source.string());
  EXPECT_EQ(std::get<std::string>(metadata["db.target"]), "Tiny");
  EXPECT_EQ(std::get<int64_t>(metadata["time.duration"]),
            std::get<int64_t>(metadata["time.end"]) - std::get<int64_t>(metadata["time.start"]));
  EXPECT_GT(std::get<int64_t>(metadata["time.start"]), 1700000000);
}

TEST_F(Convert, DisclosureControlColumns) {
  convert(true);
  EXPECT_EQ(columnNames(*table("tiny-000.tsfx")), (Texts{"a@ptr", "b@ptr", "v_w"}));  // never for the root
  auto a = table("tiny-001.tsfx");
  EXPECT_EQ(columnNames(*a), (Texts{"c@ptr", "a@sdc", "a_num", "a_txt"}));
  for (const auto& text : columnTexts(*a, "a@sdc")) {
    const double value = std::stod(text);
    EXPECT_TRUE(value >= 0 && value < 1) << value;
  }
  const auto message = descriptor();
  for (const auto& [key, record] : message.entities()) EXPECT_TRUE(record.hassdc()) << key;
  const auto at = [&](const std::string& m) { return std::find(progress.messages.begin(), progress.messages.end(), m); };
  EXPECT_LT(at("Migrating pointer A-->c@ptr"), at("Creating sdc variable for entity A"));
  EXPECT_LT(at("Creating sdc variable for entity A"), at("Migrating variable A.A_NUM"));
  EXPECT_EQ(at("Creating sdc variable for entity TOP"), progress.messages.end());
  // The new database opens with its SDC variables.
  auto dict = qel::readDictionary((out / "Tiny.qxdb").string(), nullptr, true);
  EXPECT_TRUE(static_cast<TQelEntityInternal*>(dict->findEntity("A"))->sdcVariable());
}

TEST_F(Convert, EmptyDestinationWritesBesideTheSource) {
  auto report = qel::convertDicxToQxdb(nullptr, source.string(), "", false, progress.callback());
  EXPECT_TRUE(fs::exists(dir.path / "src" / "Tiny.qxdb"));
  EXPECT_TRUE(fs::exists(dir.path / "src" / "tiny-003.tsfx"));
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(report->recCount(), 5);
}

TEST_F(Convert, FailuresEndTheEntityAndLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&, Progress&)> damage;
    const char* error;        // the start of the message after "Error converting entity: "
    const char* detail = "";  // further on in the message
  };
  const std::vector<Case> cases = {
      {"cancelled at once", [](const fs::path&, Progress& p) { p.cancelAt = "Migrating pointer TOP-->a@ptr"; },
       "Canceled"},
      {"cancelled later", [](const fs::path&, Progress& p) { p.cancelAt = "Migrating variable C.C_AGE"; }, "Canceled"},
      {"missing pointer file", [](const fs::path& s, Progress&) { fs::remove(s / "c.ptr"); },
       "the pointer file for the [C] entity not found"},
      {"pointer file too short", [](const fs::path& s, Progress&) { writeBytes(s / "c.ptr", records<int32_t>({0, 1})); },
       "damaged pointer file"},
      {"pointers going down",
       [](const fs::path& s, Progress&) { writeBytes(s / "c.ptr", records<int32_t>({0, 2, 1})); },
       "damaged pointer file"},
      {"first pointer not 0",
       [](const fs::path& s, Progress&) { writeBytes(s / "c.ptr", records<int32_t>({1, 1, 2})); },
       "damaged pointer file"},
      {"missing variable file", [](const fs::path& s, Progress&) { fs::remove(s / "a_txt.chr"); },
       "the data file of variable [A.A_TXT] not found ["},
      {"truncated variable file", [](const fs::path& s, Progress&) { writeBytes(s / "a_num.lng", records<int32_t>({0})); },
       "truncated data file"},
      // A population that disagrees with the data files of A's two records.
      {"pointers all zero", [](const fs::path& s, Progress&) { writeBytes(s / "a.ptr", records<int32_t>({0, 0})); },
       "damaged pointer file", "of the [A] entity: its last entry gives a population of 0, but the data file ["},
      {"population one short",
       [](const fs::path& s, Progress&) { writeBytes(s / "a.ptr", records<int32_t>({0, 1})); }, "damaged pointer file",
       "a_num.lng] of variable [A.A_NUM] holds 2 records"},
      {"population one over", [](const fs::path& s, Progress&) { writeBytes(s / "a.ptr", records<int32_t>({0, 3})); },
       "truncated data file", "a_num.lng] of variable [A.A_NUM]: 8 bytes, 12 needed for 3 records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder scratch("convert_failure");
    const fs::path src = writeTiny(scratch.path / "src").parent_path();
    const fs::path dest = scratch.path / "out";
    fs::create_directories(dest);
    Progress p;
    c.damage(src, p);
    const auto before = snapshot(src);
    LogCapture log;
    bool refused = false;  // as a database that cannot be read: all but a cancellation
    const std::string error = qel::test::thrown<qel::exception>([&] {
      try {
        qel::convertDicxToQxdb(nullptr, (src / "Tiny.dicx").string(), dest.string(), false, p.callback());
      } catch (const qel::datasource_exception&) {
        refused = true;
        throw;
      }
    });
    EXPECT_EQ(error.rfind(std::string("Error converting entity: ") + c.error, 0), 0u) << error;
    EXPECT_EQ(refused, std::string(c.error) != "Canceled");
    EXPECT_NE(error.find(c.detail), std::string::npos) << error;
    // Logged where the entity failed, and once more as the conversion ends.
    EXPECT_EQ(log.count(std::string("[error] ERROR: ") + c.error), 1u) << log.text();
    EXPECT_EQ(log.count("[error] ERROR: Error converting entity: "), 1u) << log.text();
    EXPECT_TRUE(fs::is_empty(dest)) << "written files and temporaries are removed";
    EXPECT_EQ(snapshot(src), before);
  }
}

// A classic dictionary that names two variables of an entity, or two entities, alike (without
// regard to case, as programs find them) is refused before anything is read or written, as it
// is refused when opened for a program.
TEST_F(Convert, NamesGivenTwiceAreRefused) {
  const std::string xml = readBytes(source);
  const std::string caseNote = "; names that differ only in letter case are the same name";
  const struct {
    const char *from, *to;
    std::string error;
  } cases[] = {
      {"<name>A_TXT</name>", "<name>A_NUM</name>", "entity [A] has two variables named [A_NUM]"},
      {"<name>A_TXT</name>", "<name>a_num</name>", "entity [A] has two variables named [A_NUM] and [a_num]" + caseNote},
      {"<name>B</name>", "<name>a</name>", "the dictionary has two entities named [A] and [a]" + caseNote},
      {"<name>C</name>", "<name>b</name>", "the dictionary has two entities named [b] and [B]" + caseNote},
      {"<name>V</name>", "<name>Top</name>", "the dictionary has two entities named [TOP] and [Top]" + caseNote},
  };
  for (const auto& c : cases) {
    std::string changed = xml;
    ASSERT_NE(changed.find(c.from), std::string::npos) << c.from;
    changed.replace(changed.find(c.from), std::strlen(c.from), c.to);
    writeBytes(source, changed);
    LogCapture log;
    EXPECT_EQ(qel::test::thrown<qel::datasource_exception>([&] { convert(); }), c.error);
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// A destination that cannot take the database is refused as such (status 2), naming it, before
// the source is read: here the source does not even exist.
TEST_F(Convert, AnUnusableDestinationIsRefusedFirst) {
  const fs::path file = dir.path / "file";
  writeBytes(file, "x");
  const fs::path readOnly = dir.path / "read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  std::vector<std::pair<fs::path, std::string>> cases = {{dir.path / "missing", "] not found"},
                                                         {file, "] is no folder"}};
  if (::geteuid() != 0) cases.emplace_back(readOnly, "] cannot be written: Permission denied");  // root writes anyway
  for (const auto& [folder, error] : cases) {
    SCOPED_TRACE(folder);
    LogCapture log;
    try {
      qel::convertDicxToQxdb(nullptr, (dir.path / "none.dicx").string(), folder.string(), false, progress.callback());
      ADD_FAILURE() << "converted";
    } catch (const std::exception& refused) {
      EXPECT_EQ(refused.what(), "output folder [" + folder.string() + error);
      EXPECT_EQ(qel::exitStatusOf(refused), qel::ES_INPUT);
    }
  }
  EXPECT_TRUE(progress.messages.empty());
}

// A database already in the destination is replaced whole or not at all: a file that cannot be
// replaced (a folder of its name) puts back every file moved before it and removes the new ones.
TEST_F(Convert, ATargetThatCannotBeReplacedLeavesTheOldDatabase) {
  struct Case {
    const char* blocked;
    const char* absent;  // a file the old database lacks, which the new one brings
  };
  for (const Case& c : {Case{"tiny-002.tsfx", nullptr}, Case{"Tiny.qxdb", "tiny-001.tsfx"}}) {
    SCOPED_TRACE(c.blocked);
    Folder scratch("convert_replace");
    const fs::path src = writeTiny(scratch.path / "src");
    const fs::path dest = scratch.path / "out";
    fs::create_directories(dest);
    Progress p;
    qel::convertDicxToQxdb(nullptr, src.string(), dest.string(), false, p.callback());
    fs::remove(dest / c.blocked);
    fs::create_directory(dest / c.blocked);
    if (c.absent) fs::remove(dest / c.absent);
    writeBytes(src.parent_path() / "a_num.lng", records<int32_t>({5, 6}));
    const auto before = snapshot(dest);
    LogCapture log;
    std::string error = "(nothing thrown)";
    try {
      qel::convertDicxToQxdb(nullptr, src.string(), dest.string(), false, p.callback());
    } catch (const qel::exception& failed) {  // the output's failure, not the engine's
      error = failed.what();
      EXPECT_EQ(qel::exitStatusOf(failed), qel::ES_UNWRITTEN);
    }
    const std::string target = (dest / c.blocked).string();
    EXPECT_EQ(error.rfind("Can't move [" + target + ".", 0), 0u) << error;
    EXPECT_NE(error.find(".tmp] to [" + target + "]: Is a directory"), std::string::npos) << error;
    EXPECT_EQ(snapshot(dest), before);
    EXPECT_TRUE(fs::is_directory(target));
  }
}

// A conversion removes the engine's files that killed runs of this machine left in its folder,
// even when it fails itself; a live writer's files, another machine's, and names a user gives
// (a dated copy) stay.
TEST_F(Convert, OnlyTheEngineOwnLeftoversAreRemoved) {
  const pid_t ended = endedProcess();
  auto named = [](const char* file, pid_t pid, const char* suffix) {
    return fs::path(TQelStagedFiles::nameFor(file, pid, suffix)).filename().string();
  };
  const Texts left = {named("tiny-000.tsfx", ended, ".tmp"), named("Tiny.qxdb", ended, ".tmp"),
                      named("tiny-001.tsfx", ended, ".old")};
  const Texts others = {named("tiny-001.tsfx", ::getppid(), ".tmp"),
                        "tiny-001.tsfx.qel-elsewhere-00000000-" + std::to_string(ended) + ".tmp",
                        "Tiny.qxdb.20240101.old", "tiny-003.tsfx.20240101.old", "Tiny.qxdb.20240101.tmp",
                        fmt::format("tiny-001.tsfx.{}.tmp", ended)};
  for (const auto* names : {&left, &others})
    for (const auto& name : *names) writeBytes(out / name, "left");
  const qel::test::HeldFile held(out / others.front());  // a live writer's
  auto present = [&](const Texts& names) {
    Texts found;
    for (const auto& name : names)
      if (fs::exists(out / name)) found.push_back(name);
    return found;
  };
  progress.cancelAt = "Migrating pointer TOP-->a@ptr";
  LogCapture log;
  EXPECT_THROW(convert(), qel::exception);
  EXPECT_EQ(present(left), Texts{});
  EXPECT_EQ(present(others), others);
  progress.cancelAt.clear();
  convert();
  EXPECT_EQ(present(others), others);
}

// A conversion waits for the lock of the database it replaces before it writes anything, and
// takes one lock whatever the letter case of its name (its data files are named in lower case):
// a host saving into "Tiny.qxdb" or "tiny.qxdb" meanwhile meets no file of the conversion.
TEST_F(Convert, TheDatabaseLockIsTakenFirstWhateverTheCase) {
  convert();
  for (const char* saved : {"Tiny.qxdb", "tiny.qxdb"}) {
    SCOPED_TRACE(saved);
    const std::string lock = qel::dictionaryLockPath((out / saved).string());
    std::optional<qel::platform::FileLock> held(std::in_place, lock, (out / saved).string());
    const auto before = snapshot(out);
    std::thread tool([&] { convert(); });
    EXPECT_TRUE(qel::test::someoneWaitsFor(lock));
    EXPECT_EQ(snapshot(out), before);
    held.reset();
    tool.join();
  }
}

// A conversion over an earlier database, killed at any change of its commit, is settled by the
// check or by the next conversion: the old database or the new one, nothing else.
TEST_F(Convert, AKilledConversionIsSettled) {
  convert();
  const fs::path old = dir.path / "old";
  fs::copy(out, old);
  writeBytes(source.parent_path() / "a_num.lng", records<int32_t>({5, 6}));
  expectEveryKillSettled(
      out, (out / "Tiny.qxdb").string(),
      [&] {
        fs::remove_all(out);
        fs::copy(old, out);
      },
      [&] { convert(); }, [&] { return columnTexts(*table("tiny-001.tsfx"), "a_num") == Texts{"5", "6"}; });
}

// --- the generated census ---

// About 40,000 persons: the person columns span several write batches.
class ConvertCensus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new Folder("convert_census");
    classic_ = new qelgen::WriteResult(qelgen::writeClassic(qel::test::smallCensus(7, 40000), dir_->path / "classic"));
    fs::create_directories(dir_->path / "parquet");
    report_ = qel::convertDicxToQxdb(nullptr, classic_->dictionary.string(), (dir_->path / "parquet").string(), false,
                                     [](void*, const std::string&, int) { return false; });
  }
  static void TearDownTestSuite() {
    report_.reset();
    delete classic_;
    delete dir_;
  }
  void SetUp() override {
    qel_set_config(nullptr);
    classic = qel::readDictionary(classic_->dictionary.string(), nullptr, true);
    parquet = qel::readDictionary(descriptorPath(), nullptr, true);
    ASSERT_TRUE(classic && parquet);
  }
  static std::string descriptorPath() { return (dir_->path / "parquet" / "census.qxdb").string(); }

  static Folder* dir_;
  static qelgen::WriteResult* classic_;
  static std::shared_ptr<TQelDataset> report_;
  std::shared_ptr<TQelDictionary> classic;
  std::shared_ptr<TQelDictionary> parquet;
};

Folder* ConvertCensus::dir_ = nullptr;
qelgen::WriteResult* ConvertCensus::classic_ = nullptr;
std::shared_ptr<TQelDataset> ConvertCensus::report_;

TEST_F(ConvertCensus, EveryRecordGivesTheSameValuesStatesAndCodes) {
  const auto walk = qel::test::walkInStep(*classic, *parquet);
  for (const auto& difference : walk.differences) ADD_FAILURE() << difference;
  for (int l = 0; l < qelgen::LEVELS; ++l)
    EXPECT_EQ(walk.records[static_cast<size_t>(l)], classic_->shape.population[l]) << qelgen::entities()[l].name;
}

TEST_F(ConvertCensus, PopulationsAndAreasMatch) {
  const auto c = qel::test::censusChain(*classic);
  const auto p = qel::test::censusChain(*parquet);
  for (size_t i = 0; i < c.size(); ++i)
    for (bool deep : {false, true})
      if (i > 0 || !deep) {
        EXPECT_EQ(p[i]->getPopulation(deep), c[i]->getPopulation(deep)) << c[i]->name();
      }
  std::vector<std::string> regions;
  qelgen::forEachRecord(classic_->shape, qelgen::L_REGION,
                        [&](const qelgen::Ctx& x) { regions.push_back(qelgen::values::regionCode(x)); });
  for (const auto& code : regions) {
    EXPECT_EQ(p[1]->getAreaPopulation(code), c[1]->getAreaPopulation(code)) << code;
    EXPECT_EQ(p[1]->getChildAreas(code, "MUNICIPALITY"), c[1]->getChildAreas(code, "MUNICIPALITY")) << code;
  }
  // One report row per entity, the virtual one included.
  EXPECT_EQ(report_->recCount(), 7);
}

TEST_F(ConvertCensus, DigestsMatchSha256sum) {
  qel::qxdb::Qxdb message;
  qel::readDescriptor(descriptorPath(), message);
  ASSERT_EQ(message.entities().size(), 6u);
  for (const auto& [key, record] : message.entities()) {
    const auto path = dir_->path / "parquet" / record.path();
    auto r = qel::test::runCommand("sha256sum " + qel::test::shellQuote(path.string()));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(qel::stricmp(r.output.substr(0, 64), record.sha256())) << key;
  }
}

TEST_F(ConvertCensus, PyarrowReadsTheFilesWithTheKey) {
  if (!qel::test::pythonHasModules("pyarrow.parquet pyarrow.parquet.encryption")) GTEST_SKIP() << "no pyarrow";
  const std::string script = std::string(QEL_SOURCE_DIR) + "/tests/storage/parquet_interop.py";
  auto read = [&](const std::string& file) {
    auto r = qel::test::runCommand(fmt::format("{} {} {} {}", qel::test::shellQuote(QEL_PYTHON),
                                               qel::test::shellQuote(script),
                                               qel::test::shellQuote((dir_->path / "parquet" / file).string()),
                                               qel::test::shellQuote(qel::engineKeyText())));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return nlohmann::json::parse(r.output);
  };
  const auto person = read("census-005.tsfx");
  EXPECT_EQ(person["num_rows"], classic_->shape.population[qelgen::L_PERSON]);
  EXPECT_EQ(person["columns"][0][0], "p_sex");
  EXPECT_EQ(person["columns"][0][1], "INT64");
  EXPECT_FALSE(person["opens_without_key"]);
  EXPECT_FALSE(person["opens_with_other_key"]);
  const auto root = read("census-000.tsfx");
  EXPECT_EQ(root["values"]["region@ptr"][0], classic_->shape.population[qelgen::L_REGION]);
  // The household file carries its virtual child's variables.
  const auto household = read("census-004.tsfx");
  EXPECT_TRUE(household["values"].contains("hh_tenure"));
  EXPECT_EQ(household["values"]["person@ptr"].size(), static_cast<size_t>(classic_->shape.population[qelgen::L_HOUSEHOLD]));
}

}  // namespace
