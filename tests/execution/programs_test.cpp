// VQL programs compiled and run through the default session over the generated census give,
// in both database forms, exactly the tables a direct computation over the generator's formulas
// gives.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "census_programs.h"
#include "common/scratch_dir.h"
#include "foundation/dataset.h"
#include "storage/tsfx_local_variable.h"

using namespace qelgen;
using qel::test::Cells;
using qel::test::sameCells;

namespace {

std::string key(int64_t value) { return std::to_string(value); }
std::string key(int64_t a, int64_t b) { return std::to_string(a) + "|" + std::to_string(b); }

class Programs : public qel::test::CensusPrograms {};

TEST_F(Programs, Frequency) {
  auto run = runBoth("RUNDEF NOWEIGHT TABLE f FREQUENCY P_SEX", {"f"});
  Cells expected;
  for (const Ctx& p : model().records(L_PERSON)) expected[key(values::sex(p))] += 1;
  EXPECT_TRUE(sameCells(expected, run->cells("f")));
}

// Weighted by the persons' weight variable, which the engine applies by itself; ages with the
// missing code stay out of the category cells.
TEST_F(Programs, WeightedCrossTable) {
  auto run = runBoth("TABLE x FREQUENCY P_SEX BY P_AGE", {"x"});
  Cells expected;
  for (const Ctx& p : model().records(L_PERSON))
    if (values::age(p) != 127) expected[key(values::sex(p), values::age(p))] += values::personWeight(p);
  EXPECT_TRUE(sameCells(expected, run->cells("x")));
}

// An output's filter reads the raw value: a missing age (127) is above 30.
TEST_F(Programs, FilteredTable) {
  auto run = runBoth("RUNDEF NOWEIGHT TABLE g FREQUENCY P_REL FILTER P_AGE > 30", {"g"});
  Cells expected;
  for (const Ctx& p : model().records(L_PERSON))
    if (values::age(p) > 30) expected[key(values::relationship(p))] += 1;
  EXPECT_TRUE(sameCells(expected, run->cells("g")));
}

// The weighted median income of the persons of each region (incomes -1 not applicable and -2
// missing left out), written out: the value where half the region's weight is passed,
// interpolated inside its class from the value before.
TEST_F(Programs, MedianTable) {
  auto run = runBoth("TABLE m MEDIAN OF P_INCOME BY REG_CODE", {"m"});
  const Cells expected{{"01", 530.67110793277}, {"02", 612.26823556274}, {"03", 895.15969954985}};
  EXPECT_TRUE(sameCells(expected, run->cells("m")));
}

// Only the persons of the selected region are read, whether the selection is written in the
// program or read from a selection file.
TEST_F(Programs, SelectionRun) {
  Cells expected;
  for (const Ctx& p : model().records(L_PERSON))
    if (values::regionCode(model().up(L_PERSON, p, L_REGION)) == "02") expected[key(values::sex(p))] += 1;
  auto written = runBoth("RUNDEF NOWEIGHT SELECTION REGION = \"02\" TABLE s FREQUENCY P_SEX", {"s"});
  EXPECT_TRUE(sameCells(expected, written->cells("s")));

  const std::string file = (census().dir.path / "region02.json").string();
  std::ofstream(file) << R"({"label": "one region", "selections": [{"entity": "REGION", "codes": ["02"]}]})";
  auto read = runBoth("RUNDEF NOWEIGHT SELECTION \"" + file + "\" TABLE s FREQUENCY P_SEX", {"s"});
  EXPECT_TRUE(sameCells(expected, read->cells("s")));
}

}  // namespace

namespace {

// A household COUNT and SUM over its persons, then tabulated: households by their number of
// persons, and the persons' incomes summed by household size.
TEST_F(Programs, HouseholdCountAndSum) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT DEFINE HOUSEHOLD.NP COUNT PERSON DEFINE HOUSEHOLD.INC SUM OF P_INCOME "
      "TABLE h FREQUENCY NP TABLE s SUM OF INC BY NP",
      {"h", "s"});
  Cells households, incomes;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    const auto persons = model().persons(h);
    double sum = 0;
    bool any = false;
    for (const Ctx* p : persons)
      if (values::income(*p) >= 0) {
        sum += static_cast<double>(values::income(*p));
        any = true;
      }
    households[key(static_cast<int64_t>(persons.size()))] += 1;
    if (any) incomes[key(static_cast<int64_t>(persons.size()))] += sum;
  }
  EXPECT_TRUE(sameCells(households, run->cells("h")));
  EXPECT_TRUE(sameCells(incomes, run->cells("s")));
}

