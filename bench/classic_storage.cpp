// Classic storage: one variable of each storage kind read over 10 million records, and a walk of
// every record of a generated census through the entity cursors. The data is generated once
// into <build>/bench-data (or $QEL_BENCH_DATA) and reused.
//
// Counters: items_per_second is values (or records) per second on one core; allocs/record counts
// heap allocations inside the timed loop.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "storage/classic_dictionary.h"
#include "storage/classic_entity.h"
#include "storage/classic_variable.h"
#include "storage/xml_dictionary.h"
#include "tools/census_gen.h"

namespace fs = std::filesystem;
namespace {

constexpr int32_t kRecords = 10'000'000;

template <typename T>
void writeFile(const fs::path& path, const std::vector<T>& values) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

struct Kind {
  const char* keyword;
  int32_t width;
};
const Kind kKinds[] = {{"pck", 7}, {"bin", 7}, {"int", 0}, {"lng", 0}, {"sng", 0}, {"dbl", 0}, {"chr", 8}};

// One entity of 10 million records (one run under the root) with one file per storage kind.
fs::path flatData() {
  const fs::path dir = qelbench::dataFolder() / "flat";
  qelbench::makeOnce(dir, [](const fs::path& out) {
    writeFile<int32_t>(out / "ent.ptr", {0, kRecords});
    std::vector<uint32_t> words((static_cast<size_t>(kRecords) * 7 + 31) / 32 + 1);
    std::vector<int16_t> i16(kRecords);
    std::vector<int32_t> i32(kRecords);
    std::vector<float> f32(kRecords);
    std::vector<double> f64(kRecords);
    std::string text(static_cast<size_t>(kRecords) * 8, ' ');
    for (int32_t i = 0; i < kRecords; ++i) {
      const uint64_t r = qelgen::hash(1, 1, static_cast<uint64_t>(i));
      const uint64_t bit = static_cast<uint64_t>(i) * 7;
      const uint32_t v = static_cast<uint32_t>(r % 128);  // 7 bits, most significant first
      for (int b = 0; b < 7; ++b)
        if (v >> (6 - b) & 1) words[(bit + b) / 32] |= 0x80000000u >> ((bit + b) % 32);
      i16[i] = static_cast<int16_t>(r % 30000);
      i32[i] = static_cast<int32_t>(r % 2000000);
      f32[i] = static_cast<float>(r % 1000) / 4;
      f64[i] = static_cast<double>(r % 100000) / 8;
      const std::string code = std::to_string(r % 100000);
      text.replace(static_cast<size_t>(i) * 8, code.size(), code);
    }
    writeFile(out / "v.pck", words);
    for (auto& w : words) w = __builtin_bswap32(w);
    writeFile(out / "v.bin", words);
    writeFile(out / "v.int", i16);
    writeFile(out / "v.lng", i32);
    writeFile(out / "v.sng", f32);
    writeFile(out / "v.dbl", f64);
    std::ofstream(out / "v.chr", std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  });
  return dir;
}

void BM_ReadVariable(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.keyword);
  const fs::path dir = flatData();
  TQelDictionaryDicx dict;
  dict.setFileName((dir / "flat.dicx").string());
  auto* root = dict.createEntity(nullptr);
  dict.setRoot(std::shared_ptr<TQelEntity>(root));
  auto* entity = dict.createEntity(root);
  entity->setName("ENT");
  entity->setFileName("ent.ptr");
  auto* var = static_cast<TQelVariableInternal*>(dict.createVariable(
      {{"type", int32_t{1}}, {"datasetType", std::string(kind.keyword)}, {"datasetSize", kind.width}}, entity));
  var->setName("V");
  var->setFileName(std::string("v.") + kind.keyword);
  var->setMissing(99.0);
  var->setNotapp(98.0);
  entity->addVariable(var);
  qelbench::timeReads(state, *var, kRecords);
}
BENCHMARK(BM_ReadVariable)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// Every record of every entity, parent by parent, as the interpreter's loops do.
void BM_CursorWalk(benchmark::State& state) {
  auto dict = qel::readDictionaryXml(qelbench::classicCensus().string(), nullptr, true);
  qelbench::timeWalks(state, qelbench::entityChain(*dict));
}
BENCHMARK(BM_CursorWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
