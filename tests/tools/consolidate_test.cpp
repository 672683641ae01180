// Consolidation of saved DEFINE variables into the entity data files, in place and into another
// folder: the new columns read back, the old ones are unchanged, the descriptor's digests are
// the files' own; a failure at any step leaves the database and the output folder as they were.
// Saved variables of every type tabulate as the program that saved them did, before and after.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include "census_gen.h"
#include "common/fs_faults.h"
#include "common/log_capture.h"
#include "common/other_account.h"
#include "common/session_run.h"
#include "common/small_census.h"
#include "common/subprocess.h"
#include "common/thrown.h"
#include "common/unchecked_descriptor.h"
#include "convert_fixtures.h"
#include "killed_commit.h"
#include "write_failures.h"
#include "dictionary.pb.h"
#include "foundation/dataset.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/platform.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"
#include "storage/database_files.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"
#include "tabulation/define.h"
#include "tools/consistency.h"
#include "tools/consolidate.h"
#include "tools/dicx_converter.h"

using namespace tooltest;
using Texts = std::vector<std::string>;

namespace {

// A DEFINE whose values are handed to its writer by the test.
class SavedDefine : public TQelDefine {
 public:
  using TQelDefine::TQelDefine;
  void assignTypeInternal() override {}
  void calculate() override {}
};

// The values of a DEFINE saved through the engine's writer into `path`, placed as a run places them.
void writeSaved(TQelDefine* define, const std::string& path, const std::vector<qel::qel_variant>& values) {
  TQelDefineWriterRaw writer(define, path);
  writer.init();
  for (const auto& value : values) {
    if (std::holds_alternative<int64_t>(value)) writer.writeInteger(std::get<int64_t>(value));
    else if (std::holds_alternative<double>(value)) writer.writeReal(std::get<double>(value));
    else writer.writeString(std::get<std::string>(value));
  }
  writer.destroy();
  if (!writer.place(*define)) throw std::runtime_error(writer.failure());
}

// Saves a DEFINE of `entity` to `path` and adds it to the entity, as a run does.
void addSaved(TQelDictionary& dict, const std::string& entity, const std::string& name, eVarType type,
              const std::string& path, const std::vector<qel::qel_variant>& values) {
  TQelEntity* owner = dict.findEntity(entity);
  auto* define = new SavedDefine(owner);
  define->setName(name);
  define->setType(type);
  define->setFileName(path);
  writeSaved(define, path, values);
  owner->addVariable(define);
}

bool never(void*, const std::string&, int) { return false; }

// The tiny database converted into "db", with saved DEFINEs D_INT on A and D_REAL on C, whose
// files lie in "saved"; "other" is an empty folder.
struct SavedDatabase {
  explicit SavedDatabase(const std::string& name)
      : dir(name), db(dir.path / "db"), saved(dir.path / "saved"), other(dir.path / "other") {
    for (const auto& folder : {db, saved, other}) fs::create_directories(folder);
    qel::convertDicxToQxdb(nullptr, writeTiny(dir.path / "src").string(), db.string(), false, never);
    auto dict = qel::readDictionary(descriptor(), nullptr, true);
    addSaved(*dict, "A", "D_INT", VT_INTEGER, (saved / "D_Int.tsfx").string(), {int64_t{7}, int64_t{9}});
    addSaved(*dict, "C", "D_REAL", VT_REAL, (saved / "d_real.TSFX").string(), {0.5, 1.25});
    qel::saveDictionary(dict, "");
  }

  std::string descriptor(const fs::path& folder) const { return (folder / "Tiny.qxdb").string(); }
  std::string descriptor() const { return descriptor(db); }

  Folder dir;
  fs::path db;
  fs::path saved;
  fs::path other;
  Progress progress;
};

class Consolidate : public ::testing::Test, public SavedDatabase {
 protected:
  Consolidate() : SavedDatabase("consolidate") {}

  // The values of a variable of the database of a descriptor, read through the engine.
  static std::vector<double> values(const std::string& path, const std::string& name) {
    auto dict = qel::readDictionary(path, nullptr, true);
    auto* variable = static_cast<TQelVariableInternal*>(dict->findVariable(name));
    EXPECT_TRUE(variable && !variable->local()) << name;
    if (!variable) return {};
    TQelEntity* entity = variable->entity(true);
    entity->open();
    variable->beginRead();
    std::vector<double> out;
    for (int64_t i = 0; i < entity->getPopulation(false); ++i) {
      variable->read();
      out.push_back(variable->asReal());
    }
    variable->endRead();
    entity->close();
    return out;
  }

  // Every data file's digest in the descriptor is what sha256sum gives.
  static void expectDigestsOfFiles(const std::string& path) {
    qel::qxdb::Qxdb message;
    qel::readDescriptor(path, message);
    EXPECT_EQ(message.entities().size(), 4u);
    for (const auto& [key, record] : message.entities()) {
      const auto file = fs::path(path).parent_path() / record.path();
      auto r = qel::test::runCommand("sha256sum " + qel::test::shellQuote(file.string()));
      ASSERT_EQ(r.exitCode, 0) << file;
      EXPECT_TRUE(qel::stricmp(r.output.substr(0, 64), record.sha256())) << key;
    }
  }
};

TEST_F(Consolidate, InPlace) {
  const auto before = snapshot(db);
  const auto oldA = qel::tsfxReadTable((db / "tiny-001.tsfx").string());
  auto report = qel::consolidate(descriptor(), "", progress.callback());

  // The same files, each rewritten, and no temporary left.
  const auto after = snapshot(db);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [file, digest] : before) EXPECT_NE(after.at(file), digest) << file;
  expectDigestsOfFiles(descriptor());

  // The saved values are columns now; the old columns are as they were.
  EXPECT_EQ(values(descriptor(), "A.D_INT"), (std::vector<double>{7, 9}));
  EXPECT_EQ(values(descriptor(), "C.D_REAL"), (std::vector<double>{0.5, 1.25}));
  const auto newA = qel::tsfxReadTable((db / "tiny-001.tsfx").string());
  EXPECT_EQ(columnNames(*newA), (Texts{"c@ptr", "a_num", "a_txt", "d_int"}));
  for (const auto& name : columnNames(*oldA)) EXPECT_EQ(columnTexts(*newA, name), columnTexts(*oldA, name)) << name;
  auto dict = qel::readDictionary(descriptor(), nullptr, true);
  EXPECT_EQ(dict->findVariable("A.D_INT")->fileName(), "d_int");
  EXPECT_EQ(dict->findVariable("C.D_REAL")->fileName(), "d_real");

  Texts rows;
  for (int32_t r = 0; r < report->recCount(); ++r)
    rows.push_back(fmt::format("{} {} [{}] {} {}", report->asString(r, 0), report->asString(r, 1),
                               report->asString(r, 2), report->asInteger(r, 3), report->asInteger(r, 4)));
  EXPECT_EQ(rows, (Texts{"0 TOP [] 0 1", "1 A [*] 3 2", "2 C [*] 2 2", "3 B [] 1 0", "4 V [] 1 1"}));
  auto metadata = report->metadata();
  EXPECT_EQ(std::get<std::string>(metadata["db.source"]), descriptor());
  EXPECT_EQ(std::get<std::string>(metadata["db.output"]), "");

  EXPECT_EQ(progress.messages,
            (Texts{"Consolidating database",
                   "TOP consolidating", "TOP copying unchanged variables", "TOP copying unchanged variable [a@ptr]",
                   "TOP copying unchanged variable [b@ptr]", "TOP copying unchanged variable [v_w]",
                   "A consolidating", "A entity has changed", "A copying unchanged variables",
                   "A copying unchanged variable [c@ptr]", "A copying unchanged variable [a_num]",
                   "A copying unchanged variable [a_txt]", "A copying new variable [A.D_INT]",
                   "C consolidating", "C entity has changed", "C copying unchanged variables",
                   "C copying unchanged variable [c_age]", "C copying new variable [C.D_REAL]",
                   "B consolidating", "B copying unchanged variables", "B copying unchanged variable [b_x]",
                   "Saving new dictionary"}));
}

TEST_F(Consolidate, IntoAnotherFolder) {
  const auto before = snapshot(db);
  auto report = qel::consolidate(descriptor(), other.string(), never);
  EXPECT_EQ(snapshot(db), before);
  Texts files;
  for (const auto& [file, digest] : snapshot(other)) files.push_back(file);
  EXPECT_EQ(files, (Texts{"Tiny.qxdb", "tiny-000.tsfx", "tiny-001.tsfx", "tiny-002.tsfx", "tiny-003.tsfx"}));
  expectDigestsOfFiles(descriptor(other));
  EXPECT_EQ(values(descriptor(other), "A.D_INT"), (std::vector<double>{7, 9}));
  EXPECT_EQ(values(descriptor(other), "C.D_REAL"), (std::vector<double>{0.5, 1.25}));
  EXPECT_EQ(std::get<std::string>(report->metadata()["db.output"]), other.string());
  // The new database no longer needs the saved files, and checks sound.
  fs::remove_all(saved);
  auto check = qel::consistency(descriptor(other));
  EXPECT_EQ(std::get<std::string>(check->metadata()["final.message"]), "no inconsistencies found");
}

TEST_F(Consolidate, WithoutSavedVariablesEveryFileIsCopied) {
  Folder plain("consolidate_plain");
  qel::convertDicxToQxdb(nullptr, writeTiny(plain.path / "src").string(), plain.path.string(), false, never);
  const auto oldA = qel::tsfxReadTable((plain.path / "tiny-001.tsfx").string());
  auto report = qel::consolidate(descriptor(plain.path), "", never);
  for (int32_t r = 0; r < report->recCount(); ++r) EXPECT_EQ(report->asString(r, 2), "");
  const auto newA = qel::tsfxReadTable((plain.path / "tiny-001.tsfx").string());
  EXPECT_TRUE(newA->Equals(*oldA));
  expectDigestsOfFiles(descriptor(plain.path));
}

