// Area lists: one row per area with its code, listed variables and per-area table cells; the
// columns, their numbering and metadata, dropped empty areas, sorting and disclosure control.
#include <memory>
#include <set>
#include <variant>

#include <gtest/gtest.h>

#include "common/fake_variable.h"
#include "dataset_rows.h"
#include "foundation/messages.h"
#include "foundation/sdc.h"
#include "storage/classic_entity.h"
#include "tabulation/arealist.h"

namespace {

// An area level whose current area code the test sets, as the entity cursor would.
struct AreaEntity : TQelEntityInternal {
  AreaEntity() : TQelEntityInternal(nullptr) { setName("MUNIC"); }
  void at(const std::string& code) { currentCode_ = code; }
};

// A fake variable owned (for its names) by an entity.
struct OwnedVariable : FakeVariable {
  OwnedVariable(TQelEntity* owner, const std::string& name, eVarType type, std::vector<Rec> records = {})
      : FakeVariable(name, type, std::move(records)) {
    entity_ = owner;
    setLabel(name + " label");
  }
};

// One area: its code, the record index of the listed variables and the person records fed to
// the listed tables for it.
struct Area {
  std::string code;
  size_t record;
  std::vector<Rec> persons;
};

struct Fixture {
  Fixture() {
    qel::init_msgs_table();  // the caption of the area-code column
    list.setName("al");
    list.setType(OT_AREALIST);
    list.setMethod(TM_AREALIST);
    list.setLowestLevelEntity(&munic);
    arealist = new TQelArealist(&list);
    list.setReference(reinterpret_cast<int64_t>(arealist));  // the output owns it
  }
  // A one-dimensional internal table over the person variable, listed as an item.
  TQelOutputInternal& addTable(FakeVariable& person) {
    auto& table = *tables.emplace_back(std::make_unique<TQelOutputInternal>(nullptr));
    table.setName("t" + std::to_string(tables.size()));
    makeTable(table, {&person});
    table.internal = true;
    arealist->addTable(&table);
    return table;
  }
  // Runs the areas: variables at the area's record, the tables fed with its persons.
  void run(const std::vector<Area>& areas, std::initializer_list<FakeVariable*> variables,
           std::initializer_list<std::pair<TQelOutputInternal*, FakeVariable*>> fed) {
    arealist->init();
    for (const Area& area : areas) {
      munic.at(area.code);
      for (FakeVariable* v : variables) v->at(area.record);
      for (auto [table, person] : fed) {
        person->setRecords(area.persons);
        if (!area.persons.empty()) feed(*table, {person});
      }
      arealist->tabulate();
    }
    list.postProcess();
  }
  TQelDataset* ds() { return list.dataset(); }

  AreaEntity munic;
  TQelOutputInternal list{nullptr};
  TQelArealist* arealist;
  std::vector<std::unique_ptr<TQelOutputInternal>> tables;
};

TQelVariable* metadataVariable(TQelDataset* ds, int32_t i) {
  return static_cast<TQelVariable*>(std::get<void*>(ds->fieldByIndex(i)->metadata()->get("arealist.variable")));
}

}  // namespace

