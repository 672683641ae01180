// The values DEFINEs take at their edges, over the generated census in both forms and checked
// against a direct computation: ranges open at LOWEST or HIGHEST, tests of a variable's missing
// or not-applicable state, numbers an integer cannot hold, and aggregates outside their RANGE.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "census_programs.h"
#include "storage/tsfx_local_variable.h"

using namespace qelgen;
using qel::test::Cells;
using qel::test::sameCells;

namespace {

std::string key(int64_t value) { return std::to_string(value); }

constexpr int64_t kMissingAge = 127;
constexpr int64_t kNotApplicableIncome = -1;
constexpr int64_t kMissingIncome = -2;

class DefineValues : public qel::test::CensusPrograms {};

// Every kind and option that takes ranges reads LOWEST and HIGHEST as open ends: RATIO, FRACTION
// and RECODE match the ages up to 14 and from 65, RANGE keeps them valid, and INDICATOR's RANGE
// keeps the households where at least half the persons of valid age are 65 or older.
TEST_F(DefineValues, RangesOpenAtLowestAndHighest) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT "
      "DEFINE HOUSEHOLD.DEP RATIO OF P_AGE 0:14, 65:HIGHEST "
      "DEFINE HOUSEHOLD.YOUNG RATIO OF P_AGE LOWEST:14 "
      "DEFINE HOUSEHOLD.OLD FRACTION NUM P_AGE 65:HIGHEST DENOM P_AGE 15:HIGHEST "
      "DEFINE HOUSEHOLD.ELDER INDICATOR NUM P_AGE >= 65 DENOM P_AGE >= 0 RANGE 0.5:HIGHEST "
      "DEFINE PERSON.BAND RECODE P_AGE (LOWEST:14 -> 1) (65:HIGHEST -> 3) ELSE 2 "
      "DEFINE PERSON.EDGES AS P_AGE RANGE LOWEST:14, 65:HIGHEST "
      "TABLE dep SUM OF DEP BY HH_TENURE TABLE young SUM OF YOUNG BY HH_TENURE "
      "TABLE old SUM OF OLD BY HH_TENURE TABLE elder SUM OF ELDER BY HH_TENURE "
      "TABLE band FREQUENCY BAND TABLE edges FREQUENCY EDGES",
      {"dep", "young", "old", "elder", "band", "edges"});
  Cells dep, young, old, elder, band, edges;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    double aged = 0, children = 0, elderly = 0, adults = 0;
    for (const Ctx* p : model().persons(h)) {
      const int64_t age = values::age(*p);
      if (age == kMissingAge) continue;
      aged += 1;
      children += age <= 14 ? 1 : 0;
      elderly += age >= 65 ? 1 : 0;
      adults += age >= 15 ? 1 : 0;
    }
    const std::string tenure = key(values::tenure(h));
    if (aged > 0) {
      dep[tenure] += (children + elderly) / aged;
      young[tenure] += children / aged;
      if (elderly / aged >= 0.5) elder[tenure] += elderly / aged;
    }
    if (adults > 0) old[tenure] += elderly / adults;
  }
  for (const Ctx& p : model().records(L_PERSON)) {
    const int64_t age = values::age(p);
    if (age == kMissingAge) continue;
    band[key(age <= 14 ? 1 : age >= 65 ? 3 : 2)] += 1;
    if (age <= 14 || age >= 65) edges[key(age)] += 1;
  }
  EXPECT_TRUE(sameCells(dep, run->cells("dep")));
  EXPECT_TRUE(sameCells(young, run->cells("young")));
  EXPECT_TRUE(sameCells(old, run->cells("old")));
  EXPECT_TRUE(sameCells(elder, run->cells("elder")));
  EXPECT_TRUE(sameCells(band, run->cells("band")));
  EXPECT_TRUE(sameCells(edges, run->cells("edges")));
}

// A RANGE takes validity away, never gives it: the occupations that no item of a RECODE names
// stay missing (not 0, inside the range), and a NUMBER numbers on after a record out of range.
TEST_F(DefineValues, ARangeOnlyTakesValidityAway) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT "
      "DEFINE PERSON.OCC RECODE P_OCC (\"11\" -> 1) (\"12\" -> 2) RANGE 0:1 "
      "DEFINE PERSON.NO NUMBER HOUSEHOLD RANGE 2:3 "
      "TABLE occ FREQUENCY OCC TABLE no FREQUENCY NO",
      {"occ", "no"});
  Cells occ, no;
  for (const Ctx& p : model().records(L_PERSON)) {
    if (values::occupation(p) == "11") occ[key(1)] += 1;
    if (p.pos == 2 || p.pos == 3) no[key(p.pos)] += 1;
  }
  ASSERT_FALSE(occ.empty());
  EXPECT_TRUE(sameCells(occ, run->cells("occ")));
  EXPECT_TRUE(sameCells(no, run->cells("no")));
}

