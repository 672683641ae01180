// GINI, QUANTILE and STATS tables: the statistics computed after the run from a table's
// categories and written as the output's dataset.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "dataset_rows.h"
#include "foundation/config.h"
#include "foundation/exception.h"
#include "tabulation/gini.h"
#include "tabulation/quantiles.h"
#include "tabulation/stats.h"

namespace {

// A one-dimensional table of the method over the records, optionally weighted, fed and ready
// for its statistic.
struct Table {
  Table(eTableMethod method, std::vector<Rec> values, std::vector<Rec> weights = {}, eVarType type = VT_INTEGER)
      : x("X", type, std::move(values)) {
    output.setMethod(method);
    if (!weights.empty()) {
      w = std::make_unique<FakeVariable>("W", VT_REAL, std::move(weights));
      output.weightVariable = w.get();
      output.setWeight("W");
    }
    makeTable(output, {&x});
    if (w)
      feed(output, {&x, w.get()});
    else
      feed(output, {&x});
  }
  CellRows rows() { return cellRows(output.dataset()); }

  FakeVariable x;
  std::unique_ptr<FakeVariable> w;
  TQelOutputInternal output{nullptr};
};

// Records with each value repeated `counts` times.
std::vector<Rec> repeat(const std::vector<std::pair<int, int>>& valueCounts) {
  std::vector<Rec> records;
  for (auto [value, count] : valueCounts)
    for (int i = 0; i < count; ++i) records.emplace_back(value);
  return records;
}

class ConfigScope {
 public:
  explicit ConfigScope(int32_t classes) {
    struct Config : TQelConfigImpl {
      explicit Config(int32_t k) { quantile_clases_ = k; }
    };
    qel_set_config(std::make_shared<Config>(classes));
  }
  ~ConfigScope() { qel_destroy_config(); }
};

}  // namespace

// --- GINI ---

TEST(Gini, InternalCoefficient) {
  EXPECT_DOUBLE_EQ(__internal_gini({1, 3}, {1, 1}), 0.25);  // the worked example
  EXPECT_DOUBLE_EQ(__internal_gini({5}, {7}), 0);
  EXPECT_DOUBLE_EQ(__internal_gini({}, {}), 0);
  // Everything held by the last of n equal groups: 1 - 1/n.
  EXPECT_NEAR(__internal_gini({0, 0, 0, 8}, {1, 1, 1, 1}), 0.75, 1e-15);
  EXPECT_TRUE(std::isnan(__internal_gini({-1, 1}, {1, 1})));  // no total amount
  EXPECT_TRUE(std::isnan(__internal_gini({1, 2}, {0, 0})));   // no total weight
}

TEST(Gini, TableBecomesOneRowTableList) {
  Table t(TM_GINI, {1, 3, MV, NA, 3, 1});
  qel::gini::tab_gini(&t.output);
  EXPECT_EQ(t.output.type(), OT_TABLIST);
  EXPECT_EQ(t.output.method(), TM_GINI);
  TQelDataset* ds = t.output.dataset();
  EXPECT_EQ(fieldNames(ds), (std::vector<std::string>{"desc", "count", "value"}));
  EXPECT_EQ(ds->fieldByIndex(0)->caption(), "Description");
  EXPECT_EQ(ds->fieldByIndex(1)->type(), VT_REAL);
  auto rows = t.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0][0]), "Count and Gini");
  EXPECT_EQ(num(rows[0][1]), 4);  // missing and not-applicable records count nowhere
  EXPECT_DOUBLE_EQ(num(rows[0][2]), 0.25);
}

TEST(Gini, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<Rec> values;
    std::vector<Rec> weights;
    double count;
    double gini;  // NaN: not a number expected
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"no valid record", {MV, NA}, {}, 0, 0},
      {"one category", {7, 7, 7}, {}, 3, 0},
      {"weighted cells are the weights and the count", {1, 3, 3}, {2.0, 1.0, 1.0}, 4, 0.25},
      {"zero total amount", {-1, 1}, {}, 2, nan},
  };
  for (const Case& c : cases) {
    Table t(TM_GINI, c.values, c.weights);
    qel::gini::tab_gini(&t.output);
    auto rows = t.rows();
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(num(rows[0][1]), c.count) << c.what;
    if (std::isnan(c.gini))
      EXPECT_TRUE(std::isnan(num(rows[0][2]))) << c.what;
    else
      EXPECT_DOUBLE_EQ(num(rows[0][2]), c.gini) << c.what;
  }
}

// --- QUANTILE ---

