#pragma once
// The column variable classes behind tsfx_variable.h. Included only by storage sources (and
// tests): it brings in the Parquet headers.
//
// Reading: beginRead opens the column of the variable's name (else of its file name) in the
// data file of its nearest non-virtual entity, which must be open. Numbers and booleans come in
// batches of 128000 values into one buffer, texts in batches of 4096 into one byte arena, so a
// read() between batches touches no file. Reading past the last record keeps the last value.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <parquet/column_reader.h>
#include <parquet/column_writer.h>
#include <parquet/exception.h>

#include "foundation/exception.h"
#include "storage/tsfx_variable.h"
#include "storage/creation_types.h"

namespace qel::tsfx {

// The column reader of `variable`, checked to be a required column of `type`. Throws the
// invalid-column error (SE_1015) naming "name,fileName" when the file has neither column, and
// a column of another kind, as qel::datasource_exception (the file does not match its dictionary).
std::shared_ptr<parquet::ColumnReader> openColumn(const TQelVariable& variable, parquet::Type::type type);
// A writer of another physical type than `type` throws qel::exception.
void checkWriter(const TQelVariable& variable, parquet::ColumnWriter* writer, parquet::Type::type type);
[[noreturn]] void throwNoWriter(const TQelVariable& variable);
[[noreturn]] void throwNotReading(const TQelVariable& variable);
[[noreturn]] void throwUnfit(const TQelVariable& variable, double value);
// A column whose pages do not read (damaged, another key): qel::datasource_exception naming the
// variable, its column and the data file.
[[noreturn]] void throwUnreadable(const TQelVariable& variable, const std::exception& error);

// Counts a written record in the creation's statistics, by the state it was stored with.
inline void countWritten(TQelCreteVariableRuntimeData& runtime, eVarState state) {
  if (state == VS_MISSING)
    runtime.countMv();
  else if (state == VS_NOTAPP)
    runtime.countNa();
  else
    runtime.countVal();
}

// Moves the next read of a column to `record` (from 1), the batch being the values from record
// `base` (from 0) of which `count` were read and `pos` consumed: inside the batch by the
// position alone; forward by skipping from where the reader stands (a new reader would
// decompress every page before the record again, once per selected area); back through
// `open`, which makes a new reader. True when the next batch must be read.
template <typename Reader, typename Open>
bool moveTo(long long record, const std::shared_ptr<Reader>& reader, int64_t& base, int64_t& pos, int64_t& count,
            Open&& open) {
  const int64_t target = std::max<long long>(record - 1, 0);
  if (reader && target >= base + pos) {
    if (target < base + count) {
      pos = target - base;
      return false;
    }
    if (target > base + count) reader->Skip(target - (base + count));
  } else {
    open();
    if (target > 0) reader->Skip(target);
  }
  base = target;
  pos = count = 0;
  return true;
}

// A double as an integer of type T, cut toward zero; false when it does not fit (NaN included).
template <typename T>
bool fitInteger(double value, T& out) {
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double high = -low;  // 2^31 or 2^63: the first value above the range
  if (!(value >= low && value < high)) return false;
  out = static_cast<T>(value);
  return true;
}

// A stored special value (missing, not applicable) as a value of the column; false when no
// column value can equal it.
template <typename T>
bool toColumnValue(double value, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = value != 0;  // NaN counts as true
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    out = value;
    return true;
  } else {
    return fitInteger(value, out);
  }
}

}  // namespace qel::tsfx

// Numbers and booleans: DType is parquet::BooleanType, Int32Type, Int64Type or DoubleType.
template <typename DType>
class TQelVariableTsfx final : public TQelVariableInternalTsfx {
 public:
  using T = typename DType::c_type;
  using Reader = parquet::TypedColumnReader<DType>;
  using Writer = parquet::TypedColumnWriter<DType>;
  static constexpr int64_t BUFFER_VALUES = 128000;
  static constexpr int64_t WRITE_BATCH = 4096;  // values handed to the column writer at once

  // The value read or set lives in the base's published integer_ and real_ (from which write
  // takes it back exactly); records are decoded ahead from the batch, AHEAD_BATCH at a time.
  explicit TQelVariableTsfx(TQelEntity* entity) : TQelVariableInternalTsfx(entity) {
    text_ = "";
    published_ = true;
  }

  void beginRead() override {
    open();
    fill();
  }
  // The column reader goes too, so a closed entity leaves no file mapped.
  void endRead() override {
    buffer_.reset();
    reader_.reset();
    pos_ = count_ = 0;
    dropAhead(true);
  }
  bool read() override {
    if (!aheadLeft() && !decodeAhead()) return true;  // past the last value: the value stays
    takeAhead();
    return true;
  }
  void resetSelection() override { reposition_ = true; }
  // After resetSelection: the next read() gives record `record`.
  void initReadLoop(long long record) override {
    if (!reposition_) return;
    reposition_ = false;
    pos_ -= static_cast<int64_t>(aheadRemaining());  // the records decoded ahead were not read
    dropAhead();
    bool moved = false;
    try {
      moved = qel::tsfx::moveTo(record, reader_, base_, pos_, count_, [this] { open(); });
    } catch (const parquet::ParquetException& error) {
      qel::tsfx::throwUnreadable(*this, error);
    }
    if (moved) fill();
  }

