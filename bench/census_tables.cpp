// Census tables from files: a generated census opened from its classic and its Parquet form and
// four tables filled through the engine's own classes by the walk the interpreter runs (entity
// open, readNext parent by parent, variable reads, DEFINE reset / calculate / finalize, table
// feeding at the end of each record):
//   age:        weighted frequency of P_AGE (weight P_WEIGHT);
//   age_sex:    weighted P_AGE x P_SEX;
//   households: COUNT of persons and SUM of P_INCOME per household, then households by size;
//   median:     MEDIAN of P_INCOME by region (REG_CODE).
// Before timing, each table's cells are checked against a direct count made from the
// generator's own formulas (the values every file holds).
//
//   qel_bench_census_tables [--persons=N] [--cells=DIR] [--no-check] [benchmark flags]
// --persons: census size (10 million by default); the census is generated once into
// <build>/bench-data/census_<N> (or under $QEL_BENCH_DATA), on two threads.
// --cells: writes every cell of every table (hexadecimal doubles) into DIR/<table>_<form>.txt,
// to compare runs of two builds. --no-check: times without the check (for profiles).
//
// Counters: items_per_second is records (of every level) per second on one core; persons/s
// counts person records; allocs/record counts allocations inside the timed loop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_census.h"
#include "foundation/dictionary_io.h"
#include "tabulation/define_aggregate.h"
#include "tabulation/distribution.h"
#include "tabulation/median.h"
#include "tabulation/output_internal.h"

