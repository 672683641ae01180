// RECODE lookups (spread ranges, LOWEST, HIGHEST and wide slots, pass-through, real sources,
// texts, missing and not-applicable items, defaults) and SWITCH items.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "define_harness.h"
#include "foundation/exception.h"

using namespace qel_test;

namespace {

TQelRecodeItem* range(double low, double high, double output, int32_t tag = TQelRecodeOutput::INTEGER) {
  auto* item = new TQelRecodeItem;
  item->itemKind = TQelRecodeItem::RANGE;
  item->low.setNumber(low);
  item->high.setNumber(high);
  item->output = {output, tag};
  return item;
}

TQelRecodeItem* single(double value, double output, int32_t tag = TQelRecodeOutput::INTEGER) {
  auto* item = new TQelRecodeItem;
  item->itemKind = TQelRecodeItem::SINGLE;
  item->low.setNumber(value);
  item->high.setNumber(value);
  item->output = {output, tag};
  return item;
}

TQelRecodeItem* text(const std::string& value, double output) {
  auto* item = new TQelRecodeItem;
  item->itemKind = TQelRecodeItem::SINGLE;
  item->low.setText(value);
  item->high.setText(value);
  item->output = {output, TQelRecodeOutput::INTEGER};
  return item;
}

// The item of the source's missing or not-applicable records, holding the state's code.
TQelRecodeItem* stateItem(eVarState state, double code, double output, int32_t tag = TQelRecodeOutput::INTEGER) {
  TQelRecodeItem* item = single(code, output, tag);
  item->state = state;
  return item;
}

// Makes the state items the RECODE's MISSING and NOTAPPL items, as the compiler does.
void takeStateItems(TQelDefineRecode& d) {
  for (TQelRecodeItem* item : d.items) {
    if (item->state == VS_MISSING) d.missingItem = item;
    if (item->state == VS_NOTAPP) d.notapplItem = item;
  }
}

TQelRecodeItem* otherwise(double output, int32_t tag = TQelRecodeOutput::INTEGER) {
  auto* item = new TQelRecodeItem;
  item->itemKind = TQelRecodeItem::ELSE;
  item->output = {output, tag};
  return item;
}

// One person per value; the recode of each, as the runner leaves it (nullopt when missing).
std::vector<std::optional<long long>> recodeEach(TQelVariableInternal* source, std::vector<TQelRecodeItem*> items,
                                                 const std::function<void(TQelDefineRecode&)>& setUp = {}) {
  auto* entity = static_cast<FakeEntity*>(source->entity());
  TQelDefineRecode d(entity);
  d.setName("R");
  d.sourceVariable = source;
  d.sourceEntity = entity;
  for (auto* item : items) d.addRecodeItem(item);
  if (setUp) setUp(d);
  d.assignType();
  d.compile_table();
  std::vector<std::optional<long long>> results;
  DefineRunner runner({&d});
  const size_t n = source->type() == VT_STRING ? static_cast<FakeVariable*>(source)->texts.size()
                                               : static_cast<FakeVariable*>(source)->values.size();
  for (size_t i = 0; i < n; ++i) {
    entity->current = static_cast<int64_t>(i);
    d.reset();
    runner.compute(&d);
    results.push_back(d.state() == VS_VALID ? std::optional<long long>(d.asInteger()) : std::nullopt);
  }
  return results;
}

using R = std::vector<std::optional<long long>>;
constexpr auto none = std::nullopt;

}  // namespace

TEST(DefineRecode, SpreadRangesPassThroughAndElse) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_INTEGER, {2, 5, 9});
  EXPECT_EQ(recodeEach(v, {range(1, 3, 1), range(4, 6, 2)}), (R{1, 2, 9}));  // 9 passes through
  EXPECT_EQ(recodeEach(v, {range(1, 3, 1), range(4, 6, 2), otherwise(0)}), (R{1, 2, 0}));
  // A truth recode has no pass-through.
  const auto t = TQelRecodeOutput::TRUTH;
  EXPECT_EQ(recodeEach(v, {range(1, 3, 1, t), range(4, 6, 0, t)}), (R{1, 0, none}));
  // The first item that holds a value decides it.
  EXPECT_EQ(recodeEach(v, {range(1, 6, 1, t), single(5, 0, t)}), (R{1, 1, none}));
  EXPECT_EQ(recodeEach(v, {single(5, 0, t), range(1, 6, 1, t)}), (R{1, 0, none}));
  // Keys far apart (no dense lookup) behave the same.
  EXPECT_EQ(recodeEach(v, {range(1, 3, 1, t), single(5, 0, t), single(900000, 1, t), single(-900000, 1, t)}),
            (R{1, 0, none}));
  // Reversed bounds spread nothing.
  EXPECT_EQ(recodeEach(v, {range(6, 4, 1, t)}), (R{none, none, none}));
}

