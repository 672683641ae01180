#pragma once
// The variables of a classic database: one data file per variable, one record per record of
// the entity, in record order, no header. Seven storage kinds: bit-packed integers in little-
// or big-endian 32-bit words, fixed-width text, 16- and 32-bit integers, single and double
// precision reals (all numbers little-endian).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "storage/file_reader.h"
#include "storage/variable_internal.h"

enum eVarFormat : int {
  VF_NONE = 0,
  VF_PCK = 1,  // bit-packed, little-endian words ("pck")
  VF_BIN = 2,  // bit-packed, big-endian words ("bin")
  VF_CHR = 3,  // fixed-width text ("chr")
  VF_INT = 4,  // 16-bit integer ("int")
  VF_LNG = 5,  // 32-bit integer ("lng")
  VF_SNG = 6,  // single precision ("sng")
  VF_DBL = 7,  // double precision ("dbl")
};

inline uint32_t _bswap32(uint32_t word) { return __builtin_bswap32(word); }
inline uint64_t _bswap64(uint64_t word) { return __builtin_bswap64(word); }

// A little-endian record in the machine's order.
template <typename T>
inline T fromLittleEndian(T record) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    return record;
  } else {
    using Bits = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    Bits bits;
    std::memcpy(&bits, &record, sizeof bits);
    if constexpr (sizeof(T) == 2) bits = __builtin_bswap16(bits);
    if constexpr (sizeof(T) == 4) bits = __builtin_bswap32(bits);
    if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
    std::memcpy(&record, &bits, sizeof bits);
    return record;
  }
}

// Opens the data file and holds the current value in one buffer: its first 8 bytes are the value
// as a 64-bit integer or a double, the whole buffer the value as a zero-ended text. The views
// convert nothing. Every kind moves on initReadLoop after resetSelection (a new variable is armed).
//
// The value's 8 bytes live in the base's published integer_ and real_ (the same bits in both);
// asString() copies them into the buffer, which otherwise holds the text set or read last. The
// numeric kinds decode their records ahead (readAhead), DECODE_BATCH at a time, each with its
// state by the missing and not-applicable codes as they are when its batch is decoded.
class TQelVariableInternalDicx : public TQelVariableInternal {
 public:
  explicit TQelVariableInternalDicx(TQelEntity* entity);
  ~TQelVariableInternalDicx() override;

  // Opens the file (an absolute name as written, a relative one in the dictionary's folder,
  // qel::dictionaryFilePath) at the first record. A missing file throws "the data file of
  // variable [{}] not found [{}]" with that path, one that cannot be read (a folder, its
  // permissions) "... cannot be read [{}]: {reason}", a file too short for the entity's
  // population a truncated-file error, all as qel::datasource_exception.
  void beginRead() override;
  void endRead() override;
  long long asInteger() const override { return integer_; }
  double asReal() const override { return real_; }
  const char* asString() const override {
    std::memcpy(value_, &integer_, sizeof integer_);
    return value_;
  }
  // The same as the base's, without its calls through the table of virtual functions.
  double asRealForced() const override {
    if (type_ == VT_REAL) return real_;
    if (type_ == VT_INTEGER || type_ == VT_BOOLEAN) return static_cast<double>(integer_);
    return TQelVariableInternal::asRealForced();
  }
  void setAsInteger(long long value) override { setBits(std::bit_cast<uint64_t>(value)); }
  void setAsReal(double value) override { setBits(std::bit_cast<uint64_t>(value)); }
  // Cut to the buffer (511 bytes, or the text width when wider) without splitting a character.
  void setAsString(const char* value) override;
  // Fixed-width records: record n at byte (n-1) * size.
  void initReadLoop(long long record) override;
  void resetSelection() override { armed_ = true; }
  void setSize(int32_t size) override;

  virtual eVarFormat format() const { return format_; }
  virtual void setFormat(eVarFormat format) { format_ = format; }

