// Compiling a 50-line program (RUNDEF, DEFINEs, TABLEs) against the dictionary of the sample
// census (the database tools/run-sample.sh shows). Users compile often: the first compile of a
// process fills ANTLR's prediction caches and is timed apart (counter cold_ms); the benchmark's
// own time is the warm figure.
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "compiler/vql_compiler.h"
#include "foundation/config.h"
#include "foundation/engine.h"
#include "foundation/error_codes.h"
#include "foundation/errors_listener.h"
#include "foundation/messages.h"
#include "foundation/output.h"
#include "storage/classic_dictionary.h"
#include "storage/xml_dictionary.h"
#include "tabulation/define.h"
#include "tools/census_gen.h"

namespace fs = std::filesystem;
namespace {

// The sample census: the options of tools/run-sample.sh.
fs::path sampleCensus() {
  const fs::path dir = qelbench::dataFolder() / "sample_census";
  qelbench::makeOnce(dir, [](const fs::path& out) {
    qelgen::CensusOptions options;
    options.persons = 20000;
    options.regions = 3;
    options.municipalities = 12;
    options.seed = 1;
    qelgen::writeClassic(options, out);
  });
  return dir / "census.dicx";
}

const char* kProgram = R"(RUNDEF census2020
  TITLE "Census 2020: main tables"
  FILTER REGION.REG_CODE != "99" AND LENGTH(REGION.REG_CODE) = 2
  FILTERLABEL "regions with a two-letter code"
  DECIMALS 1
  AUTOWEIGHT
/* derived variables */
DEFINE HOUSEHOLD.PERSONS AS COUNT PERSON
DEFINE HOUSEHOLD.ADULTS AS COUNT PERSON FILTER PERSON.P_AGE >= 18
DEFINE HOUSEHOLD.INCOME_PC AS HOUSEHOLD.HH_INCOME / HOUSEHOLD.HH_SIZE DECIMALS 2
DEFINE PERSON.AGE_GROUP AS RECODE PERSON.P_AGE (0:14 -> 1) (15:64 -> 2) (65:HIGHEST -> 3)
  VARLABEL "Age group" VALUELABELS 1 "Children" 2 "Working age" 3 "Elderly"
DEFINE PERSON.WORKING AS PERSON.P_HOURS > 0 AND PERSON.P_AGE >= 15 TYPE BOOL
DEFINE DWELLING.CROWDED AS DWELLING.DW_ROOMS < 2 OR DWELLING.DW_AREA < 20.5
DEFINE HOUSEHOLD.MAX_AGE AS MAXIMUM PERSON.P_AGE
DEFINE HOUSEHOLD.MIN_AGE AS MINIMUM PERSON.P_AGE
DEFINE HOUSEHOLD.TOTAL_INCOME AS SUM PERSON.P_INCOME
DEFINE HOUSEHOLD.MEAN_HOURS AS AVERAGE PERSON.P_HOURS
DEFINE MUNICIPALITY.MED_INCOME AS MEDIAN HOUSEHOLD.HH_INCOME
DEFINE PERSON.LITERATE AS PERSON.P_LIT = 1 ALIAS READS
DEFINE PERSON.OCC_MAJOR AS SUBSTR(PERSON.P_OCC, 1, 1)
DEFINE PERSON.SENIOR AS SWITCH CASE PERSON.P_AGE >= 80 ASSIGN 2 CASE PERSON.P_AGE >= 65 ASSIGN 1 ELSE 0
DEFINE HOUSEHOLD.DEP_RATIO AS RATIO OF PERSON.P_AGE (0:14), (65:HIGHEST)
DEFINE PERSON.URBAN AS MUNICIPALITY.MUN_URBAN = 1 ALIAS CITY
/* tables */
TABLE t_sex FREQUENCY OF PERSON.P_SEX TITLE "Population by sex"
TABLE t_age FREQUENCY OF PERSON.AGE_GROUP BY PERSON.P_SEX
TABLE t_region FREQUENCY OF REGION.REG_CODE BY PERSON.AGE_GROUP BY PERSON.P_SEX
  TITLE "Population by region, age group and sex" DECIMALS 0
TABLE t_tenure FREQUENCY OF HH_TENURE BY HOUSEHOLD.PERSONS
TABLE t_crowded FREQUENCY OF DWELLING.CROWDED BY DWELLING.DW_TYPE
TABLE t_lit FREQUENCY OF PERSON.LITERATE BY PERSON.URBAN FILTER PERSON.P_AGE >= 15
TABLE t_income AVERAGE OF HOUSEHOLD.HH_INCOME BY REGION.REG_CODE
TABLE t_hours MEDIAN OF PERSON.P_HOURS BY PERSON.P_SEX BY PERSON.AGE_GROUP
TABLE t_max MAXIMUM OF PERSON.P_INCOME BY MUNICIPALITY.MUN_CODE
TABLE t_min MINIMUM OF PERSON.P_AGE BY MUNICIPALITY.MUN_CODE
TABLE t_sum SUM OF PERSON.P_INCOME BY REGION.REG_CODE WEIGHT PERSON.P_WEIGHT
TABLE t_gini GINI OF HOUSEHOLD.HH_INCOME
TABLE t_quant QUANTILE OF PERSON.P_INCOME 5
TABLE t_stats STATS OF PERSON.P_AGE, PERSON.P_INCOME, PERSON.P_HOURS
TABLE t_occ FREQUENCY OF PERSON.OCC_MAJOR BY PERSON.P_SEX
TABLE t_cars FREQUENCY OF HH_EXTRA.HH_CARS BY HH_TENURE TALLY HOUSEHOLD.HH_SIZE
TABLE t_list TABLIST OF t_age, t_lit
TABLE t_share TABOP OF t_age / TOTAL(t_age) * 100
TABLE t_areas AREALIST OF MUNICIPALITY, MUNICIPALITY.MUN_NAME, t_sex SORT DESC MUN_NAME
TABLE t_view VIEW OF REGION, REGION.REG_NAME, REGION.REG_AREA
TABLE t_senior FREQUENCY OF PERSON.SENIOR BY PERSON.P_SEX
TABLE t_rel FREQUENCY OF PERSON.P_REL BY PERSON.P_SEX SAVE "rel.csv"
TABLE t_work FREQUENCY OF PERSON.WORKING BY PERSON.AGE_GROUP
TABLE t_alt AVERAGE OF MUNICIPALITY.MUN_ALT BY REGION.REG_CODE
TABLE t_income_pc AVERAGE OF HOUSEHOLD.INCOME_PC BY HH_TENURE
)";

