// Replays every fuzz target over every file of its corpus folder (corpus/<target>/): the seeds
// and the reproducers of the defects found. A crash or a sanitizer report ends the test; an
// input that ends in a defect shown as an exception fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using qel::fuzz::Target;

const fs::path kCorpus = fs::path(QEL_SOURCE_DIR) / "tests" / "fuzz" / "corpus";

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const Target& target : qel::fuzz::targets()) names.emplace_back(target.name);
  return names;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, Corpus) {
  const auto& all = qel::fuzz::targets();
  const auto target = std::find_if(all.begin(), all.end(), [](const Target& t) { return GetParam() == t.name; });
  ASSERT_NE(target, all.end());
  const fs::path folder = kCorpus / target->name;
  ASSERT_TRUE(fs::is_directory(folder)) << "no corpus folder " << folder;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << folder;
  for (const fs::path& file : files) {
    std::fprintf(stderr, "replaying %s\n", file.c_str());  // the last one named when it crashes
    const auto defect = qel::fuzz::runInput(*target, qel::fuzz::readFile(file));
    EXPECT_FALSE(defect) << file << ": " << defect.value_or("");
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The walk reads every record of both forms of the census, and the census's own files and the
// creation fixtures, handed to the targets as seeds, read without a failure: the targets reach
// past the opening, and no step refuses them but those that must.
TEST(Replay, CensusSeedsReadWhole) {
  qel::fuzz::startEngine();
  const auto& census = qel::fuzz::census();
  for (const fs::path& path : {census.dicx, census.qxdb}) {
    auto dictionary = qel::readDictionary(path.string(), nullptr, true);
    int64_t records = 0;
    dictionary->forEachEntity([&](TQelEntity* e) {
      if (e->parent() && !e->isVirtual()) records += e->getPopulation(false);
    });
    EXPECT_EQ(qel::fuzz::walkDictionary(*dictionary), records) << path;
  }
  struct Seed {
    std::string target;
    std::string file;
    int64_t refused = 0;  // steps that refuse it
  };
  const std::vector<Seed> seeds = {
      {"xml_dictionary", "census.dicx"},
      {"classic_files", "person.ptr"},
      {"classic_files", "p_occ.chr"},
      {"descriptor", "census.message"},
      {"descriptor", "census.qxdb"},
      {"descriptor", "protected.message"},
      {"json_dictionary", "census.json", 1},  // names no data files to walk
      {"parquet_data", "census000.tsfx.parquet"},
      {"parquet_data", "census005.tsfx.parquet"},
      {"parquet_data", "census005.tsfx.counted.parquet"},
      {"parquet_data", "census003.tsfx"},
      {"selection", "nested.json"},
      {"cspro_dictionary", "census.dcf"},
      {"cspro_data", "census.dat"},
      {"creation_info", "selected.json"},  // its relative source file found
      {"creation_info", "census.json"},
      {"lookup_csv", "quoted.csv", 2},  // ";" only: read with "," and tab its rows have one field
      {"execute_batch", "parameters.txt"}};
  for (const Seed& seed : seeds) {
    const auto& all = qel::fuzz::targets();
    const auto target = std::find_if(all.begin(), all.end(), [&](const Target& t) { return seed.target == t.name; });
    ASSERT_NE(target, all.end()) << seed.target;
    const std::string input = qel::fuzz::readFile(kCorpus / seed.target / seed.file);
    ASSERT_FALSE(input.empty()) << seed.target << "/" << seed.file;
    const int64_t before = qel::fuzz::refusedSteps();
    EXPECT_NO_THROW(target->entry(input)) << seed.target << "/" << seed.file;
    EXPECT_EQ(qel::fuzz::refusedSteps() - before, seed.refused) << seed.target << "/" << seed.file;
  }
}

// What the step of the judged targets below throws.
std::exception_ptr stepFailure;
void failingStep(std::string_view) {
  qel::fuzz::attempt([] { std::rethrow_exception(stepFailure); });
}

// Every step, a tool's as a program's, is judged as qxprocess judges its failure: a file that
// cannot be read is a refusal, compile errors are one for a program target only, and any other
// failure (the engine's plain exceptions, the library's) is a defect.
TEST(Replay, StepsAreJudgedAsQxprocessJudgesThem) {
  qel::fuzz::startEngine();
  const Target tool{"tool", failingStep, false};
  const Target program{"program", failingStep, true};
  struct Case {
    std::exception_ptr failure;
    bool refusedByTool;
    bool refusedByProgram;
  };
  const Case cases[] = {
      {std::make_exception_ptr(qel::datasource_exception("file [census.dat] not found")), true, true},
      {std::make_exception_ptr(qel::compiler_exception()), false, true},
      {std::make_exception_ptr(qel::exception("file [census.dat] not found")), false, false},
      {std::make_exception_ptr(std::invalid_argument("stoi")), false, false},
  };
  for (const Case& c : cases) {
    stepFailure = c.failure;
    EXPECT_EQ(!qel::fuzz::runInput(tool, ""), c.refusedByTool);
    EXPECT_EQ(!qel::fuzz::runInput(program, ""), c.refusedByProgram);
  }
  stepFailure = nullptr;
}

// A corpus folder without a target would never be replayed.
TEST(Replay, EveryCorpusFolderHasATarget) {
  const auto names = targetNames();
  for (const auto& entry : fs::directory_iterator(kCorpus))
    if (entry.is_directory()) {
      EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()), names.end())
          << entry.path();
    }
}

}  // namespace
