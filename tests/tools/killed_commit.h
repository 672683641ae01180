#pragma once
// A database tool killed at each change of its commit, then settled by the check or by the
// tool's next run.
#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/processes.h"
#include "convert_fixtures.h"
#include "foundation/dataset.h"
#include "tools/consistency.h"

namespace tooltest {

// The check's verdict on a database: "no inconsistencies found" when it finds nothing.
inline std::string checked(const std::string& descriptor) {
  return std::get<std::string>(qel::consistency(descriptor)->metadata()["final.message"]);
}

// The check's verdict and its findings: "errors found [1]; <finding>".
inline std::string checkedWithFindings(const std::string& descriptor) {
  auto report = qel::consistency(descriptor);
  std::string text = std::get<std::string>(report->metadata()["final.message"]);
  report->first();
  while (report->next())
    if (auto message = report->fieldByName("message"); !message->isNull()) text += "; " + message->asString();
  return text;
}

// `run` replaces the database of `descriptor` in `folder`, laid out afresh by `start`, and is
// killed before each change of its commit. Then the check (or, the second time round, `run`
// again) settles what it left: the database checks clean, and the folder holds the old database
// byte for byte or (always after a run) the new one, which `isNew` tells, with nothing else.
inline void expectEveryKillSettled(const fs::path& folder, const std::string& descriptor,
                                   const std::function<void()>& start, const std::function<void()>& run,
                                   const std::function<bool()>& isNew) {
  auto names = [](const std::map<std::string, std::string>& files) {
    std::set<std::string> out;
    for (const auto& [name, digest] : files) out.insert(name);
    return out;
  };
  start();
  const auto old = snapshot(folder);
  for (const bool byCheck : {true, false}) {
    SCOPED_TRACE(byCheck ? "settled by the check" : "settled by the next run");
    const int steps = qel::test::killAtEveryStep(start, run, [&](int step) {
      if (!byCheck) run();
      EXPECT_EQ(checked(descriptor), "no inconsistencies found") << "killed at change " << step;
      const auto now = snapshot(folder);
      const bool fresh = names(now) == names(old) && isNew();
      EXPECT_TRUE(fresh || (byCheck && now == old)) << "killed at change " << step;
    });
    EXPECT_GT(steps, 8);
  }
}

}  // namespace tooltest
