#pragma once
// Table printers, exporters and the process-wide registry of exporter types.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/variant.h"

class TQelDataset;
class TQelOutput;
class TQelOutputExporter;

// Receives one table laid out in rows and columns.
class TQelOutputPrinter {
 public:
  virtual ~TQelOutputPrinter();
  virtual void setSize(uint64_t rows, uint64_t columns) = 0;
  virtual void beginRow(uint64_t row) {}
  virtual void printValue(uint64_t row, uint64_t column, const qel::qel_variant& value) = 0;
  virtual void endRow(uint64_t row) {}
  virtual void end() = 0;
  virtual void endTitle() {}
  // The walker calls it on the printer before it prints anything.
  virtual void setExporter(TQelOutputExporter* exporter) { exporter_ = exporter; }

 protected:
  TQelOutputExporter* exporter_ = nullptr;  // drives this printer; not owned
};

// Lays one output out into a printer. Never deleted through this base.
class TQelOutputExporter {
 public:
  virtual void exportTo(TQelOutputPrinter* printer) = 0;
  virtual uint64_t totValuesTabulated() = 0;

 protected:
  ~TQelOutputExporter() = default;
};

// Turns one output into the bytes of a file.
class TQelExporter {
 public:
  TQelExporter();
  virtual ~TQelExporter();
  // Writes exportToBuffer's bytes to the file (replacing it); an empty buffer touches nothing.
  virtual void exportOutput(TQelOutput* output, const std::string& fileName, bool raw);
  virtual bool isBinary() = 0;
  virtual std::vector<char> exportToBuffer(TQelOutput* output, bool raw) = 0;
  // Whether a SAVE parameter is accepted; the base accepts every one.
  virtual bool isValidParam(const std::string& name, const std::string& value);
  // Whether the exporter can write an output of this kind (its type, as the compiler made it);
  // the base writes every kind. The compiler refuses a SAVE through an exporter that cannot.
  virtual bool canExport(TQelOutput* output);
};

// The factory of one exporter type, registered under type().
class TQelExporterPluginApi {
 public:
  virtual std::shared_ptr<TQelExporter> createExporter() = 0;
  virtual std::string type() const = 0;
  virtual std::string description() const = 0;
  virtual ~TQelExporterPluginApi();
};

namespace qel {

// Names are matched without regard to ASCII case. A taken name throws SE_1018.
void registerExporterType(std::shared_ptr<TQelExporterPluginApi> api);
// A new exporter of the type; an unknown type, or a factory that gives none, throws SE_1019.
std::shared_ptr<TQelExporter> createExporter(const std::string& type);
// Every registered factory, by type name without regard to case.
std::vector<std::shared_ptr<TQelExporterPluginApi>> listExporters();
void exporterRegisterClear();
// The dataset exported raw by an exporter of the type, or by "CSV" when that type cannot be
// created. The dataset stays the caller's; its row cursor moves.
std::vector<char> exportDataset(const std::string& type, TQelDataset* dataset);

}  // namespace qel
