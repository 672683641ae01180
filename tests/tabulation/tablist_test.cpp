// TABLIST outputs: earlier tables side by side in the three layouts.
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "common/thrown.h"
#include "dataset_rows.h"
#include "foundation/exception.h"
#include "tabulation/tablist.h"

using qel::test::thrown;

namespace {

// A listed table over the dimension variables, fed with its records.
std::unique_ptr<TQelOutputInternal> table(const std::string& name, std::initializer_list<FakeVariable*> dimensions,
                                          std::initializer_list<FakeVariable*> fed = {}) {
  // The fed list, when given, replaces the dimensions as the variables read for each record, so a
  // weight or a measured variable can follow them.
  auto output = std::make_unique<TQelOutputInternal>(nullptr);
  makeTable(*output, dimensions);
  output->setName(name);
  feed(*output, fed.size() ? fed : dimensions);
  return output;
}

// Holds raw pointers to the member tables, so they must outlive the list. tab_list builds the
// list's dataset from them.
struct TabList {
  explicit TabList(std::vector<TQelOutput*> members) {
    output.setName("list");
    output.setType(OT_TABLIST);
    output.setMethod(TM_TABLIST);
    output.tablistOutputs = std::move(members);
  }
  CellRows rows() { return cellRows(output.dataset()); }
  TQelOutputInternal output{nullptr};
};

}  // namespace

// Each zero-dimensional member becomes one real column named after the table, keeping its own
// group. The single row holds each table's total, 100 and 50, and no variables are attached to the
// list.
TEST(TabList, NoDimensions) {
  std::unique_ptr<TQelOutputInternal> t1(TQelOutputInternal::newOutput_0d(nullptr, 100));
  std::unique_ptr<TQelOutputInternal> t2(TQelOutputInternal::newOutput_0d(nullptr, 50));
  t1->setName("t1");
  t1->setGroup("people");
  t2->setName("t2");
  TabList list({t1.get(), t2.get()});
  qel::tabop::tab_list(&list.output);
  TQelDataset* ds = list.output.dataset();
  EXPECT_EQ(fieldNames(ds), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(ds->fieldByIndex(0)->caption(), "t1");
  EXPECT_EQ(ds->fieldByIndex(0)->group(), "people");  // each table's own group
  EXPECT_EQ(ds->fieldByIndex(1)->group(), "");
  EXPECT_EQ(ds->fieldByIndex(1)->type(), VT_REAL);
  EXPECT_EQ(list.rows(), (CellRows{{100.0, 50.0}}));
  EXPECT_TRUE(list.output.variables().empty());
}

// The rows follow the categories of the first table only. Category 4 of the second table is
// dropped, 2 is null in that table's column, and the missing and not-applicable records form no
// row.
TEST(TabList, OneDimension) {
  FakeVariable a("SEX", VT_INTEGER, {1, 2, 3, 3, MV, NA});
  FakeVariable b("SEX", VT_INTEGER, {1, 3, 4, 4});
  auto first = table("t1", {&a});
  auto second = table("t2", {&b});
  for (bool labelled : {false, true}) {
    // From the second pass on, a's labels add a label column captioned with the variable label.
    // Category 2, which has no label, gets an empty string there.
    if (labelled) {
      a.setLabel("Sex of person");
      a.addValueLabel("1", "Male");
      a.addValueLabel("3", "Other");
    }
    TabList list({first.get(), second.get()});
    qel::tabop::tab_list(&list.output);
    TQelDataset* ds = list.output.dataset();
    auto names = fieldNames(ds);
    auto rows = list.rows();
    if (!labelled) {
      EXPECT_EQ(names, (std::vector<std::string>{"SEX", "t1", "t2"}));
      EXPECT_EQ(ds->fieldByIndex(0)->caption(), "SEX value");
      EXPECT_EQ(ds->fieldByIndex(0)->type(), VT_INTEGER);
      EXPECT_EQ(ds->fieldByIndex(1)->type(), VT_INTEGER);  // the tables' value type
      // The second table lacks 2 (null there); its 4 does not appear; no total row.
      EXPECT_EQ(rows, (CellRows{{int64_t{1}, int64_t{1}, int64_t{1}},
                                {int64_t{2}, int64_t{1}, Cell()},
                                {int64_t{3}, int64_t{2}, int64_t{1}}}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"SEX", "SEX_label", "t1", "t2"}));
      EXPECT_EQ(ds->fieldByIndex(1)->caption(), "Sex of person");
      EXPECT_EQ(rows, (CellRows{{int64_t{1}, std::string("Male"), int64_t{1}, int64_t{1}},
                                {int64_t{2}, std::string(""), int64_t{1}, Cell()},
                                {int64_t{3}, std::string("Other"), int64_t{2}, int64_t{1}}}));
    }
    // The list takes its row variable from the first table.
    ASSERT_EQ(list.output.variables().size(), 1u);
    EXPECT_EQ(list.output.variables()[0], &a);
  }
}

