// The batch runner: batches of several programs compiled and run one after another over the
// small generated census, with per-program progress, parameters pasted into the programs, and
// the ways a batch ends early (errors, a vanished program, cancellation). A program leaves its
// mark through the CSV file its table saves, since the runner hands no outputs back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "census_programs.h"
#include "common/scratch_dir.h"
#include "execution/execute_impl.h"
#include "foundation/exception.h"
#include "foundation/utils.h"

namespace {

namespace fs = std::filesystem;
using S = std::vector<std::string>;

// One progress report as the host saw it.
struct Report {
  std::string program;  // file name without its folder
  int64_t number;
  int64_t count;
  int32_t percent;
};

class Batch : public qel::test::CensusPrograms {
 protected:
  void SetUp() override {
    CensusPrograms::SetUp();
    dictionary = qel::readDictionary(census().classicPath(), nullptr, true);
    executor = qel::makeExecute(dictionary);
    executor->setErrorsListener(listener);
  }

  // A program file "<name>.vql" in the test's folder whose table is saved to "<name>.csv";
  // its path.
  std::string program(const std::string& name, const std::string& table = "FREQUENCY P_SEX") {
    const std::string path = dir / (name + ".vql");
    std::ofstream(path) << "RUNDEF NOWEIGHT\nTABLE t " << table << " SAVE \"" << (dir / (name + ".csv")) << "\"\n";
    return path;
  }
  bool saved(const std::string& name) const { return fs::exists(dir.path / (name + ".csv")); }
  // Records every report; answers `stop` for the program numbered `stopAt`.
  void record(int64_t stopAt = 0) {
    executor->setUserData(&reports);
    executor->setExecutionCallback([stopAt](void* user, const TQelExecuteCallbackInfo& info, void* extra) {
      EXPECT_EQ(extra, nullptr);
      static_cast<std::vector<Report>*>(user)->push_back(
          {fs::path(info.programFile).filename().string(), info.programNumber, info.programCount, info.percent});
      return info.programNumber == stopAt;
    });
  }
  // How many reports each program had, by "<number>/<count> <file>".
  std::map<std::string, int> reportsByProgram() const {
    std::map<std::string, int> out;
    for (const Report& r : reports) ++out[std::to_string(r.number) + "/" + std::to_string(r.count) + " " + r.program];
    return out;
  }
  TQelExecuteImpl& impl() { return *static_cast<TQelExecuteImpl*>(executor.get()); }

  qel::test::ScratchDir dir{"batch", fs::path(QEL_TEST_BINARY_DIR) / "execution_tmp"};
  std::shared_ptr<TQelVqlErrorsListenerImpl> listener = std::make_shared<TQelVqlErrorsListenerImpl>();
  std::shared_ptr<TQelDictionary> dictionary;
  std::shared_ptr<TQelExecute> executor;
  std::vector<Report> reports;
};

// Every program runs over all its records in batch order, each reporting its progress under
// its own name and number.
TEST_F(Batch, RunsEveryProgramWithItsProgress) {
  const std::string batch = "EXECUTE \"" + program("one") + "\"\n" + "execute \"" +
                            program("two", "FREQUENCY P_REL BY P_SEX") + "\" // the second\n" + "EXECUTE \"" +
                            program("three") + "\"";
  record();
  executor->runFromText(batch);
  EXPECT_TRUE(saved("one") && saved("two") && saved("three"));

  const auto counts = reportsByProgram();
  EXPECT_EQ(counts.size(), 3u);
  for (const char* key : {"1/3 one.vql", "2/3 two.vql", "3/3 three.vql"})
    EXPECT_GE(counts.count(key) ? counts.at(key) : 0, 50) << key;  // about one report per hundredth
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].number, reports[i - 1].number);  // in batch order
    if (reports[i].number == reports[i - 1].number) {
      EXPECT_GE(reports[i].percent, reports[i - 1].percent);
    }
  }
  EXPECT_EQ(impl().programIndex, 3);
  EXPECT_EQ(impl().programCount, 3);
  EXPECT_EQ(impl().programs.size(), 3u);
}