// An aggregate whose value for a household lies outside its RANGE is missing and keeps that
// value, whichever kind it is: the MEDIAN, known only when the household ends, as well. Each
// kind gives the sum of its valid values by tenure, and the households whose value lies outside.
TEST_F(DefineValues, AggregatesOutsideTheirRangeAreMissing) {
  struct Kind {
    std::string name, definition;
    double high;  // the RANGE is 0:high
  };
  const std::vector<Kind> kinds = {{"N", "COUNT PERSON", 2},      {"S", "SUM OF P_AGE", 60},
                                   {"A", "AVERAGE OF P_AGE", 30}, {"MX", "MAXIMUM OF P_AGE", 30},
                                   {"MN", "MINIMUM OF P_AGE", 30}, {"MD", "MEDIAN OF P_AGE", 30}};
  std::string program = "RUNDEF NOWEIGHT ";
  std::vector<std::string> tables;
  for (const Kind& k : kinds) {
    program += fmt::format("DEFINE HOUSEHOLD.{0} {1} RANGE 0:{2} TABLE {0}_in SUM OF {0} BY HH_TENURE "
                           "TABLE {0}_out FREQUENCY HH_TENURE FILTER MISSING({0}) AND {0} > {2} ",
                           k.name, k.definition, k.high);
    tables.push_back(k.name + "_in");
    tables.push_back(k.name + "_out");
  }
  auto run = runBoth(program, tables);

  std::map<std::string, Cells> in, out;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    const auto persons = model().persons(h);
    std::map<int64_t, double> ages;  // the valid ages and their counts, ascending
    double sum = 0, n = 0;
    for (const Ctx* p : persons) {
      const int64_t age = values::age(*p);
      if (age == kMissingAge) continue;
      ages[age] += 1;
      sum += static_cast<double>(age);
      n += 1;
    }
    std::map<std::string, double> value = {{"N", static_cast<double>(persons.size())}};
    if (n > 0) {
      value["S"] = sum;
      value["A"] = sum / n;
      value["MX"] = static_cast<double>(ages.rbegin()->first);
      value["MN"] = static_cast<double>(ages.begin()->first);
      // The grouped median: the value where half the count is passed, inside its class from the
      // value before, or the midpoint when half is reached exactly at a value.
      double passed = 0, before = 0;
      bool half = false;
      for (const auto& [age, count] : ages) {
        const double x = static_cast<double>(age);
        if (half) {
          value["MD"] = (before + x) / 2;
          break;
        }
        passed += count;
        if (passed == n / 2) {
          half = true;
        } else if (passed > n / 2) {
          const double t = (n / 2 - (passed - count)) / count;
          value["MD"] = (1 - t) * before + t * x;
          break;
        }
        before = x;
      }
    }
    const std::string tenure = key(values::tenure(h));
    for (const Kind& k : kinds) {
      auto it = value.find(k.name);
      if (it == value.end()) continue;
      if (it->second <= k.high)
        in[k.name][tenure] += it->second;
      else
        out[k.name][tenure] += 1;
    }
  }
  for (const Kind& k : kinds) {
    ASSERT_FALSE(in[k.name].empty() || out[k.name].empty()) << k.name;
    EXPECT_TRUE(sameCells(in[k.name], run->cells(k.name + "_in"))) << k.name;
    EXPECT_TRUE(sameCells(out[k.name], run->cells(k.name + "_out"))) << k.name;
  }
}