namespace fs = std::filesystem;
namespace {

int64_t g_persons = 10'000'000;
std::string g_cellsDir;
bool g_check = true;

enum Work : int { W_AGE, W_AGE_SEX, W_HOUSEHOLDS, W_MEDIAN };
const char* const kWorkNames[] = {"age", "age_sex", "households", "median"};

// The census the benchmark reads (bench_census.h), as the direct count recomputes it.
qelgen::CensusOptions censusOptions() {
  qelgen::CensusOptions options;
  options.persons = g_persons;
  options.seed = 11;
  return options;
}

// --- cells as text paths ---

// Cell values by path: one step per dimension, "#1", "#2", "#3" for the total, not-applicable
// and missing branches, the key otherwise.
using Cells = std::map<std::string, double>;

std::string keyText(const qel::qel_variant& key) {
  if (const auto* i = std::get_if<int64_t>(&key)) return fmt::format("i{}", *i);
  if (const auto* d = std::get_if<double>(&key)) return fmt::format("d{:a}", *d);
  return "s" + std::get<std::string>(key);
}

void collect(TQelTabDimension* node, const std::string& path, Cells& out) {
  if (node->isFinal()) {
    out[path] = static_cast<TQelCntSum*>(node)->value();
    return;
  }
  auto* d = static_cast<TQelDistribution*>(node);
  for (const auto& [key, child] : d->specials()) collect(child, path + "/#" + keyText(key).substr(1), out);
  for (const auto& [key, child] : d->values()) collect(child, path + "/" + keyText(key), out);
}

bool sameNumber(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Empty when every counted cell holds the counted value and every other cell is empty.
std::string compareCells(const Cells& engine, const Cells& expected) {
  for (const auto& [path, value] : expected) {
    auto it = engine.find(path);
    if (it == engine.end()) return fmt::format("cell {} missing (expected {})", path, value);
    if (!sameNumber(it->second, value)) return fmt::format("cell {}: {:a}, expected {:a}", path, it->second, value);
  }
  for (const auto& [path, value] : engine)
    if (!expected.count(path) && value != 0) return fmt::format("cell {} = {} was never counted", path, value);
  return {};
}

// --- the direct count ---

// A table counted directly: each cell under a packed path, one 16-bit step per dimension: 1, 2,
// 3 for the total, not-applicable and missing branches, 16 + the key for a value (keys here are
// small and not negative). Each cell adds its records' weights in record order, as the engine's.
class DirectTable {
 public:
  explicit DirectTable(int dimensions) : dimensions_(dimensions) {}
  // `keys` holds per dimension the value, or -2 (not applicable) or -3 (missing). Every
  // combination of, per dimension, its branch or (for a value) the total and the value.
  void add(const int64_t* keys, double w) {
    uint64_t paths[4] = {0};  // two dimensions at most
    size_t n = 1;
    for (int d = 0; d < dimensions_; ++d) {
      const int64_t key = keys[d];
      const size_t before = n;
      for (size_t i = 0; i < before; ++i) {
        const uint64_t path = paths[i] << 16;
        if (key < 0) {
          paths[i] = path | static_cast<uint64_t>(-key);
        } else {
          paths[i] = path | 1;
          paths[n++] = path | static_cast<uint64_t>(16 + key);
        }
      }
    }
    for (size_t i = 0; i < n; ++i) cells_[paths[i]] += w;
  }
  // The cells as paths; `text(dimension, key)` names a value.
  template <typename Text>
  Cells paths(Text&& text) const {
    Cells out;
    for (const auto& [packed, value] : cells_) {
      std::string path;
      for (int d = 0; d < dimensions_; ++d) {
        const auto step = static_cast<int64_t>(packed >> (16 * (dimensions_ - 1 - d)) & 0xFFFF);
        path += step < 16 ? fmt::format("/#{}", step) : "/" + text(d, step - 16);
      }
      out[path] = value;
    }
    return out;
  }

 private:
  int dimensions_;
  std::unordered_map<uint64_t, double> cells_;
};

struct Expected {
  Cells tables[4];
  double incomeSums = 0;  // the households' SUM values added up, household by household
};

// The four tables counted from the generator's formulas, record by record in file order.
const Expected& expected() {
  static const Expected result = [] {
    using namespace qelgen;
    const Shape shape = makeShape(censusOptions());
    const auto regions = static_cast<int32_t>(shape.population[L_REGION]);
    DirectTable age(1), ageSex(2), households(1);
    // Incomes by region (0: every region, the total cell): frequency of each value.
    std::vector<std::unordered_map<int64_t, double>> incomes(static_cast<size_t>(regions) + 1);
    std::vector<double> incomeCount(incomes.size());
    Expected e;
    int64_t m = 0, d = 0, h = 0, p = 0;
    for (int32_t r = 1; r <= regions; ++r) {
      for (int32_t i = 0; i < shape.counts[L_REGION][static_cast<size_t>(r - 1)]; ++i, ++m) {
        for (int32_t j = 0; j < shape.counts[L_MUNICIPALITY][static_cast<size_t>(m)]; ++j, ++d) {
          for (int32_t k = 0; k < shape.counts[L_DWELLING][static_cast<size_t>(d)]; ++k, ++h) {
            const int32_t n = shape.counts[L_HOUSEHOLD][static_cast<size_t>(h)];
            double sum = 0;
            bool summed = false;
            for (int32_t pos = 1; pos <= n; ++pos) {
              const Ctx c{&shape, ++p, h + 1, pos, n};
              const int64_t a = values::age(c);
              const int64_t keys[] = {a == 127 ? -3 : a, values::sex(c)};
              const double w = values::personWeight(c);
              age.add(keys, w);
              ageSex.add(keys, w);
              const int64_t income = values::income(c);
              if (income >= 0) {
                sum += static_cast<double>(income);
                summed = true;
                for (size_t at : {size_t{0}, static_cast<size_t>(r)}) {
                  incomes[at][income] += 1;
                  incomeCount[at] += 1;
                }
              }
            }
            if (summed) e.incomeSums += sum;
            const int64_t size = n;
            households.add(&size, 1);
          }
        }
      }
    }
    auto integer = [](int, int64_t key) { return fmt::format("i{}", key); };
    e.tables[W_AGE] = age.paths(integer);
    e.tables[W_AGE_SEX] = ageSex.paths(integer);
    e.tables[W_HOUSEHOLDS] = households.paths(integer);
    for (size_t at = 0; at < incomes.size(); ++at) {
      if (incomes[at].empty()) continue;
      std::map<qel::qel_variant, double> sorted;
      for (const auto& [value, weight] : incomes[at]) sorted.emplace(static_cast<double>(value), weight);
      const auto r = static_cast<int32_t>(at);
      const std::string path = at == 0 ? "/#1" : "/s" + values::regionCode(Ctx{&shape, r, 1, r, regions});
      e.tables[W_MEDIAN][path] = calculate_median(sorted, incomeCount[at]);
    }
    return e;
  }();
  return result;
}

// --- the engine's run ---

// A table fed at the end of each record of one entity, by the entry its first dimension's type
// selects (the interpreter's TAB_EXTENDED, TAB_EXTENDED_STRING, TAB_EXTENDED_DOUBLE).
struct Feed {
  TQelDistribution* top;
  eVarType type;  // of the first dimension
};

// What the program does at one level of the chain.
struct Level {
  std::vector<TQelVariableInternal*> reads;      // read at each record
  std::vector<TQelDefine*> defines;              // of this entity: reset on entering a record, finalized at its end
  std::vector<std::pair<TQelDefine*, TQelVariable*>> computed;  // sourced here, with the variable tested first
  std::vector<Feed> feeds;                       // tables of this entity
  bool inner = false;  // children to walk or DEFINEs to reset and finalize
  bool end = false;    // anything to do at the end of a record
  bool sums = false;   // the household SUMs are added up here
};

class Program {
 public:
  Program(Work work, bool parquet) {
    qelbench::startEngine();
    const fs::path dir = qelbench::censusBothForms(g_persons);
    dict_ = qel::readDictionary((dir / (parquet ? "census.qxdb" : "census.dicx")).string(), nullptr, true);
    if (!dict_) throw std::runtime_error("cannot open the census in " + dir.string());
    chain_ = qelbench::entityChain(*dict_);
    levels_.resize(chain_.size());
    const size_t region = levelOf("REGION"), household = levelOf("HOUSEHOLD"), person = levelOf("PERSON");
    auto* output = new TQelOutputInternal(dict_.get());
    output->setType(OT_TABLE);
    output->setMethod(TM_FREQUENCY);
    size_t tableLevel = person;
    switch (work) {
      case W_AGE:
      case W_AGE_SEX:
        output->setDimension(work == W_AGE ? 1 : 2);
        output->addVariable(read(person, "P_AGE"));
        if (work == W_AGE_SEX) output->addVariable(read(person, "P_SEX"));
        output->setWeight("P_WEIGHT");
        output->weightVariable = read(person, "P_WEIGHT");
        break;
      case W_HOUSEHOLDS: {
        TQelVariableInternal* income = read(person, "P_INCOME");
        auto* entity = chain_[household];
        count_ = std::make_unique<TQelDefineCount>(entity);
        sum_ = std::make_unique<TQelDefineSum>(entity);
        sum_->sourceVariable = income;
        for (TQelDefine* d : {static_cast<TQelDefine*>(count_.get()), static_cast<TQelDefine*>(sum_.get())}) {
          d->sourceEntity = chain_[person];
          d->assignType();
          levels_[household].defines.push_back(d);
        }
        levels_[person].computed = {{count_.get(), nullptr}, {sum_.get(), income}};
        output->setDimension(1);
        output->addVariable(count_.get());
        tableLevel = household;
        break;
      }
      case W_MEDIAN: {
        delete output;
        auto* avg = new TQelOutputInternalAvg(dict_.get(), read(person, "P_INCOME"));
        avg->setType(OT_TABLE);
        avg->setMethod(TM_MEDIAN);
        avg->setDimension(1);
        avg->addVariable(read(region, "REG_CODE"));
        output = avg;
        break;
      }
    }
    output_.reset(output);
    output_->initialize();
    levels_[tableLevel].feeds.push_back({nullptr, output_->internalVariables().at(0)->type()});
    for (size_t i = 1; i < levels_.size(); ++i) {
      Level& level = levels_[i];
      level.sums = sum_ && i == household;
      level.inner = i + 1 < levels_.size() || !level.defines.empty();
      level.end = !level.computed.empty() || !level.feeds.empty() || level.sums;
    }
  }

  // One run: a fresh table, every record of the census. Returns the records read.
  int64_t run() {
    output_->initialize();
    for (Level& level : levels_)
      for (Feed& feed : level.feeds) feed.top = output_->distribution();
    for (auto* e : chain_) e->open();
    for (Level& level : levels_)
      for (auto* v : level.reads) v->beginRead();
    incomeSums_ = 0;
    const int64_t records = walk();
    for (Level& level : levels_)
      for (auto* v : level.reads) v->endRead();
    for (auto* e : chain_) e->close();
    return records;
  }

  Cells cells() const {
    Cells out;
    collect(output_->distribution(), "", out);
    return out;
  }
  double incomeSums() const { return incomeSums_; }
  int64_t persons() const { return chain_.back()->getPopulation(false); }

 private:
  size_t levelOf(const char* name) const {
    for (size_t i = 0; i < chain_.size(); ++i)
      if (chain_[i]->name() == name) return i;
    throw std::runtime_error(fmt::format("no entity {} in the census", name));
  }
  TQelVariableInternal* read(size_t level, const char* name) {
    auto* v = dynamic_cast<TQelVariableInternal*>(dict_->findVariable(name));
    if (!v) throw std::runtime_error(fmt::format("no variable {} in the census", name));
    auto& reads = levels_[level].reads;
    if (std::find(reads.begin(), reads.end(), v) == reads.end()) reads.push_back(v);
    return v;
  }

  // The interpreter's loops: entering a record reads its variables and resets its entity's
  // DEFINEs; its end (after its children) finalizes them, computes the DEFINEs sourced from
  // its entity and feeds its tables.
  int64_t walk() {
    int64_t count = 0;
    const size_t last = chain_.size() - 1;
    auto walkLevel = [&](auto& self, size_t index) -> void {
      TQelEntityInternal* const e = chain_[index];
      // Held locally: the calls below cannot move them, so they stay out of memory.
      const Level& level = levels_[index];
      const std::span reads(level.reads), defines(level.defines);
      const std::span computed(level.computed);
      const std::span feeds(level.feeds);
      const bool inner = level.inner, end = level.end, sums = level.sums;
      e->getStartEndSlot(chain_[index - 1]);
      while (e->nextRecord()) {
        ++count;
        for (auto* v : reads) v->readAhead();
        if (inner) {
          for (auto* d : defines) d->reset();
          if (index < last) self(self, index + 1);
          for (auto* d : defines) d->finalize();
        }
        if (!end) continue;
        for (const auto& [d, guard] : computed)
          if (!guard || guard->state() == VS_VALID) d->calculate();
        for (const Feed& feed : feeds) {
          if (feed.type == VT_STRING)
            feed.top->tabulateString();
          else if (feed.type == VT_REAL)
            feed.top->tabulateDouble();
          else
            feed.top->tabulate();
        }
        if (sums && sum_->state() == VS_VALID) incomeSums_ += sum_->asReal();
      }
    };
    chain_[0]->resetSlots(0, 1, 0);
    chain_[0]->readNext();
    walkLevel(walkLevel, 1);
    return count;
  }

  std::shared_ptr<TQelDictionary> dict_;
  std::vector<TQelEntityInternal*> chain_;
  std::vector<Level> levels_;
  std::unique_ptr<TQelOutputInternal> output_;
  std::unique_ptr<TQelDefineCount> count_;
  std::unique_ptr<TQelDefineSum> sum_;
  double incomeSums_ = 0;
};

void writeCells(const std::string& name, const Cells& cells) {
  fs::create_directories(g_cellsDir);
  std::ofstream out(fs::path(g_cellsDir) / (name + ".txt"));
  for (const auto& [path, value] : cells) out << path << ' ' << fmt::format("{:a}", value) << '\n';
}

void BM_CensusTable(benchmark::State& state) {
  const auto work = static_cast<Work>(state.range(0));
  const bool parquet = state.range(1) == 1;
  const std::string name = fmt::format("{}_{}", kWorkNames[work], parquet ? "parquet" : "classic");
  state.SetLabel(name);
  try {
    Program program(work, parquet);
    // The check: one untimed run against the direct count.
    if (g_check) {
      program.run();
      const Cells cells = program.cells();
      std::string fault = compareCells(cells, expected().tables[work]);
      if (fault.empty() && work == W_HOUSEHOLDS && !sameNumber(program.incomeSums(), expected().incomeSums))
        fault = fmt::format("household SUMs add up to {:a}, expected {:a}", program.incomeSums(), expected().incomeSums);
      if (!fault.empty()) {
        state.SkipWithError(fault.c_str());
        return;
      }
      if (!g_cellsDir.empty()) writeCells(name, cells);
    }
    int64_t records = 0;
    uint64_t allocated = 0;
    for (auto _ : state) {
      const uint64_t before = qelbench::allocations();
      records = program.run();
      allocated += qelbench::allocations() - before;
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["persons/s"] =
        benchmark::Counter(static_cast<double>(program.persons()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records"] = static_cast<double>(records);
    qelbench::reportAllocations(state, allocated, records);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_CensusTable)
    ->ArgsProduct({{W_AGE, W_AGE_SEX, W_HOUSEHOLDS, W_MEDIAN}, {0, 1}})
    ->ArgNames({"table", "parquet"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own flags first; the rest goes to Google Benchmark.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--persons=", 0) == 0)
      g_persons = std::stoll(arg.substr(10));
    else if (arg.rfind("--cells=", 0) == 0)
      g_cellsDir = arg.substr(8);
    else if (arg == "--no-check")
      g_check = false;
    else
      rest.push_back(argv[i]);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