TEST(Arealist, ColumnsRowsAndNumbering) {
  Fixture f;
  OwnedVariable pop(&f.munic, "POP", VT_INTEGER, {100, MV, 50});
  OwnedVariable name(&f.munic, "Name", VT_STRING, {"Alpha", NA, "Gamma"});
  name.setGroup("names");
  f.munic.setLabelVar(&name);
  OwnedVariable area(&f.munic, "AREA", VT_REAL, {1.5, MV, 2.25});
  FakeVariable sex("SEX", VT_INTEGER);
  sex.addValueLabel("1", "Male");
  f.arealist->addVariable(&pop);
  f.arealist->addVariable(&name);
  TQelOutputInternal& table = f.addTable(sex);
  f.arealist->addVariable(&area);
  // The middle area has no valid value and no person: it gives no row.
  f.run({{"01001", 0, {1, 1, 2, MV}}, {"01002", 1, {}}, {"02001", 2, {1}}}, {&pop, &name, &area}, {{&table, &sex}});

  EXPECT_EQ(f.arealist->rowCount(), 2u);
  TQelDataset* ds = f.ds();
  EXPECT_EQ(fieldNames(ds), (std::vector<std::string>{"qelcode", "pop_0", "name_1", "sex_2_1", "sex_3_2", "area_4"}));
  struct Column {
    const char* caption;
    const char* group;
    eVarType type;
    eDatasetFieldSource role;
  };
  const Column columns[] = {{"Code", "qelgeo", VT_STRING, DFS_QELCODE},
                            {"POP label", "", VT_INTEGER, DFS_REGULAR},
                            {"Name label", "qelgeo", VT_STRING, DFS_QELLABEL},  // the entity's label variable
                            {"Male", ".SEX", VT_INTEGER, DFS_CATEGORY},
                            {"2", ".SEX", VT_INTEGER, DFS_CATEGORY},  // no value label: the category
                            {"AREA label", "", VT_REAL, DFS_REGULAR}};
  for (int32_t i = 0; i < 6; ++i) {
    auto field = ds->fieldByIndex(i);
    EXPECT_EQ(field->caption(), columns[i].caption) << i;
    EXPECT_EQ(field->group(), columns[i].group) << i;
    EXPECT_EQ(field->type(), columns[i].type) << i;
    EXPECT_EQ(field->fieldType(), columns[i].role) << i;
  }
  EXPECT_FALSE(ds->fieldByIndex(0)->metadata());
  EXPECT_EQ(metadataVariable(ds, 1), &pop);
  EXPECT_FALSE(ds->fieldByIndex(1)->metadata()->contains("arealist.category"));
  EXPECT_EQ(metadataVariable(ds, 4), &sex);
  EXPECT_EQ(std::get<int64_t>(ds->fieldByIndex(4)->metadata()->get("arealist.category")), 2);

  // A category seen in only some areas is null in the others.
  EXPECT_EQ(cellRows(ds), (CellRows{{std::string("01001"), int64_t{100}, std::string("Alpha"), int64_t{2}, int64_t{1}, 1.5},
                                    {std::string("02001"), int64_t{50}, std::string("Gamma"), int64_t{1}, Cell(), 2.25}}));
  // The table counted each area from zero and was left empty.
  EXPECT_TRUE(table.distribution()->values().empty());
}

TEST(Arealist, NullColumnsAndEmptyRuns) {
  Fixture f;
  OwnedVariable never(&f.munic, "NEVER", VT_INTEGER, {MV, NA});
  OwnedVariable pop(&f.munic, "POP", VT_INTEGER, {7, 8});
  FakeVariable sex("SEX", VT_INTEGER);
  f.arealist->addVariable(&never);
  f.arealist->addVariable(&pop);
  TQelOutputInternal& table = f.addTable(sex);  // no person anywhere: no column
  f.run({{"1", 0, {}}, {"2", 1, {}}}, {&never, &pop}, {{&table, &sex}});
  EXPECT_EQ(fieldNames(f.ds()), (std::vector<std::string>{"qelcode", "never_0", "pop_1"}));
  EXPECT_EQ(cellRows(f.ds()), (CellRows{{std::string("1"), Cell(), int64_t{7}}, {std::string("2"), Cell(), int64_t{8}}}));

  // No area kept: every column, no row.
  Fixture g;
  OwnedVariable none(&g.munic, "NONE", VT_REAL, {MV});
  g.arealist->addVariable(&none);
  g.run({{"1", 0, {}}}, {&none}, {});
  EXPECT_EQ(fieldNames(g.ds()), (std::vector<std::string>{"qelcode", "none_0"}));
  EXPECT_EQ(g.ds()->recCount(), 0);
}

TEST(Arealist, TableCellsByValueType) {
  // Weighted cells: an integer-valued frequency rounds half away from zero; an average stays real.
  Fixture f;
  FakeVariable sex("SEX", VT_INTEGER), w("W", VT_REAL), inc("INC", VT_REAL);
  TQelOutputInternal& counts = f.addTable(sex);
  counts.weightVariable = &w;
  counts.setWeight("W");
  counts.initialize();
  ASSERT_EQ(counts.valueType(), VT_INTEGER);
  auto average = std::make_unique<TQelOutputInternalAvg>(nullptr, &inc);
  average->setMethod(TM_AVERAGE);
  makeTable(*average, {&sex});
  f.arealist->addTable(average.get());
  f.arealist->init();
  const std::vector<std::vector<Rec>> weights{{1.25, 1.25}, {-1.25, -1.25}};
  const std::vector<std::vector<Rec>> incomes{{1.0, 2.0}, {3.0, 3.5}};
  for (size_t a = 0; a < 2; ++a) {
    f.munic.at(std::to_string(a));
    sex.setRecords({1, 1});
    w.setRecords(weights[a]);
    inc.setRecords(incomes[a]);
    feed(counts, {&sex, &w});
    feed(*average, {&sex, &inc});
    f.arealist->tabulate();
  }
  f.list.postProcess();
  EXPECT_EQ(fieldNames(f.ds()), (std::vector<std::string>{"qelcode", "sex_0_1", "sex_1_1"}));
  EXPECT_EQ(f.ds()->fieldByIndex(2)->type(), VT_REAL);
  EXPECT_EQ(cellRows(f.ds()), (CellRows{{std::string("0"), int64_t{3}, 1.5}, {std::string("1"), int64_t{-3}, 3.25}}));
}