TEST_F(Consolidate, FailureAtAnyStepLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    std::function<void(SavedDatabase&)> damage;
    const char* error;        // the start of the message
    const char* detail = "";  // further on in the message
  };
  const std::vector<Case> cases = {
      {"cancelled at once", [](SavedDatabase& t) { t.progress.cancelAt = "Consolidating database"; }, "Canceled"},
      {"cancelled at a later entity", [](SavedDatabase& t) { t.progress.cancelAt = "C consolidating"; }, "Canceled"},
      {"cancelled before the descriptor", [](SavedDatabase& t) { t.progress.cancelAt = "Saving new dictionary"; },
       "Canceled"},
      {"saved file with a value too many",
       [](SavedDatabase& t) {
         auto dict = qel::readDictionary(t.descriptor(), nullptr, true);
         SavedDefine define(dict->findEntity("C"));
         define.setName("D_REAL");
         define.setType(VT_REAL);
         writeSaved(&define, (t.saved / "d_real.TSFX").string(), {0.5, 1.25, 2.0});
       },
       "saved variable file ["},
      {"saved file missing", [](SavedDatabase& t) { fs::remove(t.saved / "d_real.TSFX"); },
       "the data file of variable [C.D_REAL] not found ["},
      // Names that differ only in letter case are one name to programs.
      {"saved variable named as another but for case",
       [](SavedDatabase& t) {
         auto dict = qel::readDictionary(t.descriptor(), nullptr, true);
         addSaved(*dict, "A", "a_num", VT_INTEGER, (t.saved / "a_num.tsfx").string(), {int64_t{1}, int64_t{2}});
         qel::test::saveUnchecked(dict);  // as no save writes it
       },
       "entity [A] has two variables named [A_NUM] and [a_num]; names that differ only in letter case"},
      {"virtual entity named as another but for case",
       [](SavedDatabase& t) {
         auto dict = qel::readDictionary(t.descriptor(), nullptr, true);
         dict->findEntity("V")->setName("c");
         qel::test::saveUnchecked(dict);
       },
       "the dictionary has two entities named [C] and [c]; names that differ only in letter case"},
      {"saved file of another type",
       [](SavedDatabase& t) {
         auto dict = qel::readDictionary(t.descriptor(), nullptr, true);
         addSaved(*dict, "C", "D_TEXT", VT_STRING, (t.saved / "d_text.tsfx").string(),
                  {std::string("x"), std::string("y")});
         qel::saveDictionary(dict, "");
         SavedDefine define(dict->findEntity("C"));
         define.setName("D_TEXT");
         define.setType(VT_INTEGER);
         writeSaved(&define, (t.saved / "d_text.tsfx").string(), {int64_t{1}, int64_t{2}});
       },
       "saved variable file ["},
      // Entity data files that are not the ones the descriptor records: one of other values, one
      // of another row count.
      {"entity data file of other values",
       [](SavedDatabase& t) {
         const fs::path source = writeTiny(t.dir.path / "alt");
         writeBytes(source.parent_path() / "a_num.lng", records<int32_t>({5, 6}));
         fs::create_directories(t.dir.path / "altdb");
         qel::convertDicxToQxdb(nullptr, source.string(), (t.dir.path / "altdb").string(), false, never);
         fs::copy_file(t.dir.path / "altdb" / "tiny-001.tsfx", t.db / "tiny-001.tsfx",
                       fs::copy_options::overwrite_existing);
       },
       "different digest [tiny-001.tsfx]"},
      {"entity data file of another row count",
       [](SavedDatabase& t) {
         fs::copy_file(t.db / "tiny-003.tsfx", t.db / "tiny-001.tsfx", fs::copy_options::overwrite_existing);
       },
       "different population [tiny-001.tsfx]: 2 in the descriptor, 0 in the data file"},
      {"entity data file that is no Parquet file",
       [](SavedDatabase& t) { std::ofstream(t.db / "tiny-001.tsfx", std::ios::binary | std::ios::trunc) << "damaged"; },
       "data file [", "tiny-001.tsfx] of the [A] entity cannot be read: Invalid: Parquet file size is 7 bytes"},
      {"entity data file cut short",
       [](SavedDatabase& t) { fs::resize_file(t.db / "tiny-002.tsfx", fs::file_size(t.db / "tiny-002.tsfx") / 2); },
       "data file [", "tiny-002.tsfx] of the [C] entity cannot be read: "},
  };
  for (const auto& c : cases) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, inPlace ? "in place" : "into another folder"));
      SavedDatabase t("consolidate_failure");
      c.damage(t);
      const auto before = snapshot(t.db);
      LogCapture log;
      bool refused = false;  // as a database that cannot be read: all but a cancellation
      const std::string error = qel::test::thrown<qel::exception>([&] {
        try {
          qel::consolidate(t.descriptor(), inPlace ? "" : t.other.string(), t.progress.callback());
        } catch (const qel::datasource_exception&) {
          refused = true;
          throw;
        }
      });
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      EXPECT_NE(error.find(c.detail), std::string::npos) << error;
      EXPECT_EQ(refused, std::string(c.error) != "Canceled");
      EXPECT_EQ(log.count("[error] ERROR: " + error), 1u) << log.text();
      EXPECT_EQ(snapshot(t.db), before);
      EXPECT_TRUE(fs::is_empty(t.other));
    }
  }
}

// A saved variable of a virtual entity becomes a column of the data file that stores that
// entity's variables (its parent's), as the virtual entity's stored variables are.
TEST_F(Consolidate, SavedVariableOfAVirtualEntity) {
  {
    auto dict = qel::readDictionary(descriptor(), nullptr, true);
    addSaved(*dict, "V", "D_V", VT_REAL, (saved / "d_v.tsfx").string(), {3.5});
    qel::saveDictionary(dict, "");
  }
  auto report = qel::consolidate(descriptor(), other.string(), never);
  EXPECT_EQ(report->asString(0, 2), "*");  // TOP
  EXPECT_EQ(report->asString(4, 2), "");   // V itself has no file
  fs::remove_all(saved);
  const auto top = qel::tsfxReadTable((other / "tiny-000.tsfx").string());
  EXPECT_EQ(columnNames(*top), (Texts{"a@ptr", "b@ptr", "v_w", "d_v"}));
  EXPECT_EQ(values(descriptor(other), "V.D_V"), (std::vector<double>{3.5}));
  auto check = qel::consistency(descriptor(other));
  EXPECT_EQ(std::get<std::string>(check->metadata()["final.message"]), "no inconsistencies found");
}

// The check names each saved variable whose file is missing, in a row after its entity's,
// a virtual entity's too.
TEST_F(Consolidate, CheckNamesMissingSavedFiles) {
  {
    auto dict = qel::readDictionary(descriptor(), nullptr, true);
    addSaved(*dict, "V", "D_V", VT_REAL, (saved / "d_v.tsfx").string(), {3.5});
    qel::saveDictionary(dict, "");
  }
  fs::remove(saved / "d_v.tsfx");
  fs::remove(saved / "d_real.TSFX");
  auto check = qel::consistency(descriptor());
  EXPECT_EQ(std::get<std::string>(check->metadata()["final.message"]), "errors found [2]");
  Texts rows;
  check->first();
  while (check->next())
    if (!check->fieldByName("message")->isNull())
      rows.push_back(fmt::format("{} {} {} {}", check->fieldByName("num")->asString(),
                                 check->fieldByName("entName")->asString(), check->fieldByName("message")->asString(),
                                 check->fieldByName("filename")->asString()));
  const std::string real = (saved / "d_real.TSFX").string();
  const std::string virt = (saved / "d_v.tsfx").string();
  EXPECT_EQ(rows, (Texts{"3.2 C.D_REAL file not found [" + real + "] " + real,
                         "5.2 V.D_V file not found [" + virt + "] " + virt}));
}

// A descriptor that names a variable twice in an entity (a saved variable named as a stored one)
// is refused as the file's fault before anything is written, as when a program opens it.
TEST_F(Consolidate, AVariableNamedTwiceIsRefused) {
  auto dict = qel::readDictionary(descriptor(), nullptr, true);
  addSaved(*dict, "C", "C_AGE", VT_INTEGER, (saved / "c_age.tsfx").string(), {int64_t{1}, int64_t{2}});
  qel::test::saveUnchecked(dict);  // as no save writes it
  const auto before = snapshot(db);
  LogCapture log;
  for (const std::string& folder : {std::string(), other.string()})
    EXPECT_EQ(qel::test::thrown<qel::datasource_exception>(
                  [&] { qel::consolidate(descriptor(), folder, progress.callback()); }),
              "entity [C] has two variables named [C_AGE]");
  EXPECT_EQ(snapshot(db), before);
  EXPECT_TRUE(fs::is_empty(other));
}

