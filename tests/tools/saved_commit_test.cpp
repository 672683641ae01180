// qxprocess's commit of its saved files with the JSON text that names them, killed at each
// change and settled by the check or the next writer. Here among the tools, whose tests run
// natively only: a kill at every change of a run is too slow under memcheck.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/processes.h"
#include "common/saving_census.h"
#include "common/session_run.h"
#include "foundation/utils.h"
#include "storage/database_files.h"
#include "tools/consistency.h"

namespace fs = std::filesystem;

namespace {

class SavedCommit : public qel::test::SavingCensus {
 protected:
  SavedCommit() : SavingCensus("saved_commit", "tools_tmp") {}
};

// qxprocess's commit of its held files with the JSON text that names them, the files in two
// folders, killed at any change: the check of the database, or the next write of its text,
// first finishes or undoes it, so that the text names what the files hold: the values of one
// run or of the other, never a mix. Nothing of the commit is left beside the text, and no kept
// file in the other folder (where the next writer there removes the dead run's temporaries).
TEST_F(SavedCommit, AKilledCommitOfHeldFilesIsSettledFirst) {
  fs::create_directories(dir.path / "other");
  auto save = [&](int value, const std::vector<std::pair<std::string, std::string>>& saves) {
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    qel::holdSavedFiles(*dictionary);
    std::string program = "RUNDEF NOWEIGHT ";
    for (const auto& [name, into] : saves)
      program += fmt::format("DEFINE PERSON.{} AS P_SEX * 0 + {} MISSING 999 NOTAPP 998 SAVE \"{}\" ", name, value,
                             file(into));
    if (!run(*dictionary, program + "TABLE t FREQUENCY P_SEX").empty()) throw std::runtime_error("not written");
    if (std::string failure = qel::writeModifiedDictionary(*dictionary, descriptor).failure; !failure.empty())
      throw std::runtime_error(failure);
  };
  const std::vector<std::pair<std::string, std::string>> both = {{"A", "a.dat"}, {"B", "other/b.dat"}};
  auto listed = [&] {
    qel::test::ProgramRun read(qel::test::withListedSaves(descriptor),
                               "RUNDEF NOWEIGHT TABLE a FREQUENCY A TABLE b FREQUENCY B");
    return std::pair{read.cells("a"), read.cells("b")};
  };
  auto engineFiles = [&](const fs::path& folder, const std::string& ending) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (const std::string name = entry.path().filename().string();
          name.find(".qel-") != std::string::npos && name.ends_with(ending))
        names.push_back(name);
    return names;
  };
  const fs::path baseline = dir.path.string() + ".baseline";
  save(1, both);
  fs::copy(dir.path, baseline, fs::copy_options::recursive);
  auto start = [&] {
    fs::remove_all(dir.path);
    fs::copy(baseline, dir.path, fs::copy_options::recursive);
  };
  const auto before = listed();
  save(2, both);
  const auto after = listed();
  ASSERT_NE(before, after);
  for (const bool byCheck : {true, false}) {
    SCOPED_TRACE(byCheck ? "settled by the check" : "settled by the next write");
    const int steps = qel::test::killAtEveryStep(start, [&] { save(2, both); }, [&](int step) {
      if (byCheck)
        qel::consistency(descriptor);
      else
        save(3, {{"C", "c.dat"}});
      const auto now = listed();
      EXPECT_TRUE(now == before || now == after) << "killed at change " << step;
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << step;
      EXPECT_EQ(engineFiles(dir.path, ""), std::vector<std::string>{}) << step;
      EXPECT_EQ(engineFiles(dir.path / "other", ".old"), std::vector<std::string>{}) << step;
    });
    EXPECT_GT(steps, 8);
  }
  fs::remove_all(baseline);
}

}  // namespace