TEST(DefineRecode, LowestWideAndHighestSlots) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_INTEGER, {5, 200, 70000, 50000, 50001, -100000});
  const auto t = TQelRecodeOutput::TRUTH;
  EXPECT_EQ(recodeEach(v, {range(qel::RANGE_LOWEST, 10, 1, t), range(11, 50000, 0, t),
                           range(50001, qel::RANGE_HIGHEST, 1, t)}),
            (R{1, 0, 1, 0, 1, 1}));
  // Bounds beyond the 64-bit range, as a program may write them, are open ends too; a single
  // value there matches no integer.
  EXPECT_EQ(recodeEach(v, {range(-1e19, 10, 1, t), range(50001, 1e19, 1, t), single(1e19, 0, t)}),
            (R{1, none, 1, none, 1, 1}));
  TQelDefineRecode d(c.person);
  d.sourceVariable = v;
  d.addRecodeItem(range(qel::RANGE_LOWEST, 10, 1));
  d.addRecodeItem(range(11, 50000, 2));
  d.addRecodeItem(range(50001, qel::RANGE_HIGHEST, 3));
  d.addRecodeItem(range(1, 3, 4));
  d.compile_table();
  EXPECT_EQ(d.intervalCount(), 3u);  // LOWEST, wide and HIGHEST ranges are tried one by one
  EXPECT_EQ(d.intTable.size(), 0u);  // the narrow range lies inside the earlier LOWEST range
}

TEST(DefineRecode, FirstItemWinsAcrossLookups) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_INTEGER, {5, 15, 20000, 70000});
  // An earlier wide or open range decides values that later single items and narrow ranges
  // name; an earlier single value decides inside a later wide range.
  EXPECT_EQ(recodeEach(v, {range(0, 50000, 1), single(5, 2), range(10, 20, 3), range(60000, qel::RANGE_HIGHEST, 4),
                           single(70000, 5)}),
            (R{1, 1, 1, 4}));
  EXPECT_EQ(recodeEach(v, {single(20000, 2), range(0, 50000, 1), range(qel::RANGE_LOWEST, 10, 3)}),
            (R{1, 1, 2, 70000}));
  EXPECT_EQ(recodeEach(v, {range(10, qel::RANGE_HIGHEST, 1), range(qel::RANGE_LOWEST, 20000, 2)}), (R{2, 1, 1, 1}));
  auto* r = c.variable(c.person, "R", VT_REAL, {5, 15, 20000, 70000});
  EXPECT_EQ(recodeEach(r, {range(10, qel::RANGE_HIGHEST, 1), single(15, 2), range(qel::RANGE_LOWEST, 20000, 3)}),
            (R{3, 1, 1, 1}));
}

TEST(DefineRecode, SeveralRangesInOneSlotAreAllKept) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_INTEGER, {100, 40000, 25000, -50, 5});
  const auto t = TQelRecodeOutput::TRUTH;
  EXPECT_EQ(recodeEach(v, {range(0, 20000, 1, t), range(30000, 60000, 0, t)}), (R{1, 0, none, none, 1}));
  // Two LOWEST ranges: tried in item order.
  EXPECT_EQ(recodeEach(v, {range(qel::RANGE_LOWEST, -10, 1, t), range(qel::RANGE_LOWEST, 10, 0, t)}),
            (R{none, none, none, 1, 0}));
}

