// Table operations: tables with numbers and with tables, cells matched by key and branch.
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "tabulation/cells.h"
#include "tabulation/postprocess.h"
#include "tabulation/tabop.h"

using namespace qel::tabop;

namespace {

using Visit = std::tuple<Keys, double, bool>;

std::vector<Visit> walk(TQelOutputInternal* output) {
  std::vector<Visit> visits;
  output->forEachValue([&](const Keys& keys, double value, bool inTotal) { visits.emplace_back(keys, value, inTotal); });
  return visits;
}

double at(TQelOutputInternal* output, int64_t category) { return output->find(Keys{category}).value_or(-99); }
double special(TQelOutputInternal* output, int64_t branch) {
  return output->findTot(Keys{branch}).value_or(-99);
}

// One-dimensional counts: category 1 twice, category 2 four times (total 6).
struct Counts {
  FakeVariable a{"A", VT_INTEGER, {1, 1, 2, 2, 2, 2}};
  TQelOutputInternal output{nullptr};
  explicit Counts(std::vector<Rec> records = {}) {
    if (!records.empty()) a.setRecords(std::move(records));
    makeTable(output, {&a});
    feed(output, {&a});
  }
};

std::unique_ptr<TQelOutputInternal> owned(TQelOutputInternal* output) { return std::unique_ptr<TQelOutputInternal>(output); }

// The number after a name's prefix.
int numberAfter(const std::string& name, const std::string& prefix) {
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  return std::stoi(name.substr(prefix.size()));
}

}  // namespace

TEST(TableOperations, NumberOnEveryCell) {
  Counts t;
  auto plus = owned(add_outputs(&t.output, 1));
  EXPECT_EQ(at(plus.get(), 1), 3);
  EXPECT_EQ(at(plus.get(), 2), 5);
  EXPECT_EQ(special(plus.get(), 1), 7);  // op(total), not the sum of the new categories
  EXPECT_EQ(special(plus.get(), 3), 1);  // special cells too
  EXPECT_EQ(at(&t.output, 1), 2);        // the operand is unchanged

  EXPECT_TRUE(plus->internal);
  EXPECT_EQ(plus->type(), OT_TABOP);
  EXPECT_EQ(plus->method(), TM_TABOP);
  EXPECT_EQ(plus->dimension(), 1);
  EXPECT_EQ(plus->variables(), std::vector<TQelVariable*>{&t.a});
  EXPECT_EQ(plus->distribution()->output(), plus.get());
  const int n = numberAfter(plus->name(), "$tabop_scalar");

  auto from10 = owned(sub_outputs(10, &t.output));
  EXPECT_EQ(at(from10.get(), 1), 8);
  EXPECT_EQ(at(from10.get(), 2), 6);
  EXPECT_EQ(special(from10.get(), 1), 4);
  EXPECT_EQ(from10->name(), fmt::format("$tabop_scalar{}", n + 1));

  struct Case {
    TQelOutputInternal* (*op)(TQelOutputInternal*, double);
    double x, one, two;
  };
  for (const Case& c : {Case{sub_outputs, 1, 1, 3}, Case{mul_outputs, 3, 6, 12}, Case{div_outputs, 2, 1, 2}}) {
    auto result = owned(c.op(&t.output, c.x));
    EXPECT_EQ(at(result.get(), 1), c.one);
    EXPECT_EQ(at(result.get(), 2), c.two);
  }
  auto times = owned(mul_outputs(3, &t.output));
  EXPECT_EQ(at(times.get(), 2), 12);
  auto over = owned(div_outputs(8, &t.output));
  EXPECT_EQ(at(over.get(), 1), 4);
  EXPECT_EQ(at(over.get(), 2), 2);
  EXPECT_TRUE(std::isinf(special(over.get(), 2)));  // 8 / 0 in the not-applicable cell
}

TEST(TableOperations, EveryCellOfACrossTable) {
  FakeVariable a("A", VT_INTEGER, {1, 1, 2, 2, NA});
  FakeVariable b("B", VT_INTEGER, {1, 2, 1, MV, 1});
  TQelOutputInternal t(nullptr);
  makeTable(t, {&a, &b});
  feed(t, {&a, &b});
  // Every cell, depth first: at each level the total (1), not-applicable (2) and missing (3)
  // branches, then the categories; a path through a branch is in a total. Keys such as [1, 1]
  // name several cells (category 1 or a total at each level), so every cell must be matched by
  // its branch as well. Columns: the table, plus 1, minus itself, plus itself.
  struct Cell {
    int64_t a, b;
    bool inTotal;
    double table, plusOne, zero, twice;
  };
  const std::vector<Cell> cells = {
      {1, 1, true, 3, 4, 0, 6}, {1, 2, true, 0, 1, 0, 0}, {1, 3, true, 1, 2, 0, 2},    // A total
      {1, 1, true, 2, 3, 0, 4}, {1, 2, true, 1, 2, 0, 2},                               //   by B
      {2, 1, true, 1, 2, 0, 2}, {2, 2, true, 0, 1, 0, 0}, {2, 3, true, 0, 1, 0, 0},    // A not applicable
      {2, 1, true, 1, 2, 0, 2},                                                         //   by B
      {3, 1, true, 0, 1, 0, 0}, {3, 2, true, 0, 1, 0, 0}, {3, 3, true, 0, 1, 0, 0},    // A missing
      {1, 1, true, 2, 3, 0, 4}, {1, 2, true, 0, 1, 0, 0}, {1, 3, true, 0, 1, 0, 0},    // A = 1
      {1, 1, false, 1, 2, 0, 2}, {1, 2, false, 1, 2, 0, 2},                             //   by B
      {2, 1, true, 1, 2, 0, 2}, {2, 2, true, 0, 1, 0, 0}, {2, 3, true, 1, 2, 0, 2},    // A = 2
      {2, 1, false, 1, 2, 0, 2}};                                                       //   by B
  auto visits = [&](double Cell::*value) {
    std::vector<Visit> out;
    for (const Cell& c : cells) out.emplace_back(Keys{c.a, c.b}, c.*value, c.inTotal);
    return out;
  };
  EXPECT_EQ(walk(&t), visits(&Cell::table));
  EXPECT_EQ(walk(owned(add_outputs(&t, 1)).get()), visits(&Cell::plusOne));
  EXPECT_EQ(walk(owned(sub_outputs(&t, &t)).get()), visits(&Cell::zero));
  EXPECT_EQ(walk(owned(add_outputs(&t, &t)).get()), visits(&Cell::twice));
}

