#pragma once
// A small census in the Parquet form, in a scratch folder of its own, for tests of what runs
// save into it: running programs over an opened dictionary and listing what they leave behind.
// Its group's tests reach the census generator (tools/census_gen.h, tools/census_parquet.h).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "census_gen.h"
#include "census_parquet.h"
#include "common/scratch_dir.h"
#include "common/session_run.h"
#include "common/small_census.h"

namespace qel::test {

class SavingCensus : public Started {
 protected:
  // The scratch folder `name` under the build tree's `group` folder.
  SavingCensus(const std::string& name, const std::string& group)
      : dir(name, std::filesystem::path(QEL_TEST_BINARY_DIR) / group) {}

  void SetUp() override {
    Started::SetUp();
    const auto options = smallCensus(5, 500);
    const auto classic = qelgen::writeClassic(options, dir.path / "classic");
    descriptor = qelgen::writeParquet(options, classic, dir.path).descriptor.string();
  }

  std::string file(const std::string& name) const { return (dir.path / name).string(); }
  // Runs `program` over `dictionary` in a fresh session: the files it could not write.
  static std::vector<std::string> run(TQelDictionary& dictionary, const std::string& program,
                                      TQelExecutionListener listener = {}) {
    TQelVqlErrorsListenerImpl errors;
    auto session = qel::makeDefaultSession(&dictionary);
    session->setErrorListener(&errors);
    if (listener) session->setExecutionListener(std::move(listener));
    session->compileText(program);
    try {
      session->run(nullptr);
    } catch (const qel::unwritten_exception& e) {
      return e.failures;
    }
    return {};
  }
  // Temporaries and lock files left in the database's folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp") || name.ends_with(".lock")) names.push_back(name);
    }
    return names;
  }

  ScratchDir dir;
  std::string descriptor;
};

}  // namespace qel::test