// Text functions over a text variable that is empty for the children: SUBSTR past the end of
// a value gives the empty text and VAL of a text without a number gives NaN, which no
// comparison holds; neither ends the run.
TEST_F(Programs, TextFunctionsOverEmptyValues) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT TABLE s FREQUENCY P_SEX FILTER SUBSTR(P_OCC, 2, 1) = \"7\" "
      "TABLE e FREQUENCY P_SEX FILTER SUBSTR(P_OCC, 3) = \"\" "
      "TABLE v FREQUENCY P_SEX FILTER VAL(P_OCC) < 10",
      {"s", "e", "v"});
  Cells seven, shorter, small;
  for (const Ctx& p : model().records(L_PERSON)) {
    const std::string occupation = values::occupation(p);
    if (occupation.size() >= 2 && occupation[1] == '7') seven[key(values::sex(p))] += 1;
    if (occupation.size() <= 2) shorter[key(values::sex(p))] += 1;
    if (!occupation.empty() && std::stoi(occupation) < 10) small[key(values::sex(p))] += 1;
  }
  ASSERT_FALSE(seven.empty());
  EXPECT_TRUE(sameCells(seven, run->cells("s")));
  EXPECT_TRUE(sameCells(shorter, run->cells("e")));
  EXPECT_TRUE(sameCells(small, run->cells("v")));
}

// A RECODE with items for both codes of its variable applies each: the not-applicable incomes
// (-1) get their item as the missing ones (-2) do, and so do the missing ages (127). The state
// decides, wherever the items stand: ranges that hold the codes take valid values only. Without
// the item of its state a record stays missing (out of the categories).
TEST_F(Programs, Recode) {
  struct Case {
    std::string items;
    std::function<std::optional<int64_t>(const Ctx&)> group;
  };
  auto income = [](std::optional<int64_t> missing, std::optional<int64_t> notApplicable) {
    return [=](const Ctx& p) -> std::optional<int64_t> {
      const int64_t v = values::income(p);
      return v == -2 ? missing : v == -1 ? notApplicable : v <= 0 ? 1 : 2;
    };
  };
  auto age = [](const Ctx& p) -> std::optional<int64_t> {
    const int64_t v = values::age(p);
    return v == 127 ? 9 : v <= 14 ? 1 : v <= 64 ? 2 : 3;
  };
  const Case cases[] = {
      {"P_INCOME (0 -> 0) (1:HIGHEST -> 1) MISSING -> 8 NOTAPP -> 9",
       [](const Ctx& p) -> std::optional<int64_t> {
         const int64_t v = values::income(p);
         return v == -2 ? 8 : v == -1 ? 9 : v == 0 ? 0 : 1;
       }},
      {"P_INCOME (LOWEST:0 -> 1) (1:HIGHEST -> 2) MISSING -> 8 NOTAPP -> 9", income(8, 9)},
      {"P_INCOME MISSING -> 8 NOTAPP -> 9 (LOWEST:0 -> 1) (1:HIGHEST -> 2)", income(8, 9)},
      {"P_INCOME (LOWEST:0 -> 1) (1:HIGHEST -> 2) NOTAPP -> 9 ELSE 0", income(std::nullopt, 9)},
      {"P_AGE (0:14 -> 1) (15:64 -> 2) (65:HIGHEST -> 3) MISSING -> 9", age},
      // Truth outputs: the relations no item names are missing, not false.
      {"P_REL (1 -> TRUE) (2 -> FALSE)",
       [](const Ctx& p) -> std::optional<int64_t> {
         const int64_t v = values::relationship(p);
         return v == 1 ? std::optional<int64_t>(1) : v == 2 ? std::optional<int64_t>(0) : std::nullopt;
       }},
  };
  for (const Case& c : cases) {
    auto run = runBoth("RUNDEF NOWEIGHT DEFINE PERSON.GRP RECODE " + c.items + " TABLE r FREQUENCY GRP", {"r"});
    Cells expected;
    for (const Ctx& p : model().records(L_PERSON))
      if (const std::optional<int64_t> group = c.group(p)) expected[key(*group)] += 1;
    EXPECT_TRUE(sameCells(expected, run->cells("r"))) << c.items;
  }
}

// A SWITCH: the first CASE that holds gives the value; a CASE testing both codes fires for
// either; a value (the ELSE one too) that reads a missing age leaves the DEFINE missing.
TEST_F(Programs, Switch) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT DEFINE PERSON.K SWITCH CASE NOTAPP(P_INCOME) OR MISSING(P_INCOME) ASSIGN 0 "
      "CASE P_INCOME > 1000 ASSIGN P_AGE ELSE P_AGE + 1000 TABLE k FREQUENCY K",
      {"k"});
  Cells expected;
  for (const Ctx& p : model().records(L_PERSON)) {
    const int64_t income = values::income(p);
    const int64_t age = values::age(p);
    if (income < 0)
      expected[key(0)] += 1;
    else if (age != 127)
      expected[key(income > 1000 ? age : age + 1000)] += 1;
  }
  EXPECT_TRUE(sameCells(expected, run->cells("k")));
}

