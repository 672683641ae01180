#include "export/sidra_exporter.h"

#include <algorithm>
#include <utility>

#include "export/csv_file.h"
#include "export/output_exporter.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/output.h"
#include "foundation/utils.h"
#include "foundation/variable.h"

namespace {

// The number of parent steps from the variable's entity up to its dictionary's root.
int64_t levelOf(TQelVariable* variable) {
  TQelEntity* entity = variable->entity(true);
  if (!entity) return 0;
  TQelEntity* root = entity->dictionary() ? entity->dictionary()->root().get() : nullptr;
  int64_t level = 0;
  for (TQelEntity* e = entity; e && e != root; e = e->parent()) {
    if (!e->parent()) break;
    ++level;
  }
  return level;
}

}  // namespace

const std::string TQelSidraExporter::EXPORTER_NAME = "SIDRA";

TQelSidraExporter::TQelSidraExporter() : reserved_{"_header", "_separator", "_level"} {}

bool TQelSidraExporter::isValidParam(const std::string& name, const std::string&) {
  if (name.empty() || name[0] != '_') return true;
  return reserved_.count(name) != 0;
}

bool TQelSidraExporter::canExport(TQelOutput* output) {
  // GINI, QUANTILE and STATS tables end the run as table lists of their results.
  const eTableMethod method = output->method();
  if (method == TM_GINI || method == TM_QUANTILE || method == TM_STATS) return false;
  return output->type() == OT_TABLE || output->type() == OT_TABOP;
}

std::vector<char> TQelSidraExporter::exportToBuffer(TQelOutput* output, bool) {
  // A list written as cells would be an empty file that claims to hold it.
  if (!canExport(output))
    throw qel::exception(qel::SE_1022, qel::formatError(qel::SE_1022, output->name(), output->typeName(), "SIDRA"));
  const auto& params = output->options().saveParams;
  // The lines carry one key per dimension: a measured variable heads no column.
  const std::vector<TQelVariable*> variables = qel::dimensionVariables(output);
  std::string separator = ";";
  bool header = false;
  bool level = true;
  if (auto it = params.find("_separator"); it != params.end()) separator = it->second;
  if (auto it = params.find("_header"); it != params.end()) header = qel::toLowerCopy(it->second) == "true";
  if (auto it = params.find("_level"); it != params.end() && qel::toLowerCopy(it->second) == "false") level = false;

  // Free parameters in key order, the same in the header and on every line.
  std::vector<std::pair<std::string, std::string>> free;
  for (const auto& [key, value] : params)
    if (key.empty() || key[0] != '_') free.emplace_back(key, value);
  std::sort(free.begin(), free.end());

  csvfile csv(separator);
  if (header) {
    for (const auto& entry : free) csv.text(entry.first);
    if (level) csv.text("LEVEL");
    for (TQelVariable* variable : variables) csv.text(variable->name());
    csv.text("VALUE");
    csv.endLine();
  }
  const int64_t depth = variables.empty() ? 0 : levelOf(variables.front());
  const bool skipTotals = !variables.empty();
  const bool integerCells = qel::integerCells(output);
  output->forEachValue([&](const std::vector<qel::qel_variant>& keys, double value, bool inTotal) {
    if (inTotal && skipTotals) return;
    for (const auto& entry : free) csv.text(entry.second);
    if (level) csv.integer(depth);
    for (const qel::qel_variant& key : keys) {
      switch (key.index()) {
        case 0: csv.integer(std::get<int64_t>(key)); break;
        case 1: csv.real(std::get<double>(key)); break;
        default: csv.text(std::get<std::string>(key)); break;
      }
    }
    // As the dataset holds the cell: a weighted count rounded, as in every other layout.
    const qel::qel_variant cell = qel::cellValue(value, integerCells);
    if (const int64_t* integer = std::get_if<int64_t>(&cell))
      csv.integer(*integer);
    else
      csv.real(value);
    csv.endLine();
  });
  return csv.bytes();
}

std::shared_ptr<TQelExporter> TQelSidraExporterPluginApi::createExporter() {
  return std::make_shared<TQelSidraExporter>();
}

namespace qel {

void register_exporter_sidra() { registerExporterType(std::make_shared<TQelSidraExporterPluginApi>()); }

}  // namespace qel
