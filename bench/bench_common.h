#pragma once
// Helpers shared by the storage benchmarks: the folder of generated data and the timed reading
// loops, which count allocations (alloc_count.h).
// No variable classes of its own: GCC devirtualises the loops' value views speculatively when
// the storage classes are the only ones it sees, and the figures must be the engine's.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "foundation/dictionary.h"
#include "storage/classic_entity.h"
#include "storage/variable_internal.h"
#include "tools/census_gen.h"

namespace qelbench {

namespace fs = std::filesystem;

// Generated data lives in <build>/bench-data (or $QEL_BENCH_DATA) and is reused between runs.
inline fs::path dataFolder() {
  if (const char* env = std::getenv("QEL_BENCH_DATA")) return env;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-data";
}

// Fills `dir` with `make(dir)` unless a run before finished it: the file "done", written last,
// tells a finished folder from an interrupted one.
template <typename Make>
void makeOnce(const fs::path& dir, Make&& make) {
  if (fs::exists(dir / "done")) return;
  fs::create_directories(dir);
  make(dir);
  std::ofstream(dir / "done") << "ok";
}

// The classic census of about 10 million persons (region > municipality > dwelling > household
// > person, seed 11), written once into the data folder; the path of its XML dictionary.
inline fs::path classicCensus() {
  const fs::path dir = dataFolder() / "census";
  makeOnce(dir, [](const fs::path& out) {
    qelgen::CensusOptions options;
    options.persons = 10'000'000;
    options.seed = 11;
    qelgen::writeClassic(options, out);
  });
  return dir / "census.dicx";
}

// Times reading `records` records of a variable of an open entity, as a program using it does:
// its value by its type, and its state. Items are values; allocs/record counts the allocations
// of the reading itself.
inline void timeReads(benchmark::State& state, TQelVariableInternal& var, int64_t records) {
  const eVarType type = var.type();
  uint64_t allocated = 0;
  for (auto _ : state) {
    var.beginRead();
    const uint64_t before = allocations();
    long long sum = 0;
    double real = 0;
    int states = 0;
    for (int64_t i = 0; i < records && var.read(); ++i) {
      if (type == VT_INTEGER || type == VT_BOOLEAN) sum += var.asInteger();
      else if (type == VT_REAL) real += var.asReal();
      else sum += var.asString()[0];
      states += var.state();
    }
    allocated += allocations() - before;
    var.endRead();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(real);
    benchmark::DoNotOptimize(states);
  }
  state.SetItemsProcessed(state.iterations() * records);
  reportAllocations(state, allocated, records);
}

// The root and, below each entity, its last real child: the census's chain of levels.
inline std::vector<TQelEntityInternal*> entityChain(TQelDictionary& dict) {
  std::vector<TQelEntityInternal*> chain;
  for (TQelEntity* e = dict.root().get(); e;) {
    chain.push_back(static_cast<TQelEntityInternal*>(e));
    TQelEntity* next = nullptr;
    for (auto* child : e->children())
      if (!child->isVirtual()) next = child;
    e = next;
  }
  return chain;
}

// Every record of every level of an open chain, parent by parent, as the interpreter's loops
// do; `visit(level)` sees each record once it is current. Returns the records read.
template <typename Visit>
int64_t walkChain(const std::vector<TQelEntityInternal*>& chain, Visit&& visit) {
  int64_t count = 0;
  auto walk = [&](auto& self, size_t level) -> void {
    TQelEntityInternal* e = chain[level];
    e->getStartEndSlot(chain[level - 1]);
    while (e->readNext()) {
      ++count;
      visit(level);
      if (level + 1 < chain.size()) self(self, level + 1);
    }
  };
  chain[0]->resetSlots(0, 1, 0);
  chain[0]->readNext();
  walk(walk, 1);
  return count;
}

// Times walks of every record of a chain (entityChain), opened for the run. Items are records.
inline void timeWalks(benchmark::State& state, const std::vector<TQelEntityInternal*>& chain) {
  for (auto* e : chain) e->open();
  int64_t records = 0;
  uint64_t allocated = 0;
  for (auto _ : state) {
    const uint64_t before = allocations();
    records = walkChain(chain, [](size_t) {});
    allocated += allocations() - before;
    benchmark::DoNotOptimize(records);
  }
  for (auto* e : chain) e->close();
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
  reportAllocations(state, allocated, records);
}

}  // namespace qelbench
