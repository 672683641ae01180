#include "tabulation/tablist.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "foundation/dataset.h"
#include "foundation/exception.h"
#include "foundation/variant.h"
#include "storage/variable_internal.h"
#include "tabulation/cells.h"
#include "tabulation/dataset_creator.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

// The listed tables with their distributions; a member that is not a table of this engine, or
// has none, cannot be listed.
std::vector<TQelOutputInternal*> members(TQelOutputInternal* output) {
  std::vector<TQelOutputInternal*> tables;
  for (TQelOutput* entry : output->tablistOutputs) {
    auto* table = dynamic_cast<TQelOutputInternal*>(entry);
    if (!table || !table->distribution())
      throw qel::exception(
          fmt::format("Table [{}] in TABLIST {} has no tabulation", entry ? entry->name() : "", output->name()));
    tables.push_back(table);
  }
  return tables;
}

double cellValue(TQelTabDimension* node) { return static_cast<TQelCntSum*>(node)->value(); }

// Writes a cell value into a field of the table's value type, as the table's own dataset holds
// it: integers rounded half away from zero (a value without an integer form stays null), reals
// as they are, texts with six decimals.
void writeCell(TQelDatasetField* field, double value) {
  switch (field->type()) {
    case VT_INTEGER:
    case VT_BOOLEAN:
      if (std::optional<int64_t> integer = qel::roundToInteger(value)) field->setAsInteger(*integer);
      break;
    case VT_REAL: field->setAsReal(value); break;
    case VT_STRING: field->setAsString(fmt::format("{:.6f}", value)); break;
    default: throw qel::exception(fmt::format("Invalid type in field {}", field->name()));
  }
}

// Writes a row category into the category field by the key's kind (integer, real or text), and
// its label into the label field when there is one: the value label of the key's text (reals
// with six decimals); a text key has none.
void writeCategory(TQelDataset* ds, TQelVariable* r, bool labelled, const qel::qel_variant& key) {
  std::string label;
  if (const auto* i = std::get_if<int64_t>(&key)) {
    ds->fieldByIndex(0)->setAsInteger(*i);
    label = r->findValueLabel(std::to_string(*i));
  } else if (const auto* d = std::get_if<double>(&key)) {
    ds->fieldByIndex(0)->setAsReal(*d);
    label = r->findValueLabel(qel::variant_to_string(key));
  } else {
    ds->fieldByIndex(0)->setAsString(std::get<std::string>(key));
  }
  if (labelled) ds->fieldByIndex(1)->setAsString(label);
}

// The row variable of the layouts: the first table's top-level variable.
TQelVariable* rowVariable(TQelOutputInternal* first) {
  TQelVariable* r = first->distribution()->variable();
  if (!r) throw qel::exception(fmt::format("Table [{}] in a TABLIST has no row variable", first->name()));
  return r;
}

}  // namespace