  long long asInteger() const override { return integer_; }
  double asReal() const override { return real_; }
  // The same as the base's, without its calls through the table of virtual functions.
  double asRealForced() const override {
    if (type_ == VT_REAL) return real_;
    if (type_ == VT_INTEGER || type_ == VT_BOOLEAN) return static_cast<double>(integer_);
    return TQelVariableInternal::asRealForced();
  }
  const char* asString() const override { return ""; }  // a number has no text
  void setAsInteger(long long value) override {
    if constexpr (std::is_same_v<T, bool>)
      publish(value != 0);
    else
      publish(static_cast<T>(value));  // an INT32 column keeps the low 32 bits
  }
  void setAsReal(double value) override {
    if constexpr (std::is_same_v<T, bool>) {
      publish(value != 0);
    } else if constexpr (std::is_floating_point_v<T>) {
      publish(value);
    } else {
      T out = 0;
      qel::tsfx::fitInteger(value, out);
      publish(out);
    }
  }
  void setAsString(const char*) override {}

  void setWriter(parquet::ColumnWriter* writer) override {
    qel::tsfx::checkWriter(*this, writer, DType::type_num);
    writer_ = writer;
    typedWriter_ = static_cast<Writer*>(writer);
    pendingCount_ = 0;
    if (writer && !pending_) pending_.reset(new T[WRITE_BATCH]);
  }
  void flushWrites() override {
    if (pendingCount_ == 0 || !typedWriter_) return;
    const int64_t count = pendingCount_;
    pendingCount_ = 0;
    typedWriter_->WriteBatch(count, nullptr, nullptr, pending_.get());
  }
  // Missing and not-applicable records store the variable's codes; a value outside the
  // declared ranges is stored as missing. std::bad_optional_access when a code is needed and
  // not defined, except for a boolean, which stores false.
  void write() override {
    if (!typedWriter_) qel::tsfx::throwNoWriter(*this);
    const T value = current();
    T out = value;
    eVarState counted = state_;
    if (state_ == VS_MISSING) {
      out = stored(missing_);
    } else if (state_ == VS_NOTAPP) {
      out = stored(notapp_);
    } else if (!isValueInRange(static_cast<double>(value))) {
      out = stored(missing_);
      state_ = counted = VS_MISSING;
    }
    pending_[pendingCount_++] = out;
    if (pendingCount_ == WRITE_BATCH) flushWrites();
    if (runtime_) qel::tsfx::countWritten(*runtime_, counted);
  }

  // Values the last batch delivered, and the position of the next one read (for tests).
  int64_t batchValues() const { return count_; }
  int64_t batchPosition() const { return pos_ - static_cast<int64_t>(aheadRemaining()); }

 private:
  void open() {
    reader_ = std::static_pointer_cast<Reader>(qel::tsfx::openColumn(*this, DType::type_num));
    if (!buffer_) buffer_.reset(new T[BUFFER_VALUES]);  // not std::vector: bool has no data()
    base_ = pos_ = count_ = 0;
    dropAhead();
    hasMissing_ = missing_ && qel::tsfx::toColumnValue(*missing_, missingValue_);
    hasNotapp_ = notapp_ && qel::tsfx::toColumnValue(*notapp_, notappValue_);
  }
  // Decodes the next records of the batch ahead (reading the next batch when it is used up),
  // out of the record path; false past the last value.
  [[gnu::noinline]] bool decodeAhead() {
    if (pos_ >= count_) {
      fill();
      if (count_ == 0) return false;
    }
    const auto n = static_cast<size_t>(std::min<int64_t>(AHEAD_BATCH, count_ - pos_));
    TQelAheadBatch& batch = aheadBatch();
    const T* values = buffer_.get() + pos_;
    for (size_t i = 0; i < n; ++i) {
      const T value = values[i];
      batch.integers[i] = integerOf(value);
      batch.reals[i] = static_cast<double>(value);
      // Not applicable wins over missing.
      const uint8_t missing = (hasMissing_ & (value == missingValue_)) ? VS_MISSING : VS_VALID;
      batch.states[i] = (hasNotapp_ & (value == notappValue_)) ? static_cast<uint8_t>(VS_NOTAPP) : missing;
    }
    pos_ += static_cast<int64_t>(n);
    setAhead(n);
    return true;
  }
  // A batch read stops at the end of a data page: read on until the buffer is full.
  void fill() {
    if (!reader_) qel::tsfx::throwNotReading(*this);
    base_ += count_;
    int64_t total = 0;
    try {
      while (total < BUFFER_VALUES) {
        int64_t values = 0;
        reader_->ReadBatch(BUFFER_VALUES - total, nullptr, nullptr, buffer_.get() + total, &values);
        if (values == 0) break;
        total += values;
      }
    } catch (const parquet::ParquetException& error) {
      qel::tsfx::throwUnreadable(*this, error);
    }
    count_ = total;
    pos_ = 0;
  }
  // asInteger of a column value: a real cut toward zero (0 when it does not fit).
  static long long integerOf(T value) {
    if constexpr (std::is_floating_point_v<T>) {
      long long out = 0;
      qel::tsfx::fitInteger(value, out);
      return out;
    } else {
      return static_cast<long long>(value);
    }
  }
  // The value as the views give it.
  void publish(T value) {
    integer_ = integerOf(value);
    real_ = static_cast<double>(value);
  }
  // The column value the views give, back from them: exact, as publish made them.
  T current() const {
    if constexpr (std::is_same_v<T, bool>)
      return integer_ != 0;
    else if constexpr (std::is_floating_point_v<T>)
      return real_;
    else
      return static_cast<T>(integer_);
  }
  T special(double code) const {
    T out{};
    if (!qel::tsfx::toColumnValue(code, out)) qel::tsfx::throwUnfit(*this, code);
    return out;
  }
  // The column value of a code. A boolean read from a JSON dictionary has no codes (they are
  // not kept there): it stores false, as it did when an absent code read as 0.
  T stored(const std::optional<double>& code) const {
    if constexpr (std::is_same_v<T, bool>)
      if (!code) return false;
    return special(code.value());
  }

