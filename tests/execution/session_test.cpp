// The default session: compiling (errors, listener, the listing of the last program laid out),
// running (outputs handed over once, progress, cancellation, errors), and what a session owns.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include "census_programs.h"
#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "compiler/vql_compiler.h"
#include "execution/session_impl.h"
#include "storage/rundef_internal.h"
#include "foundation/exception.h"

namespace {

class Session : public qel::test::CensusPrograms {
 protected:
  void SetUp() override {
    Started::SetUp();
    dictionary = qel::readDictionary(census().classicPath(), nullptr, true);
    session = qel::makeDefaultSession(dictionary);
    session->setErrorListener(&errors);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (TQelOutput* o : session->outputs()) out.push_back(o->name());
    return out;
  }
  std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  TQelVqlErrorsListenerImpl errors;
  std::shared_ptr<TQelDictionary> dictionary;
  std::shared_ptr<TQelSession> session;
};

using S = std::vector<std::string>;

TEST_F(Session, NothingToWorkOnIsAnError) {
  EXPECT_TRUE(session->lastAssembler().empty());
  EXPECT_EQ(failure([&] { session->run(nullptr); }), "no compiled program to run");
  auto bare = qel::makeDefaultSession(dictionary);
  EXPECT_EQ(failure([&] { bare->compileText("TABLE t FREQUENCY P_SEX"); }),
            "no errors listener: set one before compiling");
  EXPECT_THROW(qel::makeDefaultSession(static_cast<TQelDictionary*>(nullptr)), qel::exception);
  std::unique_ptr<TQelSession> flat(qelc_makeDefaultSession(dictionary.get()));
  EXPECT_NE(dynamic_cast<TQelSessionImpl*>(flat.get()), nullptr);
}

// A failed compilation throws the compiler exception, leaves its diagnostics in the listener,
// keeps the last listing and leaves nothing to run.
TEST_F(Session, CompileErrors) {
  session->compileText("TABLE t FREQUENCY P_SEX");
  const S listing = session->lastAssembler();
  ASSERT_FALSE(listing.empty());
  try {
    session->compileText("TABLE u FREQUENCY NO_SUCH_VARIABLE");
    FAIL() << "compiled";
  } catch (const qel::compiler_exception& e) {
    EXPECT_STREQ(e.what(), "compiler syntax error");
  }
  EXPECT_TRUE(errors.hasErrors());
  EXPECT_EQ(session->lastAssembler(), listing);
  EXPECT_EQ(failure([&] { session->run(nullptr); }), "no compiled program to run");
  EXPECT_TRUE(session->outputs().empty());
}

// Each compilation runs once: its outputs join the list once, a second run is refused; a
// compilation replaced before it ran hands nothing over.
TEST_F(Session, OutputsOfEachCompilationOnce) {
  session->compileText("TABLE never FREQUENCY P_SEX");
  session->compileText("TABLE a FREQUENCY P_SEX");
  session->run(nullptr);
  EXPECT_EQ(names(), S{"a"});
  EXPECT_EQ(failure([&] { session->run(nullptr); }), "the program has run already: compile it again to run it again");
  EXPECT_EQ(names(), S{"a"});

  // Outputs not reset stay (and are post-processed again); after a reset only the new ones.
  session->compileText("TABLE b FREQUENCY P_REL");
  session->run(nullptr);
  EXPECT_EQ(names(), (S{"a", "b"}));
  EXPECT_NE(session->outputs()[0]->dataset(), nullptr);
  session->resetOutputs();
  session->compileText("TABLE c FREQUENCY P_SEX");
  session->run(nullptr);
  EXPECT_EQ(names(), S{"c"});
  EXPECT_EQ(session->rundef(), std::static_pointer_cast<TQelRunDef>(
                                   static_cast<TQelSessionImpl*>(session.get())->compiler->rundef()));
}

// Progress reaches the listener with the run's user data; a listener that stops the run makes
// it throw the cancellation, its partial tables removed from the outputs and deleted, the
// tables of earlier runs kept.
TEST_F(Session, Cancellation) {
  session->compileText("TABLE done FREQUENCY P_SEX");
  session->run(nullptr);
  int calls = 0;
  int token = 0;
  void* seen = nullptr;
  session->setExecutionListener([&](void* user, int32_t, int32_t, int32_t percent, void* extra) {
    seen = user;
    EXPECT_EQ(extra, nullptr);
    EXPECT_GE(percent, 0);
    return ++calls == 2;
  });
  session->compileText("TABLE partial FREQUENCY P_SEX BY P_AGE");
  EXPECT_THROW(session->run(&token), qel::cancelled_exception);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seen, &token);
  EXPECT_EQ(names(), S{"done"});

