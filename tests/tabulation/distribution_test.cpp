// Distributions: routing of integer, real and text keys with their special branches, the walk,
// lookups, reset and copies; and the output around them.
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "tabulation/cells.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

using Visit = std::tuple<Keys, double, bool>;

std::vector<Visit> walk(TQelDistribution* top) {
  std::vector<Visit> visits;
  top->forEachValue([&](const Keys& keys, TQelCntSum* cell, bool inTotal) {
    visits.emplace_back(keys, cell->value(), inTotal);
  });
  return visits;
}

Keys ints(std::initializer_list<int64_t> keys) { return Keys(keys.begin(), keys.end()); }

double valueAt(TQelCntSum* cell) { return cell ? cell->value() : -1; }

}  // namespace

TEST(Distribution, OneDimensionRoutingAndWalkOrder) {
  FakeVariable a("A", VT_INTEGER, {2, 1, 2, MV});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&a});
  feed(output, {&a});
  TQelDistribution* top = output.distribution();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->variable(), &a);
  EXPECT_EQ(top->values().size(), 2u);
  EXPECT_EQ(valueAt(static_cast<TQelCntSum*>(top->total())), 3);
  EXPECT_EQ(valueAt(static_cast<TQelCntSum*>(top->missing())), 1);
  EXPECT_EQ(valueAt(static_cast<TQelCntSum*>(top->notApplicable())), 0);

  std::vector<Visit> expected = {{ints({1}), 3, true}, {ints({2}), 0, true}, {ints({3}), 1, true},
                                 {ints({1}), 1, false}, {ints({2}), 2, false}};
  EXPECT_EQ(walk(top), expected);

  // The same key 1 is the category in find and the total in findTot.
  EXPECT_EQ(valueAt(top->find(ints({1}))), 1);
  EXPECT_EQ(valueAt(top->findTot(ints({1}))), 3);
  EXPECT_EQ(valueAt(top->findTot(ints({3}))), 1);
  EXPECT_EQ(valueAt(top->findTot({})), 3);
  EXPECT_EQ(top->find(ints({7})), nullptr);
  EXPECT_EQ(top->findTot(ints({4})), nullptr);
  EXPECT_EQ(output.find(ints({2})), 2.0);
  EXPECT_EQ(output.find(ints({9})), std::nullopt);  // never tabulated: no value, not 0
  EXPECT_EQ(output.findTot(ints({1})), 3.0);
  EXPECT_THROW(top->find({}), std::out_of_range);

  std::vector<std::tuple<Keys, double, bool>> seen;
  output.forEachValue([&](const Keys& keys, double value, bool inTotal) { seen.emplace_back(keys, value, inTotal); });
  EXPECT_EQ(seen, expected);
}

TEST(Distribution, TwoDimensionsCountTotalsOnEveryDimension) {
  FakeVariable a("A", VT_INTEGER, {1, 1, 2, 2, NA});
  FakeVariable b("B", VT_INTEGER, {1, 2, 2, MV, 1});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&a, &b});
  feed(output, {&a, &b});
  std::vector<Visit> expected = {
      // A total: B total, not applicable, missing, then B's categories.
      {ints({1, 1}), 3, true}, {ints({1, 2}), 0, true}, {ints({1, 3}), 1, true},
      {ints({1, 1}), 1, true}, {ints({1, 2}), 2, true},
      // A not applicable: only the record (NA, 1).
      {ints({2, 1}), 1, true}, {ints({2, 2}), 0, true}, {ints({2, 3}), 0, true}, {ints({2, 1}), 1, true},
      // A missing: nothing.
      {ints({3, 1}), 0, true}, {ints({3, 2}), 0, true}, {ints({3, 3}), 0, true},
      // A = 1.
      {ints({1, 1}), 2, true}, {ints({1, 2}), 0, true}, {ints({1, 3}), 0, true},
      {ints({1, 1}), 1, false}, {ints({1, 2}), 1, false},
      // A = 2, with the record whose B is missing.
      {ints({2, 1}), 1, true}, {ints({2, 2}), 0, true}, {ints({2, 3}), 1, true}, {ints({2, 2}), 1, false}};
  EXPECT_EQ(walk(output.distribution()), expected);

  TQelDistribution* top = output.distribution();
  EXPECT_EQ(valueAt(top->findTot(ints({1, 1}))), 3);  // the grand total, with D ones
  EXPECT_EQ(valueAt(top->findTot(ints({1, 3}))), 1);
  EXPECT_EQ(valueAt(top->find(ints({2, 2}))), 1);
  EXPECT_EQ(top->findTot({}), nullptr);  // the top's total is a distribution here
  EXPECT_THROW(top->find(ints({1})), std::out_of_range);
  // Category 9 of A and B's not-applicable branch.
  EXPECT_EQ(top->find(ints({9, 2})), nullptr);
}