// Real DEFINEs that give NaN (0 / 0, VAL of an empty occupation) tabulated as categories: every
// other value is counted as it is, and all the NaNs are one category "nan", the last one, in the
// first or second dimension, in a measured table and in a table list.
TEST_F(Programs, NaNIsOneRealCategory) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT DEFINE PERSON.X AS P_INCOME / P_HOURS TYPE REAL DEFINE PERSON.V AS VAL(P_OCC) TYPE REAL "
      "TABLE x FREQUENCY X TABLE xs FREQUENCY X BY P_SEX TABLE sx FREQUENCY P_SEX BY X TABLE v FREQUENCY V "
      "TABLE w SUM OF P_WEIGHT BY X TABLE l TABLIST OF sx",
      {"x", "xs", "sx", "v", "w"});
  auto realKey = [](double value) { return std::isnan(value) ? std::string("nan") : qel::variant_to_string(value); };
  Cells x, xs, sx, v, w;
  for (const Ctx& p : model().records(L_PERSON)) {
    const std::string occupation = values::occupation(p);
    v[realKey(occupation.empty() ? std::nan("") : std::stod(occupation))] += 1;
    const int64_t income = values::income(p);
    if (income < 0) continue;  // X is not valid
    const std::string k = realKey(static_cast<double>(income) / values::hours(p));
    x[k] += 1;
    xs[k + "|" + key(values::sex(p))] += 1;
    sx[key(values::sex(p)) + "|" + k] += 1;
    w[k] += values::personWeight(p);
  }
  ASSERT_GT(x.count("nan"), 0u);
  ASSERT_GT(v.count("nan"), 0u);
  EXPECT_TRUE(sameCells(x, run->cells("x")));
  EXPECT_TRUE(sameCells(xs, run->cells("xs")));
  EXPECT_TRUE(sameCells(sx, run->cells("sx")));
  EXPECT_TRUE(sameCells(v, run->cells("v")));
  EXPECT_TRUE(sameCells(w, run->cells("w")));

  // The table list: a column per category of X (after P_SEX and its label), the NaNs' last.
  TQelDataset* list = run->output("l")->dataset();
  ASSERT_EQ(list->numFields(), x.size() + 2);
  const auto last = static_cast<int32_t>(list->numFields() - 1);
  list->first();
  while (list->next()) {
    const int64_t sex = list->fieldByIndex(0)->asInteger();
    EXPECT_EQ(list->fieldByIndex(last)->asInteger(), sx.at(key(sex) + "|nan")) << "sex " << sex;
  }
}

// A list's dataset as "row key|field name" to value, for its non-null numeric fields after the
// first `keyFields` (the row key is the first field's text).
Cells listCells(TQelOutput* list, int32_t keyFields) {
  Cells cells;
  TQelDataset* ds = list->dataset();
  ds->first();
  while (ds->next()) {
    const std::string row = qel::variant_to_string(ds->fieldByIndex(0)->asVariant());
    for (int32_t i = keyFields; i < static_cast<int32_t>(ds->numFields()); ++i) {
      auto field = ds->fieldByIndex(i);
      if (!field->isNull()) cells[row + "|" + field->name()] = qel::variant_to_double(field->asVariant());
    }
  }
  return cells;
}

// Two area lists of different levels, a table list and a table operation over one filtered table,
// in any order: each list counts every area of its own, and the table list and the operation see
// the table whole. Without a reader after the run, the second area list of the table gets its
// areas as the first one does.
TEST_F(Programs, AreaListsLeaveTheirTablesWhole) {
  Cells municipalities, regions, totals, doubled;
  for (const Ctx& p : model().records(L_PERSON)) {
    if (values::age(p) <= 30) continue;
    const Ctx& m = model().up(L_PERSON, p, L_MUNICIPALITY);
    const std::string region = values::regionCode(model().up(L_PERSON, p, L_REGION));
    const int64_t sex = values::sex(p);
    municipalities[fmt::format("{}{}|p_sex_{}_{}", region, values::municipalityCode(m), sex, sex)] += 1;
    regions[fmt::format("{}|p_sex_{}_{}", region, sex, sex)] += 1;
    totals[fmt::format("{}|tr", sex)] += 1;
    doubled[key(sex)] += 2;
  }
  const std::string table = "RUNDEF NOWEIGHT TABLE tr FREQUENCY P_SEX FILTER P_AGE > 30 ";
  const std::string lists =
      "TABLE mun AREALIST OF MUNICIPALITY MUN_NAME, tr TABLE reg AREALIST OF REGION REG_NAME, tr ";
  auto run = runBoth(table + "TABLE l TABLIST tr " + lists + "TABLE x TABOP tr * 2", {"mun", "reg", "l", "x"});
  EXPECT_TRUE(sameCells(municipalities, listCells(run->output("mun"), 2)));
  EXPECT_TRUE(sameCells(regions, listCells(run->output("reg"), 2)));
  EXPECT_TRUE(sameCells(totals, listCells(run->output("l"), 2)));
  EXPECT_TRUE(sameCells(doubled, run->cells("x")));

  auto alone = runBoth(table + lists, {"mun", "reg"});
  EXPECT_TRUE(sameCells(municipalities, listCells(alone->output("mun"), 2)));
  EXPECT_TRUE(sameCells(regions, listCells(alone->output("reg"), 2)));
}

