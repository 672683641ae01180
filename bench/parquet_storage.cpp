// Parquet-based storage: one column variable of each kind read over 10 million records, and a
// walk of every record of the generated Parquet census through the entity cursors (the same
// census the classic benchmark walks). The data is written once, through the engine's writers,
// into <build>/bench-data (or $QEL_BENCH_DATA) and reused.
//
// Counters: items_per_second is values (or records) per second on one core; allocs/record counts
// heap allocations inside the timed loop.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_census.h"
#include "bench_common.h"
#include "foundation/config.h"
#include "foundation/dictionary_io.h"
#include "foundation/error_codes.h"
#include "storage/json_dictionary.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_entity.h"
#include "storage/creation_types.h"

namespace fs = std::filesystem;
namespace {

constexpr int64_t kRecords = 10'000'000;

using qelbench::startEngine;

// The value distributions of the classic benchmark's files, one column each: 7-bit, 16-bit and
// 32-bit integers, quarter and eighth reals, then a boolean and a text column.
const char* kColumns[] = {"P7", "I16", "I32", "F4", "F8", "B", "S"};

// ROOT > ENT, 10 million records with one column per kind, written through the engine.
void writeFlat(const fs::path& dir) {
  auto dict = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dict, R"({"metadata": {}, "root": {"name": "ROOT", "entities": [{"name": "ENT",
      "variables": [{"name": "P7", "type": "integer", "notapp": 98, "missing": 99},
                    {"name": "I16", "type": "integer", "notapp": 98, "missing": 99},
                    {"name": "I32", "type": "integer", "notapp": 98, "missing": 99},
                    {"name": "F4", "type": "real", "notapp": 98, "missing": 99},
                    {"name": "F8", "type": "real", "notapp": 98, "missing": 99},
                    {"name": "B", "type": "boolean"}, {"name": "S", "type": "string"}]}]}})",
                           nullptr);
  TQelDatabaseCreationInfo info{"flat", dir.string(), ""};
  dict->setUserData(&info);
  dict->referAll();
  auto* root = static_cast<TQelEntityInternalTsfx*>(dict->root().get());
  auto* ent = static_cast<TQelEntityInternalTsfx*>(dict->findEntity("ENT"));
  TQelCreateEntityRuntimeData* rootData = root->createRuntime(nullptr);  // owned by the entities
  TQelCreateEntityRuntimeData* entData = ent->createRuntime(rootData);
  std::vector<TQelVariableInternal*> vars;
  for (auto* v : ent->variables()) {
    vars.push_back(static_cast<TQelVariableInternal*>(v));
    vars.back()->createRuntime();
  }
  root->openWrite(0);
  ent->openWrite(1);
  ent->writePtr(0);
  rootData->addRecord();
  for (int64_t i = 0; i < kRecords; ++i) {
    const uint64_t r = qelgen::hash(1, 1, static_cast<uint64_t>(i));
    vars[0]->setAsInteger(static_cast<long long>(r % 128));
    vars[1]->setAsInteger(static_cast<long long>(r % 30000));
    vars[2]->setAsInteger(static_cast<long long>(r % 2000000));
    vars[3]->setAsReal(static_cast<double>(static_cast<float>(r % 1000) / 4));
    vars[4]->setAsReal(static_cast<double>(r % 100000) / 8);
    vars[5]->setAsInteger(static_cast<long long>(r & 1));
    vars[6]->setAsString(std::to_string(r % 100000).c_str());
    for (auto* v : vars) v->write();
    entData->addRecord();
  }
  ent->writePtr(kRecords);
  root->closeWrite();
  ent->closeWrite();
  qel::createDictionaryTsfx(dict);
  dict->setUserData(nullptr);
}

fs::path flatData() {
  const fs::path dir = qelbench::dataFolder() / "parquet_flat";
  qelbench::makeOnce(dir, writeFlat);
  return dir / "flat.qxdb";
}

void BM_ReadColumn(benchmark::State& state) {
  startEngine();
  const char* name = kColumns[state.range(0)];
  auto dict = qel::readDictionary(flatData().string(), nullptr, true);
  auto* var = static_cast<TQelVariableInternal*>(dict->findVariable(name));
  state.SetLabel(fmt::format("{} {}", name, var->typeName()));
  dict->root()->open();
  dict->findEntity("ENT")->open();
  qelbench::timeReads(state, *var, kRecords);
}
BENCHMARK(BM_ReadColumn)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// A census of about 10 million persons, written in both forms; the walk reads the Parquet one.
fs::path censusData() { return qelbench::censusBothForms(kRecords) / "census.qxdb"; }

// Every record of every entity, parent by parent, as the interpreter's loops do.
void BM_CursorWalk(benchmark::State& state) {
  startEngine();
  auto dict = qel::readDictionary(censusData().string(), nullptr, true);
  qelbench::timeWalks(state, qelbench::entityChain(*dict));
}
BENCHMARK(BM_CursorWalk)->Unit(benchmark::kMillisecond);

// The same walk reading every variable of every record, as a program that uses them all does,
// over the classic form (0) and the Parquet form (1) of the census.
void BM_CensusReadAll(benchmark::State& state) {
  startEngine();
  const fs::path descriptor = censusData();
  const bool parquet = state.range(0) == 1;
  state.SetLabel(parquet ? "parquet" : "classic");
  auto dict = qel::readDictionary((parquet ? descriptor : descriptor.parent_path() / "census.dicx").string(), nullptr, true);
  dict->referAll();
  const auto chain = qelbench::entityChain(*dict);
  std::vector<std::vector<TQelVariableInternal*>> vars;
  for (auto* e : chain) {
    vars.emplace_back();
    for (auto* v : e->allVariables()) vars.back().push_back(static_cast<TQelVariableInternal*>(v));
  }
  for (auto* e : chain) e->open();
  int64_t records = 0;
  for (auto _ : state) {
    for (auto& level : vars)
      for (auto* v : level) v->beginRead();
    double sum = 0;
    records = qelbench::walkChain(chain, [&](size_t level) {
      for (auto* v : vars[level]) {
        v->read();
        sum += static_cast<int>(v->state());
      }
    });
    for (auto& level : vars)
      for (auto* v : level) v->endRead();
    benchmark::DoNotOptimize(sum);
  }
  for (auto* e : chain) e->close();
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_CensusReadAll)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
