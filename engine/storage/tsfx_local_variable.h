#pragma once
// A locally saved variable of a Parquet-based database: its values lie in a one-column Parquet
// file of its own (a saved DEFINE), named by its file name as stored (relative names from the
// current folder), one value per record of its entity. Read strictly in record order, in
// batches of 128000; only integer (INT64) and real (DOUBLE) files can be read.
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/variable_internal.h"

namespace parquet {
class ParquetFileReader;
class ColumnReader;
}  // namespace parquet

class TQelVariableLocal : public TQelVariableInternal {
 public:
  static constexpr int64_t BUFFER_VALUES = 128000;

  explicit TQelVariableLocal(TQelEntity* entity);
  ~TQelVariableLocal() override;

  // Opens the file (a missing one throws SE_0025) and reads the first batch.
  void beginRead() override;
  void endRead() override;
  // Always true; a string or boolean variable throws "TQelVariableLocal STRING no implementado.".
  bool read() override;
  long long asInteger() const override { return integer_; }
  double asReal() const override { return real_; }
  const char* asString() const override { return ""; }  // no text
  void setAsInteger(long long) override {}
  void setAsReal(double) override {}
  void setAsString(const char*) override {}

  int64_t batchValues() const { return count_; }

 private:
  void fill();

  std::unique_ptr<parquet::ParquetFileReader> file_;
  std::shared_ptr<parquet::ColumnReader> column_;
  std::vector<int64_t> integers_;
  std::vector<double> reals_;
  int32_t pos_ = 0;     // next value in the buffer
  int64_t count_ = 0;   // values the last batch read
};
