#include "storage/classic_variable.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <utf8.h>

#include "foundation/dictionary.h"
#include "foundation/encoding.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/utils.h"

namespace {

constexpr size_t STREAM_BUFFER = 256000;

inline bool isTrimmed(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 character.
size_t utf8Cut(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool isAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// Text in an unknown single-byte charset, in UTF-8. When detection and conversion fail, or give
// no valid UTF-8, every byte is taken as ISO-8859-1 so that the value is always UTF-8.
std::string toUtf8(const std::string& text) {
  try {
    std::string converted = qel::convertTextToUtf8(text);
    if (utf8::is_valid(converted.begin(), converted.end())) return converted;
  } catch (const std::exception&) {
  }
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// --- common base ---

TQelVariableInternalDicx::TQelVariableInternalDicx(TQelEntity* entity) : TQelVariableInternal(entity), value_(inline_) {
  std::memset(inline_, 0, sizeof inline_);
  state_ = VS_VALID;
  published_ = true;
}

TQelVariableInternalDicx::~TQelVariableInternalDicx() = default;

void TQelVariableInternalDicx::reserveValue(size_t bytes) {
  if (bytes + 1 <= capacity_) return;
  auto bigger = std::make_unique<char[]>(bytes + 1);
  std::memcpy(bigger.get(), value_, capacity_);
  big_ = std::move(bigger);
  value_ = big_.get();
  if (text_) text_ = value_;
  capacity_ = bytes + 1;
}

void TQelVariableInternalDicx::setSize(int32_t size) {
  TQelVariableInternal::setSize(size);
  if (size > 0) reserveValue(static_cast<size_t>(size));
}

void TQelVariableInternalDicx::setAsString(const char* value) {
  const size_t length = value ? std::strlen(value) : 0;
  const size_t kept = utf8Cut(value, length, capacity_ - 1);
  std::memcpy(value_, &integer_, sizeof integer_);  // a short text leaves the value's other bytes
  if (kept) std::memmove(value_, value, kept);
  value_[kept] = '\0';
  publishText();
}

uint64_t TQelVariableInternalDicx::requiredBytes(uint64_t records) const {
  if (records == 0) return 0;
  // The highest count grows with the size, and `records` records of at most max(size, 8) bytes
  // (bits for the bit-packed kinds) and a word more always suffice: a binary search between.
  uint64_t low = 0;
  uint64_t high = records * static_cast<uint64_t>(std::max(size_, 8)) + 8;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (recordsHeld(middle).second >= records)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

std::pair<uint64_t, uint64_t> TQelVariableInternalDicx::recordsHeld(uint64_t bytes) const {
  if (size_ <= 0) return {0, std::numeric_limits<uint64_t>::max()};
  const uint64_t records = bytes / static_cast<uint64_t>(size_);  // a partial record is never read
  return {records, records};
}

void TQelVariableInternalDicx::throwTruncated(const std::string& path, uint64_t bytes, int64_t records) const {
  const uint64_t needed = requiredBytes(static_cast<uint64_t>(std::max<int64_t>(records, 0)));
  throw qel::datasource_exception(fmt::format(
      "truncated data file [{}] of variable [{}]: {} bytes, {} needed for {} records", path, fullName(), bytes, needed,
      records));
}

void TQelVariableInternalDicx::beginRead() {
  stream_.close();
  openPath_.clear();
  dropAhead();
  const std::string path = dataFilePath();
  if (!fileName().empty() && stream_.open(path, STREAM_BUFFER)) openPath_ = path;
  if (!stream_.isOpen()) {
    // A file that is there but cannot be read says why.
    const qel::FileReadability file = fileName().empty() ? qel::FileReadability{true, {}} : qel::readability(path);
    if (!file.missing && !file.reason.empty())
      throw qel::datasource_exception(
          fmt::format("the data file of variable [{}] cannot be read [{}]: {}", fullName(), path, file.reason));
    throw qel::datasource_exception(qel::SE_0025,
                                    fmt::format("the data file of variable [{}] not found [{}]", fullName(), path));
  }
  // A file shorter than the entity's records would silently repeat its last value.
  if (TQelEntity* owner = entity(true)) {
    const int64_t records = owner->getPopulation(false);
    const uint64_t needed = requiredBytes(static_cast<uint64_t>(std::max<int64_t>(records, 0)));
    if (stream_.fileSize() < needed) {
      const uint64_t size = stream_.fileSize();
      endRead();
      throwTruncated(path, size, records);
    }
  }
}

void TQelVariableInternalDicx::endRead() {
  stream_.close();
  openPath_.clear();
  dropAhead(true);
}

void TQelVariableInternalDicx::initReadLoop(long long record) {
  if (!armed_) return;
  armed_ = false;
  if (record < 1) record = 1;
  dropAhead();
  stream_.seek(static_cast<uint64_t>(record - 1) * static_cast<uint64_t>(std::max(size_, 0)));
}

namespace {

// A code as an integer record (at most 32 bits wide) can equal it; INT64_MIN when none can.
long long integerCode(const std::optional<double>& code) {
  constexpr long long kNever = INT64_MIN;
  if (!code || !(*code >= -2147483648.0 && *code <= 4294967295.0)) return kNever;
  const auto integer = static_cast<long long>(*code);
  return static_cast<double>(integer) == *code ? integer : kNever;
}

}  // namespace

bool TQelVariableInternalDicx::decodeBatch() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Codes codes{integerCode(missing_), integerCode(notapp_), missing_.value_or(nan), notapp_.value_or(nan)};
  const size_t count = decode(aheadBatch(), DECODE_BATCH, codes);
  setAhead(count);
  return count > 0;
}

TQelVariableInternalDicx* createVariableDicxInt(TQelEntity* entity, eVarFormat format) {
  if (format == VF_INT) return new TQelVariableInt16(entity);
  if (format == VF_LNG) return new TQelVariableInt32(entity);
  return nullptr;
}

TQelVariableInternalDicx* createVariableDicxDbl(TQelEntity* entity, eVarFormat format) {
  if (format == VF_SNG) return new TQelVariableSingle(entity);
  if (format == VF_DBL) return new TQelVariableDouble(entity);
  return nullptr;
}

// --- bit-packed ---

TQelVariablePck::TQelVariablePck(TQelEntity* entity, int32_t width) : TQelVariableInternalDicx(entity) {
  type_ = VT_INTEGER;
  size_ = width;
  format_ = VF_PCK;
}

void TQelVariablePck::beginRead() {
  TQelVariableInternalDicx::beginRead();
  const size_t wanted = std::max(BATCH_WORDS, static_cast<size_t>(std::max(size_, 0)) / 32 + 2);
  if (wordCapacity_ < wanted) {
    words_ = std::make_unique<uint32_t[]>(wanted + 1);
    wordCapacity_ = wanted;
  }
  held_ = 0;  // the first batch is read when the first record needs it
  bit_ = 0;
}

void TQelVariablePck::endRead() {
  TQelVariableInternalDicx::endRead();
  held_ = 0;
  bit_ = 0;
}

size_t TQelVariablePck::readWords(uint32_t* out, size_t n) {
  const size_t bytes = stream_.read(out, n * sizeof(uint32_t));
  const size_t words = (bytes + 3) / 4;
  std::memset(reinterpret_cast<char*>(out) + bytes, 0, words * 4 - bytes);
  for (size_t i = 0; i < words; ++i) out[i] = fromLittleEndian(out[i]);
  return words;
}

namespace {

// The fewest records of `width` bits whose words, with one trailing word, make up `bytes`.
uint64_t fewestPackedRecords(uint64_t bytes, int32_t width) {
  if (bytes <= 4) return 0;
  const uint64_t words = (bytes - 4 + 3) / 4;  // beyond the trailing word
  return 32 * (words - 1) / static_cast<uint64_t>(width) + 1;
}

}  // namespace

std::pair<uint64_t, uint64_t> TQelVariablePck::recordsHeld(uint64_t bytes) const {
  if (size_ <= 0) return {0, std::numeric_limits<uint64_t>::max()};
  return {fewestPackedRecords(bytes, size_), 32 * (bytes / 4) / static_cast<uint64_t>(size_)};  // whole words
}

bool TQelVariablePck::refill(int width) {
  if (!words_) return false;  // not reading
  const size_t done = static_cast<size_t>(bit_ / 32);
  std::memmove(words_.get(), words_.get() + done, (held_ - done) * sizeof(uint32_t));
  held_ -= done;
  bit_ %= 32;
  held_ += readWords(words_.get() + held_, wordCapacity_ - held_);
  words_[held_] = 0;
  return bit_ + static_cast<uint64_t>(width) <= held_ * 32;
}

size_t TQelVariablePck::decode(TQelAheadBatch& batch, size_t n, const Codes& codes) {
  const int width = size_;
  if (width <= 0) {  // no bit to read: every record is 0, and the file never ends
    for (size_t i = 0; i < n; ++i) {
      batch.integers[i] = 0;
      batch.reals[i] = 0;
      batch.states[i] = codes.of(0LL);
    }
    return n;
  }
  // The last 32 bits of each record: all of it when it is narrower.
  const int kept = std::min(width, 32);
  size_t done = 0;
  while (done < n) {
    if (bit_ + static_cast<uint64_t>(width) > held_ * 32 && !refill(width)) break;
    // The records whole in the words held.
    const size_t whole = static_cast<size_t>((held_ * 32 - bit_) / static_cast<uint64_t>(width));
    const size_t end = std::min(n, done + whole);
    const uint32_t* words = words_.get();
    uint64_t first = bit_ + static_cast<uint64_t>(width - kept);
    for (; done < end; ++done) {
      const size_t word = static_cast<size_t>(first / 32);
      const uint64_t pair = static_cast<uint64_t>(words[word]) << 32 | words[word + 1];
      const long long value = static_cast<int32_t>(static_cast<uint32_t>((pair << (first % 32)) >> (64 - kept)));
      batch.integers[done] = value;
      batch.reals[done] = std::bit_cast<double>(value);
      batch.states[done] = codes.of(value);
      first += static_cast<uint64_t>(width);
    }
    bit_ = first - static_cast<uint64_t>(width - kept);
  }
  return done;
}

void TQelVariablePck::initReadLoop(long long record) {
  if (!armed_) return;
  armed_ = false;
  if (record < 1) record = 1;
  dropAhead();
  const uint64_t bit = static_cast<uint64_t>(record - 1) * static_cast<uint64_t>(std::max(size_, 0));
  stream_.seek(bit / 32 * 4);
  held_ = 0;  // the word holding the record's first bit is read with the next batch
  bit_ = bit % 32;
}

TQelVariableBin::TQelVariableBin(TQelEntity* entity, int32_t width) : TQelVariablePck(entity, width) {
  format_ = VF_BIN;
}

size_t TQelVariableBin::readWords(uint32_t* out, size_t n) {
  const size_t bytes = stream_.read(out, n * sizeof(uint32_t));
  const size_t words = (bytes + 3) / 4;
  std::memset(reinterpret_cast<char*>(out) + bytes, 0, words * 4 - bytes);
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    std::memcpy(&word, &out[i], sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    out[i] = word;
  }
  return words;
}

std::pair<uint64_t, uint64_t> TQelVariableBin::recordsHeld(uint64_t bytes) const {
  if (size_ <= 0) return {0, std::numeric_limits<uint64_t>::max()};
  return {fewestPackedRecords(bytes, size_), 8 * bytes / static_cast<uint64_t>(size_)};  // whole bytes
}

// --- text ---

TQelVariableString::TQelVariableString(TQelEntity* entity, int32_t width) : TQelVariableInternalDicx(entity) {
  type_ = VT_STRING;
  format_ = VF_CHR;
  setSize(width);
  text_ = value_;  // the buffer is the text
}

std::pair<uint64_t, uint64_t> TQelVariableString::recordsHeld(uint64_t bytes) const {
  if (size_ <= 0) return {0, std::numeric_limits<uint64_t>::max()};
  const auto width = static_cast<uint64_t>(size_);
  const uint64_t records = (bytes + width - 1) / width;  // the last may be short
  return {records, records};
}

bool TQelVariableString::read() {
  const size_t width = static_cast<size_t>(std::max(size_, 0));
  reserveValue(width);
  if (width == 0) {
    value_[0] = '\0';
    publishText();
    return true;
  }
  char* record = value_;  // a read of no byte writes nothing: the value stays
  const size_t got = stream_.read(record, width);
  if (got == 0) return false;
  size_t length = std::find(record, record + got, '\0') - record;
  size_t begin = 0;
  while (begin < length && isTrimmed(static_cast<unsigned char>(record[begin]))) ++begin;
  while (length > begin && isTrimmed(static_cast<unsigned char>(record[length - 1]))) --length;
  const char* text = record + begin;
  length -= begin;
  if (isAscii(text, length) || utf8::is_valid(text, text + length)) {
    std::memmove(value_, text, length);
    value_[length] = '\0';
    publishText();
    return true;
  }
  const std::string converted = toUtf8(std::string(text, length));
  const size_t kept = utf8Cut(converted.data(), converted.size(), width);
  std::memcpy(value_, converted.data(), kept);
  value_[kept] = '\0';
  publishText();
  return true;
}