// Parameters are pasted into the program text, file names included; a batch whose only
// diagnostic is a warning (an unused parameter) runs.
TEST_F(Batch, PastesParameters) {
  const std::string path = dir / "region.vql";
  std::ofstream(path) << "RUNDEF NOWEIGHT SELECTION REGION = \"${REGION}\"\n"
                         "TABLE t FREQUENCY P_SEX SAVE \""
                      << dir.path.string() << "/region_${REGION}.csv\"\n";
  executor->runFromText("EXECUTE \"" + path + "\" REGION={02}, UNUSED={x}\nEXECUTE \"" + path + "\" REGION={03}");
  EXPECT_EQ(qel::test::diagnosticLines(*listener, true), S{});  // each program reset the listener
  ASSERT_TRUE(saved("region_02") && saved("region_03"));
  EXPECT_FALSE(saved("region_01"));
  EXPECT_NE(qel::readWholeTextFile(dir / "region_02.csv"), qel::readWholeTextFile(dir / "region_03.csv"));
}

// A DEFINE that one program saves joins its entity: the later programs read the values saved,
// one per record with their codes, both when the batch runs and when it is only checked (a
// check, which saves nothing, leaves the dictionary as it found it).
TEST_F(Batch, SavedDefineIsReadByTheNextProgram) {
  auto parquet = qel::readDictionary(census().parquetPath(), nullptr, true);
  auto runner = qel::makeExecute(parquet);
  runner->setErrorsListener(listener);
  auto tables = [&](const std::string& suffix) {
    return fmt::format("TABLE t STATS OF X SAVE \"{0}/t{1}.csv\"\n"
                       "TABLE f FREQUENCY X FILTER X < 5 AND NOT MISSING(X) SAVE \"{0}/f{1}.csv\"\n",
                       dir.path.string(), suffix);
  };
  std::ofstream(dir / "p1.vql") << "RUNDEF NOWEIGHT\nDEFINE PERSON.X AS P_AGE + 0 MISSING 999 NOTAPP 998 SAVE \""
                                << (dir / "x.dat") << "\"\n"
                                << tables("1");
  std::ofstream(dir / "p2.vql") << "RUNDEF NOWEIGHT\n" << tables("2");
  const std::string batch = "EXECUTE \"" + dir / "p1.vql" + "\" EXECUTE \"" + dir / "p2.vql" + "\"";

  runner->compileFromText(batch);
  EXPECT_EQ(qel::test::diagnosticLines(*listener), S{});
  EXPECT_EQ(parquet->findVariable("PERSON.X"), nullptr);
  EXPECT_FALSE(fs::exists(dir / "x.dat"));

  runner->runFromText(batch);
  for (const char* table : {"t", "f"}) {
    const std::string first = qel::readWholeTextFile(dir / (std::string(table) + "1.csv"));
    EXPECT_EQ(qel::readWholeTextFile(dir / (std::string(table) + "2.csv")), first) << table;
  }
  TQelVariable* saved = parquet->findVariable("PERSON.X");
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(saved->local());
  EXPECT_EQ(saved->missing(), 999.0);
  EXPECT_EQ(saved->notapp(), 998.0);
}