// What consolidation cannot take is refused as such (status 2) before anything is read: a
// dictionary that is no descriptor, an output folder that does not exist.
TEST_F(Consolidate, ASourceOrFolderItCannotTakeIsRefusedFirst) {
  const std::string takes = "] is no database descriptor: consolidation takes the database's descriptor (.qxdb)";
  const std::string json = (dir.path / "census.qxdb.json").string();
  writeBytes(json, "{}");
  const std::string missing = (dir.path / "missing").string();
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { qel::consolidate((dir.path / "src" / "Tiny.dicx").string(), "", never); },
       "[" + (dir.path / "src" / "Tiny.dicx").string() + takes},
      {[&] { qel::consolidate(json, other.string(), never); }, "[" + json + takes},
      {[&] { qel::consolidate((dir.path / "none.qxdb").string(), missing, never); },
       "output folder [" + missing + "] not found"},
  };
  const auto before = snapshot(db);
  for (const auto& [run, error] : cases) {
    SCOPED_TRACE(error);
    LogCapture log;
    try {
      run();
      ADD_FAILURE() << "consolidated";
    } catch (const std::exception& refused) {
      EXPECT_EQ(refused.what(), error);
      EXPECT_EQ(qel::exitStatusOf(refused), qel::ES_INPUT);
    }
  }
  EXPECT_EQ(snapshot(db), before);
  EXPECT_TRUE(fs::is_empty(other));
}

// A link that leads to no file, given as the dictionary, is a dictionary not found, named as it
// was given, as a missing file is: by the check, a consolidation and a conversion alike.
TEST_F(Consolidate, ALinkToNoFileIsADictionaryNotFound) {
  const std::string descriptorLink = (dir.path / "gone.qxdb").string(), classicLink = (dir.path / "gone.dicx").string();
  fs::create_symlink(dir.path / "nowhere", descriptorLink);
  fs::create_symlink(dir.path / "nowhere", classicLink);
  const std::tuple<const char*, std::string, std::function<void()>> tools[] = {
      {"check", descriptorLink, [&] { qel::consistency(descriptorLink); }},
      {"consolidation", descriptorLink, [&] { qel::consolidate(descriptorLink, other.string(), never); }},
      {"conversion", classicLink, [&] { qel::convertDicxToQxdb(nullptr, classicLink, other.string(), false, never); }},
  };
  for (const auto& [what, given, tool] : tools) {
    SCOPED_TRACE(what);
    LogCapture log;
    try {
      tool();
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& refused) {
      EXPECT_EQ(refused.what(), "dictionary file [" + given + "] not found");
      EXPECT_EQ(qel::exitStatusOf(refused), qel::ES_INPUT);
    }
  }
  EXPECT_TRUE(fs::is_empty(other));
}

// A database in the output folder that a file of the consolidation cannot replace (a folder of
// its name) stays as it was, every file moved before it put back.
TEST_F(Consolidate, ATargetThatCannotBeReplacedLeavesTheOldDatabase) {
  for (const auto& entry : fs::directory_iterator(db)) fs::copy_file(entry.path(), other / entry.path().filename());
  fs::remove(other / "tiny-002.tsfx");
  fs::create_directory(other / "tiny-002.tsfx");
  const auto before = snapshot(other);
  LogCapture log;
  std::string error = "(nothing thrown)";
  try {
    qel::consolidate(descriptor(), other.string(), never);
  } catch (const qel::exception& failed) {  // the output's failure, not the engine's
    error = failed.what();
    EXPECT_EQ(qel::exitStatusOf(failed), qel::ES_UNWRITTEN);
  }
  EXPECT_EQ(error.rfind("Can't move [" + (other / "tiny-002.tsfx.").string(), 0), 0u) << error;
  EXPECT_EQ(snapshot(other), before);
  EXPECT_TRUE(fs::is_directory(other / "tiny-002.tsfx"));
}

// A consolidation that may not replace the database's files (another account's, in that
// account's folder where only owners replace files: sticky, shared with a group) writes nothing:
// a file not written (status 4) naming the first, the folder as it was, with no commit record or
// kept link left.
TEST_F(Consolidate, AMemberThatMayNotReplaceTheFilesWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "no accounts to share a folder";
  for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
    ASSERT_EQ(::chown(entry.path().c_str(), 4331, 4330), 0);
    ::chmod(entry.path().c_str(), entry.is_directory() ? 02775 : 0664);
  }
  ::chmod(db.c_str(), 03775);
  auto listing = [&] {
    Texts names;
    for (const auto& entry : fs::directory_iterator(db)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = snapshot(db);
  const Texts names = listing();
  LogCapture log;
  const std::string failure = qel::test::inAccount({4333, 4330}, [&] {
    try {
      qel::consolidate(descriptor(), "", never);
    } catch (const qel::exception& failed) {
      return std::to_string(qel::exitStatusOf(failed)) + " " + failed.what();
    }
    return std::string("(nothing thrown)");
  });
  EXPECT_EQ(failure.rfind("4 Can't move [" + (db / "tiny-").string(), 0), 0u) << failure;
  EXPECT_TRUE(failure.ends_with("]: Operation not permitted")) << failure;
  EXPECT_EQ(snapshot(db), before);
  EXPECT_EQ(listing(), names);
}

// The engine's files that killed runs of this machine left beside the database are removed by
// the next consolidation; a live writer's, and copies a user dated, stay.
TEST_F(Consolidate, OnlyTheEngineOwnLeftoversAreRemoved) {
  const pid_t ended = endedProcess();
  auto named = [](const char* file, pid_t pid, const char* suffix) {
    return fs::path(TQelStagedFiles::nameFor(file, pid, suffix)).filename().string();
  };
  const Texts left = {named("tiny-001.tsfx", ended, ".tmp"), named("Tiny.qxdb", ended, ".tmp")};
  const Texts others = {named("tiny-002.tsfx", ::getppid(), ".tmp"), "Tiny.qxdb.20240101.old",
                        "tiny-003.tsfx.20240101.old", "Tiny.qxdb.20240101.tmp", "tiny-001.tsfx.123.tmp"};
  for (const auto* names : {&left, &others})
    for (const auto& name : *names) writeBytes(db / name, "left");
  const qel::test::HeldFile held(db / others.front());  // a live writer's
  qel::consolidate(descriptor(), "", never);
  for (const auto& name : left) EXPECT_FALSE(fs::exists(db / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(db / name)) << name;
}

// A consolidation in place, killed at any change of its commit, is settled by the check or by
// the next consolidation: the old database or the consolidated one, nothing else.
TEST_F(Consolidate, AKilledConsolidationIsSettled) {
  const fs::path kept = dir.path / "kept";
  fs::copy(db, kept);
  expectEveryKillSettled(
      db, descriptor(),
      [&] {
        fs::remove_all(db);
        fs::copy(kept, db);
      },
      [&] { qel::consolidate(descriptor(), "", never); },
      [&] {
        auto dict = qel::readDictionary(descriptor(), nullptr, true);
        TQelVariable* variable = dict->findVariable("A.D_INT");
        return variable && !variable->local() && values(descriptor(), "A.D_INT") == std::vector<double>{7, 9};
      });
}

// Where the file system keeps no locks (flock: ENOLCK), a consolidation goes on without one, as
// savers do, says so in the log naming the folder, and leaves no lock file.
TEST_F(Consolidate, WhereNoFileLocksAreKeptItGoesOnAndSaysSo) {
  LogCapture log;
  qel::test::failFlock(ENOLCK);
  qel::consolidate(descriptor(), "", never);
  qel::test::resetFsFaults();
  EXPECT_EQ(log.count("WARNING: file locks cannot be taken in folder [" + db.string() + "]"), 1u) << log.text();
  for (const auto& entry : fs::directory_iterator(db))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".lock")) << entry.path();
  EXPECT_EQ(tooltest::checked(descriptor()), "no inconsistencies found");
}

// A host saving into a database whose consolidation was killed has what the killed run left
// settled first, so that the rest of that commit never replaces what it saves.
TEST_F(Consolidate, ASaveAfterAKilledConsolidationSettlesItFirst) {
  const fs::path kept = dir.path / "kept";
  fs::copy(db, kept);
  qel::test::killAtEveryStep(
      [&] {
        fs::remove_all(db);
        fs::copy(kept, db);
      },
      [&] { qel::consolidate(descriptor(), "", never); },
      [&](int step) {
        auto host = qel::readDictionary(descriptor(), nullptr, true);
        addSaved(*host, "A", "D_HOST", VT_INTEGER, (saved / "d_host.tsfx").string(), {int64_t{1}, int64_t{2}});
        qel::saveDictionary(host, "");
        EXPECT_EQ(checked(descriptor()), "no inconsistencies found") << step;
        auto dict = qel::readDictionary(descriptor(), nullptr, true);
        TQelVariable* variable = dict->findVariable("A.D_HOST");
        EXPECT_TRUE(variable && variable->local()) << step;
      });
}

// A consolidation whose staged data file vanished before its commit fails (a file it could not
// write, naming it) and leaves the database as it was, which checks clean.
TEST_F(Consolidate, AStagedFileThatVanishedFailsTheConsolidation) {
  const auto before = snapshot(db);
  TQelStagedFiles::beforeChange = [&](const std::string& step, const std::string&) {
    if (step == "record")
      for (const auto& entry : fs::directory_iterator(db))
        if (const std::string name = entry.path().filename().string();
            name.starts_with("tiny-001.tsfx.qel-") && name.ends_with(".tmp"))
          fs::remove(entry.path());
  };
  std::string error = "(nothing thrown)";
  try {
    qel::consolidate(descriptor(), "", never);
  } catch (const qel::exception& failed) {
    error = failed.what();
    EXPECT_EQ(qel::exitStatusOf(failed), qel::ES_UNWRITTEN);
  }
  TQelStagedFiles::beforeChange = nullptr;
  EXPECT_TRUE(error.starts_with("Can't move [" + (db / "tiny-001.tsfx.qel-").string())) << error;
  EXPECT_EQ(snapshot(db), before);
  EXPECT_EQ(checked(descriptor()), "no inconsistencies found");
}

