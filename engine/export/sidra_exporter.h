#pragma once
// The "SIDRA" exporter: a table as a flat list of cells for the SIDRA statistical table
// service, one line per cell: the free parameters, the level of the table's entity, the cell's
// categories and its value.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/exporter.h"
#include "foundation/names.h"

class TQelSidraExporter : public TQelExporter {
 public:
  static const std::string EXPORTER_NAME;  // "SIDRA"

  TQelSidraExporter();
  bool isBinary() override { return false; }
  // The raw flag takes no part.
  std::vector<char> exportToBuffer(TQelOutput* output, bool raw) override;
  // A name without a leading "_" is a free parameter; with one, it must be reserved.
  bool isValidParam(const std::string& name, const std::string& value) override;
  // Tables and table operations: area lists and table lists (GINI, QUANTILE and STATS tables
  // among them) have no cells to list.
  bool canExport(TQelOutput* output) override;

 private:
  std::set<std::string, qel::CaseInsensitiveComparator> reserved_;  // "_header", "_separator", "_level"
};

class TQelSidraExporterPluginApi : public TQelExporterPluginApi {
 public:
  std::shared_ptr<TQelExporter> createExporter() override;
  std::string type() const override { return TQelSidraExporter::EXPORTER_NAME; }
  std::string description() const override { return "SIDRA Qelvora exporter (.sidra files)"; }
};

namespace qel {
void register_exporter_sidra();
}  // namespace qel