// A variable read only inside MISSING( ) or NOTAPPL( ) keeps no state test, so the tests see the
// very records they look for: in an expression, in a FILTER, in a SWITCH condition and value and
// in INDICATOR's conditions. A variable also read for its value keeps its test.
TEST_F(DefineValues, StateTestsSeeTheStates) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT "
      "DEFINE PERSON.MA AS MISSING(P_AGE) "
      "DEFINE PERSON.NA AS NOTAPP(P_INCOME) "
      "DEFINE PERSON.OLDORMA AS MISSING(P_AGE) OR P_AGE >= 65 "
      "DEFINE HOUSEHOLD.KNOWN COUNT PERSON FILTER NOT MISSING(P_INCOME) "
      "DEFINE PERSON.SWC SWITCH CASE NOT MISSING(P_INCOME) ASSIGN 1 ELSE 0 "
      "DEFINE PERSON.SWV SWITCH CASE P_SEX > 0 ASSIGN MISSING(P_AGE) "
      "DEFINE HOUSEHOLD.SHARE INDICATOR NUM MISSING(P_AGE) DENOM P_SEX > 0 "
      "TABLE ma FREQUENCY MA TABLE na FREQUENCY NA TABLE oldorma FREQUENCY OLDORMA "
      "TABLE known FREQUENCY KNOWN TABLE swc FREQUENCY SWC TABLE swv FREQUENCY SWV "
      "TABLE share SUM OF SHARE BY HH_TENURE",
      {"ma", "na", "oldorma", "known", "swc", "swv", "share"});
  Cells ma, na, oldorma, known, swc, swv, share;
  for (const Ctx& p : model().records(L_PERSON)) {
    const int64_t age = values::age(p);
    const int64_t income = values::income(p);
    ma[key(age == kMissingAge)] += 1;
    na[key(income == kNotApplicableIncome)] += 1;
    if (age != kMissingAge) oldorma[key(age >= 65)] += 1;
    swc[key(income != kMissingIncome)] += 1;
    swv[key(age == kMissingAge)] += 1;
  }
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    double persons = 0, missingAges = 0, knownIncomes = 0;
    for (const Ctx* p : model().persons(h)) {
      persons += 1;
      missingAges += values::age(*p) == kMissingAge ? 1 : 0;
      knownIncomes += values::income(*p) != kMissingIncome ? 1 : 0;
    }
    if (knownIncomes > 0) known[key(static_cast<int64_t>(knownIncomes))] += 1;
    if (persons > 0) share[key(values::tenure(h))] += missingAges / persons;
  }
  ASSERT_GT(ma.count("1"), 0u) << "the census has no person of missing age";
  EXPECT_TRUE(sameCells(ma, run->cells("ma")));
  EXPECT_TRUE(sameCells(na, run->cells("na")));
  EXPECT_TRUE(sameCells(oldorma, run->cells("oldorma")));
  EXPECT_TRUE(sameCells(known, run->cells("known")));
  EXPECT_TRUE(sameCells(swc, run->cells("swc")));
  EXPECT_TRUE(sameCells(swv, run->cells("swv")));
  EXPECT_TRUE(sameCells(share, run->cells("share")));
}

// A number that an integer or boolean DEFINE cannot hold (NaN from a modulo by 0, a product
// beyond 2^63, a count weighted past 2^63) leaves the DEFINE missing, in an expression, in a
// SWITCH and in a COUNT alike; only the persons aged 0 keep a product that fits.
TEST_F(DefineValues, NumbersAnIntegerCannotHoldAreMissing) {
  auto run = runBoth(
      "RUNDEF NOWEIGHT "
      "DEFINE PERSON.M AS P_AGE % 0 "
      "DEFINE PERSON.B AS P_AGE % 0 TYPE BOOL "
      "DEFINE PERSON.H AS P_AGE * 10000000000000000000.0 TYPE INTEGER "
      "DEFINE PERSON.S SWITCH CASE P_AGE < 65 ASSIGN P_AGE % 0 ELSE 7 "
      "DEFINE HOUSEHOLD.C COUNT PERSON WEIGHT 10000000000000000000.0 "
      "TABLE m FREQUENCY M TABLE b FREQUENCY B TABLE h FREQUENCY H TABLE s FREQUENCY S TABLE c FREQUENCY C",
      {"m", "b", "h", "s", "c"});
  Cells h, s;
  for (const Ctx& p : model().records(L_PERSON)) {
    const int64_t age = values::age(p);
    if (age == 0) h[key(0)] += 1;
    if (age == kMissingAge || age >= 65) s[key(7)] += 1;  // a missing age fails the CASE
  }
  EXPECT_TRUE(sameCells({}, run->cells("m")));
  EXPECT_TRUE(sameCells({}, run->cells("b")));
  EXPECT_TRUE(sameCells(h, run->cells("h")));
  EXPECT_TRUE(sameCells(s, run->cells("s")));
  EXPECT_TRUE(sameCells({}, run->cells("c")));
}