  // The same listener answering false lets a run end.
  calls = -1000000;
  session->compileText("TABLE full FREQUENCY P_SEX");
  session->run(&token);
  EXPECT_GT(calls, -1000000);
  EXPECT_EQ(names(), (S{"done", "full"}));
}

// The last progress report of a run says 100 percent, also when a selection leaves most of the
// records unread; percents never go down.
TEST_F(Session, ProgressEndsAtOneHundred) {
  for (const char* program :
       {"TABLE t FREQUENCY P_SEX", "RUNDEF SELECTION REGION = \"02\" TABLE t FREQUENCY P_SEX BY HH_SIZE"}) {
    SCOPED_TRACE(program);
    std::vector<int32_t> percents;
    session->setExecutionListener([&](void*, int32_t expected, int32_t elapsed, int32_t percent, void*) {
      EXPECT_GE(expected, elapsed);
      percents.push_back(percent);
      return false;
    });
    session->compileText(program);
    session->run(nullptr);
    ASSERT_GT(percents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);
  }
}

// An error in the middle of a run passes as thrown; the outputs appended stay in the list.
TEST_F(Session, RunErrors) {
  session->setExecutionListener([](void*, int32_t, int32_t, int32_t, void*) -> bool {
    throw std::out_of_range("listener");
  });
  session->compileText("TABLE t FREQUENCY P_SEX");
  EXPECT_THROW(session->run(nullptr), std::out_of_range);
  EXPECT_EQ(names(), S{"t"});
}

// A program that reads nothing has no record loop: its run reads nothing.
TEST_F(Session, ProgramWithoutRecords) {
  session->compileText("RUNDEF TITLE \"nothing\"");
  EXPECT_EQ(session->lastAssembler(),
            (S{"Tables:", "", "[  0]: JMP(1)", "       2", "----Subroutines start----", "[  2]: STOPRUN(0)"}));
  session->run(nullptr);
  EXPECT_TRUE(session->outputs().empty());
}

// A SAVE, of a table or of a DEFINE, whose file is one of the open database's is refused when
// the program is compiled, naming the file and what it is to the database however its path is
// written, so nothing runs; a DEFINE saved by an earlier run has made its file one of them. A
// table saved to a DEFINE's file is refused as well, and so are the lock file beside the
// dictionary, and a link to a file that does not exist yet where another SAVE writes that file.
TEST_F(Session, SaveOverTheDatabaseFilesIsRefused) {
  const std::string folder = census().dir.path.string();
  const std::string again = folder + "/../" + census().dir.path.filename().string();  // the same folder
  qel::test::ScratchDir scratch("saves", std::filesystem::path(QEL_TEST_BINARY_DIR) / "execution_tmp");
  const std::string saved = (scratch.path / "x.dat").string();
  // Other names of a database file: a hard link and a link.
  const std::string hard = (scratch.path / "hard.bin").string(), soft = (scratch.path / "soft.ptr").string();
  std::filesystem::create_hard_link(folder + "/p_age.bin", hard);
  std::filesystem::create_symlink(folder + "/person.ptr", soft);
  // Links to files that do not exist yet: another SAVE's file, and the descriptor's lock file.
  const std::string dangling = (scratch.path / "al.csv").string(), lockLink = (scratch.path / "lock.csv").string();
  std::filesystem::create_symlink(scratch.path / "a.csv", dangling);
  std::filesystem::create_symlink(census().parquetPath() + ".lock", lockLink);
  std::shared_ptr<TQelDictionary> parquet = qel::readDictionary(census().parquetPath(), nullptr, true);
  const std::string personData = parquet->findEntity("PERSON")->fullFileName();
  // The errors of compiling `program`, as "code text".
  auto refused = [&](TQelDictionary* over, const std::string& program) {
    auto compiling = qel::makeDefaultSession(over);
    compiling->setErrorListener(&errors);
    EXPECT_THROW(compiling->compileText(program), qel::compiler_exception) << program;
    S out;
    for (const auto& e : errors.errors())
      out.push_back(qel::errorCodeName(e.code) + " " + std::regex_replace(e.message, std::regex("^line [0-9:]+ "), ""));
    return out;
  };
  auto database = [](const std::string& file, const std::string& role) {
    return "SE_1024 the SAVE file [" + file + "] is " + role + " of the open database";
  };
  struct Case {
    TQelDictionary* dictionary;
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {dictionary.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + folder + "/census.dicx\"",
       database(folder + "/census.dicx", "the dictionary file")},
      {dictionary.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + folder + "/./person.ptr\"",
       database(folder + "/./person.ptr", "the pointer file of entity [PERSON]")},
      {dictionary.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + again + "/p_age.bin\"",
       database(again + "/p_age.bin", "the data file of variable [PERSON.P_AGE]")},
      {dictionary.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + hard + "\"",
       database(hard, "the data file of variable [PERSON.P_AGE]")},
      {dictionary.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + soft + "\"",
       database(soft, "the pointer file of entity [PERSON]")},
      {dictionary.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + folder + "/census.dicx.json\"",
       database(folder + "/census.dicx.json", "the JSON text of the dictionary")},
      {parquet.get(), "DEFINE PERSON.X AS P_AGE + 0 MISSING 9 NOTAPP 8 SAVE \"" + personData + "\"",
       database(personData, "the data file of entity [PERSON]")},
      {parquet.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + census().parquetPath() + "\"",
       database(census().parquetPath(), "the dictionary file")},
      {parquet.get(), "DEFINE PERSON.Q AS P_AGE + 1 MISSING 999 NOTAPP 998 SAVE \"" + census().parquetPath() + ".lock\"",
       database(census().parquetPath() + ".lock", "the lock file of the dictionary")},
      {parquet.get(), "TABLE t FREQUENCY P_SEX SAVE \"" + lockLink + "\"",
       database(lockLink, "the lock file of the dictionary")},
      {dictionary.get(),
       "TABLE a FREQUENCY P_SEX SAVE \"" + scratch.path.string() + "/a.csv\" TABLE b FREQUENCY P_REL SAVE \"" +
           dangling + "\"",
       "SE_1023 the SAVE file [" + dangling + "] of [b] is already the SAVE file of [a]"},
      {parquet.get(),
       "DEFINE PERSON.X AS P_AGE + 0 MISSING 9 NOTAPP 8 SAVE \"" + saved + "\" TABLE t FREQUENCY X SAVE \"" +
           scratch.path.string() + "/./x.dat\"",
       "SE_1023 the SAVE file [" + scratch.path.string() + "/./x.dat] of [t] is already the SAVE file of [PERSON.X]"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.dictionary, c.program), S{c.error}) << c.program;

  qel::test::ProgramRun first(census().parquetPath(), "RUNDEF NOWEIGHT DEFINE PERSON.X AS P_AGE + 0 MISSING 9 NOTAPP 8 SAVE \"" +
                                                saved + "\" TABLE t FREQUENCY P_SEX");
  EXPECT_EQ(refused(first.dictionary.get(), "DEFINE PERSON.Y AS P_AGE + 1 MISSING 9 NOTAPP 8 SAVE \"" + saved + "\""),
            S{database(saved, "the file of saved variable [PERSON.X]")});
}

