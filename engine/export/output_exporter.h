#pragma once
// The output exporter: walks one finished output (table, table operation, area list, table
// list) into a table printer as a grid of typed cells. It decides the layout (headers, labels,
// counts, percentages, totals, not-applicable and missing rows); the printer decides only the
// text form of each cell and line end.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/exporter.h"
#include "foundation/names.h"
#include "foundation/variant.h"
#include "tabulation/distribution.h"

class TQelDataset;
class TQelOutput;
class TQelVariable;

namespace qel {

// Whether the method's first variable is the measured one rather than a dimension.
bool methodHasMeasuredVariable(int method);
// The output's dimension variables: its variables without the measured one.
std::vector<TQelVariable*> dimensionVariables(TQelOutput* output);
// Whether a table's dataset holds its cells as integers: its value column (the last) is an
// integer or boolean column, as for counts, weighted ones included.
bool integerCells(TQelOutput* output);
// A cell value as the output's dataset holds it: with integer cells, rounded half away from
// zero, so that every layout and exporter shows the same figure as the dataset. A value without
// an integer form (an empty minimum or maximum has no number) stays a double.
qel::qel_variant cellValue(double value, bool integerCells);

}  // namespace qel

// Finds the category children of one tabulation node: distributions of the next dimension or,
// below the last, cells; null for a key without a child (or when the node is none). Keys asked
// in the node's own order, as the categories of a table usually come, cost no search: each look
// starts where the previous one ended.
class TQelChildCursor {
 public:
  explicit TQelChildCursor(TQelTabDimension* node);
  TQelTabDimension* find(const qel::qel_variant& key);

 private:
  const TQelDistributionMap* values_ = nullptr;  // the node's categories; null without a distribution
  TQelDistributionMap::const_iterator next_;      // after the last child found
};

class TQelOutputExporterImpl : public TQelOutputExporter {
 public:
  // Reads the output, its dataset and its distribution; changes none of them. The output must
  // outlive the exporter.
  TQelOutputExporterImpl(TQelOutput* output, bool repeatLabels);
  virtual ~TQelOutputExporterImpl() = default;

  void exportTo(TQelOutputPrinter* printer) override;
  // The number of categories of the last dimension (the value columns of an N-D table).
  uint64_t totValuesTabulated() override;

  // The walk by dimension alone, as for a table.
  void exportTable();
  void exportTable0D();
  void exportTable1D();
  void exportTableND();
  void exportArealist();
  // Sum of the cells found at `keys` with element [level] set to each of `values`.
  double calc_total(const std::vector<qel::qel_variant>& values, std::vector<qel::qel_variant> keys, int32_t level);

 private:
  // `node` is the distribution that the keys before `level` lead to; null when no record took
  // that path. Carrying it down spares a search from the top for every cell.
  void processDimension(int32_t level, std::vector<qel::qel_variant>& keys, TQelDistribution* node);
  TQelDistribution* requireDistribution() const;
  // A cell value as the dataset holds it.
  qel::qel_variant typedValue(double value) const { return qel::cellValue(value, integerCells_); }

  std::vector<std::vector<qel::qel_variant>> distinctValues_;  // per dimension; tables and TABOP only
  TQelDataset* dataset_;                                        // not owned
  TQelDistribution* distribution_;                              // not owned; null without a table
  std::vector<TQelVariable*> variables_;                        // the dimension variables; not owned
  bool integerCells_;                                           // the dataset holds integer cells
  std::vector<bool> firstRow_;  // per row dimension: the next body row opens a new group there
  int32_t currentRow_ = 2;
  int32_t currentColumn_ = 0;
  TQelOutputPrinter* printer_ = nullptr;  // not owned; set by exportTo
  TQelOutput* output_;                    // not owned
  bool repeatLabels_;                     // every body row repeats all its row labels
};