TEST(Distribution, RealKeysAreDoubles) {
  FakeVariable r("R", VT_REAL, {1.0, 2.5, 1.0, NA});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&r});
  feed(output, {&r});
  TQelDistribution* top = output.distribution();
  EXPECT_EQ(valueAt(top->find({1.0})), 2);
  EXPECT_EQ(valueAt(top->find({2.5})), 1);
  EXPECT_EQ(top->find(ints({1})), nullptr);  // an integer 1 is another key
  EXPECT_EQ(valueAt(static_cast<TQelCntSum*>(top->notApplicable())), 1);
  EXPECT_EQ(top->smallValue(1), nullptr);
}

// Real keys in a total order, at every level: all NaNs (whatever their sign or payload) are one
// category after +infinity, 0 and -0 are one category, and each keeps the plain key.
TEST(Distribution, NaNIsOneRealCategoryAfterInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double payloadNan = std::bit_cast<double>(uint64_t{0xFFF8000000000123});
  const std::vector<Rec> reals = {-nan, 2.5, -0.0, inf, nan, 0.0, -inf, 2.5, payloadNan, MV};
  const std::vector<Rec> codes = {1, 1, 2, 1, 2, 1, 1, 2, 1, 1};
  // The category cells in walk order, as "keys=value".
  auto categories = [](TQelOutputInternal& output) {
    std::vector<std::string> cells;
    output.forEachValue([&](const Keys& keys, double value, bool inTotal) {
      std::vector<std::string> texts;
      for (const auto& key : keys) texts.push_back(qel::variant_to_string(key));
      if (!inTotal) cells.push_back(fmt::format("{}={}", fmt::join(texts, "|"), value));
    });
    return cells;
  };

  FakeVariable r("R", VT_REAL, reals);
  FakeVariable b("B", VT_INTEGER, codes);
  TQelOutputInternal one(nullptr), rows(nullptr), columns(nullptr);
  makeTable(one, {&r});
  feed(one, {&r});
  EXPECT_EQ(categories(one),
            (std::vector<std::string>{"-inf=1", "0.000000=2", "2.500000=2", "inf=1", "nan=3"}));
  EXPECT_EQ(valueAt(one.distribution()->find({nan})), 3);
  EXPECT_EQ(valueAt(one.distribution()->find({-nan})), 3);
  EXPECT_EQ(valueAt(one.distribution()->find({-0.0})), 2);
  EXPECT_EQ(valueAt(static_cast<TQelCntSum*>(one.distribution()->total())), 9);

  makeTable(rows, {&r, &b});
  feed(rows, {&r, &b});
  EXPECT_EQ(categories(rows), (std::vector<std::string>{"-inf|1=1", "0.000000|1=1", "0.000000|2=1", "2.500000|1=1",
                                                        "2.500000|2=1", "inf|1=1", "nan|1=2", "nan|2=1"}));
  makeTable(columns, {&b, &r});
  feed(columns, {&b, &r});
  EXPECT_EQ(categories(columns), (std::vector<std::string>{"1|-inf=1", "1|0.000000=1", "1|2.500000=1", "1|inf=1",
                                                           "1|nan=2", "2|0.000000=1", "2|2.500000=1", "2|nan=1"}));
  EXPECT_EQ(valueAt(columns.distribution()->find({int64_t{1}, payloadNan})), 2);
}