// A consolidation killed at its fourth move, whose process number another process took since, is
// settled by the next check all the same (its records' locks are free, and the check holds the
// database's lock): a host's later save is never undone by what it left.
TEST_F(Consolidate, AKilledConsolidationIsSettledWhateverItsNumber) {
  pid_t child = 0;
  EXPECT_TRUE(qel::test::killedAtMove(4, [&] { qel::consolidate(descriptor(), "", never); }, &child));
  const std::string dead = fmt::format("-{}.", child), live = fmt::format("-{}.", ::getppid());
  for (const auto& entry : fs::directory_iterator(db))
    if (std::string name = entry.path().filename().string(); name.find(dead) != std::string::npos)
      fs::rename(entry.path(), db / name.replace(name.find(dead), dead.size(), live));
  EXPECT_EQ(checked(descriptor()), "no inconsistencies found");
  auto host = qel::readDictionary(descriptor(), nullptr, true);
  addSaved(*host, "A", "HC", VT_INTEGER, (saved / "hc.tsfx").string(), {int64_t{1}, int64_t{2}});
  qel::saveDictionary(host, "");
  EXPECT_EQ(checked(descriptor()), "no inconsistencies found");
  EXPECT_NE(qel::readDictionary(descriptor(), nullptr, true)->findVariable("A.HC"), nullptr);
  for (const auto& entry : fs::directory_iterator(db))
    EXPECT_EQ(entry.path().filename().string().find(".qel-"), std::string::npos) << entry.path();
}

// Where the file system keeps no locks, a writer is alive while a process has its number. What a
// consolidation killed at its fourth move left (its record, temporaries and kept files), under
// the number of a running process, is left as it is by a conversion (which replaces the database
// all the same), a consolidation (refused: the data files moved are not the descriptor's) and the
// check (which reports those files); under an ended process's number it is settled, and each tool
// does its work.
TEST_F(Consolidate, WithoutLocksOnlyTheCommitOfAnEndedNumberIsSettled) {
  const fs::path kept = dir.path / "kept";
  fs::copy(db, kept);
  const std::string dicx = (dir.path / "src" / "Tiny.dicx").string();
  struct Case {
    const char* what;
    std::function<std::string()> tool;  // its outcome
    std::string whileRunning, afterEnded;
    bool writes;  // it replaces the database's files whatever the commit left
  };
  const std::vector<Case> cases = {
      {"conversion",
       [&] {
         qel::convertDicxToQxdb(nullptr, dicx, db.string(), false, never);
         return std::string("done");
       },
       "done", "done", true},
      {"consolidation",
       [&] {
         qel::consolidate(descriptor(), "", never);
         return std::string("done");
       },
       "2 different digest [tiny-000.tsfx]: the data file is not the one the descriptor records", "done", false},
      {"check", [&] { return checked(descriptor()); }, "errors found [3]", "no inconsistencies found", false},
  };
  for (const auto& c : cases)
    for (const bool running : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, running ? "a running number" : "an ended number"));
      fs::remove_all(db);
      fs::copy(kept, db);
      pid_t child = 0;
      ASSERT_TRUE(qel::test::killedAtMove(4, [&] { qel::consolidate(descriptor(), "", never); }, &child));
      const std::string killed = fmt::format("-{}.", child);
      const std::string now = fmt::format("-{}.", running ? ::getppid() : endedProcess());
      Texts left;  // the killed run's files, renamed to `now`
      for (const auto& entry : fs::directory_iterator(db))
        if (std::string name = entry.path().filename().string(); name.find(killed) != std::string::npos) {
          name.replace(name.find(killed), killed.size(), now);
          fs::rename(entry.path(), db / name);
          left.push_back(name);
        }
      ASSERT_TRUE(std::any_of(left.begin(), left.end(), [](const auto& name) { return name.ends_with(".commit"); }));
      const auto before = snapshot(db);
      std::string outcome;
      {
        LogCapture log;
        qel::test::failFlock(ENOLCK);
        try {
          outcome = c.tool();
        } catch (const std::exception& error) {
          outcome = fmt::format("{} {}", static_cast<int>(qel::exitStatusOf(error)), error.what());
        }
        qel::test::resetFsFaults();
      }
      const auto after = snapshot(db);
      if (running) {
        EXPECT_EQ(outcome, c.whileRunning);
        for (const auto& name : left) EXPECT_EQ(after.count(name) ? after.at(name) : "gone", before.at(name)) << name;
        if (!c.writes) {
          EXPECT_EQ(after, before);
        }
      } else {
        EXPECT_EQ(outcome, c.afterEnded);
        for (const auto& [name, digest] : after) EXPECT_EQ(name.find(".qel-"), std::string::npos) << name;
        EXPECT_EQ(checked(descriptor()), "no inconsistencies found");
      }
    }
}

// A host given the descriptor through a link settles a consolidation killed before its last move
// (the descriptor's) as one given the descriptor itself does: its records are named after the
// file the link leads to. What the host saves then stays through the next check.
TEST_F(Consolidate, AHostThroughALinkSettlesAKilledConsolidationFirst) {
  EXPECT_TRUE(qel::test::killedWhen(
      [&](const std::string& step, const std::string& path) { return step == "move" && path == descriptor(); },
      [&] { qel::consolidate(descriptor(), "", never); }));
  const std::string alias = (db / "alias.qxdb").string();
  fs::create_symlink("Tiny.qxdb", alias);
  auto host = qel::readDictionary(alias, nullptr, true);
  addSaved(*host, "A", "HC", VT_INTEGER, (saved / "hc.tsfx").string(), {int64_t{1}, int64_t{2}});
  EXPECT_EQ(qel::saveDictionary(host, ""), Texts{});
  EXPECT_EQ(checked(descriptor()), "no inconsistencies found");
  EXPECT_NE(qel::readDictionary(descriptor(), nullptr, true)->findVariable("A.HC"), nullptr);
}

// A commit record beside the descriptor, of no running process, that names a file of another
// folder to undo (planted, or the previous version's across folders) is not followed: the check
// reports it, naming it, and neither the check, nor a save, nor a consolidation removes that file.
TEST_F(Consolidate, ARecordNamingAFileElsewhereIsReportedNotFollowed) {
  const fs::path victim = other / "victim.dat";
  writeBytes(victim, "mine");
  const std::string record = TQelStagedFiles::nameFor(descriptor(), endedProcess(), ".commit");
  std::string text;
  for (const std::string& field : {std::string("qel-commit"), "n" + victim.string(), std::string("kTiny.qxdb"),
                                   std::string("end"), std::string("undo")})
    text += field + '\0';
  writeBytes(record, text);
  auto report = qel::consistency(descriptor());
  EXPECT_EQ(std::get<std::string>(report->metadata()["final.message"]), "errors found [1]");
  std::vector<std::string> messages;
  report->first();
  while (report->next())
    if (!report->fieldByName("message")->isNull()) messages.push_back(report->fieldByName("message")->asString());
  EXPECT_EQ(messages, std::vector<std::string>{fmt::format(
                          "commit record [{}] is not followed: it names [{}], which it may not change", record,
                          victim.string())});
  auto host = qel::readDictionary(descriptor(), nullptr, true);
  addSaved(*host, "A", "HC", VT_INTEGER, (saved / "hc.tsfx").string(), {int64_t{1}, int64_t{2}});
  qel::saveDictionary(host, "");
  qel::consolidate(descriptor(), "", never);
  EXPECT_EQ(readBytes(victim), "mine");
  EXPECT_TRUE(fs::exists(record));
}

// The check calls a database clean only while no record of a commit stays in its folder or below
// it: a record that names another writer's record as part of its commit, or whose record in
// another folder (below the database's or outside it) names a file elsewhere, is not followed and
// is reported; a record below the folder whose commit cannot be settled (its main record gone) is
// reported as staying, and one there that the account checking cannot read as such. Nothing they
// name is changed.
TEST_F(Consolidate, EveryRecordThatStaysIsReported) {
  const fs::path sub = db / "sub";
  const fs::path victim = other / "victim.dat";
  const pid_t writer = endedProcess(), another = endedProcess();
  const std::string main = TQelStagedFiles::nameFor(descriptor(), writer, ".commit");
  const std::string below = TQelStagedFiles::nameFor((sub / "c2.dat").string(), writer, ".commit");
  const std::string anothers = TQelStagedFiles::nameFor((sub / "c2.dat").string(), another, ".commit");
  const std::string outside = TQelStagedFiles::nameFor((saved / "c3.dat").string(), writer, ".commit");
  auto name = [](const std::string& path) { return fs::path(path).filename().string(); };
  auto text = [](std::initializer_list<std::string> fields) {
    std::string all;
    for (const std::string& field : fields) all += field + '\0';
    return all;
  };
  auto notFollowed = [](const std::string& record, const std::string& named) {
    return fmt::format("commit record [{}] is not followed: it names [{}], which it may not change", record, named);
  };
  auto stays = [](const std::string& record) {
    return fmt::format("commit record [{}] stays: its commit cannot be settled", record);
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> records;  // path: text
    Texts findings;
    bool privately = false;  // the records private to the tests' account, the check run by another
  };
  const std::vector<Case> cases = {
      {"a record naming another writer's record",
       {{main, text({"qel-commit-3", "rsub/" + name(anothers), "n1:2:0:Tiny.qxdb", "end", "begun"})},
        {anothers, text({"qel-commit-3", "m../" + name(main), "n1:1:0:c2.dat", "end"})}},
       {notFollowed(main, "sub/" + name(anothers)), notFollowed(anothers, "../" + name(main))}},
      {"a record of another folder naming a file elsewhere",
       {{main, text({"qel-commit-3", "rsub/" + name(below), "n1:2:0:Tiny.qxdb", "end", "begun"})},
        {below, text({"qel-commit-3", "m../" + name(main), "n1:1:0:../../other/victim.dat", "end"})}},
       {notFollowed(below, "../../other/victim.dat"), stays(main)}},
      {"a record outside the folder naming a file elsewhere",
       {{main, text({"qel-commit-3", "r../saved/" + name(outside), "n1:2:0:Tiny.qxdb", "end", "begun"})},
        {outside, text({"qel-commit-3", "m../db/" + name(main), "n1:1:0:../other/victim.dat", "end"})}},
       {notFollowed(outside, "../other/victim.dat"), stays(main)}},
      {"a record below whose commit is gone",
       {{below, text({"qel-commit-3", "m../" + name(main), "n1:1:0:c2.dat", "end"})}},
       {stays(below)}},
      {"a record below that cannot be read",
       {{below, text({"qel-commit-3", "m../" + name(main), "n1:1:0:c2.dat", "end"})}},
       {fmt::format("commit record [{}] cannot be read: Permission denied", below)}, true},
  };
  writeBytes(victim, "mine");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sub);
    fs::create_directories(sub);
    fs::remove(main);
    if (c.privately && ::geteuid() != 0) continue;  // no second account to check
    for (const auto& [path, bytes] : c.records) {
      writeBytes(path, bytes);
      if (c.privately) fs::permissions(path, fs::perms(0600));
    }
    auto check = [&] {
      auto report = qel::consistency(descriptor());
      Texts messages;
      report->first();
      while (report->next())
        if (!report->fieldByName("message")->isNull()) messages.push_back(report->fieldByName("message")->asString());
      std::sort(messages.begin(), messages.end());
      messages.push_back(std::get<std::string>(report->metadata()["final.message"]));
      return fmt::format("{}", fmt::join(messages, "\n"));
    };
    Texts expected = c.findings;
    std::sort(expected.begin(), expected.end());
    expected.push_back(fmt::format("errors found [{}]", c.findings.size()));
    EXPECT_EQ(c.privately ? qel::test::inAnotherAccount(check) : check(), fmt::format("{}", fmt::join(expected, "\n")));
    for (const auto& [path, bytes] : c.records) EXPECT_EQ(readBytes(path), bytes) << path;
    EXPECT_EQ(readBytes(victim), "mine");
    for (const auto& [path, bytes] : c.records) fs::remove(path);
  }
  fs::remove_all(sub);
  fs::remove(main);
  EXPECT_EQ(checked(descriptor()), "no inconsistencies found");
}