// A person pointer file whose population disagrees with the persons' data files fails the run
// as a damaged file, also for a program that reads no variable of the persons: all zeros and
// the last entry one short (the data hold more records), one over (a data file falls short).
TEST_F(Session, PointerPopulationDisagreesWithTheData) {
  namespace fs = std::filesystem;
  const int32_t persons = static_cast<int32_t>(census().classic.shape.population[qelgen::L_PERSON]);
  qel::test::EngineScratchDir scratch("pointers", "execution_tmp");
  const fs::path db = scratch.path / "census";
  auto damaged = [&](const std::string& population) {
    return "damaged pointer file [" + (db / "person.ptr").string() +
           "] of the [PERSON] entity: its last entry gives a population of " + population + ", but the data file [" +
           (db / "p_rel.int").string() + "] of variable [PERSON.P_REL] holds " + std::to_string(persons) + " records";
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<int32_t>&)> edit;
    std::string error;   // its start
    std::string detail;  // further on
  };
  const Case cases[] = {
      {"all zeros", [](auto& p) { std::fill(p.begin(), p.end(), 0); }, damaged("0"), ""},
      {"one short", [](auto& p) { --p.back(); }, damaged(std::to_string(persons - 1)), ""},
      {"one over", [](auto& p) { ++p.back(); }, "truncated data file [" + db.string(),
       fmt::format("needed for {} records", persons + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(db);
    fs::copy(census().dir.path, db, fs::copy_options::recursive);
    std::vector<int32_t> entries(fs::file_size(db / "person.ptr") / sizeof(int32_t));
    const auto bytes = static_cast<std::streamsize>(entries.size() * sizeof(int32_t));
    std::ifstream(db / "person.ptr", std::ios::binary).read(reinterpret_cast<char*>(entries.data()), bytes);
    c.edit(entries);
    std::ofstream(db / "person.ptr", std::ios::binary).write(reinterpret_cast<const char*>(entries.data()), bytes);

    auto dict = qel::readDictionary((db / "census.dicx").string(), nullptr, true);
    auto run = qel::makeDefaultSession(dict);
    run->setErrorListener(&errors);
    run->compileText("RUNDEF NOWEIGHT\nDEFINE PERSON.ONE AS 1\nTABLE t FREQUENCY ONE");
    const std::string error = qel::test::thrown<qel::datasource_exception>([&] { run->run(nullptr); });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_NE(error.find(c.detail), std::string::npos) << error;
  }
}

}  // namespace