// A table that area lists take still writes its SAVE file, byte for byte the file it writes on
// its own (the whole run's weighted cells), and the lists count their areas as without the SAVE.
TEST_F(Programs, SaveOfATableAreaListsTake) {
  auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string table = "TABLE t FREQUENCY P_SEX FILTER P_AGE > 30 ";
  const std::string lists = "TABLE mun AREALIST OF MUNICIPALITY MUN_NAME, t TABLE reg AREALIST OF REGION REG_NAME, t";
  for (const std::string& path : {census().classicPath(), census().parquetPath()}) {
    const auto listed = census().dir.path / "listed.csv", alone = census().dir.path / "alone.csv";
    std::filesystem::remove(listed);
    qel::test::ProgramRun withSave(path, table + "SAVE \"" + listed.string() + "\" " + lists);
    qel::test::ProgramRun withoutSave(path, table + lists);
    qel::test::ProgramRun own(path, table + "SAVE \"" + alone.string() + "\"");
    ASSERT_TRUE(std::filesystem::exists(listed)) << path;
    EXPECT_EQ(read(listed), read(alone)) << path;
    EXPECT_THROW(withSave.output("t"), std::out_of_range);  // delivered through the lists only
    for (const char* list : {"mun", "reg"})
      EXPECT_TRUE(sameCells(listCells(withoutSave.output(list), 2), listCells(withSave.output(list), 2))) << list;
  }
}

// Lists over tables keyed by text and real categories: table lists keep the rows by the first
// table's text or real key, area lists name a column after each category as the table prints it
// (reals with six decimals), in category order.
TEST_F(Programs, ListsOverTextAndRealCategories) {
  Cells names, hours, areas;
  std::set<std::string> occupations;
  std::set<double> hourValues;
  std::map<std::string, std::map<std::string, double>> occupationsByRegion;
  std::map<std::string, std::map<double, double>> hoursByRegion;
  for (const Ctx& p : model().records(L_PERSON)) {
    const Ctx& region = model().up(L_PERSON, p, L_REGION);
    const std::string sex = key(values::sex(p));
    names[values::regionName(region) + "|P_SEX_" + std::to_string(values::sex(p) - 1)] += 1;
    occupations.insert(values::occupation(p));
    occupationsByRegion[values::regionCode(region)][values::occupation(p)] += 1;
    const double h = values::hours(p);
    if (h < 0) continue;  // not applicable
    hours[qel::variant_to_string(h) + "|P_SEX_" + std::to_string(values::sex(p) - 1)] += 1;
    hourValues.insert(h);
    hoursByRegion[values::regionCode(region)][h] += 1;
  }
  // Area-list columns: the region name is column 0; then the categories of occ, then of h.
  int n = 1;
  std::map<std::string, std::string> occupationColumns, hourColumns;
  for (const std::string& o : occupations) occupationColumns[o] = fmt::format("p_occ_{}_{}", n++, o);
  for (double h : hourValues) hourColumns[qel::variant_to_string(h)] = fmt::format("p_hours_{}_{:.6f}", n++, h);
  for (const auto& [region, counts] : occupationsByRegion)
    for (const auto& [o, count] : counts) areas[region + "|" + occupationColumns.at(o)] = count;
  for (const auto& [region, counts] : hoursByRegion)
    for (const auto& [h, count] : counts) areas[region + "|" + hourColumns.at(qel::variant_to_string(h))] = count;

  auto run = runBoth(
      "RUNDEF NOWEIGHT TABLE names FREQUENCY REG_NAME BY P_SEX TABLE hours FREQUENCY P_HOURS BY P_SEX "
      "TABLE occ FREQUENCY P_OCC TABLE h FREQUENCY P_HOURS TABLE l1 TABLIST names TABLE l2 TABLIST hours "
      "TABLE al AREALIST OF REGION REG_NAME, occ, h",
      {"l1", "l2", "al"});
  EXPECT_TRUE(sameCells(names, listCells(run->output("l1"), 1)));
  EXPECT_TRUE(sameCells(hours, listCells(run->output("l2"), 1)));
  EXPECT_TRUE(sameCells(areas, listCells(run->output("al"), 2)));
}

// A table list shows a weighted count as the table's own dataset holds it: rounded half away
// from zero, not cut.
TEST_F(Programs, TableListShowsWeightedCountsAsTheTableHoldsThem) {
  auto run = runBoth("TABLE t FREQUENCY P_REL TABLE l TABLIST t", {"t", "l"});
  Cells sums, rounded;
  for (const Ctx& p : model().records(L_PERSON)) sums[key(values::relationship(p))] += values::personWeight(p);
  bool fractionAboveHalf = false;
  for (const auto& [relationship, sum] : sums) {
    rounded[relationship + "|t"] = static_cast<double>(std::llround(sum));
    fractionAboveHalf = fractionAboveHalf || sum - std::floor(sum) >= 0.5;
  }
  ASSERT_TRUE(fractionAboveHalf) << "no count where rounding and cutting differ";
  EXPECT_TRUE(sameCells(sums, run->cells("t")));
  EXPECT_TRUE(sameCells(rounded, listCells(run->output("l"), 2)));
}