// An in-place consolidation of a descriptor whose data lie in another folder takes the locks of
// both places in one call, in the one order of every tool: waiting for the first, it holds
// none, so two tools never wait for each other.
TEST_F(Consolidate, TheLocksOfBothPlacesAreTakenInOneOrder) {
  const fs::path data = dir.path / "a_data";
  const fs::path away = dir.path / "b_descriptor";
  fs::copy(db, data);
  fs::create_directories(away);
  qel::qxdb::Qxdb message;
  qel::readDescriptor(descriptor(data), message);
  message.set_path(data.string());
  qel::write_proto(descriptor(away), message);
  const std::string first = qel::dictionaryLockPath(descriptor(data));
  const std::string second = qel::dictionaryLockPath(descriptor(away));
  ASSERT_LT(first, second);
  std::optional<qel::platform::FileLock> held(std::in_place, first, descriptor(data));
  std::thread tool([&] { qel::consolidate(descriptor(away), "", never); });
  EXPECT_TRUE(qel::test::someoneWaitsFor(first));
  const int fd = ::open(second.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the second lock is held while the first is awaited";
    ::close(fd);
  }
  held.reset();
  tool.join();
  EXPECT_EQ(checked(descriptor(data)), "no inconsistencies found");
}

// Hosts that opened the database before an in-place consolidation keep what they save: one
// saving while it runs waits for it (savers take turns with the whole run), one saving after
// it adds its variable to the consolidated descriptor. Neither brings a consolidated variable
// back as a saved one.
TEST_F(Consolidate, HostsSavingDuringAndAfterKeepTheirVariables) {
  auto withSaved = [&](const char* name, int64_t value) {
    auto host = qel::readDictionary(descriptor(), nullptr, true);
    addSaved(*host, "A", name, VT_INTEGER, (saved / (std::string(name) + ".tsfx")).string(), {value, value});
    return host;
  };
  auto during = withSaved("D_DURING", 1);
  auto after = withSaved("D_AFTER", 2);
  std::thread saver;
  std::atomic<bool> savedDuring{false};
  bool savedBeforeTheCommit = false;
  std::string failure;
  qel::consolidate(descriptor(), "", [&](void*, const std::string& message, int) {
    if (message != "C consolidating") return false;
    saver = std::thread([&] {
      failure = qel::test::thrown([&] { qel::saveDictionary(during, ""); });
      savedDuring = true;
    });
    // A save that did not wait would be done well within this time.
    for (int i = 0; i < 50 && !savedDuring; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    savedBeforeTheCommit = savedDuring;
    return false;
  });
  saver.join();
  EXPECT_FALSE(savedBeforeTheCommit);
  EXPECT_EQ(failure, "(nothing thrown)");
  qel::saveDictionary(after, "");

  auto dict = qel::readDictionary(descriptor(), nullptr, true);
  for (const char* name : {"A.D_DURING", "A.D_AFTER"}) {
    TQelVariable* variable = dict->findVariable(name);
    EXPECT_TRUE(variable && variable->local()) << name;
  }
  EXPECT_EQ(values(descriptor(), "A.D_INT"), (std::vector<double>{7, 9}));
  EXPECT_EQ(values(descriptor(), "C.D_REAL"), (std::vector<double>{0.5, 1.25}));
  EXPECT_EQ(dict->findVariable("A.D_INT")->fileName(), "d_int");
  expectDigestsOfFiles(descriptor());
}

// Writers that opened the database before a save and a consolidation write what is stored now,
// with their own saved variables put in: the columns consolidated since stay, one of their own
// saved variables that was consolidated meanwhile is taken as its column, and the descriptor and
// the JSON text never lose, nor bring back as saved, a column. The next consolidation then has no
// saved variable to write twice.
TEST_F(Consolidate, WritersThatOpenedBeforeAConsolidationKeepItsColumns) {
  auto open = [&] { return qel::readDictionary(descriptor(), nullptr, true); };
  auto before = open();  // knows nothing of what is saved below
  auto consolidated = open();
  addSaved(*consolidated, "A", "D_OWN", VT_INTEGER, (saved / "d_own.tsfx").string(), {int64_t{1}, int64_t{2}});
  EXPECT_EQ(qel::saveDictionary(consolidated, ""), Texts{});
  auto other = open();
  addSaved(*other, "A", "D_NEW", VT_INTEGER, (saved / "d_new.tsfx").string(), {int64_t{3}, int64_t{4}});
  EXPECT_EQ(qel::saveDictionary(other, ""), Texts{});
  qel::consolidate(descriptor(), "", never);
  addSaved(*before, "A", "D_LATE", VT_INTEGER, (saved / "d_late.tsfx").string(), {int64_t{5}, int64_t{6}});
  EXPECT_EQ(qel::saveDictionary(before, ""), Texts{});
  EXPECT_EQ(qel::saveDictionary(consolidated, ""), Texts{});

  auto kinds = [](TQelDictionary& dict) {
    Texts out;
    for (const char* name : {"A.D_INT", "C.D_REAL", "A.D_OWN", "A.D_NEW", "A.D_LATE"}) {
      TQelVariable* variable = dict.findVariable(name);
      out.push_back(std::string(name) + (variable ? (variable->local() ? " saved" : " column") : " missing"));
    }
    return out;
  };
  const Texts expected = {"A.D_INT column", "C.D_REAL column", "A.D_OWN column", "A.D_NEW column", "A.D_LATE saved"};
  EXPECT_EQ(kinds(*open()), expected);
  for (auto* writer : {&before, &consolidated}) {
    fs::remove(descriptor() + ".json");
    const qel::TQelDictionaryWrite written = qel::writeModifiedDictionary(**writer, descriptor());
    EXPECT_EQ(written.failure, "");
    EXPECT_TRUE(written.dropped.empty());
    auto text = qel::readDictionary(descriptor() + ".json", nullptr, true);
    EXPECT_EQ(kinds(*text), expected);
  }

  qel::consolidate(descriptor(), "", never);
  EXPECT_EQ(columnNames(*qel::tsfxReadTable((db / "tiny-001.tsfx").string())),
            (Texts{"c@ptr", "a_num", "a_txt", "d_int", "d_own", "d_new", "d_late"}));
  EXPECT_EQ(values(descriptor(), "A.D_OWN"), (std::vector<double>{1, 2}));
  EXPECT_EQ(values(descriptor(), "A.D_NEW"), (std::vector<double>{3, 4}));
  EXPECT_EQ(values(descriptor(), "A.D_LATE"), (std::vector<double>{5, 6}));
  auto check = qel::consistency(descriptor());
  EXPECT_EQ(std::get<std::string>(check->metadata()["final.message"]), "no inconsistencies found");
}

// A descriptor that lists as saved a variable whose column its data file already has (as writers
// once left one): the consolidation adds no second column of that name, letter case aside, and
// the variable reads the column (its saved file is not copied).
TEST_F(Consolidate, ASavedVariableThatIsAColumnAlreadyGetsNoSecondColumn) {
  qel::consolidate(descriptor(), "", never);
  auto dict = qel::readDictionary(descriptor(), nullptr, true);
  TQelEntity* a = dict->findEntity("A");
  TQelVariable* column = dict->findVariable("A.D_INT");
  ASSERT_TRUE(a->removeVariable(column));
  delete column;
  addSaved(*dict, "A", "d_Int", VT_INTEGER, (saved / "again.tsfx").string(), {int64_t{70}, int64_t{90}});
  qel::test::saveUnchecked(dict);  // as no save writes it now
  qel::consolidate(descriptor(), "", never);
  EXPECT_EQ(columnNames(*qel::tsfxReadTable((db / "tiny-001.tsfx").string())),
            (Texts{"c@ptr", "a_num", "a_txt", "d_int"}));
  EXPECT_EQ(values(descriptor(), "A.d_Int"), (std::vector<double>{7, 9}));
  expectDigestsOfFiles(descriptor());
  auto check = qel::consistency(descriptor());
  EXPECT_EQ(std::get<std::string>(check->metadata()["final.message"]), "no inconsistencies found");
}

// Each tool writes its new descriptor once, under its own temporary name: nothing is made
// under a name derived from that temporary, which no later run would know to remove.
TEST_F(Consolidate, DescriptorIsWrittenUnderOneTemporaryName) {
  const std::vector<std::pair<std::string, std::function<void()>>> tools = {
      {descriptor(), [&] { qel::consolidate(descriptor(), "", never); }},
      {descriptor(other), [&] {
         qel::convertDicxToQxdb(nullptr, (dir.path / "src" / "Tiny.dicx").string(), other.string(), false, never);
       }},
  };
  for (const auto& [target, run] : tools) {
    SCOPED_TRACE(target);
    // Folders where those names would go make a tool that uses them fail.
    const std::string temporary = TQelStagedFiles::nameFor(target, ::getpid(), ".tmp");
    const Texts derived = {TQelStagedFiles::nameFor(temporary, ::getpid(), ".tmp"), qel::dictionaryLockPath(temporary)};
    for (const auto& name : derived) fs::create_directory(name);
    EXPECT_EQ(qel::test::thrown([&] { run(); }), "(nothing thrown)");
    for (const auto& name : derived) EXPECT_TRUE(fs::is_directory(name)) << name;
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_regular_file(target));
  }
}