TEST(Distribution, TextKeysAndTheirSpecialBranches) {
  FakeVariable s("S", VT_STRING, {"b", "a", "b", MV, "ab", ""});
  FakeVariable b("B", VT_INTEGER, {1, 1, 2, 1, 1, 1});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&s, &b});
  feed(output, {&s, &b});
  TQelDistribution* top = output.distribution();
  std::vector<std::string> keys;
  for (const auto& [key, child] : top->values()) keys.push_back(std::get<std::string>(key));
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "ab", "b"}));  // a prefix before its extensions
  EXPECT_EQ(valueAt(top->find({std::string("b"), int64_t{2}})), 1);
  EXPECT_EQ(valueAt(top->findTot(ints({3, 1}))), 1);  // the missing text went to the missing branch

  // A second level of text under an integer first level.
  FakeVariable c("C", VT_INTEGER, {4, 4});
  FakeVariable t("T", VT_STRING, {"x", "y"});
  TQelOutputInternal mixed(nullptr);
  makeTable(mixed, {&c, &t});
  feed(mixed, {&c, &t});
  EXPECT_EQ(valueAt(mixed.distribution()->find({int64_t{4}, std::string("y")})), 1);

  // A null text: the total branch has already counted the record.
  FakeVariable n("N", VT_STRING, {"z"});
  n.serveNullText(true);
  TQelOutputInternal nulls(nullptr);
  makeTable(nulls, {&n});
  n.at(0);
  EXPECT_THROW(nulls.distribution()->tabulateString(), std::logic_error);
  EXPECT_EQ(valueAt(static_cast<TQelCntSum*>(nulls.distribution()->total())), 1);
}

TEST(Distribution, SmallValuesResetAndBooleans) {
  FakeVariable a("A", VT_INTEGER, {-1, 10, 0, 9, 3, 9, 1000000007});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&a});
  feed(output, {&a});
  TQelDistribution* top = output.distribution();
  EXPECT_EQ(top->values().size(), 6u);
  EXPECT_EQ(top->smallValue(0), top->values().at(int64_t{0}));
  EXPECT_EQ(top->smallValue(9), top->values().at(int64_t{9}));
  EXPECT_EQ(valueAt(top->find(ints({9}))), 2);
  EXPECT_EQ(valueAt(top->find(ints({-1}))), 1);
  EXPECT_EQ(valueAt(top->find(ints({1000000007}))), 1);

  top->reset();
  EXPECT_TRUE(top->values().empty());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(top->smallValue(i), nullptr);
  EXPECT_EQ(valueAt(static_cast<TQelCntSum*>(top->total())), 0);
  EXPECT_EQ(top->specials().size(), 3u);  // the special branches stay
  a.setRecords({3, 10});
  feed(output, {&a});
  EXPECT_EQ(top->values().size(), 2u);
  EXPECT_EQ(valueAt(top->find(ints({3}))), 1);
  EXPECT_EQ(valueAt(top->find(ints({10}))), 1);

  FakeVariable flag("F", VT_BOOLEAN, {1, 0, 1});
  TQelOutputInternal booleans(nullptr);
  makeTable(booleans, {&flag});
  feed(booleans, {&flag});
  EXPECT_EQ(valueAt(booleans.distribution()->find(ints({1}))), 2);
}

TEST(Distribution, ManyIntegerKeysKeepTheirChildren) {
  // Enough distinct codes outside 0..9 to grow the routing index several times.
  std::vector<Rec> records;
  for (int round = 0; round < 3; ++round)
    for (int code = 0; code < 500; ++code) records.emplace_back(int64_t{code * 37 - 4000});
  FakeVariable a("A", VT_INTEGER, records);
  TQelOutputInternal output(nullptr);
  makeTable(output, {&a});
  feed(output, {&a});
  TQelDistribution* top = output.distribution();
  EXPECT_EQ(top->values().size(), 500u);
  for (int code = 0; code < 500; ++code) ASSERT_EQ(valueAt(top->find(ints({code * 37 - 4000}))), 3) << code;
}

