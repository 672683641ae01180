// Conversion of a generated classic census of about 10 million persons into the Parquet-based
// form. The census is the classic storage benchmark's (qelbench::classicCensus, written once and
// reused); each iteration converts it into bench-data/convert-out. Consolidation rewrites that
// converted database in place (every data file copied column by column, then moved into place
// with its descriptor), in bench-data/consolidate-db, converted once, untimed.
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
#include "tools/consolidate.h"
#include "tools/dicx_converter.h"

namespace fs = std::filesystem;
namespace {

double peakRssMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The records of every entity of a tool's report (the virtual entity repeats its parent's count).
int64_t recordsOf(const std::shared_ptr<TQelDataset>& report) {
  int64_t records = 0;
  report->first();
  while (report->next())
    if (report->fieldByName("entName")->asString() != qelgen::VIRTUAL_ENTITY)
      records += report->fieldByName("cases")->asInteger();
  return records;
}

bool noProgress(void*, const std::string&, int) { return false; }

std::shared_ptr<TQelDataset> convertInto(const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  return qel::convertDicxToQxdb(nullptr, qelbench::classicCensus().string(), out.string(), false, noProgress);
}

void BM_ConvertCensus(benchmark::State& state) {
  qel_set_config(nullptr);
  qel::init_error_table();
  const fs::path out = qelbench::dataFolder() / "convert-out";
  int64_t records = 0;
  for (auto _ : state) records = recordsOf(convertInto(out));
  fs::remove_all(out);
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
  state.counters["peak_rss_mb"] = peakRssMegabytes();
}
BENCHMARK(BM_ConvertCensus)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ConsolidateCensus(benchmark::State& state) {
  qel_set_config(nullptr);
  qel::init_error_table();
  const fs::path folder = qelbench::dataFolder() / "consolidate-db";
  convertInto(folder);
  fs::path descriptor;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".qxdb") descriptor = entry.path();
  int64_t records = 0;
  for (auto _ : state) records = recordsOf(qel::consolidate(descriptor.string(), "", noProgress));
  fs::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ConsolidateCensus)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