// Texts and booleans become columns as numbers do: texts byte for byte (UTF-8 is never taken
// for another charset), booleans as they were saved.
TEST_F(Consolidate, TextsAndBooleans) {
  {
    auto dict = qel::readDictionary(descriptor(), nullptr, true);
    addSaved(*dict, "A", "D_TEXT", VT_STRING, (saved / "d_text.tsfx").string(),
             {std::string("Se\xC3\xB1or"), std::string("")});
    addSaved(*dict, "C", "D_BOOL", VT_BOOLEAN, (saved / "d_bool.tsfx").string(), {int64_t{1}, int64_t{0}});
    qel::saveDictionary(dict, "");
  }
  qel::consolidate(descriptor(), other.string(), never);
  const auto a = qel::tsfxReadTable((other / "tiny-001.tsfx").string());
  EXPECT_EQ(columnTexts(*a, "d_text"), (Texts{"Se\xC3\xB1or", ""}));
  const auto c = qel::tsfxReadTable((other / "tiny-002.tsfx").string());
  EXPECT_EQ(columnTexts(*c, "d_bool"), (Texts{"true", "false"}));
  auto dict = qel::readDictionary(descriptor(other), nullptr, true);
  for (const char* name : {"A.D_TEXT", "C.D_BOOL"}) EXPECT_FALSE(dict->findVariable(name)->local()) << name;
}

// A saved file that holds another number of values than its entity has records is refused when
// a program opens it, as a damaged data file, never read with its last value repeated.
TEST_F(Consolidate, SavedFileOfAnotherLengthIsRefusedByPrograms) {
  auto dict = qel::readDictionary(descriptor(), nullptr, true);
  SavedDefine define(dict->findEntity("C"));
  define.setName("D_REAL");
  define.setType(VT_REAL);
  writeSaved(&define, (saved / "d_real.TSFX").string(), {0.5});
  const std::string error = qel::test::thrown<qel::datasource_exception>(
      [&] { qel::test::ProgramRun run(descriptor(), "RUNDEF NOWEIGHT TABLE t FREQUENCY D_REAL"); });
  EXPECT_EQ(error, "saved variable file [" + (saved / "d_real.TSFX").string() + "] holds 1 values; entity [C] has 2 records");
}

// A file that a tool cannot write (a full disk, here a limit on the size of files; a close that
// fails, as network file systems report a lost write) is a file not written (status 4), named
// with the reason, never the engine's fault; the folders are as they were.
TEST_F(Consolidate, AFileThatCannotBeWrittenIsNamed) {
  const std::string dicx = (dir.path / "src" / "Tiny.dicx").string();
  const struct {
    const char* what;
    std::function<void()> tool;
    std::string file;  // the output that cannot be written
    bool fullDisk;     // else its close fails
    std::string reason;
  } cases[] = {
      {"consolidation, a data file", [&] { qel::consolidate(descriptor(), "", never); },
       (db / "tiny-001.tsfx").string(), false, "Input/output error"},
      {"consolidation, the descriptor", [&] { qel::consolidate(descriptor(), "", never); }, descriptor(), false,
       "it cannot be written: Input/output error"},
      {"consolidation, a full disk", [&] { qel::consolidate(descriptor(), other.string(), never); },
       (other / "tiny-000.tsfx").string(), true, "File too large"},
      {"conversion, a data file", [&] { qel::convertDicxToQxdb(nullptr, dicx, db.string(), false, never); },
       (db / "tiny-002.tsfx").string(), false, "Input/output error"},
      {"conversion, the descriptor", [&] { qel::convertDicxToQxdb(nullptr, dicx, db.string(), false, never); },
       descriptor(), false, "it cannot be written: Input/output error"},
      {"conversion, a full disk", [&] { qel::convertDicxToQxdb(nullptr, dicx, other.string(), false, never); },
       (other / "tiny-000.tsfx").string(), true, "File too large"},
  };
  const auto before = snapshot(db);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const std::string failure = tooltest::unwrittenFailure(c.tool, c.fullDisk, c.file);
    EXPECT_EQ(failure, "4 Can't write file [" + c.file + "]: " + c.reason);
    EXPECT_EQ(snapshot(db), before);
    EXPECT_TRUE(fs::is_empty(other));
  }
}

// A descriptor given through a link (in its own folder or in another) is the file the link leads
// to: a consolidation in place rewrites that database and that descriptor, and the link stays; a
// consolidation into another folder, the check and a conversion (of a classic dictionary reached
// through a link) read the database of that file, in its folder.
TEST_F(Consolidate, ThroughALinkTheToolsWorkOnTheFileItLeadsTo) {
  const fs::path links = dir.path / "links";
  fs::create_directories(links);
  const fs::path alias = db / "alias.qxdb";
  fs::create_symlink("Tiny.qxdb", alias);
  fs::create_symlink(descriptor(), links / "far.qxdb");
  fs::create_symlink(dir.path / "src" / "Tiny.dicx", links / "classic.dicx");

  qel::consolidate((links / "far.qxdb").string(), other.string(), never);
  EXPECT_EQ(values(descriptor(other), "A.D_INT"), (std::vector<double>{7, 9}));
  qel::consolidate(alias.string(), "", never);
  EXPECT_TRUE(fs::is_symlink(alias));
  EXPECT_EQ(fs::read_symlink(alias), "Tiny.qxdb");
  EXPECT_EQ(values(descriptor(), "A.D_INT"), (std::vector<double>{7, 9}));
  expectDigestsOfFiles(descriptor());
  for (const fs::path& path : {alias, links / "far.qxdb", fs::path(descriptor())})
    EXPECT_EQ(checked(path.string()), "no inconsistencies found") << path;

  const fs::path converted = dir.path / "converted";
  fs::create_directories(converted);
  qel::convertDicxToQxdb(nullptr, (links / "classic.dicx").string(), converted.string(), false, never);
  EXPECT_EQ(checked(descriptor(converted)), "no inconsistencies found");
  EXPECT_TRUE(fs::is_symlink(links / "far.qxdb"));
  EXPECT_TRUE(fs::is_symlink(links / "classic.dicx"));
}

// A tool given an empty progress function reports no progress, and does its work.
TEST_F(Consolidate, AnEmptyProgressFunctionAsksForNoProgress) {
  const std::vector<std::pair<std::string, std::function<void()>>> tools = {
      {"conversion", [&] {
         qel::convertDicxToQxdb(nullptr, (dir.path / "src" / "Tiny.dicx").string(), other.string(), false, nullptr);
       }},
      {"consolidation", [&] { qel::consolidate(descriptor(other), "", TQelToolProgress()); }},
  };
  for (const auto& [what, run] : tools) {
    SCOPED_TRACE(what);
    EXPECT_EQ(qel::test::thrown([&] { run(); }), "(nothing thrown)");
    EXPECT_EQ(checked(descriptor(other)), "no inconsistencies found");
  }
}

// A link at the name of a database's lock file is none of the engine's lock files: the tools that
// would replace the database, and a save of its descriptor, end at once with a file they could not
// write (status 4) naming it; the link stays and the database is as it was. The check goes on.
TEST_F(Consolidate, ALinkAtTheLockNameEndsTheWritersAtOnce) {
  const std::string lock = qel::dictionaryLockPath(descriptor());
  fs::create_symlink(dir.path / "missing", lock);
  const std::vector<std::pair<std::string, std::function<void()>>> writers = {
      {"consolidation in place", [&] { qel::consolidate(descriptor(), "", never); }},
      {"consolidation into another folder", [&] { qel::consolidate(descriptor(), other.string(), never); }},
      {"conversion", [&] {
         qel::convertDicxToQxdb(nullptr, (dir.path / "src" / "Tiny.dicx").string(), db.string(), false, never);
       }},
      {"a save", [&] { qel::saveDictionary(qel::readDictionary(descriptor(), nullptr, true), ""); }},
  };
  const auto before = snapshot(db);
  for (const auto& [what, run] : writers) {
    SCOPED_TRACE(what);
    LogCapture log;
    EXPECT_EQ(qel::test::inChildProcess([&] {
                ::alarm(20);  // a spin ends the child, and fails the test
                try {
                  run();
                } catch (const std::exception& error) {
                  return fmt::format("{} {}", static_cast<int>(qel::exitStatusOf(error)), error.what());
                }
                return std::string("(nothing thrown)");
              }),
              "4 lock file [" + lock + "] is a link, not a lock file of the engine's: it is neither followed nor "
              "removed");
    EXPECT_TRUE(fs::is_symlink(lock));
    EXPECT_EQ(snapshot(db), before);
    EXPECT_TRUE(fs::is_empty(other));
  }
  // The check reads the database all the same, and names the lock among its findings.
  EXPECT_EQ(checked(descriptor()), "errors found [1]");
  EXPECT_TRUE(fs::is_symlink(lock));
}