// Weighted cells are added to without virtual calls: the figures must be those of the cells'
// own tabulate, in every branch of two dimensions, in a copy too, and after a reset. A text
// level remembers the key it routed last; a reset must not leave it pointing at a deleted child.
TEST(Distribution, WeightedTwoDimensionsAndTextAcrossReset) {
  FakeVariable s("S", VT_STRING, {"b", "b", MV, "a", "b", "a"});
  FakeVariable a("A", VT_INTEGER, {1, NA, 2, 1, 5000, -3});
  FakeVariable w("W", VT_REAL, {2.0, 0.5, 1.0, MV, 3.0, 0.25});
  TQelOutputInternal output(nullptr);
  output.setWeight(std::string("W"));
  output.weightVariable = &w;
  makeTable(output, {&s, &a});
  feed(output, {&s, &a, &w});
  TQelDistribution* top = output.distribution();
  auto at = [&](TQelDistribution* table, Keys keys) { return valueAt(table->find(std::move(keys))); };
  EXPECT_EQ(at(top, {std::string("b"), int64_t{1}}), 2);
  EXPECT_EQ(at(top, {std::string("b"), int64_t{5000}}), 3);
  EXPECT_EQ(at(top, {std::string("a"), int64_t{1}}), 0);  // an invalid weight counts 0
  EXPECT_EQ(at(top, {std::string("a"), int64_t{-3}}), 0.25);
  EXPECT_EQ(valueAt(top->findTot(ints({1, 1}))), 5.25);
  EXPECT_EQ(valueAt(top->findTot(ints({1, 2}))), 0.5);   // A not applicable
  EXPECT_EQ(valueAt(top->findTot(ints({3, 1}))), 1);     // S missing
  auto* cell = top->find({std::string("b"), int64_t{1}});
  EXPECT_EQ(cell->count(), 1);

  std::unique_ptr<TQelDistribution> copy(static_cast<TQelDistribution*>(top->clone()));
  s.setRecords({"b"});
  a.setRecords({1});
  w.setRecords({4.0});
  feed(output, {&s, &a, &w});
  EXPECT_EQ(at(top, {std::string("b"), int64_t{1}}), 6);
  EXPECT_EQ(at(copy.get(), {std::string("b"), int64_t{1}}), 2);  // the copy is apart

  top->reset();  // the same text again must make a new child
  feed(output, {&s, &a, &w});
  EXPECT_EQ(top->values().size(), 1u);
  EXPECT_EQ(at(top, {std::string("b"), int64_t{1}}), 4);
  EXPECT_EQ(valueAt(top->findTot(ints({1, 1}))), 4);
}

TEST(Distribution, TableWithoutDimensions) {
  TQelOutputInternal output(nullptr);
  output.initialize();
  TQelDistribution* top = output.distribution();
  EXPECT_EQ(top->variable(), nullptr);
  EXPECT_EQ(top->specials().size(), 1u);
  for (int i = 0; i < 4; ++i) top->tabulate();
  top->tabulateString();  // the other entries only count the record too
  top->tabulateDouble();
  EXPECT_EQ(valueAt(top->findTot({})), 6);
  std::vector<Visit> expected = {{Keys{}, 6, true}};
  EXPECT_EQ(walk(top), expected);
}

