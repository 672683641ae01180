// Export speed: a finished R x 10 table (every cell tabulated) printed as CSV text, written as
// SIDRA lines and rendered as a JSON document, for R = 500 and R = 5,000. The cost must grow
// linearly with the number of cells: compare the cells per second of the two sizes. A table of
// R rows in one dimension, whose shares are real numbers, times the writing of reals.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_variables.h"
#include "export/csv_exporter.h"
#include "export/json_table.h"
#include "export/sidra_exporter.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

using qelbench::ColumnVariable;

constexpr int kColumns = 10;

// A finished rows x 10 frequency table: cell (r, c) counts r + c + 1 records. With one
// dimension, the rows alone: row r counts 10 + 3 x r records (at most).
struct Table {
  explicit Table(int rows, bool oneDimension = false) {
    std::vector<double> a, b;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < kColumns; ++c)
        for (int k = 0; k <= (r + c) % 3; ++k) {
          a.push_back(1000 + r);
          b.push_back(c);
        }
    rowVariable = std::make_unique<ColumnVariable>(VT_INTEGER, "ROW", a);
    columnVariable = std::make_unique<ColumnVariable>(VT_INTEGER, "COL", b);
    rowVariable->setLabel("ROW label");
    columnVariable->setLabel("COL label");
    for (int r = 0; r < rows; ++r) rowVariable->addValueLabel(std::to_string(1000 + r), "row " + std::to_string(r));
    for (int c = 0; c < kColumns; ++c) columnVariable->addValueLabel(std::to_string(c), "column " + std::to_string(c));
    output = std::make_unique<TQelOutputInternal>(nullptr);
    output->setName("bench");
    output->setDimension(oneDimension ? 1 : 2);
    output->addVariable(rowVariable.get());
    if (!oneDimension) output->addVariable(columnVariable.get());
    output->initialize();
    rowVariable->beginRead();
    if (!oneDimension) columnVariable->beginRead();
    for (size_t i = 0; i < a.size(); ++i) {
      output->distribution()->tabulate();
      rowVariable->read();
      if (!oneDimension) columnVariable->read();
    }
    output->postProcess();
  }
  std::unique_ptr<ColumnVariable> rowVariable;
  std::unique_ptr<ColumnVariable> columnVariable;
  std::unique_ptr<TQelOutputInternal> output;
};

// Each size and shape is built once, on first use.
Table& table(int rows, bool oneDimension = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Table>> tables;
  std::unique_ptr<Table>& t = tables[{rows, oneDimension}];
  if (!t) t = std::make_unique<Table>(rows, oneDimension);
  return *t;
}

void BM_PrintCsv(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Table& t = table(rows);
  TQelCsvExporter exporter;
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<char> text = exporter.exportToBuffer(t.output.get(), false);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * rows * kColumns);  // cells per second
}
BENCHMARK(BM_PrintCsv)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// Two real numbers a row: the row's share and the cumulative share.
void BM_PrintCsvShares(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Table& t = table(rows, true);
  TQelCsvExporter exporter;
  for (auto _ : state) benchmark::DoNotOptimize(exporter.exportToBuffer(t.output.get(), false).data());
  state.SetItemsProcessed(state.iterations() * rows);  // rows per second
}
BENCHMARK(BM_PrintCsvShares)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Sidra(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Table& t = table(rows);
  TQelSidraExporter exporter;
  for (auto _ : state) benchmark::DoNotOptimize(exporter.exportToBuffer(t.output.get(), false).data());
  state.SetItemsProcessed(state.iterations() * rows * kColumns);
}
BENCHMARK(BM_Sidra)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Json(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Table& t = table(rows);
  for (auto _ : state) benchmark::DoNotOptimize(t.output->toJson().data());
  state.SetItemsProcessed(state.iterations() * rows * kColumns);
}
BENCHMARK(BM_Json)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
