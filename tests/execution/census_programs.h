#pragma once
// Programs run end to end through the default session over the small generated census, in its
// classic and its Parquet form, and what a direct computation over the generator's formulas
// says their tables must hold.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "census_gen.h"
#include "census_parquet.h"
#include "common/diagnostic_lines.h"
#include "common/engine_dir.h"
#include "common/small_census.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/errors_listener.h"
#include "foundation/output.h"
#include "foundation/session.h"
#include "foundation/variant.h"
#include "harness.h"

namespace qel::test {

// The census of one test process, written on first use: about 2,000 persons.
struct CensusForms {
  static CensusForms& get() {
    static CensusForms forms;
    return forms;
  }
  std::string classicPath() const { return classic.dictionary.string(); }
  std::string parquetPath() const { return parquet.descriptor.string(); }

  EngineScratchDir dir{"census", "execution_tmp"};
  qelgen::CensusOptions options = smallCensus(11, 2000);
  qelgen::WriteResult classic = qelgen::writeClassic(options, dir.path);
  qelgen::ParquetResult parquet = qelgen::writeParquet(options, classic, dir.path);
};

// Every record of the census as its generator sees it, with the way up the tree.
class CensusModel {
 public:
  explicit CensusModel(const qelgen::Shape& shape) {
    for (int l = 0; l < qelgen::LEVELS; ++l)
      qelgen::forEachRecord(shape, static_cast<qelgen::Level>(l),
                            [&](const qelgen::Ctx& c) { records_[static_cast<size_t>(l)].push_back(c); });
  }
  const std::vector<qelgen::Ctx>& records(qelgen::Level level) const { return records_[static_cast<size_t>(level)]; }
  // The record of `level` above (or at) record `c` of level `from`.
  const qelgen::Ctx& up(qelgen::Level from, const qelgen::Ctx& c, qelgen::Level level) const {
    const qelgen::Ctx* at = &c;
    for (int l = from; l > level; --l) at = &records_[static_cast<size_t>(l) - 1][static_cast<size_t>(at->parent - 1)];
    return *at;
  }
  // The person records of a household record.
  std::vector<const qelgen::Ctx*> persons(const qelgen::Ctx& household) const {
    std::vector<const qelgen::Ctx*> out;
    for (const qelgen::Ctx& p : records(qelgen::L_PERSON))
      if (p.parent == household.rec) out.push_back(&p);
    return out;
  }

 private:
  std::array<std::vector<qelgen::Ctx>, qelgen::LEVELS> records_;
};

// Cells equal to within a relative 1e-9 (sums are added in another order by the checks); a NaN
// only where a NaN is expected, an infinity only where the same one is.
inline ::testing::AssertionResult sameCells(const Cells& expected, const Cells& actual) {
  auto same = [](double a, double e) {
    if (std::isnan(e) || std::isnan(a) || std::isinf(e)) return std::isnan(a) == std::isnan(e) && (a == e || a != a);
    return std::abs(a - e) <= 1e-9 * std::max(1.0, std::abs(e));
  };
  std::string differences;
  for (const auto& [key, value] : expected) {
    auto it = actual.find(key);
    if (it == actual.end())
      differences += fmt::format(" [{}] missing;", key);
    else if (!same(it->second, value))
      differences += fmt::format(" [{}] {} instead of {};", key, it->second, value);
  }
  for (const auto& [key, value] : actual)
    if (!expected.count(key)) differences += fmt::format(" [{}] = {} not expected;", key, value);
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expected.size() << " cells expected:" << differences;
}

// A started engine and the census of the test process.
class CensusPrograms : public Started {
 protected:
  static CensusForms& census() { return CensusForms::get(); }
  static const CensusModel& model() {
    static const CensusModel m(census().classic.shape);
    return m;
  }
  // Runs the program over both forms: their tables must be identical; returns the classic run.
  static std::unique_ptr<ProgramRun> runBoth(const std::string& program, const std::vector<std::string>& tables) {
    auto classic = std::make_unique<ProgramRun>(census().classicPath(), program);
    ProgramRun parquet(census().parquetPath(), program);
    for (const std::string& name : tables)
      EXPECT_EQ(classic->cells(name), parquet.cells(name)) << "table " << name << " differs between the forms";
    return classic;
  }
};

}  // namespace qel::test