// Measured tables over real DEFINEs whose values include NaN (0 / 0) and +infinity (x / 0), with
// and without the persons' weights: no cell depends on the order of the records. SUM and AVERAGE
// are NaN once a NaN is among the values, as IEEE arithmetic has it; MAXIMUM is NaN too, since
// NaN comes after +infinity as the table keys order it, and MINIMUM is NaN only for NaNs alone.
TEST_F(Programs, NaNValuesInMeasuredTables) {
  const std::string tables =
      "DEFINE PERSON.X AS P_INCOME / P_HOURS TYPE REAL DEFINE PERSON.Q AS P_INCOME / (P_AGE - P_AGE) TYPE REAL "
      "TABLE s SUM OF X BY P_AGE TABLE a AVERAGE OF X BY P_AGE TABLE mn MINIMUM OF X BY P_AGE "
      "TABLE mx MAXIMUM OF X BY P_AGE TABLE qs SUM OF Q BY P_SEX TABLE qa AVERAGE OF Q BY P_SEX "
      "TABLE qmn MINIMUM OF Q BY P_SEX TABLE qmx MAXIMUM OF Q BY P_SEX";
  struct Values {
    double sum = 0, weight = 0, least = NAN, most = NAN;
    bool nan = false;
    bool any = false;  // a category without values has NaN cells: nothing folded
  };
  const double nan = std::nan("");
  for (const bool weighted : {false, true}) {
    std::map<std::string, Values> x, q;
    auto add = [&](Values& v, double value, double w) {
      if (std::isnan(value)) {
        v.nan = true;
      } else {
        v.sum += value * w;
        v.least = std::isnan(v.least) ? value : std::min(v.least, value);
        v.most = std::isnan(v.most) ? value : std::max(v.most, value);
      }
      v.weight += w;
      v.any = true;
    };
    for (const Ctx& p : model().records(L_PERSON)) {
      const int64_t income = values::income(p), age = values::age(p);
      if (age == 127) continue;  // the missing age category, Q not valid
      x[key(age)];
      if (income < 0) continue;  // X and Q not valid
      const double w = weighted ? values::personWeight(p) : 1;
      add(x[key(age)], static_cast<double>(income) / values::hours(p), w);
      add(q[key(values::sex(p))], static_cast<double>(income) / 0.0, w);
    }
    std::map<std::string, Cells> expected;
    for (const auto& [group, prefix] : {std::pair{&x, ""}, std::pair{&q, "q"}})
      for (const auto& [k, v] : *group) {
        expected[prefix + std::string("s")][k] = v.nan || !v.any ? nan : v.sum;
        expected[prefix + std::string("a")][k] = v.nan || !v.any ? nan : v.sum / v.weight;
        expected[prefix + std::string("mn")][k] = v.least;  // NaN also when there are NaNs alone
        expected[prefix + std::string("mx")][k] = v.nan ? nan : v.most;
      }
    // Ages both with and without NaNs; +infinity and NaN for both sexes.
    ASSERT_GT(std::count_if(x.begin(), x.end(), [](const auto& v) { return v.second.nan; }), 0);
    ASSERT_GT(std::count_if(x.begin(), x.end(), [](const auto& v) { return v.second.any && !v.second.nan; }), 0);
    ASSERT_EQ(expected["qmn"], (Cells{{"1", INFINITY}, {"2", INFINITY}}));

    for (const std::string& dictionary : {census().classicPath(), census().parquetPath()}) {
      qel::test::ProgramRun run(dictionary, (weighted ? "" : "RUNDEF NOWEIGHT ") + tables);
      for (const auto& [name, cells] : expected)
        EXPECT_TRUE(sameCells(cells, run.cells(name))) << name << (weighted ? " weighted " : " ") << dictionary;
    }
  }
}

}  // namespace

