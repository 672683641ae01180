#pragma once
// The generated census in both forms, for the benchmarks that read its Parquet-based form too
// (the classic form alone is classicCensus in bench_common.h). Brings in the Parquet writers.
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "bench_common.h"
#include "foundation/config.h"
#include "foundation/error_codes.h"
#include "tools/census_parquet.h"

namespace qelbench {

// The engine's configuration and error texts, which the Parquet-based storage needs; set once.
inline void startEngine() {
  static bool done = (qel_set_config(nullptr), qel::init_error_table(), true);
  (void)done;
}

// The census of about `persons` persons (seed 11) in its classic and Parquet-based forms side
// by side in <data>/census_<persons>, written once on two threads; the folder.
// bench/census_tables.sh writes the same folder with qel_gen_census.
inline fs::path censusBothForms(int64_t persons) {
  const fs::path dir = dataFolder() / fmt::format("census_{}", persons);
  makeOnce(dir, [persons](const fs::path& out) {
    qelgen::CensusOptions options;
    options.persons = persons;
    options.seed = 11;
    options.threads = 2;
    startEngine();  // the engine key seals the data files and the descriptor
    const auto classic = qelgen::writeClassic(options, out);
    qelgen::writeParquet(options, classic, out);
  });
  return dir;
}

}  // namespace qelbench