TEST(DefineRecode, RealSourceComparesAsDoubles) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_REAL, {2.9, 2.4, 3.0, 2.5, 7.25, 1e300});
  const auto t = TQelRecodeOutput::TRUTH;
  EXPECT_EQ(recodeEach(v, {range(2.5, 3, 1, t), single(7.25, 1, t)}), (R{1, none, 1, 1, 1, none}));
  EXPECT_EQ(recodeEach(v, {range(2.5, 3, 1), range(100, qel::RANGE_HIGHEST, 2), otherwise(0)}), (R{1, 0, 1, 1, 0, 2}));
}

TEST(DefineRecode, MissingAndNotApplicableItems) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_INTEGER, {1, 99, 98}, {VS_VALID, VS_MISSING, VS_NOTAPP});
  const auto t = TQelRecodeOutput::TRUTH;
  // Without MISSING or NOTAPPL items the codes leave the recode missing, ELSE or not.
  EXPECT_EQ(recodeEach(v, {single(1, 1, t), otherwise(0, t)}), (R{1, none, none}));
  // The items take the records of their state.
  EXPECT_EQ(recodeEach(v, {single(1, 1), stateItem(VS_MISSING, 99, 7), stateItem(VS_NOTAPP, 98, 8)}, takeStateItems),
            (R{1, 7, 8}));
  // Only the missing code has an item.
  EXPECT_EQ(recodeEach(v, {stateItem(VS_MISSING, 99, 1, t)}, takeStateItems), (R{none, 1, none}));
}

// The state decides, wherever the items stand: value, range and ELSE items take valid values
// only, also where they hold a code, and a valid value equal to a code (as a DEFINE's may be) is
// recoded as a value.
TEST(DefineRecode, StateDecidesOverItemsHoldingTheCodes) {
  Census c({1});
  const std::vector<eVarState> states = {VS_VALID, VS_MISSING, VS_NOTAPP, VS_VALID};
  auto* v = c.variable(c.person, "V", VT_INTEGER, {1, 99, 98, 99}, states);
  auto* r = c.variable(c.person, "R", VT_REAL, {1, 99, 98, 99}, states);
  const double lowest = qel::RANGE_LOWEST, highest = qel::RANGE_HIGHEST;
  struct Case {
    TQelVariableInternal* source;
    std::vector<TQelRecodeItem*> items;
    R expected;
  };
  const Case cases[] = {
      {v, {range(0, 200, 1), stateItem(VS_MISSING, 99, 7), stateItem(VS_NOTAPP, 98, 8)}, {1, 7, 8, 1}},
      {v, {stateItem(VS_MISSING, 99, 7), stateItem(VS_NOTAPP, 98, 8), range(0, 200, 1)}, {1, 7, 8, 1}},
      {v, {range(lowest, 50, 1), range(51, highest, 2), stateItem(VS_MISSING, 99, 7)}, {1, 7, none, 2}},
      {v, {single(99, 3), stateItem(VS_MISSING, 99, 7), otherwise(0)}, {0, 7, none, 3}},
      // Without the item of its state the record stays missing, whatever holds its code.
      {v, {range(0, 200, 1), otherwise(0)}, {1, none, none, 1}},
      {r, {range(lowest, highest, 1), stateItem(VS_NOTAPP, 98, 8), stateItem(VS_MISSING, 99, 7)}, {1, 7, 8, 1}},
  };
  for (const Case& k : cases) EXPECT_EQ(recodeEach(k.source, k.items, takeStateItems), k.expected);

  // A text source: the state items stay out of the text lookup (no text takes the missing output).
  auto* s = c.textVariable(c.person, "S", {"", "A"});
  EXPECT_EQ(recodeEach(s, {text("A", 1), stateItem(VS_MISSING, 127, 9)}, takeStateItems), (R{none, 1}));
}

TEST(DefineRecode, DefaultForUnmatchedValues) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_INTEGER, {1, 5});
  const auto t = TQelRecodeOutput::TRUTH;
  EXPECT_EQ(recodeEach(v, {single(1, 1, t)}, [](TQelDefineRecode& d) { d.defaultValue = 0.9; }), (R{1, 0}));
  // A default outside the 64-bit range converts to the smallest integer, never at random.
  EXPECT_EQ(recodeEach(v, {single(1, 1, t)}, [](TQelDefineRecode& d) { d.defaultValue = 1e30; }),
            (R{1, std::numeric_limits<int64_t>::min()}));
}

