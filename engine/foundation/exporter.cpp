/*
 * Keeps the process-wide registry of exporter factories and gives exporters their base behaviour.
 * Factories are keyed by type name without regard to case. registerExporterType adds a factory and
 * createExporter finds one and asks it for a new exporter. exportOutput writes the bytes that an
 * exporter's exportToBuffer produces to a file. exportDataset wraps a caller's dataset in an
 * output that has no table, so it can be exported raw in one call, and falls back to the "CSV"
 * type when the requested type cannot be made.
 */
#include "foundation/exporter.h"

#include <map>
#include <string_view>

#include <fmt/format.h>

#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/names.h"
#include "foundation/output.h"
#include "foundation/utils.h"
#include "tabulation/output_internal.h"

namespace {

using ExporterRegistry = std::map<std::string, std::shared_ptr<TQelExporterPluginApi>, qel::CaseInsensitiveComparator>;

// Empty when the library loads; filled by start-up and plug-ins.
ExporterRegistry _EXPORTER_REGISTRY;

}  // namespace

TQelOutputPrinter::~TQelOutputPrinter() = default;

TQelExporter::TQelExporter() = default;
TQelExporter::~TQelExporter() = default;

void TQelExporter::exportOutput(TQelOutput* output, const std::string& fileName, bool raw) {
  std::vector<char> buffer = exportToBuffer(output, raw);
  // Returning here, before writeWholeFile, means an export that produced nothing leaves any
  // existing file as it was.
  if (buffer.empty()) return;
  // Replaced whole: a run that fails or is killed while writing keeps an earlier file.
  const std::string reason = qel::writeWholeFile(fileName, std::string_view(buffer.data(), buffer.size()));
  // writeWholeFile reports failure as a reason text. "cannot be opened" gets its own message; any
  // other non-empty reason R gives "file [name] R".
  if (reason == "cannot be opened") throw qel::exception(fmt::format("Can't open file [{}] to write", fileName));
  if (!reason.empty()) throw qel::exception(fmt::format("file [{}] {}", fileName, reason));
}

bool TQelExporter::canExport(TQelOutput*) { return true; }

bool TQelExporter::isValidParam(const std::string&, const std::string&) { return true; }

TQelExporterPluginApi::~TQelExporterPluginApi() = default;

namespace qel {

void registerExporterType(std::shared_ptr<TQelExporterPluginApi> api) {
  log::info(false, "Registering exporter type {}", api->type());
  // The map's comparator ignores case, so registering "csv" after "CSV" counts as taken and
  // throws.
  if (_EXPORTER_REGISTRY.count(api->type()) != 0)
    throw exception(SE_1018, formatError(SE_1018, api->type()));
  _EXPORTER_REGISTRY.emplace(api->type(), api);
}

std::shared_ptr<TQelExporter> createExporter(const std::string& type) {
  log::debug(false, "Creating exporter type {}", type);
  // A type that is not found and a factory that returns a null exporter both end in the same
  // SE_1019 throw below.
  auto it = _EXPORTER_REGISTRY.find(type);
  if (it != _EXPORTER_REGISTRY.end()) {
    if (auto exporter = it->second->createExporter()) return exporter;
  }
  throw exception(SE_1019, formatError(SE_1019, type));
}

std::vector<std::shared_ptr<TQelExporterPluginApi>> listExporters() {
  std::vector<std::shared_ptr<TQelExporterPluginApi>> list;
  list.reserve(_EXPORTER_REGISTRY.size());
  // The map orders the factories by type name without regard to case, so the list follows that
  // order.
  for (const auto& [name, api] : _EXPORTER_REGISTRY) list.push_back(api);
  return list;
}

// Only the registry's references are dropped; factories that callers still hold from listExporters
// stay alive through their own shared_ptrs.
void exporterRegisterClear() { _EXPORTER_REGISTRY.clear(); }

std::vector<char> exportDataset(const std::string& type, TQelDataset* dataset) {
  std::shared_ptr<TQelExporter> exporter;
  try {
    // Any engine exception from createExporter, whether for an unknown type or a factory that gave
    // none, leads to the "CSV" fallback. If "CSV" is not registered either, that second call's
    // SE_1019 reaches the caller.
    exporter = createExporter(type);
  } catch (const exception&) {
    exporter = createExporter("CSV");
  }
  // An output without a table around the caller's dataset, which it leaves to the caller.
  TQelOutputInternal output(nullptr);
  output.setDataset(dataset);
  // The export is always raw; `output` lives on this stack frame, so the buffer is the only thing
  // returned.
  return exporter->exportToBuffer(&output, true);
}

}  // namespace qel