// A later program's SAVE through a link to an earlier program's saved file, which does not exist
// while the batch is checked, is refused by the check as the run refuses it.
TEST_F(Batch, SaveThroughALinkToAFileNotYetSavedIsRefusedByTheCheck) {
  auto parquet = qel::readDictionary(census().parquetPath(), nullptr, true);
  auto runner = qel::makeExecute(parquet);
  runner->setErrorsListener(listener);
  fs::create_symlink(dir / "x.dat", dir / "xl.dat");
  std::ofstream(dir / "p1.vql") << "DEFINE PERSON.X AS P_AGE + 0 MISSING 999 NOTAPP 998 SAVE \"" << (dir / "x.dat")
                                << "\"\nTABLE t FREQUENCY X\n";
  std::ofstream(dir / "p2.vql") << "DEFINE PERSON.Y AS P_AGE + 1 MISSING 999 NOTAPP 998 SAVE \"" << (dir / "xl.dat")
                                << "\"\n";
  const std::string batch = "EXECUTE \"" + dir / "p1.vql" + "\" EXECUTE \"" + dir / "p2.vql" + "\"";
  for (const auto& process : {&TQelExecute::compileFromText, &TQelExecute::runFromText}) {
    listener->reset();
    EXPECT_THROW(((*runner).*process)(batch), qel::compiler_exception);
    EXPECT_EQ(qel::test::diagnosticLines(*listener),
              S{"SE_1024 1:57 program [" + dir / "p2.vql" + "] (batch line 1): line 1:57 the SAVE file [" +
                dir / "xl.dat" + "] is the file of saved variable [PERSON.X] of the open database"});
  }
}

// An empty batch starts no program and reports nothing.
TEST_F(Batch, EmptyBatch) {
  record();
  executor->runFromText("  /* nothing */ // at all\n");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(impl().programCount, 0);
  EXPECT_EQ(impl().programIndex, 0);
}

// The compile forms compile every program and run none.
TEST_F(Batch, CompileFormsRunNothing) {
  const std::string batch = dir / "batch.txt";
  std::ofstream(batch) << "EXECUTE \"" << program("one") << "\" EXECUTE \"" << program("two") << "\"";
  record();
  executor->compileFromFile(batch);
  EXPECT_EQ(impl().programIndex, 2);
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(saved("one") || saved("two"));

  std::ofstream(dir / "one.vql") << "TABLE t FREQUENCY NO_SUCH_VARIABLE";
  EXPECT_THROW(executor->compileFromFile(batch), qel::compiler_exception);
  EXPECT_EQ(impl().programIndex, 0);
}

// Errors of the batch, or errors the listener already held, stop it before any program; a
// batch file that cannot be read is refused as input (status 2, not an engine fault); without a
// listener nothing is read.
TEST_F(Batch, ErrorsBeforeAnyProgram) {
  const std::string one = program("one");
  EXPECT_THROW(executor->runFromText("EXECUTE \"" + one + "\" EXECUTE \"" + (dir / "none.vql") + "\""),
               qel::compiler_exception);
  EXPECT_EQ(qel::test::diagnosticLines(*listener).size(), 1u);
  EXPECT_FALSE(saved("one"));

  // The listener still holds that error: a correct batch is refused as well.
  EXPECT_THROW(executor->runFromText("EXECUTE \"" + one + "\""), qel::compiler_exception);
  EXPECT_FALSE(saved("one"));
  listener->reset();

  for (const std::string& batch : {dir / "no_batch.txt", dir.path.string()}) {
    for (const auto& process : {&TQelExecute::runFromFile, &TQelExecute::compileFromFile}) {
      try {
        ((*executor).*process)(batch);
        ADD_FAILURE() << batch;
      } catch (const std::exception& e) {
        EXPECT_EQ(qel::exitStatusOf(e), qel::ES_INPUT) << e.what();
      }
    }
  }
  auto bare = qel::makeExecute(dictionary);
  EXPECT_THROW(bare->runFromText("EXECUTE \"" + one + "\""), qel::exception);
  EXPECT_THROW(qel::makeExecute(nullptr), qel::exception);
}