namespace {

// The values a saved DEFINE's file holds, read back as a saved variable of its entity.
std::vector<double> savedValues(TQelDictionary& dictionary, const std::string& entity, const std::string& file,
                                eVarType type) {
  TQelVariableLocal local(dictionary.findEntity(entity));
  local.setType(type);
  local.setFileName(file);
  std::vector<double> values;
  local.beginRead();
  const int64_t records = dictionary.findEntity(entity)->getPopulation(false);
  for (int64_t i = 0; i < records; ++i) {
    local.read();
    values.push_back(type == VT_REAL ? local.asReal() : static_cast<double>(local.asInteger()));
  }
  local.endRead();
  return values;
}

// Every DEFINE kind saves one value per record of its entity: the aggregating kinds (SUM) at the
// end of each household, the per-record kinds (NUMBER, RECODE) and RATIO's quotient after their
// computation, also for the records their guards or filter skip, which hold the missing code
// (-1 when the program names none). Each file is then a variable of its entity.
TEST_F(Programs, SavedDefines) {
  const auto& dir = census().dir.path;
  auto file = [&](const char* name) { return (dir / name).string(); };
  const std::string program = fmt::format(
      "RUNDEF NOWEIGHT DEFINE HOUSEHOLD.INC SUM OF P_INCOME SAVE \"{}\" "
      "DEFINE PERSON.NO NUMBER OF HOUSEHOLD SAVE \"{}\" "
      "DEFINE HOUSEHOLD.YOUNG RATIO OF P_AGE (0:14) SAVE \"{}\" "
      "DEFINE PERSON.GRP RECODE P_INCOME (0 -> 0) (1:HIGHEST -> 1) SAVE \"{}\" "
      "TABLE t FREQUENCY P_SEX",
      file("inc.tsfx"), file("no.tsfx"), file("young.tsfx"), file("grp.tsfx"));
  qel::test::ProgramRun run(census().parquetPath(), program);
  EXPECT_TRUE(run.dictionary->dirty());
  for (const char* name : {"HOUSEHOLD.INC", "PERSON.NO", "HOUSEHOLD.YOUNG", "PERSON.GRP"})
    EXPECT_NE(run.dictionary->findVariable(name), nullptr) << name << " was not added to its entity";

  std::vector<double> inc, young, no, grp;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    double sum = 0, children = 0, aged = 0;
    bool any = false;
    for (const Ctx* p : model().persons(h)) {
      if (values::income(*p) >= 0) {
        sum += static_cast<double>(values::income(*p));
        any = true;
      }
      if (values::age(*p) != 127) {
        aged += 1;
        children += values::age(*p) <= 14 ? 1 : 0;
      }
    }
    inc.push_back(any ? sum : -1);
    young.push_back(aged > 0 ? children / aged : -1);
  }
  for (const Ctx& p : model().records(L_PERSON)) {
    no.push_back(p.pos);
    const int64_t income = values::income(p);
    grp.push_back(income < 0 ? -1 : income == 0 ? 0 : 1);
  }
  EXPECT_EQ(savedValues(*run.dictionary, "HOUSEHOLD", file("inc.tsfx"), VT_REAL), inc);
  EXPECT_EQ(savedValues(*run.dictionary, "HOUSEHOLD", file("young.tsfx"), VT_REAL), young);
  EXPECT_EQ(savedValues(*run.dictionary, "PERSON", file("no.tsfx"), VT_INTEGER), no);
  EXPECT_EQ(savedValues(*run.dictionary, "PERSON", file("grp.tsfx"), VT_INTEGER), grp);
}

// A DEFINE without a value for a person (the missing ages: a RECODE without a MISSING item, a
// SWITCH without ELSE, an expression) reads in a table's filter as its MISSING code, else 0
// (a truth value as true for MISSING TRUE or 1, else false): never as the value of the person
// before. MISSING( ) takes them, the relations that a truth RECODE leaves without an item too.
TEST_F(Programs, DefinesWithoutAValueInFilters) {
  struct Case {
    std::string defines, filter;
    std::function<bool(int64_t age)> passes;
    bool byRelation = false;  // `passes` reads the relation, not the age
  };
  const Case cases[] = {
      {"DEFINE PERSON.Y RECODE P_AGE (0:14 -> 1) (15:HIGHEST -> 2) ", "Y = 2",
       [](int64_t age) { return age != 127 && age >= 15; }},
      {"DEFINE PERSON.Y SWITCH CASE P_AGE < 15 ASSIGN 1 CASE P_AGE < 200 ASSIGN 2 ", "Y = 2",
       [](int64_t age) { return age != 127 && age >= 15; }},
      {"DEFINE PERSON.X AS P_AGE + 0 ", "X < 3", [](int64_t age) { return age == 127 || age < 3; }},
      {"DEFINE PERSON.X AS P_AGE + 0 MISSING 999 ", "X > 500", [](int64_t age) { return age == 127; }},
      {"DEFINE PERSON.A AS P_AGE >= 18 ", "A", [](int64_t age) { return age != 127 && age >= 18; }},
      {"DEFINE PERSON.A AS P_AGE > 50 MISSING TRUE ", "A", [](int64_t age) { return age > 50; }},
      {"DEFINE PERSON.A AS P_AGE > 50 MISSING 1 ", "A", [](int64_t age) { return age > 50; }},
      {"DEFINE PERSON.A AS P_AGE > 50 MISSING FALSE ", "A", [](int64_t age) { return age != 127 && age > 50; }},
      {"DEFINE PERSON.A AS P_AGE > 50 ", "MISSING(A)", [](int64_t age) { return age == 127; }},
      {"DEFINE PERSON.B RECODE P_REL (1 -> TRUE) (2 -> FALSE) ", "MISSING(B)",
       [](int64_t relation) { return relation > 2; }, true},
      {"DEFINE PERSON.B RECODE P_REL (1 -> TRUE) (2 -> FALSE) MISSING TRUE ", "B",
       [](int64_t relation) { return relation != 2; }, true},
  };
  for (const Case& c : cases) {
    auto run = runBoth("RUNDEF NOWEIGHT " + c.defines + "TABLE t FREQUENCY P_SEX FILTER " + c.filter, {"t"});
    Cells expected;
    for (const Ctx& p : model().records(L_PERSON))
      if (c.passes(c.byRelation ? values::relationship(p) : values::age(p))) expected[key(values::sex(p))] += 1;
    EXPECT_TRUE(sameCells(expected, run->cells("t"))) << c.defines << c.filter;
  }
}