  int64_t base_ = 0;                  // the record (from 0) of the buffer's first value
  int64_t pos_ = 0;                   // next value in the buffer
  int64_t count_ = 0;                 // values the last batch delivered
  std::unique_ptr<T[]> buffer_;       // BUFFER_VALUES values while reading
  std::shared_ptr<Reader> reader_;
  bool reposition_ = false;           // the next initReadLoop moves
  Writer* typedWriter_ = nullptr;     // not owned
  std::unique_ptr<T[]> pending_;      // WRITE_BATCH values written, not yet handed over
  int64_t pendingCount_ = 0;
  bool hasMissing_ = false;           // the codes as column values, set when the column opens
  bool hasNotapp_ = false;
  T missingValue_{};
  T notappValue_{};
};

// Texts (UTF-8 byte arrays). Missing and not-applicable codes do not apply: every value read
// is valid. The current text is the base's published text_, into arena_ or own_, never null.
class TQelVariableTsfxString final : public TQelVariableInternalTsfx {
 public:
  static constexpr int64_t BATCH_VALUES = 4096;
  static constexpr size_t WRITE_BATCH = 4096;         // texts handed to the column writer at once
  static constexpr size_t WRITE_BYTES = size_t(1) << 20;  // or sooner, when they hold this much

  explicit TQelVariableTsfxString(TQelEntity* entity);

  void beginRead() override { open(); }
  void endRead() override;
  bool read() override {
    if (pos_ >= count_) {
      fill();
      if (count_ == 0) {
        state_ = VS_VALID;
        return true;
      }
    }
    text_ = arena_.data() + offsets_[static_cast<size_t>(pos_++)];
    state_ = VS_VALID;
    return true;
  }
  void resetSelection() override { reposition_ = true; }
  void initReadLoop(long long record) override;

  long long asInteger() const override { return 0; }
  double asReal() const override { return 0.0; }
  const char* asString() const override { return text_; }
  void setAsInteger(long long) override {}
  void setAsReal(double) override {}
  void setAsString(const char* value) override;

  void setWriter(parquet::ColumnWriter* writer) override;
  void flushWrites() override;
  void copyFromField(TQelDatasourceField* field) override;
  // Stores the text in UTF-8 (valid UTF-8 as it is, anything else converted from the detected
  // charset), counted by its state.
  void write() override;

  int64_t batchValues() const { return count_; }

 private:
  void open();
  void fill();

  std::string own_;                      // a text set by setAsString
  std::shared_ptr<parquet::ByteArrayReader> reader_;
  std::vector<parquet::ByteArray> batch_;
  std::string arena_;                    // the batch's texts, each ended by a zero byte
  std::vector<size_t> offsets_;          // where each text of the batch starts in arena_
  int64_t base_ = 0;                     // the record (from 0) of the batch's first text
  int64_t pos_ = 0;
  int64_t count_ = 0;
  bool reposition_ = true;               // the first initReadLoop moves
  parquet::ByteArrayWriter* typedWriter_ = nullptr;  // not owned
  // Texts written, not yet handed over: their bytes back to back, and where each ends.
  std::string pendingBytes_;
  std::vector<size_t> pendingEnds_;
  std::vector<parquet::ByteArray> pendingValues_;
};

using TQelVariableTsfxBool = TQelVariableTsfx<parquet::BooleanType>;
using TQelVariableTsfxInt32 = TQelVariableTsfx<parquet::Int32Type>;
using TQelVariableTsfxInt64 = TQelVariableTsfx<parquet::Int64Type>;
using TQelVariableTsfxReal = TQelVariableTsfx<parquet::DoubleType>;