TEST(Arealist, Sorting) {
  struct Case {
    const char* what;
    TQelOutputSortOption sort;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"variable, descending", {"pop", std::nullopt, OSO_DESCENDING}, {"b", "c", "a"}},
      {"variable by full name", {"MUNIC.POP", std::nullopt, OSO_ASCENDING}, {"a", "c", "b"}},
      {"table category", {"sex", 2, OSO_DESCENDING}, {"c", "a", "b"}},
      {"table by full name and category", {".SEX", 1, OSO_ASCENDING}, {"b", "a", "c"}},
      {"table without a category", {"sex", std::nullopt, OSO_DESCENDING}, {"a", "b", "c"}},
      {"the area code", {"qelcode", std::nullopt, OSO_DESCENDING}, {"a", "b", "c"}},
      {"a category no area has", {"sex", 9, OSO_DESCENDING}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    OwnedVariable pop(&f.munic, "POP", VT_INTEGER, {1, 30, 20});
    FakeVariable sex("SEX", VT_INTEGER);
    f.arealist->addVariable(&pop);
    TQelOutputInternal& table = f.addTable(sex);
    f.list.options().sort = c.sort;
    f.run({{"a", 0, {1, 1, 1, 2, 2}}, {"b", 1, {1, 1}}, {"c", 2, {2, 2, 2}}}, {&pop}, {{&table, &sex}});
    std::vector<std::string> codes;
    for (const auto& row : cellRows(f.ds())) codes.push_back(text(row[0]));
    EXPECT_EQ(codes, c.codes) << c.what;
  }
}

TEST(Arealist, ContainVariable) {
  Fixture f;
  OwnedVariable pop(&f.munic, "POP", VT_INTEGER);
  AreaEntity person;
  person.setName("PERSON");
  OwnedVariable sex(&person, "SEX", VT_INTEGER);
  sex.setAlias("GENDER");
  f.arealist->addVariable(&pop);
  f.addTable(sex);
  for (const char* name : {"QELCODE", "qelcode", "pop", "Sex", "person.sex", "gender"})
    EXPECT_TRUE(f.arealist->containVariable(name)) << name;
  for (const char* name : {"munic.pop", "t1", "code", ""}) EXPECT_FALSE(f.arealist->containVariable(name)) << name;
}

TEST(Arealist, Metadata) {
  TQelDatasetFieldMetadataArealist m;
  EXPECT_FALSE(m.contains("k"));
  EXPECT_EQ(m.get("k"), TQelMetadataValue(int64_t{0}));  // an absent key is added as 0
  EXPECT_TRUE(m.contains("k"));
  m.put("k", std::string("v"));
  m.put("p", static_cast<void*>(&m));
  EXPECT_EQ(std::get<std::string>(m.get("k")), "v");
  EXPECT_EQ(std::get<void*>(m.get("p")), &m);
}

// Tables over text and real variables: one column per category, named and captioned after the
// category as the table prints it (reals with six decimals); the metadata holds the category.
TEST(Arealist, TextAndRealCategories) {
  Fixture f;
  FakeVariable occ("OCC", VT_STRING), size("SIZE", VT_REAL);
  size.addValueLabel("2.500000", "small");
  TQelOutputInternal& texts = f.addTable(occ);
  TQelOutputInternal& reals = f.addTable(size);
  f.arealist->init();
  const std::vector<std::vector<Rec>> occupations{{"b", "a", "b"}, {"a"}}, sizes{{2.5}, {10.0, 2.5}};
  for (size_t a = 0; a < 2; ++a) {
    f.munic.at(std::to_string(a));
    occ.setRecords(occupations[a]);
    size.setRecords(sizes[a]);
    feed(texts, {&occ});
    feed(reals, {&size});
    f.arealist->tabulate();
  }
  f.list.postProcess();
  TQelDataset* ds = f.ds();
  EXPECT_EQ(fieldNames(ds),
            (std::vector<std::string>{"qelcode", "occ_0_a", "occ_1_b", "size_2_2.500000", "size_3_10.000000"}));
  const std::vector<std::string> captions{"a", "b", "small", "10.000000"};
  const std::vector<TQelMetadataValue> categories{std::string("a"), std::string("b"), 2.5, 10.0};
  for (int32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(ds->fieldByIndex(i)->caption(), captions[static_cast<size_t>(i - 1)]) << i;
    EXPECT_EQ(ds->fieldByIndex(i)->metadata()->get("arealist.category"), categories[static_cast<size_t>(i - 1)]) << i;
  }
  EXPECT_EQ(cellRows(ds), (CellRows{{std::string("0"), int64_t{1}, int64_t{2}, int64_t{1}, Cell()},
                                    {std::string("1"), int64_t{1}, Cell(), int64_t{1}, int64_t{1}}}));
}