// The first row's "value" of an output's dataset, as the dataset holds it.
qel::qel_variant firstValue(TQelOutput* output) {
  TQelDataset* ds = output->dataset();
  ds->first();
  EXPECT_TRUE(ds->next()) << output->name();
  return ds->fieldByName("value")->asVariant();
}

// A weight constant that is not a whole number weighs a sum as a real weight variable does:
// the sum keeps its fraction, in both forms, while a whole constant keeps it whole.
TEST_F(Programs, FractionalConstantWeight) {
  int64_t sizes = 0;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) sizes += values::householdSize(h);
  for (const std::string& path : {census().classicPath(), census().parquetPath()}) {
    qel::test::ProgramRun fractional(path, "RUNDEF WEIGHT 0.3 TABLE s SUM OF HOUSEHOLD.HH_SIZE");
    const qel::qel_variant weighed = firstValue(fractional.output("s"));
    ASSERT_TRUE(std::holds_alternative<double>(weighed)) << path;
    EXPECT_NEAR(std::get<double>(weighed), 0.3 * static_cast<double>(sizes), 1e-9 * static_cast<double>(sizes));

    qel::test::ProgramRun whole(path, "RUNDEF WEIGHT 2 TABLE s SUM OF HOUSEHOLD.HH_SIZE");
    EXPECT_EQ(firstValue(whole.output("s")), qel::qel_variant(2 * sizes)) << path;
  }
}

// A SAVE file whose folder went away after the compilation stops nothing: the run ends with
// every table complete and every other file written, then names the file it could not write.
TEST_F(Programs, UnwrittenFileStopsNothing) {
  qel::test::ScratchDir folder("unwritten");
  const std::string gone = (folder.path / "gone").string(), kept = folder / "kept.csv";
  std::filesystem::create_directory(gone);
  std::shared_ptr<TQelDictionary> dictionary = qel::readDictionary(census().classicPath(), nullptr, true);
  std::shared_ptr<TQelSession> session = qel::makeDefaultSession(dictionary);
  TQelVqlErrorsListenerImpl errors;
  session->setErrorListener(&errors);
  session->compileText(fmt::format("RUNDEF NOWEIGHT TABLE a FREQUENCY P_SEX SAVE \"{0}/a.csv\" "
                                   "TABLE b FREQUENCY P_REL SAVE \"{1}\"",
                                   gone, kept));
  std::filesystem::remove(gone);
  try {
    session->run(nullptr);
    FAIL() << "the run wrote into a folder that is gone";
  } catch (const qel::unwritten_exception& e) {
    ASSERT_EQ(e.failures.size(), 1u);
    EXPECT_NE(e.failures[0].find("[" + gone + "/a.csv]"), std::string::npos) << e.failures[0];
  }
  ASSERT_EQ(session->outputs().size(), 2u);
  Cells sexes;
  for (const Ctx& p : model().records(L_PERSON)) sexes[key(values::sex(p))] += 1;
  EXPECT_TRUE(sameCells(sexes, qel::test::cellsOf(session->outputs()[0])));
  EXPECT_NE(session->outputs()[0]->dataset(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace

namespace {

// A MEDIAN DEFINE takes only the records its filter passes: the median altitude of each region's
// urban municipalities. A filter that no record passes leaves every region missing, or at the
// DEFAULT when there is one.
TEST_F(Programs, MedianDefineFilter) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT DEFINE REGION.URB MEDIAN OF MUN_ALT FILTER MUN_URBAN = 1 "
      "DEFINE REGION.NONE MEDIAN OF MUN_ALT FILTER MUN_URBAN = 5 "
      "DEFINE REGION.DEF MEDIAN OF MUN_ALT FILTER MUN_URBAN = 5 DEFAULT -1 "
      "TABLE u FREQUENCY REG_CODE BY URB TABLE n FREQUENCY REG_CODE BY NONE TABLE d FREQUENCY REG_CODE BY DEF",
      {"u", "n", "d"});
  // The urban altitudes are 1344 and 1398 in region 01, 81, 1117, 1503 and 2885 in 02, and 531
  // in 03: half is reached exactly at a value in the first two (the midpoint with the next), and
  // inside the class from 0 in the third.
  const Cells urban{{"01|1371.000000", 1}, {"02|1310.000000", 1}, {"03|265.500000", 1}};
  Cells byDefault;
  for (const Ctx& r : model().records(L_REGION)) byDefault[values::regionCode(r) + "|-1.000000"] = 1;
  EXPECT_TRUE(sameCells(urban, run->cells("u")));
  EXPECT_TRUE(run->cells("n").empty());
  EXPECT_TRUE(sameCells(byDefault, run->cells("d")));
}

// A DEFINE read below its entity is read with its final value: persons by the number of persons
// of their household and of their region, by the persons of their household when it has one
// person (a COUNT whose filter reads another COUNT below its entity), and by a household
// expression.
TEST_F(Programs, DefinesReadBelowTheirEntity) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT DEFINE HOUSEHOLD.N COUNT PERSON DEFINE REGION.RN COUNT PERSON "
      "DEFINE HOUSEHOLD.SOLO COUNT PERSON FILTER N = 1 DEFAULT 0 DEFINE HOUSEHOLD.HS AS HH_SIZE * 10 "
      "TABLE n FREQUENCY N BY P_SEX TABLE r FREQUENCY RN BY P_SEX TABLE s FREQUENCY SOLO BY P_SEX "
      "TABLE z FREQUENCY HS BY P_SEX",
      {"n", "r", "s", "z"});
  std::map<std::string, int64_t> regionPersons;
  for (const Ctx& p : model().records(L_PERSON)) regionPersons[values::regionCode(model().up(L_PERSON, p, L_REGION))]++;
  Cells n, r, s, z;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    const auto persons = model().persons(h);
    const auto size = static_cast<int64_t>(persons.size());
    for (const Ctx* p : persons) {
      const int64_t sex = values::sex(*p);
      n[key(size, sex)] += 1;
      r[key(regionPersons[values::regionCode(model().up(L_PERSON, *p, L_REGION))], sex)] += 1;
      s[key(size == 1 ? 1 : 0, sex)] += 1;
      z[key(values::householdSize(h) * 10, sex)] += 1;
    }
  }
  EXPECT_TRUE(sameCells(n, run->cells("n")));
  EXPECT_TRUE(sameCells(r, run->cells("r")));
  EXPECT_TRUE(sameCells(s, run->cells("s")));
  EXPECT_TRUE(sameCells(z, run->cells("z")));
}

