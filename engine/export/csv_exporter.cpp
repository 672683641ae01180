/*
 * Turns an output into CSV bytes in one of two ways: its printed table, walked by the output's
 * exporter into a CSV table printer, or, raw, its dataset written field by field. Both ways use
 * the exporter's real form for numbers. The plugin API creates a fresh exporter on each request,
 * and register_exporter_csv registers that API.
 */
#include "export/csv_exporter.h"

#include "export/csv_file.h"
#include "export/csv_printer.h"
#include "foundation/dataset.h"
#include "foundation/output.h"
#include "foundation/utils.h"

const std::string TQelCsvExporter::EXPORTER_NAME = "CSV";

bool TQelCsvExporter::isValidParam(const std::string& name, const std::string&) {
  return qel::toLowerCopy(name) == "separator";
}

std::vector<char> TQelCsvExporter::exportToBuffer(TQelOutput* output, bool raw) {
  if (raw) return exportRaw(output);
  std::shared_ptr<TQelOutputExporter> walker = output->exporter(false);
  TQelCsvTablePrinter printer(output, realForm_);
  walker->exportTo(&printer);
  return printer.bytes();
}

std::vector<char> TQelCsvExporter::exportRaw(TQelOutput* output) {
  TQelDataset* dataset = output->dataset();
  csvfile csv(qel::csvSeparator(output), realForm_);
  // The fields are fetched once, with the header line, and then read again for every record.
  const size_t count = dataset->numFields();
  std::vector<std::shared_ptr<TQelDatasetField>> fields;
  fields.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    fields.push_back(dataset->fieldByIndex(static_cast<int32_t>(i)));
    csv.text(fields.back()->name());
  }
  csv.endLine();
  dataset->first();
  // Each true return of next() writes one line, ended by endLine.
  while (dataset->next()) {
    for (const auto& field : fields) {
      // A null field of any type writes empty text, so later columns stay in place.
      if (field->isNull()) {
        csv.text("");
        continue;
      }
      switch (field->type()) {
        case VT_INTEGER:
        // Booleans are written as integers.
        case VT_BOOLEAN: csv.integer(field->asInteger()); break;
        case VT_REAL: csv.real(field->asReal()); break;
        case VT_STRING: csv.text(field->asString()); break;
        default: csv.empty(); break;  // no value to write, but the column keeps its place
      }
    }
    csv.endLine();
  }
  return csv.bytes();
}

std::shared_ptr<TQelExporter> TQelCsvExporterPluginApi::createExporter() {
  return std::make_shared<TQelCsvExporter>();
}

namespace qel {

void register_exporter_csv() { registerExporterType(std::make_shared<TQelCsvExporterPluginApi>()); }

}  // namespace qel
