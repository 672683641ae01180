#pragma once
// The "CSV" exporter: an output as its printed table (the output exporter walk into the CSV
// table printer) or, raw, as a dump of its dataset.
#include <memory>
#include <string>
#include <vector>

#include "export/csv_file.h"
#include "foundation/exporter.h"

class TQelCsvExporter : public TQelExporter {
 public:
  static const std::string EXPORTER_NAME;  // "CSV"

  bool isBinary() override { return false; }
  std::vector<char> exportToBuffer(TQelOutput* output, bool raw) override;
  // Only "separator" (any letter case) is a parameter of this exporter.
  bool isValidParam(const std::string& name, const std::string& value) override;
  // The dataset's fields as columns, one line per record, after a header line of names.
  std::vector<char> exportRaw(TQelOutput* output);
  // Files keep every digit of a real number (EXACT, the default); a console print may ask for
  // the short form.
  void setRealForm(TQelRealForm form) { realForm_ = form; }

 private:
  TQelRealForm realForm_ = TQelRealForm::EXACT;
};

class TQelCsvExporterPluginApi : public TQelExporterPluginApi {
 public:
  std::shared_ptr<TQelExporter> createExporter() override;
  std::string type() const override { return TQelCsvExporter::EXPORTER_NAME; }
  std::string description() const override { return "CSV Qelvora exporter (.csv files)"; }
};

namespace qel {
void register_exporter_csv();
}  // namespace qel