namespace {

struct QuantileRow {
  int64_t klass;
  double expected, cases, caseAcum, sum, sumAcum, percent, minimum, maximum, real;
};

void expectRows(const CellRows& rows, const std::vector<QuantileRow>& expected, const char* what) {
  ASSERT_EQ(rows.size(), expected.size()) << what;
  for (size_t i = 0; i < rows.size(); ++i) {
    const QuantileRow& e = expected[i];
    const double values[] = {e.expected, e.cases, e.caseAcum, e.sum, e.sumAcum, e.percent, e.minimum, e.maximum, e.real};
    EXPECT_EQ(std::get<int64_t>(*rows[i][0]), e.klass) << what;
    for (size_t f = 0; f < 9; ++f) EXPECT_NEAR(num(rows[i][f + 1]), values[f], 1e-12) << what << " row " << i << " field " << f + 1;
    EXPECT_FALSE(rows[i][10]) << what << ": \"empty\" is never set";
  }
}

}  // namespace

TEST(Quantiles, WorkedExample) {
  Table t(TM_QUANTILE, repeat({{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  t.output.options().quantileClasses = 2;
  qel::quantiles::tab_quantiles(&t.output);
  EXPECT_EQ(t.output.type(), OT_TABLIST);
  TQelDataset* ds = t.output.dataset();
  EXPECT_EQ(fieldNames(ds), (std::vector<std::string>{"class", "expected", "cases", "case_acum", "sum", "sum_acum",
                                                      "percent", "minimum", "maximum", "real", "empty"}));
  EXPECT_EQ(ds->fieldByIndex(0)->type(), VT_INTEGER);
  EXPECT_EQ(ds->fieldByIndex(1)->caption(), "Expected cases");
  EXPECT_EQ(ds->fieldByIndex(6)->caption(), "%");
  expectRows(t.rows(),
             {{1, 5, 3, 3, 5, 5, 30, 1, 2, 2 + 2.0 / 3}, {2, 10, 7, 10, 25, 30, 70, 3, 4, 4}}, "worked example");
}

TEST(Quantiles, Classes) {
  struct Case {
    const char* what;
    std::vector<Rec> records;
    int32_t classes;
    std::vector<QuantileRow> rows;
  };
  const Case cases[] = {
      {"eight values in four classes",
       repeat({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}),
       4,
       {{1, 2, 2, 2, 3, 3, 25, 1, 2, 2},
        {2, 4, 2, 4, 7, 10, 25, 3, 4, 4},
        {3, 6, 2, 6, 11, 21, 25, 5, 6, 6},
        {4, 8, 2, 8, 15, 36, 25, 7, 8, 8}}},
      // The bound 2 matches no category: the next class starts at 3, not again at 1.
      {"a bound between categories",
       repeat({{1, 1}, {3, 1}, {4, 2}}),
       2,
       {{1, 2, 1, 1, 1, 1, 25, 1, 2, 2}, {2, 4, 3, 4, 11, 12, 75, 3, 4, 4}}},
      // The last point (4) falls short of the category 5, which still lands in the last class.
      {"the last class reaches the largest category",
       repeat({{1, 1}, {2, 1}, {3, 1}, {5, 1}}),
       2,
       {{1, 2, 2, 2, 3, 3, 50, 1, 2, 2}, {2, 4, 2, 4, 8, 11, 50, 3, 5, 4}}},
      // The first category alone holds the first target: its unit below it is interpolated and
      // the category goes to the next class, as a category reaching any target does.
      {"the first category reaches the target",
       {5, 5, 5, 6, MV, NA},
       2,
       {{1, 2, 0, 0, 0, 0, 0, 5, 4, 4 + 2.0 / 3}, {2, 4, 4, 4, 21, 21, 100, 5, 6, 6}}},
      {"no valid record", {MV, NA}, 3, {}},
  };
  for (const Case& c : cases) {
    Table t(TM_QUANTILE, c.records);
    t.output.options().quantileClasses = c.classes;
    qel::quantiles::tab_quantiles(&t.output);
    expectRows(t.rows(), c.rows, c.what);
    EXPECT_EQ(t.output.dataset()->numFields(), 11u);
  }
}

// A NaN category, the largest, lands in the last class with the others there: every case is in
// a class, and the class's sum and upper bound are NaN.
TEST(Quantiles, NaNCategoryInTheLastClass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Table t(TM_QUANTILE, {nan, 1.0, 2.0, -nan, 2.0}, {}, VT_REAL);
  t.output.options().quantileClasses = 2;
  qel::quantiles::tab_quantiles(&t.output);
  auto rows = t.rows();
  ASSERT_EQ(rows.size(), 2u);
  // Class 1: T = 2.5, the point 1 + 1.5 / 2 bounded to 1.
  EXPECT_EQ(num(rows[0][2]), 1);
  EXPECT_EQ(num(rows[0][8]), 1);
  // Class 2 from 2: T = 5, reached in the NaN category, gives the point 2 + 2 / 2; the class
  // takes the rest, the NaN category included.
  EXPECT_EQ(num(rows[1][2]), 4);
  EXPECT_EQ(num(rows[1][3]), 5);
  EXPECT_EQ(num(rows[1][6]), 80);
  EXPECT_EQ(num(rows[1][7]), 2);
  EXPECT_TRUE(std::isnan(num(rows[1][8])));
  EXPECT_EQ(num(rows[1][9]), 3);
  EXPECT_TRUE(std::isnan(num(rows[1][4])));
}

TEST(Quantiles, ClassesFromTheConfiguration) {
  {
    ConfigScope config(0);
    Table t(TM_QUANTILE, {1, 2, 3});
    qel::quantiles::tab_quantiles(&t.output);
    EXPECT_EQ(t.output.dataset()->numFields(), 11u);
    EXPECT_TRUE(t.rows().empty());
  }
  // Nothing installed: ten classes.
  Table t(TM_QUANTILE, repeat({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}));
  qel::quantiles::tab_quantiles(&t.output);
  auto rows = t.rows();
  ASSERT_EQ(rows.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(num(rows[i][2]), 1) << i;
}

// The rows are bounded: up to 1000 classes are laid out, more are refused before anything is
// built, however they reached the table.
TEST(Quantiles, AtMostAThousandClasses) {
  Table most(TM_QUANTILE, {1, 2, 3});
  most.output.options().quantileClasses = qel::quantiles::MAX_CLASSES;
  qel::quantiles::tab_quantiles(&most.output);
  EXPECT_EQ(most.rows().size(), 1000u);

  Table t(TM_QUANTILE, {1, 2, 3});
  t.output.options().quantileClasses = std::numeric_limits<int32_t>::max();
  EXPECT_THROW(qel::quantiles::tab_quantiles(&t.output), qel::exception);
  EXPECT_EQ(t.output.dataset()->numFields(), 0u);
  ConfigScope config(1001);
  Table configured(TM_QUANTILE, {1, 2, 3});
  EXPECT_THROW(qel::quantiles::tab_quantiles(&configured.output), qel::exception);
}

// --- STATS ---

TEST(Stats, TwelveStatistics) {
  Table t(TM_STATS, {3, 1, MV, 2, 3, NA});
  qel::stats::tab_stats(&t.output);
  EXPECT_EQ(t.output.type(), OT_TABLIST);
  EXPECT_EQ(t.output.method(), TM_STATS);
  TQelDataset* ds = t.output.dataset();
  EXPECT_EQ(fieldNames(ds), (std::vector<std::string>{"type", "value"}));
  EXPECT_EQ(ds->fieldByIndex(0)->caption(), "Stat Type");
  EXPECT_EQ(ds->fieldByIndex(1)->caption(), "Stat Value");
  const std::pair<const char*, double> expected[] = {
      {"Count", 4},         {"Sum", 9},        {"Minimum", 1},         {"Maximum", 3},
      {"Range", 2},         {"Mean", 2.25},    {"Median", 2.5},        {"Mode", 3},
      {"Variance", 0.6875}, {"Standard deviation", 0.8292}, {"Variation coefficient", 36.85},
      {"Standard error", 0.4146}};
  const double places[] = {0, 0, 0, 0, 0, 1e-15, 1e-15, 0, 1e-15, 5e-5, 5e-3, 5e-5};
  auto rows = t.rows();
  ASSERT_EQ(rows.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(text(rows[i][0]), expected[i].first);
    EXPECT_NEAR(num(rows[i][1]), expected[i].second, places[i]) << expected[i].first;
  }
}

TEST(Stats, EdgeCases) {
  auto values = [](std::vector<Rec> records, std::vector<Rec> weights = {}) {
    Table t(TM_STATS, std::move(records), std::move(weights));
    qel::stats::tab_stats(&t.output);
    std::vector<double> out;
    for (const auto& row : t.rows()) out.push_back(num(row[1]));
    return out;
  };
  // A tie for the mode keeps the smaller value.
  EXPECT_EQ(values({4, 2, 2, 4, 1})[7], 2);
  // One category x.
  auto one = values({6, 6});
  EXPECT_EQ(one[2], 6);
  EXPECT_EQ(one[3], 6);
  EXPECT_EQ(one[4], 0);
  EXPECT_EQ(one[5], 6);
  EXPECT_EQ(one[7], 6);
  EXPECT_EQ(one[8], 0);
  // Weighted: the cells hold weights; the variance divides by the weighted count.
  auto weighted = values({1, 3}, {1.5, 0.5});
  EXPECT_EQ(weighted[0], 2);
  EXPECT_EQ(weighted[1], 3);
  EXPECT_EQ(weighted[5], 1.5);
  EXPECT_EQ(weighted[8], (1.5 * 0.25 + 0.5 * 2.25) / 2);
  // No valid record: twelve rows, Count and Sum 0, the rest not numbers.
  auto none = values({MV, NA});
  ASSERT_EQ(none.size(), 12u);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(none[1], 0);
  for (size_t i = 2; i < 12; ++i) EXPECT_TRUE(std::isnan(none[i])) << i;
}