// Integer tables of one or two dimensions take the direct route, reading their keys from memory
// (variables that publish their values) or by virtual calls (DEFINEs); either way it must fill
// every cell (value, count, key sum) as the general route does, with weights, tallies and keys
// or without, with a second dimension it cannot take (text, real), special branches, keys
// outside the small range, and again after a reset.
TEST(Distribution, DirectRouteFillsTheCellsOfTheGeneralRoute) {
  struct Case {
    const char* name;
    std::vector<Rec> second;  // empty: one dimension
    eVarType secondType;
    bool weighted;
  };
  const std::vector<Case> cases = {
      {"count", {}, VT_INTEGER, false},
      {"weighted", {}, VT_INTEGER, true},
      {"count x integer", {1, 2, 2, MV, 1, NA, 2, 12, 1}, VT_INTEGER, false},
      {"weighted x integer", {1, 2, 2, MV, 1, NA, 2, 12, 1}, VT_INTEGER, true},
      {"weighted x text", {"m", "f", "f", MV, "m", NA, "f", "x", "m"}, VT_STRING, true},
      {"count x real", {1.5, 2.0, 2.0, MV, 1.5, NA, 2.0, -0.5, 1.5}, VT_REAL, false},
  };
  const std::vector<Rec> keys = {3, 0, 9, 10, MV, 5000, NA, -3, 3};
  const std::vector<Rec> weights = {2.0, 0.5, MV, 1.25, 3.0, 0.25, 1.0, 8.0, 2.0};
  const std::vector<Rec> tallies = {1, 2, 3, 1, NA, 1, 2, 1, 1};
  const std::vector<Rec> sdcKeys = {0.5, 1.0, 0.25, 2.0, 1.0, 1.0, 0.5, 4.0, 0.125};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same records three times: by the general route, and by the direct route with the
    // values served by virtual calls or published.
    enum Route { GENERAL, VIRTUAL, PUBLISHED };
    auto fill = [&](Route route) {
      const bool published = route == PUBLISHED;
      auto vars = std::make_shared<std::vector<std::unique_ptr<FakeVariable>>>();
      auto make = [&](const char* name, eVarType type, const std::vector<Rec>& records) {
        vars->push_back(std::make_unique<FakeVariable>(name, type, records));
        if (published) vars->back()->publish();
        return vars->back().get();
      };
      FakeVariable* a = make("A", VT_INTEGER, keys);
      FakeVariable* b = c.second.empty() ? nullptr : make("B", c.secondType, c.second);
      FakeVariable* w = make("W", VT_REAL, weights);
      FakeVariable* t = make("T", VT_INTEGER, tallies);
      FakeVariable* k = make("K", VT_REAL, sdcKeys);
      auto output = std::make_shared<TQelOutputInternal>(nullptr);
      if (c.weighted) {
        output->setWeight(std::string("W"));
        output->weightVariable = w;
        output->setTally(std::string("T"));
        output->tallyVariable = t;
        output->sdcVariable = k;
      }
      if (b)
        makeTable(*output, {a, b});
      else
        makeTable(*output, {a});
      std::vector<std::string> cells;
      for (int round = 0; round < 2; ++round) {
        if (round == 1) output->distribution()->reset();
        TQelDistribution* top = output->distribution();
        for (size_t i = 0; i < keys.size(); ++i) {
          for (auto& v : *vars) v->at(i);
          if (route == GENERAL)
            top->tabulateInternal(output->dimension());
          else
            top->tabulate();
        }
        output->distribution()->forEachValue([&](const Keys& path, TQelCntSum* cell, bool inTotal) {
          std::string line;
          for (const auto& key : path) line += qel::variant_to_string(key) + "/";
          const auto* tally = dynamic_cast<TQelCntSumTally*>(cell);
          cells.push_back(fmt::format("{}{} {} {} {}", line, inTotal ? "T" : "V", cell->value(), cell->count(),
                                      tally ? tally->sdcSum() : -1.0));
        });
      }
      return cells;
    };
    const std::vector<std::string> general = fill(GENERAL);
    EXPECT_GT(general.size(), 10u);
    EXPECT_EQ(fill(VIRTUAL), general);
    EXPECT_EQ(fill(PUBLISHED), general);
  }
}