  // The path beginRead opened; empty while closed.
  const std::string& openPath() const { return openPath_; }
  // The record counts a data file of `bytes` bytes holds, lowest and highest: one count for
  // fixed-width records (a partial last record counts for text only), a range for bit-packed
  // ones, whose last word has spare bits and which may carry one trailing word. The one rule of
  // a data file's size: the readers, the conversion and the consistency check all judge by it.
  virtual std::pair<uint64_t, uint64_t> recordsHeld(uint64_t bytes) const;
  // The fewest bytes a data file needs for `records` records: the least size whose highest
  // count in recordsHeld reaches `records`.
  uint64_t requiredBytes(uint64_t records) const;
  // The refusal of a data file of `bytes` bytes too short for `records` records.
  [[noreturn]] void throwTruncated(const std::string& path, uint64_t bytes, int64_t records) const;

  static constexpr size_t DECODE_BATCH = AHEAD_BATCH;

 protected:
  // Makes the buffer hold at least `bytes` plus the ending zero.
  void reserveValue(size_t bytes);
  // The value's 8 bytes, as integer and as real.
  void setBits(uint64_t bits) {
    std::memcpy(&integer_, &bits, sizeof bits);
    std::memcpy(&real_, &bits, sizeof bits);
  }
  // The buffer's first 8 bytes become the value's (after the text changed).
  void publishText() {
    uint64_t bits;
    std::memcpy(&bits, value_, sizeof bits);
    setBits(bits);
  }

  // The missing and not-applicable codes as the decoders compare them, taken per batch. As an
  // integer record is at most 32 bits wide, it equals a code as a double exactly when it equals
  // the code as an integer; a code no such record can equal (none, NaN, a fraction, out of range)
  // is an integer outside that range. Reals compare as doubles (NaN for no code).
  struct Codes {
    long long missingInteger, notappInteger;
    double missingReal, notappReal;
    uint8_t of(long long value) const {
      return value == notappInteger ? VS_NOTAPP : value == missingInteger ? VS_MISSING : VS_VALID;
    }
    uint8_t of(double value) const {
      return value == notappReal ? VS_NOTAPP : value == missingReal ? VS_MISSING : VS_VALID;
    }
  };
  // Numeric kinds: decodes up to `n` next records (integer, real and state each) into `batch`;
  // fewer only at the end of the file.
  virtual size_t decode(TQelAheadBatch& batch, size_t n, const Codes& codes) { return 0; }
  // read() of the numeric kinds: the next record decoded ahead; false at the end of the file,
  // which leaves the value and the state as they were.
  bool readDecoded() {
    if (!aheadLeft() && !decodeBatch()) return false;
    takeAhead();
    return true;
  }
  // A fixed-width record type T read as V (long long or double): decode's work for that kind.
  template <typename T, typename V>
  size_t decodeRecords(TQelAheadBatch& batch, size_t n, const Codes& codes);

  TQelFileReader stream_;
  eVarFormat format_ = VF_NONE;
  char* value_;  // inline_ or big_
  alignas(8) char inline_[512];
  std::unique_ptr<char[]> big_;
  size_t capacity_ = sizeof inline_;
  bool armed_ = true;  // the next initReadLoop moves
  std::string openPath_;

 private:
  // Decodes the next batch; false when no record is left.
  [[gnu::noinline]] bool decodeBatch();
};

template <typename T, typename V>
size_t TQelVariableInternalDicx::decodeRecords(TQelAheadBatch& batch, size_t n, const Codes& codes) {
  T records[DECODE_BATCH];
  // A partial record at the end of the file is consumed and never read.
  const size_t count = stream_.read(records, std::min(n, DECODE_BATCH) * sizeof(T)) / sizeof(T);
  for (size_t i = 0; i < count; ++i) {
    const V value = fromLittleEndian(records[i]);
    const auto bits = std::bit_cast<uint64_t>(value);
    batch.integers[i] = std::bit_cast<long long>(bits);
    batch.reals[i] = std::bit_cast<double>(bits);
    batch.states[i] = codes.of(value);
  }
  return count;
}