// What a tool or a save in a child process ends with, within 20 seconds: "<status> <what>" for a
// failure, or what `run` tells; "(child failed)" when it waits on and on.
std::string endedWith(const std::function<std::string()>& run) {
  return qel::test::inChildProcess([&] {
    ::alarm(20);
    try {
      return run();
    } catch (const std::exception& error) {
      return fmt::format("{} {}", static_cast<int>(qel::exitStatusOf(error)), error.what());
    }
  });
}

// A FIFO, or any file that is no regular file, at the name of a file of a database is never
// waited on (opening it would wait for a writer, under the database's lock too): every reader and
// writer ends at once naming it, with the status of a file it cannot read (or write), the FIFO
// stays and the database is as it was; the check reports it among its findings.
TEST_F(Consolidate, AFifoAtTheNameOfADatabaseFileIsNeverWaitedOn) {
  auto host = qel::readDictionary(descriptor(), nullptr, true);  // opened before the FIFO came
  const std::string data = (db / "tiny-001.tsfx").string(), saved = (this->saved / "D_Int.tsfx").string();
  const std::string lock = qel::dictionaryLockPath(descriptor()), variable = (dir.path / "src" / "c_age.pck").string();
  auto check = [&] { return checkedWithFindings(descriptor()); };
  auto consolidation = [&] { return qel::consolidate(descriptor(), "", never), std::string("consolidated"); };
  auto save = [&] { return qel::saveDictionary(host, ""), std::string("saved"); };
  auto conversion = [&] {
    qel::convertDicxToQxdb(nullptr, (dir.path / "src" / "Tiny.dicx").string(), other.string(), false, never);
    return std::string("converted");
  };
  const std::string notRegular = "is not a regular file";
  const std::string lockRefused = "lock file [" + lock + "] is not a regular file, not a lock file of the engine's: it "
                                  "is neither used nor removed";
  const struct {
    std::string fifo;
    std::function<std::string()> run;
    std::string outcome;
  } cases[] = {
      {descriptor(), check, "2 file [" + descriptor() + "] cannot be read: " + notRegular},
      {descriptor(), consolidation, "2 file [" + descriptor() + "] cannot be read: " + notRegular},
      {descriptor(), save, "4 Can't write file [" + descriptor() + "]: it " + notRegular},
      {data, check, "errors found [1]; file cannot be read [tiny-001.tsfx]: " + notRegular},
      {data, consolidation,
       "2 data file [" + data + "] of the [A] entity cannot be read: file [" + data + "] cannot be read: " +
           notRegular},
      {saved, consolidation, "2 saved variable file [" + saved + "] cannot be read: " + notRegular},
      {lock, check, "errors found [1]; " + lockRefused},
      {lock, consolidation, "4 " + lockRefused},
      {lock, save, "4 " + lockRefused},
      {variable, conversion,
       "2 Error converting entity: the data file of variable [C.C_AGE] cannot be read [" + variable + "]: " +
           notRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo + ": " + c.outcome);
    const std::string kept = c.fifo + ".kept";
    if (fs::exists(c.fifo)) fs::rename(c.fifo, kept);
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    const auto before = snapshot(db);
    EXPECT_EQ(endedWith(c.run), c.outcome);
    EXPECT_TRUE(fs::is_fifo(c.fifo));
    EXPECT_EQ(snapshot(db), before);
    EXPECT_TRUE(fs::is_empty(other));
    fs::remove(c.fifo);
    if (fs::exists(kept)) fs::rename(kept, c.fifo);
  }
}

// A new descriptor that a consolidation cannot write (a folder, a FIFO or a device at its name in
// the output folder; in place, a read-only one, for an account that may not write it) is a file
// not written (status 4) naming it and the reason, never the engine's fault: the database is as it
// was, and nothing of the consolidation is left beside what stands there.
TEST_F(Consolidate, ADescriptorThatCannotBeWrittenIsNamed) {
  const std::string out = descriptor(other), in = descriptor();
  auto consolidation = [in](const std::string& folder) {
    return [in, folder] { return qel::consolidate(in, folder, never), std::string("consolidated"); };
  };
  const struct {
    const char* what;
    std::function<void()> plant;
    std::function<std::string()> run;
    std::string outcome;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(out); }, [&] { return endedWith(consolidation(other.string())); },
       "4 Can't open file [" + out + "] to write: Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); },
       [&] { return endedWith(consolidation(other.string())); },
       "4 Can't write file [" + out + "]: it is not a regular file"},
      {"a device", [&] { fs::create_symlink("/dev/null", out); },
       [&] { return endedWith(consolidation(other.string())); },
       "4 Can't write file [" + out + "]: it is not a regular file"},
      {"read-only in place",
       [&] {
         fs::permissions(db, fs::perms::all);  // the account may write the folder, not the descriptor
         fs::permissions(in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       [&] { return qel::test::inAnotherAccount([&] { return endedWith(consolidation("")); }); },
       "4 Can't open file [" + in + "] to write: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const auto before = snapshot(db);
    LogCapture log;
    EXPECT_EQ(c.run(), c.outcome);
    EXPECT_EQ(snapshot(db), before);
    fs::remove(out);
    EXPECT_TRUE(fs::is_empty(other));
  }
  fs::permissions(in, fs::perms::owner_write, fs::perm_options::add);
}

// Every cell of an output, the special branches (total, not applicable, missing) marked "*".
qel::test::Cells everyCell(TQelOutput* output) {
  qel::test::Cells cells;
  output->forEachValue([&](const std::vector<qel::qel_variant>& keys, double value, bool special) {
    std::string key = special ? "*" : "";
    for (const auto& k : keys) key += "|" + qel::variant_to_string(k);
    cells[key] = value;
  });
  return cells;
}

// A program saves a DEFINE of each type over a Parquet database; the database's descriptor
// then lists them as saved variables, and a program over it tabulates each as the saving
// program did (missing records included), before consolidation and after it, also in a
// selection run, which moves the variables past the areas it leaves out.
class SavedVariablesRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<Folder>("saved_round_trip");  // before the engine starts (configuration)
    const auto classic = qelgen::writeClassic(qel::test::smallCensus(17, 1000), dir_->path / "classic");
    fs::create_directories(dir_->path / "db");
    qel::convertDicxToQxdb(nullptr, classic.dictionary.string(), (dir_->path / "db").string(), false, never);
    qel::init(std::make_shared<qel::test::QuietConfig>());
  }
  void TearDown() override {
    qel::destroy();
    dir_.reset();
  }
  std::string descriptor() const { return (dir_->path / "db" / "census.qxdb").string(); }
  std::string file(const char* name) const { return (dir_->path / name).string(); }

  std::unique_ptr<Folder> dir_;
};

TEST_F(SavedVariablesRoundTrip, EveryTypeTabulatesAsItWasSaved) {
  const Texts tables = {"t_int", "t_real", "t_text", "t_bool"};
  const std::string tabulate =
      "TABLE t_int FREQUENCY S_INT TABLE t_real FREQUENCY S_REAL TABLE t_text FREQUENCY S_TEXT "
      "TABLE t_bool FREQUENCY S_BOOL";
  const std::string selection = "RUNDEF NOWEIGHT SELECTION REGION = \"02\" ";
  // Ages and hours have records without a valid value: saved as the missing code.
  auto defines = [&](bool save) {
    auto as = [&](const char* file) { return save ? fmt::format(" SAVE \"{}\" ", this->file(file)) : std::string(" "); };
    return "DEFINE PERSON.S_INT AS P_AGE + 1" + as("s_int.tsfx") + "DEFINE PERSON.S_REAL AS P_HOURS * 1.5" +
           as("s_real.tsfx") +
           "DEFINE PERSON.S_TEXT AS SWITCH CASE P_SEX = 1 ASSIGN \"Se\xC3\xB1or\" CASE P_AGE < 30 ASSIGN P_OCC "
           "ELSE \"Mujer \xC3\xA9\"" +
           as("s_text.tsfx") + "DEFINE PERSON.S_BOOL AS P_SEX = 1" + as("s_bool.tsfx");
  };
  std::map<std::string, qel::test::Cells> saved, selected;
  {
    qel::test::ProgramRun run(descriptor(), selection + defines(false) + tabulate);
    for (const auto& name : tables) selected[name] = everyCell(run.output(name));
  }
  {
    qel::test::ProgramRun run(descriptor(), "RUNDEF NOWEIGHT " + defines(true) + tabulate);
    for (const auto& name : tables) saved[name] = everyCell(run.output(name));
    EXPECT_GT(saved["t_int"].count("*|3"), 0u) << "no missing record: the codes are not tried";
    EXPECT_GT(saved["t_text"].count("|Se\xC3\xB1or"), 0u);
    qel::saveDictionary(run.dictionary, "");
  }
  auto expectSaved = [&](const char* when) {
    SCOPED_TRACE(when);
    qel::test::ProgramRun all(descriptor(), "RUNDEF NOWEIGHT " + tabulate);
    for (const auto& name : tables) EXPECT_EQ(everyCell(all.output(name)), saved[name]) << name;
    qel::test::ProgramRun some(descriptor(), selection + tabulate);
    for (const auto& name : tables) EXPECT_EQ(everyCell(some.output(name)), selected[name]) << name << ", selection";
  };
  expectSaved("saved variables");
  EXPECT_TRUE(qel::readDictionary(descriptor(), nullptr, true)->findVariable("PERSON.S_TEXT")->local());
  qel::consolidate(descriptor(), "", never);
  EXPECT_FALSE(qel::readDictionary(descriptor(), nullptr, true)->findVariable("PERSON.S_TEXT")->local());
  expectSaved("consolidated");
}