TEST(Distribution, CloneCopiesCellsAndKeepsRouting) {
  FakeVariable a("A", VT_INTEGER, {2, 1, 2, 12, MV});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&a});
  feed(output, {&a});
  TQelDistribution* top = output.distribution();
  std::unique_ptr<TQelDistribution> copy(static_cast<TQelDistribution*>(top->clone()));
  EXPECT_EQ(walk(copy.get()), walk(top));
  EXPECT_EQ(copy->variable(), &a);
  EXPECT_EQ(copy->output(), &output);

  a.setRecords({2, 12});
  a.at(0);
  copy->tabulate();
  a.at(1);
  copy->tabulate();
  EXPECT_EQ(valueAt(copy->find(ints({2}))), 3);
  EXPECT_EQ(valueAt(copy->find(ints({12}))), 2);
  EXPECT_EQ(copy->values().size(), 3u);  // routed to the copied children, none new
  EXPECT_EQ(valueAt(top->find(ints({2}))), 2);
  EXPECT_EQ(valueAt(top->find(ints({12}))), 1);
}

TEST(Distribution, TooFewDimensionVariables) {
  FakeVariable a("A", VT_INTEGER, {1});
  TQelOutputInternal two(nullptr);
  two.setDimension(2);
  two.addVariable(&a);
  EXPECT_THROW(two.initialize(), std::out_of_range);

  TQelOutputInternal none(nullptr);
  none.setDimension(1);
  EXPECT_THROW(none.initialize(), std::out_of_range);
  EXPECT_EQ(none.distribution(), nullptr);

  // A third level made on the first record of a category needs the third variable.
  FakeVariable b("B", VT_INTEGER, {1});
  TQelOutputInternal three(nullptr);
  three.setDimension(3);
  three.addVariable(&a);
  three.addVariable(&b);
  EXPECT_THROW(three.initialize(), std::out_of_range);
}

// --- the output around its distribution ---

TEST(Output, Defaults) {
  TQelOutputInternal output(nullptr);
  EXPECT_EQ(output.type(), OT_TABLE);
  EXPECT_EQ(output.method(), TM_FREQUENCY);
  EXPECT_EQ(output.dimension(), 0);
  EXPECT_TRUE(output.variables().empty());
  EXPECT_EQ(output.valueType(), VT_REAL);
  EXPECT_EQ(output.variable0(), nullptr);
  EXPECT_EQ(output.reference(), 0);
  EXPECT_EQ(output.arealistEntity(), nullptr);
  output.setType(OT_AREALIST);
  EXPECT_EQ(output.arealistEntity(), nullptr);  // no lowest-level entity set

  FakeVariable x("x", VT_INTEGER);
  FakeVariable a("a", VT_INTEGER);
  TQelOutputInternalAvg avg(nullptr, &x);
  avg.addVariable(&a);
  EXPECT_EQ(avg.variables(), (std::vector<TQelVariable*>{&x, &a}));
  EXPECT_EQ(avg.internalVariables().size(), 1u);
  EXPECT_EQ(avg.variable0(), &x);
}

TEST(Output, ValueType) {
  FakeVariable a("a", VT_INTEGER);
  FakeVariable iw("iw", VT_INTEGER);
  FakeVariable rw("rw", VT_REAL);
  FakeVariable x("x", VT_INTEGER);
  struct Case {
    eTableMethod method;
    TQelVariable* tally;
    TQelVariable* weight;
    bool measured;
    eVarType expected;
  };
  for (const Case& c : {Case{TM_FREQUENCY, nullptr, nullptr, false, VT_INTEGER},
                        Case{TM_FREQUENCY, nullptr, &rw, false, VT_INTEGER},  // a weighted count stays a count
                        Case{TM_FREQUENCY, &rw, nullptr, false, VT_REAL},
                        Case{TM_SUM, nullptr, &iw, true, VT_INTEGER},
                        Case{TM_SUM, nullptr, &rw, true, VT_REAL},
                        Case{TM_MAXIMUM, nullptr, nullptr, true, VT_INTEGER},
                        Case{TM_AVERAGE, nullptr, nullptr, true, VT_REAL},
                        Case{TM_GINI, nullptr, nullptr, false, VT_REAL}}) {
    std::unique_ptr<TQelOutputInternal> output(c.measured ? new TQelOutputInternalAvg(nullptr, &x)
                                                          : new TQelOutputInternal(nullptr));
    output->addVariable(&a);
    output->setMethod(c.method);
    output->tallyVariable = c.tally;
    output->weightVariable = c.weight;
    EXPECT_EQ(output->valueType(), c.expected) << static_cast<int>(c.method);
    EXPECT_EQ(output->cachedValueType(), c.expected);
  }
  TQelOutputInternalAvg median(nullptr, &x);
  median.setMethod(TM_MEDIAN);
  median.setMethod(TM_FREQUENCY);
  median.addVariable(&a);
  EXPECT_EQ(median.valueType(), VT_INTEGER);
  median.setMethod(TM_MEDIAN);
  EXPECT_EQ(median.valueType(), VT_REAL);
  EXPECT_EQ(median.cachedValueType(), VT_INTEGER);  // a median leaves the cached type alone
}