TEST(DefineRecode, TextItems) {
  Census c({1});
  auto* v = c.textVariable(c.person, "S", {" A ", "B", "C", "a"});
  EXPECT_EQ(recodeEach(v, {text("A", 1), text("B", 2)}), (R{1, 2, none, none}));
  EXPECT_EQ(recodeEach(v, {text("A", 1), text("B", 2), otherwise(0)}), (R{1, 2, 0, 0}));
  EXPECT_EQ(recodeEach(v, {text("A", 1), text("A", 3)}), (R{1, none, none, none}));

  // The 512-byte slot holds at most 511 bytes and refuses more.
  TQelRecodeValue slot;
  const std::string fits(511, 'x');
  slot.setText(fits);
  EXPECT_EQ(slot.text(), fits);
  EXPECT_THROW(slot.setText(fits + "y"), qel::exception);
  EXPECT_EQ(slot.text(), fits);
}

TEST(DefineRecode, TypesAndPreparation) {
  Census c({1});
  auto* v = c.variable(c.person, "V", VT_INTEGER, {1});
  TQelDefineRecode d(c.person);
  d.sourceVariable = v;
  d.addRecodeItem(single(1, 1));
  d.assignType();
  EXPECT_EQ(d.type(), VT_INTEGER);
  d.addRecodeItem(otherwise(0, TQelRecodeOutput::TRUTH));
  d.assignType();
  EXPECT_EQ(d.type(), VT_BOOLEAN);
  EXPECT_THROW(d.calculate(), std::bad_function_call);  // tables not prepared
  d.reset();
  EXPECT_EQ(d.state(), VS_MISSING);
}

TEST(DefineSwitch, FirstApplicableItem) {
  Census c({4});
  auto* age = c.variable(c.person, "AGE", VT_INTEGER, {10, 30, 80, 0}, {VS_VALID, VS_VALID, VS_VALID, VS_MISSING});
  const int64_t ageWord = reinterpret_cast<int64_t>(static_cast<TQelVariable*>(age));
  // CASE AGE < 15 ASSIGN 1 CASE AGE < 65 ASSIGN 2 [ELSE 3]; constants 15, 65, 1, 2, 3.
  auto makeSwitch = [&](bool withElse) {
    auto d = std::make_unique<TQelDefineSwitch>(c.person);
    d->sourceEntity = c.person;
    for (int i = 0; i < 2; ++i) {
      TQelSwitchItem item;
      item.condition.valueType = VT_BOOLEAN;
      item.condition.insert_binary(LOAD_VARIABLE, ageWord, LDXCL, int64_t{i}, LT);
      item.condition.variables.insert(age);
      item.value.valueType = VT_INTEGER;
      item.value.insert_binary(LDXCL, int64_t{2 + i});
      d->switchItems.push_back(item);
    }
    if (withElse) {
      TQelSwitchItem item;
      item.switchKind = TQelSwitchItem::ELSE;
      item.value.valueType = VT_INTEGER;
      item.value.insert_binary(LDXCL, int64_t{4});
      d->switchItems.push_back(item);
    }
    d->assignType();
    return d;
  };
  const std::vector<TSymbolData> constants = {{1, int64_t{15}}, {1, int64_t{65}}, {1, int64_t{1}}, {1, int64_t{2}},
                                              {1, int64_t{3}}};
  for (bool withElse : {true, false}) {
    auto d = makeSwitch(withElse);
    EXPECT_EQ(d->type(), VT_INTEGER);
    R results;
    DefineRunner({d.get()}, constants).run(c, {}, [&](int) {
      results.push_back(d->state() == VS_VALID ? std::optional<long long>(d->asInteger()) : std::nullopt);
    });
    if (withElse)
      EXPECT_EQ(results, (R{1, 2, 3, 3}));
    else
      EXPECT_EQ(results, (R{1, 2, none, none}));
  }
  // A copied item keeps its code and name sets.
  auto d = makeSwitch(false);
  d->switchItems[0].skipMvNames.insert("AGE");
  const TQelSwitchItem copy = d->switchItems[0];
  EXPECT_EQ(copy.condition.code, d->switchItems[0].condition.code);
  EXPECT_EQ(copy.skipMvNames.size(), 1u);
}
