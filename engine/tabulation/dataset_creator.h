#pragma once
// Turns a finished table into its dataset: three columns per dimension (category value, label,
// mask: 0 category, 1 total, 2 not applicable, 3 missing) and one "value" column, with one row
// per non-empty cell in walk order.
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/variant.h"

namespace qel {

// The integer that an integer-valued table's dataset holds for a cell: the value rounded half
// away from zero (a weighted count of 2.5 is 3). None when it has no 64-bit integer form (not
// a number, or beyond the range). Printers and exporters show such cells the same way.
std::optional<int64_t> roundToInteger(double value);

}  // namespace qel

class TQelDataset;
class TQelDistribution;
class TQelOutputInternal;
class TQelTabDimension;
class TQelVariableInternal;

class TDatasetCreator {
 public:
  // The dataset must have no columns yet; neither pointer is owned.
  TDatasetCreator(TQelDistribution* distribution, TQelDataset* dataset);
  virtual void createDataset();
  // Writes the rows of one subtree; `path` holds value, label and mask per dimension.
  void processDimension(TQelTabDimension* node, std::vector<qel::qel_variant> path, int32_t depth);
  // Stores one category value into the value column of dimension k.
  void set_field_var(qel::qel_variant& value, int32_t k);

 private:
  TQelDistribution* distribution_;
  TQelDataset* dataset_;
  TQelOutputInternal* output_;
  std::vector<TQelVariableInternal*> variables_;
  int32_t dimension_;
  int32_t valueType_;
};