TEST(TabList, OneDimensionKeysAndValueTypes) {
  // A real category looks its label up with six decimals.
  FakeVariable x("X", VT_REAL, {3.0, 0.5});
  // Only the key written with six decimals, 3.000000, matches the real category 3.0. Category 0.5
  // has no label and gets an empty string.
  x.addValueLabel("3", "three as written");
  x.addValueLabel("3.000000", "three");
  auto reals = table("r", {&x});
  TabList list({reals.get()});
  qel::tabop::tab_list(&list.output);
  EXPECT_EQ(list.rows(), (CellRows{{0.5, std::string(""), int64_t{1}}, {3.0, std::string("three"), int64_t{1}}}));

  // An integer-valued weighted frequency shows its cells as its dataset holds them, rounded half
  // away from zero (2.9 and 2.5 give 3); a real-valued table keeps them.
  FakeVariable g("G", VT_INTEGER, {1, 1, 2, 2}), w("W", VT_REAL, {1.5, 1.4, 1.25, 1.25});
  auto counts = table("counts", {&g}, {&g, &w});
  // The weight is set after table() has already fed the records, so the table is initialized and
  // fed again with the weights.
  counts->weightVariable = &w;
  counts->setWeight("W");
  counts->initialize();
  feed(*counts, {&g, &w});
  auto sums = std::make_unique<TQelOutputInternal>(nullptr);
  sums->setMethod(TM_STATS);  // weighted cells, real values
  makeTable(*sums, {&g});
  sums->setName("sums");
  sums->weightVariable = &w;
  sums->setWeight("W");
  sums->initialize();
  feed(*sums, {&g, &w});
  ASSERT_EQ(counts->valueType(), VT_INTEGER);
  ASSERT_EQ(sums->valueType(), VT_REAL);
  TabList typed({counts.get(), sums.get()});
  qel::tabop::tab_list(&typed.output);
  // Category 1 weighs 1.5 + 1.4 = 2.9 and category 2 weighs 1.25 + 1.25 = 2.5. The integer table
  // shows both as 3, while the real one keeps the sums.
  EXPECT_EQ(typed.rows(), (CellRows{{int64_t{1}, int64_t{3}, 2.9}, {int64_t{2}, int64_t{3}, 2.5}}));
}