namespace qel::tabop {

void tab_list(TQelOutputInternal* output) {
  TQelOutput* first = output->tablistOutputs.at(0);
  const int32_t dimension = first->dimension();
  if (dimension < 0 || dimension > 2)
    throw qel::exception(fmt::format("Invalid table dimension [{}] in TABLIST {}", dimension, first->name()));
  // Every layout reads each member with the first member's dimension.
  for (TQelOutput* table : output->tablistOutputs)
    if (table->dimension() != dimension)
      throw qel::exception(fmt::format("Table [{}] of dimension {} does not match dimension {} of [{}] in TABLIST {}",
                                       table->name(), table->dimension(), dimension, first->name(),
                                       output->name()));
  switch (dimension) {
    case 0: tab_list_0D(output); break;
    case 1: tab_list_1D(output); break;
    default: tab_list_2D(output); break;
  }
  output->dataset()->finalize();
}

void tab_list_0D(TQelOutputInternal* output) {
  const std::vector<TQelOutputInternal*> tables = members(output);
  TQelDataset* ds = output->dataset();
  for (TQelOutputInternal* table : tables)
    ds->addField(ds->createField(table->name(), table->name(), table->group(), VT_REAL, DFS_REGULAR));
  ds->create();
  ds->insert();
  for (size_t i = 0; i < tables.size(); ++i) {
    TQelCntSum* total = tables[i]->distribution()->findTot({});
    if (total) ds->fieldByIndex(static_cast<int32_t>(i))->setAsReal(total->value());
  }
  ds->post();
}

void tab_list_1D(TQelOutputInternal* output) {
  const std::vector<TQelOutputInternal*> tables = members(output);
  TQelVariable* r = rowVariable(tables.at(0));
  output->addVariable(r);
  const bool labelled = !r->valueLabels().empty();

  TQelDataset* ds = output->dataset();
  ds->addField(ds->createField(r->name(), fmt::format("{} value", r->name()), "", r->type(), DFS_REGULAR));
  if (labelled) ds->addField(ds->createField(fmt::format("{}_label", r->name()), r->label(), "", VT_STRING, DFS_REGULAR));
  for (TQelOutputInternal* table : tables)
    ds->addField(ds->createField(table->name(), table->name(), "", table->valueType(), DFS_REGULAR));
  ds->create();

  const int32_t firstTable = labelled ? 2 : 1;
  for (const auto& [key, node] : tables[0]->distribution()->values()) {
    ds->insert();
    writeCategory(ds, r, labelled, key);
    for (size_t i = 0; i < tables.size(); ++i) {
      auto field = ds->fieldByIndex(firstTable + static_cast<int32_t>(i));
      const TQelDistributionMap& values = tables[i]->distribution()->values();
      auto it = values.find(key);
      if (it == values.end()) continue;  // stays null
      writeCell(field.get(), cellValue(it->second));
    }
    ds->post();
  }
}

void tab_list_2D(TQelOutputInternal* output) {
  const std::vector<TQelOutputInternal*> tables = members(output);
  TQelVariable* r = rowVariable(tables.at(0));
  const bool labelled = !r->valueLabels().empty();

  // Per table: its column keys in ascending order, each with the index of its field.
  std::vector<std::map<qel::qel_variant, int32_t, TQelKeyLess>> columns(tables.size());
  std::vector<TQelVariable*> columnVariables;
  int32_t next = labelled ? 2 : 1;
  for (size_t j = 0; j < tables.size(); ++j) {
    std::set<qel::qel_variant, TQelKeyLess> keys;
    for (const auto& [rowKey, node] : tables[j]->distribution()->values())
      for (const auto& [columnKey, cell] : static_cast<TQelDistribution*>(node)->values()) keys.insert(columnKey);
    for (const qel::qel_variant& key : keys) columns[j].emplace(key, next++);
    // The column variable is the second dimension variable (a measured table lists its measured
    // variable first among its variables).
    TQelVariable* c = tables[j]->internalVariables().at(1);
    columnVariables.push_back(c);
    output->addVariable(c);
  }

  TQelDataset* ds = output->dataset();
  ds->addField(ds->createField(r->name(), fmt::format("{} value", r->name()), "group", r->type(), DFS_REGULAR));
  if (labelled)
    ds->addField(ds->createField(fmt::format("{}_label", r->name()), r->label(), "group", VT_STRING, DFS_REGULAR));
  for (size_t j = 0; j < tables.size(); ++j) {
    int32_t n = 0;
    const eVarType type = tables[j]->valueType();
    for (size_t k = 0; k < columns[j].size(); ++k) {
      const std::string name = fmt::format("{}_{}", columnVariables[j]->name(), n++);
      ds->addField(ds->createField(name, name, "group", type, DFS_REGULAR));
    }
  }
  ds->create();

  for (const auto& [rowKey, rowNode] : tables[0]->distribution()->values()) {
    ds->insert();
    writeCategory(ds, r, labelled, rowKey);
    for (size_t j = 0; j < tables.size(); ++j) {
      const TQelDistributionMap& rows = tables[j]->distribution()->values();
      auto row = rows.find(rowKey);
      if (row == rows.end()) continue;
      for (const auto& [columnKey, cell] : static_cast<TQelDistribution*>(row->second)->values())
        writeCell(ds->fieldByIndex(columns[j].at(columnKey)).get(), cellValue(cell));
    }
    ds->post();
  }
}

}  // namespace qel::tabop