namespace {

// Counts the processors made; publishes every count plus 100.
int processorsMade = 0;
struct PlusHundred : TQelSdcProcessor {
  int64_t process(int64_t count, double) override { return count + 100; }
};

}  // namespace

// A table that is read after the run, or that an earlier list claimed, is counted per area in a
// distribution of the item's own, fed beside the table as the run feeds it: the table keeps the
// counts of every area, and disclosure control protects the area's counts, not the table.
TEST(Arealist, OwnCountsLeaveTheTableWhole) {
  qel::sdc::registerAlgorithm("PLUS100", [] { return new PlusHundred; });
  FakeVariable sex("SEX", VT_INTEGER), key("KEY", VT_REAL);
  const std::vector<std::vector<Rec>> sexes{{1, 2, 2}, {1}};
  for (bool readAfterRun : {true, false}) {
    Fixture f, g;
    TQelOutputInternal& table = f.addTable(sex);
    table.setSdcMethod("\"PLUS100\"");
    table.sdcVariable = &key;
    table.initialize();  // weighted cells now
    table.readAfterRun = readAfterRun;
    g.arealist->addTable(&table);
    std::set<TQelOutputInternal*> claimed;
    f.arealist->planCounts(claimed);
    g.arealist->planCounts(claimed);
    // Read after the run: both lists count apart; otherwise the first list counts in the table.
    const tab_item_alist& first = f.arealist->items()[1];
    ASSERT_EQ(first.own != nullptr, readAfterRun);
    ASSERT_TRUE(g.arealist->items()[1].own);
    f.arealist->init();
    g.arealist->init();
    for (size_t a = 0; a < sexes.size(); ++a) {
      f.munic.at(std::to_string(a));
      g.munic.at(std::to_string(a));
      sex.setRecords(sexes[a]);
      key.setRecords({0.1, 0.2, 0.3});
      for (size_t i = 0; i < sexes[a].size(); ++i) {
        sex.at(i);
        key.at(i);
        table.distribution()->tabulate();
        for (TQelArealist* list : {f.arealist, g.arealist})
          if (TQelDistribution* own = list->items()[1].own.get()) own->tabulate();
      }
      f.arealist->tabulate();
      g.arealist->tabulate();
    }
    f.list.postProcess();
    g.list.postProcess();
    const CellRows areas{{std::string("0"), int64_t{101}, int64_t{102}}, {std::string("1"), int64_t{101}, Cell()}};
    EXPECT_EQ(cellRows(f.ds()), areas) << readAfterRun;
    EXPECT_EQ(cellRows(g.ds()), areas) << readAfterRun;
    if (readAfterRun) {
      EXPECT_EQ(table.find({int64_t{1}}), 2.0);
      EXPECT_EQ(table.find({int64_t{2}}), 2.0);
    }
  }
  qel::sdc::deregisterAll();
}

TEST(Arealist, DisclosureControlWithOneProcessorPerRun) {
  qel::sdc::registerAlgorithm("PLUS100", [] {
    ++processorsMade;
    return new PlusHundred;
  });
  Fixture f;
  FakeVariable sex("SEX", VT_INTEGER), key("KEY", VT_REAL);
  TQelOutputInternal& table = f.addTable(sex);
  table.setSdcMethod("\"PLUS100\"");
  table.sdcVariable = &key;
  table.initialize();  // weighted cells now
  f.arealist->init();
  for (int a = 0; a < 3; ++a) {
    f.munic.at(std::to_string(a));
    sex.setRecords({1, 2, 2});
    key.setRecords({0.1, 0.2, 0.3});
    feed(table, {&sex, &key});
    f.arealist->tabulate();
  }
  f.list.postProcess();
  EXPECT_EQ(processorsMade, 1);
  EXPECT_EQ(cellRows(f.ds()), (CellRows{{std::string("0"), int64_t{101}, int64_t{102}},
                                        {std::string("1"), int64_t{101}, int64_t{102}},
                                        {std::string("2"), int64_t{101}, int64_t{102}}}));
  qel::sdc::deregisterAll();
}