TEST(TabList, TwoDimensions) {
  FakeVariable r("REG", VT_INTEGER, {1, 1, 2, 2, 2});
  FakeVariable sex("SEX", VT_INTEGER, {1, 1, 2, 1, 2});
  FakeVariable r2("REG", VT_INTEGER, {2, 3});
  FakeVariable urban("URB", VT_INTEGER, {0, 7});
  FakeVariable income("INC", VT_INTEGER, {10, 20, 30, 40, 51});
  auto counts = table("t1", {&r, &sex});
  auto other = table("t2", {&r2, &urban});
  // A measured table lists its measured variable first; its column variable is its second dimension.
  auto average = std::make_unique<TQelOutputInternalAvg>(nullptr, &income);
  average->setMethod(TM_AVERAGE);
  makeTable(*average, {&r, &sex});
  average->setName("avg");
  feed(*average, {&r, &sex, &income});
  for (bool labelled : {false, true}) {
    if (labelled) r.addValueLabel("2", "South");
    TabList list({counts.get(), other.get(), average.get()});
    qel::tabop::tab_list(&list.output);
    TQelDataset* ds = list.output.dataset();
    std::vector<std::string> names{"REG"};
    if (labelled) names.push_back("REG_label");
    // Column fields are numbered by the position of the category within each table's column
    // variable, not by its value, so URB 0 and 7 become URB_0 and URB_1. Each table adds its own
    // pair, so SEX appears twice.
    for (const char* n : {"SEX_0", "SEX_1", "URB_0", "URB_1", "SEX_0", "SEX_1"}) names.push_back(n);
    EXPECT_EQ(fieldNames(ds), names);
    // Every field of a two-dimensional list carries the group "group".
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ds->fieldByIndex(static_cast<int32_t>(i))->group(), "group");
    const size_t off = labelled ? 2 : 1;
    EXPECT_EQ(ds->fieldByIndex(static_cast<int32_t>(off))->type(), VT_INTEGER);
    EXPECT_EQ(ds->fieldByIndex(static_cast<int32_t>(off + 4))->type(), VT_REAL);  // averages stay real
    auto rows = list.rows();
    // t2's region 3 does not appear, since rows come only from the first table.
    ASSERT_EQ(rows.size(), 2u);  // the rows of the first table: 1 and 2
    std::vector<Cell> row1{int64_t{1}}, row2{int64_t{2}};
    if (labelled) {
      row1.push_back(std::string(""));
      row2.push_back(std::string("South"));
    }
    // Row 1 has no SEX 2: SEX_1 stays null; t2 has no row 1. URB 7 lands in URB_1.
    for (Cell c : {Cell(int64_t{2}), Cell(), Cell(), Cell(), Cell(15.0), Cell()}) row1.push_back(c);
    // In region 2 there is one man and there are two women. t2's region 2 has only URB 0. The
    // averages are 40 for SEX 1 and (30 + 51) / 2 = 40.5 for SEX 2.
    for (Cell c : {Cell(int64_t{1}), Cell(int64_t{2}), Cell(int64_t{1}), Cell(), Cell(40.0), Cell(40.5)}) row2.push_back(c);
    EXPECT_EQ(rows[0], row1);
    EXPECT_EQ(rows[1], row2);
    // The list takes each table's column variable in member order, so SEX is listed twice.
    ASSERT_EQ(list.output.variables().size(), 3u);
    EXPECT_EQ(list.output.variables()[0], &sex);
    EXPECT_EQ(list.output.variables()[1], &urban);
    EXPECT_EQ(list.output.variables()[2], &sex);
  }
}

TEST(TabList, Errors) {
  TabList empty({});
  // A list with no members throws std::out_of_range.
  EXPECT_THROW(qel::tabop::tab_list(&empty.output), std::out_of_range);

  FakeVariable a("A", VT_INTEGER, {1}), b("B", VT_INTEGER, {1}), c("C", VT_INTEGER, {1});
  auto cube = table("cube", {&a, &b, &c});
  TabList threeD({cube.get()});
  // A three-dimensional member is refused, and the message names its dimension and the table.
  EXPECT_EQ(thrown([&] { qel::tabop::tab_list(&threeD.output); }), "Invalid table dimension [3] in TABLIST cube");

  // A member of another dimension than the first one's is named.
  auto flat = table("flat", {&a});
  auto square = table("square", {&a, &b});
  TabList mixed({flat.get(), square.get()});
  EXPECT_EQ(thrown([&] { qel::tabop::tab_list(&mixed.output); }),
            "Table [square] of dimension 2 does not match dimension 1 of [flat] in TABLIST list");
}

// Rows keyed by text and real categories, as the tables key them; a real row looks its label up
// with six decimals.
TEST(TabList, TwoDimensionsOverTextAndRealRows) {
  FakeVariable name("NAME", VT_STRING, {"North", "South", "North"});
  FakeVariable hours("HOURS", VT_REAL, {10.5, 40.0, 10.5});
  FakeVariable sex("SEX", VT_INTEGER, {1, 2, 2});
  hours.addValueLabel("10.500000", "ten and a half");
  auto texts = table("texts", {&name, &sex});
  auto reals = table("reals", {&hours, &sex});
  struct Case {
    TQelOutputInternal* table;
    eVarType rowType;
    CellRows rows;
  };
  // The text variable has no value labels, so it gets no label column. The real one looks its
  // label up with the category written with six decimals, and 40.0, which has no label, gets an
  // empty string.
  const Case cases[] = {
      {texts.get(), VT_STRING, {{std::string("North"), int64_t{1}, int64_t{1}}, {std::string("South"), Cell(), int64_t{1}}}},
      {reals.get(), VT_REAL, {{10.5, std::string("ten and a half"), int64_t{1}, int64_t{1}},
                              {40.0, std::string(""), Cell(), int64_t{1}}}},
  };
  for (const Case& c : cases) {
    TabList list({c.table});
    qel::tabop::tab_list(&list.output);
    TQelDataset* ds = list.output.dataset();
    EXPECT_EQ(ds->fieldByIndex(0)->type(), c.rowType) << c.table->name();
    EXPECT_EQ(list.rows(), c.rows) << c.table->name();
  }
}
