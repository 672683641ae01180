// Conversion of a generated classic census of about 10 million persons into the Parquet-based
// form. The census is the classic storage benchmark's (qelbench::classicCensus, written once and
// reused); each iteration converts it into bench-data/convert-out.
//
// Counters: items_per_second is records (of every entity) per second on one core; peak_rss_mb
// is the process's peak resident memory so far (run once first when the census is still to be
// generated, since generating it counts too).
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "foundation/config.h"
#include "foundation/dataset.h"
#include "foundation/error_codes.h"
#include "tools/dicx_converter.h"

namespace fs = std::filesystem;
namespace {

double peakRssMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_ConvertCensus(benchmark::State& state) {
  qel_set_config(nullptr);
  qel::init_error_table();
  const std::string source = qelbench::classicCensus().string();
  const fs::path out = qelbench::dataFolder() / "convert-out";
  int64_t records = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    auto report = qel::convertDicxToQxdb(nullptr, source, out.string(), false,
                                         [](void*, const std::string&, int) { return false; });
    records = 0;
    report->first();
    while (report->next())  // the virtual entity repeats its parent's count
      if (report->fieldByName("entName")->asString() != qelgen::VIRTUAL_ENTITY)
        records += report->fieldByName("cases")->asInteger();
  }
  fs::remove_all(out);
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
  state.counters["peak_rss_mb"] = peakRssMegabytes();
}
BENCHMARK(BM_ConvertCensus)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
