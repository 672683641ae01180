#pragma once
// A locally saved variable of a Parquet-based database: its values lie in a one-column Parquet
// file of its own (a saved DEFINE), named by its file name as stored (a relative name in the
// dictionary's folder), one value per record of its entity. Read in record order, or moved to a
// record as the stored columns are: numbers and booleans in batches of 128000, decoded ahead
// for the record loop, texts (UTF-8) in batches of 4096. A value is classified by the
// variable's codes as a stored column's is (not applicable wins over missing); texts are
// always valid.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/variable_internal.h"

namespace parquet {
class ParquetFileReader;
class ColumnReader;
struct ByteArray;
}  // namespace parquet

class TQelVariableLocal : public TQelVariableInternal {
 public:
  static constexpr int64_t BUFFER_VALUES = 128000;
  static constexpr int64_t TEXT_BATCH = 4096;

  explicit TQelVariableLocal(TQelEntity* entity);
  ~TQelVariableLocal() override;

  // A saved variable of `entity` that reads the file `source` names and is described as
  // `source` is (name, alias, label, group, type, size, a number's codes, value labels,
  // documentation, tag, metadata): what a dictionary written after `source` was saved lists.
  // A file in the dictionary's folder or below is named relative to it (qel::recordedFilePath).
  static std::unique_ptr<TQelVariableLocal> describing(const TQelVariable& source, TQelEntity* entity);

  // Opens the file (a relative name in the dictionary's folder; a missing or unreadable one, or
  // one whose column does not hold the variable's type, throws qel::datasource_exception) and
  // reads the first batch.
  void beginRead() override;
  void endRead() override;
  // Always true; past the last value the value stays.
  bool read() override;
  void resetSelection() override { reposition_ = true; }
  // After resetSelection: the next read() gives record `record` (from 1), as for the stored
  // columns (a selection run skips the records of the areas it leaves out).
  void initReadLoop(long long record) override;
  long long asInteger() const override { return integer_; }
  double asReal() const override { return real_; }
  const char* asString() const override { return text_ ? text_ : ""; }  // never null
  void setAsInteger(long long) override {}
  void setAsReal(double) override {}
  void setAsString(const char*) override {}

  int64_t batchValues() const { return count_; }

 private:
  void open();
  void fill();       // the next batch; a damaged page throws qel::datasource_exception
  void fillBatch();
  void skip(int64_t values);
  // Decodes the next records of the batch ahead (reading the next batch when it is used up);
  // false past the last value.
  bool decodeAhead();

  std::string path_;  // the file as found: a relative name in the dictionary's folder
  std::unique_ptr<parquet::ParquetFileReader> file_;
  std::shared_ptr<parquet::ColumnReader> column_;
  std::vector<int64_t> integers_;
  std::vector<double> reals_;
  std::unique_ptr<bool[]> booleans_;          // not std::vector: bool has no data()
  std::vector<parquet::ByteArray> texts_;     // the batch as the reader gives it
  std::string arena_;                         // the batch's texts, each ended by a zero byte
  std::vector<size_t> offsets_;               // where each text starts in arena_
  int64_t base_ = 0;    // the record (from 0) of the batch's first value
  int64_t pos_ = 0;     // next value in the buffer
  int64_t count_ = 0;   // values the last batch read
  bool reposition_ = false;  // the next initReadLoop moves
  // The codes as the column's values would hold them (a boolean's as 0 or 1), set by beginRead.
  bool hasMissing_ = false;
  bool hasNotapp_ = false;
  int64_t missingInteger_ = 0;
  int64_t notappInteger_ = 0;
  double missingReal_ = 0;
  double notappReal_ = 0;
};