// An integer DEFINE that its kind computes as a number with a fraction (a weighted COUNT, SUM,
// AVERAGE and MAXIMUM of a real variable with TYPE INTEGER) holds its integer part wherever it
// is read: as a table's measure, as a weight, below its entity and from its saved file; with
// DECIMALS the COUNT is real and keeps its fraction.
TEST_F(DefineValues, IntegerDefinesReadAsTheirIntegerEverywhere) {
  struct Kind {
    std::string name, definition;
  };
  const std::vector<Kind> kinds = {{"NPI", "COUNT PERSON WEIGHT P_WEIGHT"},
                                   {"NPR", "COUNT PERSON WEIGHT P_WEIGHT DECIMALS 2"},
                                   {"S", "SUM OF P_HOURS TYPE INTEGER"},
                                   {"A", "AVERAGE OF P_HOURS TYPE INTEGER"},
                                   {"MX", "MAXIMUM OF P_HOURS TYPE INTEGER"}};
  std::string program = "RUNDEF NOWEIGHT ";
  std::vector<std::string> tables;
  for (const Kind& k : kinds) {
    program += fmt::format("DEFINE HOUSEHOLD.{0} {1} TABLE {0}_sum SUM OF {0} BY HH_TENURE "
                           "TABLE {0}_weight FREQUENCY HH_TENURE WEIGHT {0} TABLE {0}_below SUM OF {0} BY P_SEX ",
                           k.name, k.definition);
    for (const char* reader : {"_sum", "_weight", "_below"}) tables.push_back(k.name + reader);
  }
  auto run = runBoth(program, tables);

  std::map<std::string, Cells> sum, below;
  for (const Ctx& h : model().records(L_HOUSEHOLD)) {
    double weights = 0, hours = 0, worked = 0, most = 0;
    for (const Ctx* p : model().persons(h)) {
      weights += values::personWeight(*p);
      const double x = values::hours(*p);
      if (x == -1.0) continue;  // not applicable
      hours += x;
      most = worked == 0 ? std::trunc(x) : std::max(most, std::trunc(x));
      worked += 1;
    }
    std::map<std::string, double> value;
    if (weights > 0) value = {{"NPI", std::trunc(weights)}, {"NPR", weights}};
    if (worked > 0) {
      value["S"] = std::trunc(hours);
      value["A"] = std::trunc(hours / worked);
      value["MX"] = most;
    }
    for (const auto& [name, x] : value) {
      sum[name][key(values::tenure(h))] += x;
      for (const Ctx* p : model().persons(h)) below[name][key(values::sex(*p))] += x;
    }
  }
  for (const Kind& k : kinds) {
    EXPECT_TRUE(sameCells(sum[k.name], run->cells(k.name + "_sum"))) << k.name;
    EXPECT_TRUE(sameCells(sum[k.name], run->cells(k.name + "_weight"))) << k.name;
    EXPECT_TRUE(sameCells(below[k.name], run->cells(k.name + "_below"))) << k.name;
  }

  // Saved, and read back by a later program on the same dictionary.
  const std::string file = (census().dir.path / "npi.tsfx").string();
  qel::test::ProgramRun saving(census().parquetPath(),
                               fmt::format("RUNDEF NOWEIGHT DEFINE HOUSEHOLD.NPI {} MISSING -9 SAVE \"{}\" "
                                           "TABLE t SUM OF NPI BY HH_TENURE",
                                           kinds[0].definition, file));
  TQelVqlErrorsListenerImpl errors;
  auto later = qel::makeDefaultSession(saving.dictionary);
  later->setErrorListener(&errors);
  later->compileText("RUNDEF NOWEIGHT TABLE t SUM OF NPI BY HH_TENURE");
  later->run(nullptr);
  EXPECT_TRUE(sameCells(sum["NPI"], saving.cells("t")));
  EXPECT_TRUE(sameCells(sum["NPI"], qel::test::cellsOf(later->outputs().front())));
}

// Saved, such a value is the DEFINE's missing code.
TEST_F(DefineValues, NumbersAnIntegerCannotHoldAreSavedAsMissing) {
  const std::string file = (census().dir.path / "modulo.tsfx").string();
  qel::test::ProgramRun run(census().parquetPath(),
                            fmt::format("RUNDEF NOWEIGHT DEFINE PERSON.M AS P_AGE % 0 MISSING -9 SAVE \"{}\" "
                                        "TABLE t FREQUENCY P_SEX",
                                        file));
  TQelVariableLocal saved(run.dictionary->findEntity("PERSON"));
  saved.setType(VT_INTEGER);
  saved.setFileName(file);
  saved.beginRead();
  std::vector<int64_t> values;
  for (size_t i = 0; i < model().records(L_PERSON).size(); ++i) {
    saved.read();
    values.push_back(saved.asInteger());
  }
  saved.endRead();
  EXPECT_EQ(values, std::vector<int64_t>(model().records(L_PERSON).size(), -9));
}

}  // namespace