// A relative SAVE name lies in the working folder of the run; the saved variable keeps where
// it lies, so that a program run from any other folder reads it.
TEST_F(SavedVariablesRoundTrip, RelativeSaveNameFromAnotherFolder) {
  const std::string tabulate = "TABLE t FREQUENCY S_AGE";
  const fs::path work = dir_->path / "work";
  fs::create_directories(work);
  qel::test::Cells saved;
  {
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    qel::test::ProgramRun run(descriptor(), "RUNDEF NOWEIGHT DEFINE PERSON.S_AGE AS P_AGE + 1 SAVE \"s_age.tsfx\" " + tabulate);
    saved = everyCell(run.output("t"));
    qel::saveDictionary(run.dictionary, "");
    fs::current_path(previous);
  }
  EXPECT_TRUE(fs::exists(work / "s_age.tsfx"));
  qel::test::ProgramRun again(descriptor(), "RUNDEF NOWEIGHT " + tabulate);
  EXPECT_EQ(everyCell(again.output("t")), saved);
}

// A saved number without MISSING or NOTAPP whose valid values take the code its SAVE assumed
// (-1, -2), or with a MISSING code and the assumed NOTAPP code taken: the file takes a code that
// no value uses, says so, and its records read back as they were saved, before and after
// consolidation; a file whose values take no code keeps the assumed ones. Values that leave no
// code (beyond both 32-bit codes, or reaching both) fail the save (status 4): the variable is not
// added, and the file saved there before stays as it was, nothing left beside it.
TEST_F(SavedVariablesRoundTrip, AssumedCodesThatValidValuesTakeAreReplaced) {
  const std::string tabulate =
      "TABLE td FREQUENCY D TABLE th FREQUENCY H TABLE tk FREQUENCY K TABLE te FREQUENCY E";
  std::map<std::string, qel::test::Cells> saved;
  std::vector<std::string> warnings;
  {
    qel::test::ProgramRun run(descriptor(), fmt::format("RUNDEF NOWEIGHT DEFINE PERSON.D AS P_AGE - 1 SAVE \"{}\" "
                                                        "DEFINE PERSON.H AS P_AGE - 2 SAVE \"{}\" "
                                                        "DEFINE PERSON.K AS P_AGE + 1 SAVE \"{}\" "
                                                        "DEFINE PERSON.E AS P_AGE - 2 MISSING 999 SAVE \"{}\" {}",
                                                        file("d.tsfx"), file("h.tsfx"), file("k.tsfx"),
                                                        file("e.tsfx"), tabulate));
    for (const char* table : {"td", "th", "tk", "te"}) saved[table] = everyCell(run.output(table));
    for (const std::string& line : qel::test::diagnosticLines(run.errors, true))
      if (line.starts_with("SW_0161")) warnings.push_back(line);
    ASSERT_GT(saved["td"].count("|-1"), 0u);
    ASSERT_GT(saved["th"].count("|-1") + saved["th"].count("|-2"), 1u);
    ASSERT_GT(saved["te"].count("|-2"), 0u);
    ASSERT_GT(saved["td"]["*|3"], 0) << "no missing record: the codes are not tried";
    const auto records = [&](const char* table, const char* value) { return saved[table]["|" + std::string(value)]; };
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  fmt::format("SW_0161 0:0 saved variable [PERSON.D]: its assumed MISSING code [-1] is the value of {} "
                              "records: the code saved is [-2147483648]",
                              records("td", "-1")),
                  fmt::format("SW_0161 0:0 saved variable [PERSON.H]: its assumed MISSING code [-1] is the value of {} "
                              "records: the code saved is [-2147483648]; its assumed NOTAPP code [-2] is the value of "
                              "{} records: the code saved is [2147483647]",
                              records("th", "-1"), records("th", "-2")),
                  fmt::format("SW_0161 0:0 saved variable [PERSON.E]: its assumed NOTAPP code [-2] is the value of {} "
                              "records: the code saved is [-2147483648]",
                              records("te", "-2"))}));
    qel::saveDictionary(run.dictionary, "");
  }
  auto reread = qel::readDictionary(descriptor(), nullptr, true);
  const std::tuple<const char*, double, double> codes[] = {
      {"PERSON.D", -2147483648.0, -2.0},
      {"PERSON.H", -2147483648.0, 2147483647.0},
      {"PERSON.K", -1.0, -2.0},
      {"PERSON.E", 999.0, -2147483648.0}};
  for (const auto& [name, missing, notapp] : codes) {
    EXPECT_EQ(reread->findVariable(name)->missing(), missing) << name;
    EXPECT_EQ(reread->findVariable(name)->notapp(), notapp) << name;
  }
  for (const char* when : {"saved", "consolidated"}) {
    SCOPED_TRACE(when);
    qel::test::ProgramRun again(descriptor(), "RUNDEF NOWEIGHT " + tabulate);
    for (const char* table : {"td", "th", "tk", "te"})
      EXPECT_EQ(everyCell(again.output(table)), saved[table]) << table;
    qel::consolidate(descriptor(), "", never);
  }

  // Values beyond the 32-bit codes, or reaching both of them.
  const std::pair<const char*, const char*> refused[] = {
      {"ELSE (P_AGE - 20) * 1000000000", "-20000000000 to "},
      {"CASE P_AGE = 2 ASSIGN 2147483647 CASE P_AGE = 3 ASSIGN -2147483647 - 1 ELSE P_AGE",
       "-2147483648 to 2147483647 leave no other code"}};
  for (const auto& [values, range] : refused) {
    SCOPED_TRACE(values);
    std::ofstream(file("w.tsfx")) << "saved before";
    auto dictionary = qel::readDictionary(descriptor(), nullptr, true);
    auto session = qel::makeDefaultSession(dictionary);
    TQelVqlErrorsListenerImpl errors;
    session->setErrorListener(&errors);
    session->compileText(fmt::format("RUNDEF NOWEIGHT DEFINE PERSON.W AS SWITCH CASE P_AGE = 1 ASSIGN -1 {} "
                                     "SAVE \"{}\" TABLE t MAXIMUM OF W",
                                     values, file("w.tsfx")));
    const std::string failure = qel::test::thrown<qel::unwritten_exception>([&] { session->run(nullptr); });
    EXPECT_TRUE(failure.starts_with("DEFINE [PERSON.W] is not added to entity [PERSON]: ")) << failure;
    EXPECT_NE(failure.find(std::string("are [-1], its assumed MISSING code, and its values from ") + range),
              std::string::npos)
        << failure;
    EXPECT_EQ(dictionary->findVariable("PERSON.W"), nullptr);
    EXPECT_EQ(session->outputs().size(), 1u);
    EXPECT_EQ(qel::readWholeBinFile(file("w.tsfx")), "saved before");
    for (const auto& entry : fs::directory_iterator(dir_->path))
      EXPECT_FALSE(entry.path().filename().string().starts_with("w.tsfx.")) << entry.path();
  }
}

// A saved file in the database's folder is recorded relative to it: a copy of the folder, moved
// elsewhere, reads and consolidates its own file, whatever becomes of the original's.
TEST_F(SavedVariablesRoundTrip, ACopiedFolderReadsItsOwnSavedFiles) {
  const std::string tabulate = "TABLE t FREQUENCY A1";
  const fs::path db = dir_->path / "db", copy = dir_->path / "copy", moved = dir_->path / "moved";
  qel::test::Cells saved;
  {
    qel::test::ProgramRun run(descriptor(), "RUNDEF NOWEIGHT DEFINE PERSON.A1 AS P_AGE * 2 MISSING 9999 NOTAPP 9998 "
                                            "SAVE \"" + (db / "./a1.dat").string() + "\" " + tabulate);
    saved = everyCell(run.output("t"));
    qel::saveDictionary(run.dictionary, "");
  }
  EXPECT_EQ(qel::readDictionary(descriptor(), nullptr, true)->findVariable("PERSON.A1")->fileName(), "a1.dat");
  fs::copy(db, copy, fs::copy_options::recursive);
  fs::remove(db / "a1.dat");
  fs::rename(copy, moved);
  const std::string movedDescriptor = (moved / "census.qxdb").string();
  qel::test::ProgramRun again(movedDescriptor, "RUNDEF NOWEIGHT " + tabulate);
  EXPECT_EQ(everyCell(again.output("t")), saved);
  qel::consolidate(movedDescriptor, "", never);
  EXPECT_FALSE(qel::readDictionary(movedDescriptor, nullptr, true)->findVariable("PERSON.A1")->local());
  qel::test::ProgramRun consolidated(movedDescriptor, "RUNDEF NOWEIGHT " + tabulate);
  EXPECT_EQ(everyCell(consolidated.output("t")), saved);
  EXPECT_TRUE(qel::readDictionary(descriptor(), nullptr, true)->findVariable("PERSON.A1")->local());
}

}  // namespace