TEST(Output, CellKinds) {
  FakeVariable x("x", VT_INTEGER);
  auto kind = [](TQelOutputInternal& output) {
    std::unique_ptr<TQelCntSum> cell(output.createSum());
    return std::string(typeid(*cell).name());
  };
  TQelOutputInternal plain(nullptr);
  EXPECT_EQ(kind(plain), typeid(TQelCntSum).name());
  plain.setSdcMethod(std::string("RR4"));  // a disclosure-control method alone weights the cells
  EXPECT_EQ(kind(plain), typeid(TQelCntSumTally).name());
  TQelOutputInternal stats(nullptr);
  stats.setMethod(TM_STATS);
  EXPECT_EQ(kind(stats), typeid(TQelCntSumTally).name());
  TQelOutputInternalAvg average(nullptr, &x);
  average.setMethod(TM_AVERAGE);
  EXPECT_EQ(kind(average), typeid(TQelCntSumOperation).name());
  average.setTally(std::string("2"));
  EXPECT_EQ(kind(average), typeid(TQelCntSumOperationTally).name());
}

TEST(Output, CopiesAreNamedAndHoldACopyOfTheTable) {
  FakeVariable a("A", VT_INTEGER, {1, 2, 2});
  FakeVariable x("x", VT_INTEGER, {5, 6, 7});
  TQelOutputInternal output(nullptr);
  makeTable(output, {&a});
  output.setGroup("g");
  output.setWeight(std::string("w"));
  output.setSdcMethod(std::string("RR4"));
  output.internal = true;
  feed(output, {&a});

  std::unique_ptr<TQelOutputInternal> first(output.clone());
  std::unique_ptr<TQelOutputInternal> second(output.clone());
  // The copy counter is process-wide: only the pattern and the step are certain.
  ASSERT_EQ(first->name().rfind("$t_clone_", 0), 0u);
  const int n = std::stoi(first->name().substr(9));
  EXPECT_EQ(second->name(), fmt::format("$t_clone_{}", n + 1));
  EXPECT_EQ(first->dimension(), 1);
  EXPECT_TRUE(first->internal);
  EXPECT_EQ(first->sdcMethod(), "RR4");
  EXPECT_EQ(first->group(), "");         // not copied
  EXPECT_EQ(first->weight(), std::nullopt);
  EXPECT_TRUE(first->variables().empty());
  EXPECT_EQ(first->internalVariables().size(), 1u);
  EXPECT_EQ(first->find(Keys{int64_t{2}}), 2.0);
  EXPECT_NE(first->distribution(), output.distribution());
  EXPECT_EQ(first->distribution()->output(), first.get());

  TQelOutputInternalAvg avg(nullptr, &x);
  avg.setMethod(TM_SUM);
  makeTable(avg, {&a});
  feed(avg, {&a, &x});
  std::unique_ptr<TQelOutputInternal> copy(avg.clone());
  ASSERT_NE(dynamic_cast<TQelOutputInternalAvg*>(copy.get()), nullptr);
  EXPECT_EQ(copy->name().rfind("$t_clone2_", 0), 0u);
  EXPECT_EQ(copy->variables(), std::vector<TQelVariable*>{&x});
  EXPECT_EQ(copy->find(Keys{int64_t{2}}), 13.0);
}