// A program with compile errors ends the batch: those before it ran, those after it never
// start, and the listener holds its diagnostics. The batch's error and each diagnostic name the
// program and the batch line of its EXECUTE, in both forms.
TEST_F(Batch, ProgramWithErrorsEndsTheBatch) {
  const std::string two = program("two", "FREQUENCY NO_SUCH_VARIABLE");
  const std::string batch = "EXECUTE \"" + program("one") + "\"\n// the second\nEXECUTE \"" + two +
                            "\"\nEXECUTE \"" + program("three") + "\"";
  for (const auto& process : {&TQelExecute::runFromText, &TQelExecute::compileFromText}) {
    listener->reset();  // else the errors of the first batch refuse the second
    try {
      ((*executor).*process)(batch);
      ADD_FAILURE() << "no error";
    } catch (const qel::compiler_exception& e) {
      EXPECT_EQ(std::string(e.what()), "compiler syntax error in program [" + two + "] (batch line 3)");
    }
    EXPECT_EQ(impl().programIndex, 1);
    EXPECT_EQ(impl().currentProgram, two);
    EXPECT_EQ(qel::test::diagnosticLines(*listener),
              S{"SE_0100 2:18 program [" + two + "] (batch line 3): line 2:18 variable [NO_SUCH_VARIABLE] not found"});
  }
  EXPECT_TRUE(saved("one"));
  EXPECT_FALSE(saved("two") || saved("three"));
}

// A program file that vanishes after the batch was checked ends the batch when its turn comes.
TEST_F(Batch, VanishedProgram) {
  const std::string three = program("three");
  executor->setExecutionCallback([&](void*, const TQelExecuteCallbackInfo&, void*) {
    fs::remove(three);
    return false;
  });
  try {
    executor->runFromText("EXECUTE \"" + program("one") + "\" EXECUTE \"" + program("two") + "\" EXECUTE \"" + three +
                          "\"");
    FAIL() << "ran";
  } catch (const qel::datasource_exception& e) {  // input refused, not an engine fault
    EXPECT_EQ(std::string(e.what()), "ERROR: file [" + three + "] not found.");
  }
  EXPECT_TRUE(saved("one") && saved("two"));
  EXPECT_FALSE(saved("three"));
}

// A callback that answers true cancels the running program and ends the batch: the programs
// before it are done, its partial table is not saved, and the next never starts. The host's own
// decision is no fault of the engine: it has a status of its own.
TEST_F(Batch, CancellationEndsTheBatch) {
  record(2);
  try {
    executor->runFromText("EXECUTE \"" + program("one") + "\" EXECUTE \"" + program("two") + "\" EXECUTE \"" +
                          program("three") + "\"");
    ADD_FAILURE() << "not cancelled";
  } catch (const qel::cancelled_exception& e) {
    EXPECT_EQ(qel::exitStatusOf(e), qel::ES_CANCELLED);
  }
  EXPECT_TRUE(saved("one"));
  EXPECT_FALSE(saved("two") || saved("three"));
  const auto counts = reportsByProgram();
  EXPECT_EQ(counts.at("2/3 two.vql"), 1);  // stopped at its first report
  EXPECT_EQ(counts.count("3/3 three.vql"), 0u);
  EXPECT_EQ(impl().programIndex, 1);
}

// Without a callback, the adapter lets every program run to its end.
TEST_F(Batch, AdapterWithoutCallback) {
  EXPECT_FALSE(_exec_program_callback(&impl(), 10, 5, 50, nullptr));
  EXPECT_FALSE(_exec_program_callback(nullptr, 10, 5, 50, nullptr));
  executor->runFromText("EXECUTE \"" + program("one") + "\"");
  EXPECT_TRUE(saved("one"));
}

// The adapter passes the interpreter's figures and the batch position through unchanged.
TEST_F(Batch, AdapterFillsTheReport) {
  impl().currentProgram = "p.vql";
  impl().programIndex = 2;
  impl().programCount = 5;
  int token = 0;
  executor->setUserData(&token);
  TQelExecuteCallbackInfo seen;
  executor->setExecutionCallback([&](void* user, const TQelExecuteCallbackInfo& info, void*) {
    EXPECT_EQ(user, &token);
    seen = info;
    return true;
  });
  EXPECT_TRUE(_exec_program_callback(&impl(), 900, 300, 33, nullptr));
  EXPECT_EQ(seen.expectedMs, 900);
  EXPECT_EQ(seen.elapsedMs, 300);
  EXPECT_EQ(seen.percent, 33);
  EXPECT_EQ(seen.programFile, "p.vql");
  EXPECT_EQ(seen.programNumber, 3);
  EXPECT_EQ(seen.programCount, 5);
}

}  // namespace