TEST(TableOperations, ByAZeroDimensionOutput) {
  Counts t;
  std::unique_ptr<TQelOutputInternal> two(TQelOutputInternal::newOutput_0d(nullptr, 2));
  auto half = owned(div_outputs(&t.output, two.get()));
  EXPECT_EQ(at(half.get(), 1), 1);
  EXPECT_EQ(at(half.get(), 2), 2);
  EXPECT_EQ(special(half.get(), 1), 3);
  numberAfter(half->name(), "$tabop_scalar");

  TQelOutputInternal empty(nullptr);  // 0-D without a table: no number to use
  EXPECT_THROW(owned(add_outputs(&t.output, &empty)), std::bad_optional_access);
}

TEST(TableOperations, CellsMatchByCategoryNotPosition) {
  Counts left;                         // 1: 2, 2: 4
  Counts right({2, 3, 3, 3});          // 2: 1, 3: 3 (total 4)
  auto diff = owned(sub_outputs(&left.output, &right.output));
  numberAfter(diff->name(), "$tabop_vector");
  EXPECT_EQ(at(diff.get(), 1), 2);     // not in the right table: kept
  EXPECT_EQ(at(diff.get(), 2), 3);
  EXPECT_FALSE(diff->find(Keys{int64_t{3}}).has_value());  // only in the right table: dropped
  EXPECT_EQ(special(diff.get(), 1), 2);

  Counts zeros({1, 1, 2, 2});
  zeros.output.distribution()->find(Keys{int64_t{1}})->setValue(0);
  auto ratio = owned(div_outputs(&left.output, &zeros.output));
  EXPECT_TRUE(std::isinf(at(ratio.get(), 1)));  // 2 / 0
  EXPECT_TRUE(std::isnan(special(ratio.get(), 2)));  // 0 / 0 in the not-applicable cells
  EXPECT_EQ(at(ratio.get(), 2), 2);
}

TEST(TableOperations, AbsoluteValue) {
  Counts t;
  auto shifted = owned(sub_outputs(&t.output, 5));  // -3, -1, total 1, specials -5
  auto negativeZero = owned(mul_outputs(&t.output, -1));  // special cells -0
  auto positive = owned(abs_output(shifted.get()));
  EXPECT_EQ(at(positive.get(), 1), 3);
  EXPECT_EQ(at(positive.get(), 2), 1);
  EXPECT_EQ(special(positive.get(), 1), 1);
  EXPECT_EQ(special(positive.get(), 3), 5);
  numberAfter(positive->name(), "$tabop_vector");
  EXPECT_TRUE(std::signbit(special(negativeZero.get(), 2)));
  auto cleared = owned(abs_output(negativeZero.get()));
  EXPECT_FALSE(std::signbit(special(cleared.get(), 2)));
}

TEST(TableOperations, MeasuredTablesTakeTheNumbersSet) {
  FakeVariable a("A", VT_INTEGER, {1, 1});
  FakeVariable x("x", VT_INTEGER, {4, 6});
  TQelOutputInternalAvg average(nullptr, &x);
  average.setMethod(TM_AVERAGE);
  makeTable(average, {&a});
  feed(average, {&a, &x});
  auto plus = owned(add_outputs(&average, 1));
  EXPECT_EQ(at(plus.get(), 1), 6);
  EXPECT_EQ(special(plus.get(), 1), 6);
}

TEST(TableOperations, CopyIntoTheNamedOutput) {
  Counts t;
  TQelOutputInternal named(nullptr);
  named.setName("ratio");
  TQelOutputInternal* result = add_outputs(&t.output, 1);
  copy_tab_op(&named, result);
  EXPECT_EQ(named.type(), OT_TABOP);
  EXPECT_EQ(named.method(), TM_TABOP);
  EXPECT_EQ(named.name(), "ratio");
  EXPECT_EQ(named.dimension(), 1);
  EXPECT_EQ(named.variables(), std::vector<TQelVariable*>{&t.a});
  EXPECT_EQ(result->distribution(), nullptr);
  EXPECT_EQ(result->reference(), 0);
  delete result;  // leaves the table with the named output
  EXPECT_EQ(at(&named, 2), 5);
  EXPECT_EQ(named.distribution()->output(), &named);

  std::vector<TQelOutput*> run{&named};
  internaloutputs_postprocess(&run);
  EXPECT_EQ(named.dataset()->recCount(), 5);  // total, not applicable and missing (0 + 1), 1, 2
  EXPECT_EQ(named.valueType(), VT_REAL);
}
