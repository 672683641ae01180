// VQL programs compiled and run through the default session over the generated census give,
// in both database forms, exactly the tables a direct computation over the generator's formulas
// gives.
#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "census_programs.h"
#include "foundation/dataset.h"
#include "storage/tsfx_local_variable.h"
#include "tabulation/median.h"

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

// The weighted median income of the persons of each region.
TEST_F(Programs, MedianTable) {
  auto run = runBoth("TABLE m MEDIAN OF P_INCOME BY REG_CODE", {"m"});
  std::map<std::string, std::map<qel::qel_variant, double>> frequencies;
  std::map<std::string, double> totals;
  for (const Ctx& p : model().records(L_PERSON)) {
    const int64_t income = values::income(p);
    if (income < 0) continue;  // -1 not applicable, -2 missing
    const std::string region = values::regionCode(model().up(L_PERSON, p, L_REGION));
    frequencies[region][qel::qel_variant(income)] += values::personWeight(p);
    totals[region] += values::personWeight(p);
  }
  Cells expected;
  for (const auto& [region, f] : frequencies) expected[region] = calculate_median(f, totals[region]);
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
// get their item as the missing ones do.
TEST_F(Programs, Recode) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT DEFINE PERSON.GRP RECODE P_INCOME (0 -> 0) (1:HIGHEST -> 1) MISSING -> 8 NOTAPP -> 9 "
      "TABLE r FREQUENCY GRP",
      {"r"});
  Cells expected;
  for (const Ctx& p : model().records(L_PERSON)) {
    const int64_t income = values::income(p);
    expected[key(income == -2 ? 8 : income == -1 ? 9 : income == 0 ? 0 : 1)] += 1;
  }
  EXPECT_TRUE(sameCells(expected, run->cells("r")));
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

}  // namespace