// Bit-packed integers: record n is the stream bits (n-1)*w .. n*w-1, most significant first, of
// 32-bit words; its value is the last 32 bits read, as a signed integer. The words are read in
// batches and records are cut out of them with one 64-bit shift each.
class TQelVariablePck : public TQelVariableInternalDicx {
 public:
  TQelVariablePck(TQelEntity* entity, int32_t width);

  void beginRead() override;
  void endRead() override;
  bool read() override { return readDecoded(); }
  void initReadLoop(long long record) override;

  static constexpr size_t BUFFER_SIZE = 256000;
  static constexpr size_t BATCH_WORDS = 8192;  // words read at once (more for a wider record)

 protected:
  // Up to `n` words from the stream, in the machine's order; returns how many. A partial last
  // word counts as if its missing bytes were zero.
  virtual size_t readWords(uint32_t* out, size_t n);
  std::pair<uint64_t, uint64_t> recordsHeld(uint64_t bytes) const override;
  size_t decode(TQelAheadBatch& batch, size_t n, const Codes& codes) override;

 private:
  // Drops the words read and appends the next batch; false when the record of `width` bits
  // that starts at bit_ is still not whole (the end of the file).
  bool refill(int width);

  std::unique_ptr<uint32_t[]> words_;  // capacity_ words, then a zero word for the 64-bit loads
  size_t wordCapacity_ = 0;
  size_t held_ = 0;   // words in words_
  uint64_t bit_ = 0;  // the next record's first bit, from the top of words_[0]
};

// Bit-packed integers in big-endian words: the stream is the file's bytes in order.
class TQelVariableBin : public TQelVariablePck {
 public:
  TQelVariableBin(TQelEntity* entity, int32_t width);

 protected:
  size_t readWords(uint32_t* out, size_t n) override;
  std::pair<uint64_t, uint64_t> recordsHeld(uint64_t bytes) const override;
};

// Fixed-width text: the bytes up to the first zero, trimmed, converted to UTF-8 when they are
// not UTF-8, and cut to the width without splitting a character. The state is not changed.
class TQelVariableString : public TQelVariableInternalDicx {
 public:
  TQelVariableString(TQelEntity* entity, int32_t width);

  bool read() override;

 protected:
  std::pair<uint64_t, uint64_t> recordsHeld(uint64_t bytes) const override;
};

// 16- and 32-bit signed integers; the state follows the missing and not-applicable codes.
template <typename T, eVarFormat F>
class TQelVariableInt : public TQelVariableInternalDicx {
 public:
  explicit TQelVariableInt(TQelEntity* entity) : TQelVariableInternalDicx(entity) {
    type_ = VT_INTEGER;
    size_ = sizeof(T);
    format_ = F;
  }

  bool read() override { return readDecoded(); }

 protected:
  size_t decode(TQelAheadBatch& batch, size_t n, const Codes& codes) override {
    return decodeRecords<T, long long>(batch, n, codes);
  }
};

// Single and double precision reals (a single widened exactly); the state follows the missing
// and not-applicable codes as for the integer kinds.
template <typename T, eVarFormat F>
class TQelVariableDbl : public TQelVariableInternalDicx {
 public:
  explicit TQelVariableDbl(TQelEntity* entity) : TQelVariableInternalDicx(entity) {
    type_ = VT_REAL;
    size_ = sizeof(T);
    format_ = F;
  }

  bool read() override { return readDecoded(); }

 protected:
  size_t decode(TQelAheadBatch& batch, size_t n, const Codes& codes) override {
    return decodeRecords<T, double>(batch, n, codes);
  }
};

using TQelVariableInt16 = TQelVariableInt<int16_t, VF_INT>;
using TQelVariableInt32 = TQelVariableInt<int32_t, VF_LNG>;
using TQelVariableSingle = TQelVariableDbl<float, VF_SNG>;
using TQelVariableDouble = TQelVariableDbl<double, VF_DBL>;

// VF_INT and VF_LNG (null for any other format).
TQelVariableInternalDicx* createVariableDicxInt(TQelEntity* entity, eVarFormat format);
// VF_SNG and VF_DBL (null for any other format).
TQelVariableInternalDicx* createVariableDicxDbl(TQelEntity* entity, eVarFormat format);
