// Whole programs through the default session: each iteration compiles a VQL program, lays it
// out and runs it over the generated census (classic and Parquet form), post-processing
// included, on one core:
//   frequency:   weighted frequency of P_AGE (the persons' weight variable applies itself);
//   cross_table: weighted P_AGE x P_SEX;
//   households:  a DEFINE COUNT of the persons of each household, then households by it;
//   median:      MEDIAN of P_INCOME by region;
//   filtered:    weighted frequency of P_REL for persons older than 30.
//
//   qel_bench_programs [--persons=N] [benchmark flags]
// --persons: census size (10 million by default), written once into <build>/bench-data/
// census_<N> (or under $QEL_BENCH_DATA), the folder the census tables benchmark reads too.
//
// Counters: items_per_second is records read (of every entity the program loops over) per
// second; persons/s counts person records.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_census.h"
#include "foundation/config.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/error_codes.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/output.h"
#include "foundation/session.h"

namespace {

int64_t g_persons = 10'000'000;

struct Program {
  const char* name;
  const char* text;
};
const Program kPrograms[] = {
    {"frequency", "TABLE f FREQUENCY P_AGE"},
    {"cross_table", "TABLE x FREQUENCY P_AGE BY P_SEX"},
    {"households", "DEFINE HOUSEHOLD.NP COUNT PERSON TABLE h FREQUENCY NP"},
    {"median", "TABLE m MEDIAN OF P_INCOME BY REG_CODE"},
    {"filtered", "TABLE g FREQUENCY P_REL FILTER P_AGE > 30"},
};

class Quiet : public TQelConfigImpl {
 public:
  Quiet() {
    logs_enabled_ = false;
    plugins_load_ = false;
  }
};

void runProgram(benchmark::State& state, const Program& program, bool parquet) {
  const auto folder = qelbench::censusBothForms(g_persons);
  auto dictionary =
      qel::readDictionary((folder / (parquet ? "census.qxdb" : "census.dicx")).string(), nullptr, true);
  TQelVqlErrorsListenerImpl errors;
  int64_t records = 0;
  int64_t persons = 0;
  for (auto _ : state) {
    auto session = qel::makeDefaultSession(dictionary);
    session->setErrorListener(&errors);
    try {
      session->compileText(program.text);
    } catch (const qel::compiler_exception& e) {
      std::string text = e.what();
      for (const auto& error : errors.errors()) text += "; " + error.message;
      state.SkipWithError(text.c_str());
      return;
    }
    session->run(nullptr);
    if (session->outputs().empty() || !session->outputs().back()->dataset()) {
      state.SkipWithError("no table");
      return;
    }
    if (records == 0) {
      // What the run read: the population of every entity the program looped over.
      dictionary->forEachEntity([&](TQelEntity* e) {
        if (e->active() && !e->isVirtual() && e->parent()) records += e->getPopulation(false);
        if (e->name() == "PERSON") persons = e->getPopulation(false);
      });
    }
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["persons/s"] = benchmark::Counter(static_cast<double>(state.iterations() * persons),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--persons=", 10) == 0) {
      g_persons = std::stoll(argv[i] + 10);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  qel::init(std::make_shared<Quiet>());
  for (const Program& program : kPrograms)
    for (bool parquet : {false, true})
      benchmark::RegisterBenchmark(fmt::format("{}/{}", program.name, parquet ? "parquet" : "classic").c_str(),
                                   [&program, parquet](benchmark::State& state) { runProgram(state, program, parquet); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