// The same in a selection run, with the persons' weight and the DEFINE's filter: the weighted
// adults of each household of region 02 filter the weighted persons of that region.
TEST_F(Programs, WeightedDefineReadBelowItsEntityInASelection) {
  auto run = runBoth(
      "RUNDEF SELECTION REGION = \"02\" DEFINE HOUSEHOLD.NA COUNT PERSON FILTER P_AGE >= 18 DECIMALS 2 "
      "TABLE w FREQUENCY P_SEX FILTER NA > 2",
      {"w"});
  Cells expected;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    if (values::regionCode(model().up(L_HOUSEHOLD, h, L_REGION)) != "02") continue;
    const auto persons = model().persons(h);
    double adults = 0;
    for (const Ctx* p : persons)
      if (values::age(*p) != 127 && values::age(*p) >= 18) adults += values::personWeight(*p);
    if (adults > 2)
      for (const Ctx* p : persons) expected[key(values::sex(*p))] += values::personWeight(*p);
  }
  EXPECT_TRUE(sameCells(expected, run->cells("w")));
}

// A random SAMPLE that an earlier walk reads is drawn once: the persons counted by their
// household are the persons the tables see sampled.
TEST_F(Programs, SampleReadByAnEarlierWalk) {
  qel::test::ProgramRun run(census().classicPath(),
                            "RUNDEF NOWEIGHT DEFINE PERSON.S SAMPLE RANDOM 2 "
                            "DEFINE HOUSEHOLD.NS COUNT PERSON FILTER S = 1 DEFAULT 0 "
                            "TABLE t FREQUENCY NS BY S TABLE h FREQUENCY NS");
  const Cells persons = run.cells("t");
  const Cells households = run.cells("h");
  ASSERT_FALSE(households.empty());
  for (const auto& [count, n] : households) {
    auto it = persons.find(count + "|1");
    EXPECT_EQ(it == persons.end() ? 0.0 : it->second, std::stod(count) * n) << "households with " << count;
  }
}

// A saved COUNT that persons read is saved once per household, with its final value.
TEST_F(Programs, SavedDefineReadBelowItsEntity) {
  const std::string file = (census().dir.path / "sizes.tsfx").string();
  qel::test::ProgramRun run(census().parquetPath(),
                            fmt::format("RUNDEF NOWEIGHT DEFINE HOUSEHOLD.N COUNT PERSON SAVE \"{}\" "
                                        "TABLE t FREQUENCY N BY P_SEX",
                                        file));
  std::vector<double> sizes;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) sizes.push_back(static_cast<double>(model().persons(h).size()));
  EXPECT_EQ(savedValues(*run.dictionary, "HOUSEHOLD", file, VT_INTEGER), sizes);
}

}  // namespace