// The engine started without logging or plug-ins: SAVE looks its exporter up in the registry.
class QuietConfig : public TQelConfigImpl {
 public:
  QuietConfig() {
    logs_enabled_ = false;
    plugins_load_ = false;
  }
};

// One compilation, its products deleted; the number of errors, the first one's text in `first`.
size_t compileOnce(TQelDictionary* dictionary, std::string& first) {
  TQelVqlErrorsListenerImpl errors;
  TQelVqlCompiler compiler(&errors);
  compiler.compileText(dictionary, kProgram);
  for (auto* output : compiler.outputs()) delete output;
  for (auto* define : compiler.defines()) delete define;
  if (!errors.errors().empty()) first = errors.errors().front().message;
  return errors.errors().size();
}

// A program that draws errors is still timed (every pass walks the whole tree), but the count
// and the first error are shown: the figure is only comparable at 0 errors.
void BM_Compile50Lines(benchmark::State& state) {
  static const bool started = (qel::init(std::make_shared<QuietConfig>()), true);
  (void)started;
  auto dictionary = qel::readDictionaryXml(sampleCensus().string(), nullptr, true);
  static double coldMs = -1;
  static size_t errors = 0;
  static std::string first;
  if (coldMs < 0) {
    const auto start = std::chrono::steady_clock::now();
    errors = compileOnce(dictionary.get(), first);
    coldMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  std::string ignored;
  for (auto _ : state) benchmark::DoNotOptimize(compileOnce(dictionary.get(), ignored));
  state.counters["cold_ms"] = coldMs;
  state.counters["errors"] = static_cast<double>(errors);
  if (errors > 0) state.SetLabel("first error: " + first);
}
BENCHMARK(BM_Compile50Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
