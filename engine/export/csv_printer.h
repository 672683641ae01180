#pragma once
// The CSV table printer: turns the cell stream of the output exporter walk into CSV text. Cells
// are written in call order; where the walk leaves columns out (the N-D header row and total row
// start their values at the first value column), empty fields keep every cell under its column.
#include <cstdint>
#include <string>

#include "export/csv_file.h"
#include "foundation/exporter.h"

class TQelOutput;

class TQelCsvTablePrinter : public TQelOutputPrinter {
 public:
  // Separator ";" unless the output's SAVE parameters hold "separator" (exact key).
  explicit TQelCsvTablePrinter(TQelOutput* output, TQelRealForm form = TQelRealForm::EXACT);

  void setSize(uint64_t rows, uint64_t columns) override;
  void printValue(uint64_t row, uint64_t column, const qel::qel_variant& value) override;
  void endRow(uint64_t row) override { endLine(); }
  void end() override {}
  void endTitle() override { endLine(); }

  std::string text() const { return writer_.str(); }
  std::vector<char> bytes() const { return writer_.bytes(); }
  uint64_t rows() const { return rows_; }        // as declared by the walk
  uint64_t columns() const { return columns_; }  // as declared by the walk

 private:
  TQelOutput* output_;  // not owned
  uint64_t rows_ = 0;
  uint64_t columns_ = 0;
  uint64_t nextColumn_ = 0;  // column of the next field of the current line
  csvfile writer_;

  void endLine() {
    writer_.endLine();
    nextColumn_ = 0;
  }
};

namespace qel {
// The separator of the output's CSV texts: the SAVE parameter "separator", else ";".
std::string csvSeparator(TQelOutput* output);
}  // namespace qel
