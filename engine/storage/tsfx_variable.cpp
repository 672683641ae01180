/*
 * Implements the Parquet column variables' helpers and their text variable. The qel::tsfx helpers
 * open a column reader or check a writer and raise the errors. The common base keeps the creation
 * counts and copies source fields. The text variable reads its column in batches into a
 * zero-terminated arena, so text_ points into arena_ until the next fill. It moves the read
 * position through moveTo after resetSelection, and buffers writes as bytes plus end offsets that
 * flushWrites turns into ByteArray views. The factories create each concrete variable with its
 * value type set.
 */
#include "storage/tsfx_variable.h"

#include <exception>
#include <limits>

#include <fmt/format.h>
#include <utf8.h>

#include "foundation/datasource.h"
#include "foundation/encoding.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/number_text.h"
#include "storage/tsfx_entity.h"
#include "storage/tsfx_variable_impl.h"

namespace qel::tsfx {

// Looks up the column by the variable's name first, then by its file name when that is not empty.
// A column with any definition or repetition level is refused, because the readers call ReadBatch
// with null level buffers.
std::shared_ptr<parquet::ColumnReader> openColumn(const TQelVariable& variable, parquet::Type::type type) {
  TQelEntity* holder = variable.entity(true);
  auto* entity = dynamic_cast<TQelEntityInternalTsfx*>(holder);
  if (!entity)
    throw exception(fmt::format("variable [{}] does not lie in a Parquet data file", variable.fullName()));
  auto reader = entity->getColumnReader(variable.name());
  if (!reader && !variable.fileName().empty()) reader = entity->getColumnReader(variable.fileName());
  // The data file does not hold the column the dictionary describes.
  if (!reader)
    throw datasource_exception(SE_1015, formatError(SE_1015, fmt::format("{},{}", variable.name(), variable.fileName()),
                                                    entity->name()));
  const auto* column = reader->descr();
  if (column->physical_type() != type || column->max_definition_level() != 0 || column->max_repetition_level() != 0)
    throw datasource_exception(
        fmt::format("column [{}] of entity [{}] is stored as {}{}; variable [{}] needs a required {} column",
                    column->name(), entity->name(), parquet::TypeToString(column->physical_type()),
                    column->max_definition_level() != 0 ? " (optional)" : "", variable.fullName(),
                    parquet::TypeToString(type)));
  return reader;
}

void checkWriter(const TQelVariable& variable, parquet::ColumnWriter* writer, parquet::Type::type type) {
  // A null writer passes the check, so setWriter(nullptr) only detaches the variable.
  if (writer && writer->descr()->physical_type() != type)
    throw exception(fmt::format("column [{}] is written as {}; variable [{}] needs {}", writer->descr()->name(),
                                parquet::TypeToString(writer->descr()->physical_type()), variable.fullName(),
                                parquet::TypeToString(type)));
}

void throwNoWriter(const TQelVariable& variable) {
  throw exception(fmt::format("Invalid writer for variable {}", variable.fullName()));
}

void throwNotReading(const TQelVariable& variable) {
  throw exception(fmt::format("variable [{}] is read before beginRead", variable.fullName()));
}

void throwUnreadable(const TQelVariable& variable, const std::exception& error) {
  TQelEntity* holder = variable.entity(true);
  // Without a holding entity the message names an empty data file.
  throw datasource_exception(fmt::format("the column of variable [{}] cannot be read from data file [{}]: {}",
                                         variable.fullName(), holder ? holder->fullFileName() : std::string(),
                                         error.what()));
}

void throwUnfit(const TQelVariable& variable, double value) {
  throw exception(fmt::format("code {} of variable [{}] does not fit its column", value, variable.fullName()));
}

}  // namespace qel::tsfx

// --- common base ---

TQelVariableInternalTsfx::TQelVariableInternalTsfx(TQelEntity* entity) : TQelVariableInternal(entity) {}

TQelVariableInternalTsfx::~TQelVariableInternalTsfx() = default;

std::shared_ptr<TQelCreteVariableRuntimeData> TQelVariableInternalTsfx::createRuntime() {
  // Any earlier record stays alive for whoever still shares it; this variable now counts into the
  // new one.
  runtime_ = std::make_shared<TQelCreteVariableRuntimeData>();
  return runtime_;
}

void TQelVariableInternalTsfx::copyFromField(TQelDatasourceField* field) {
  // Where the source record lies, for messages only.
  auto position = [field] { return field->owner() ? field->owner()->where() : std::string("rec:0"); };
  const TQelCreateVariableMetadata* metadata = runtime_ ? runtime_->metadata().get() : nullptr;
  std::string text;
  auto copy = [&] {
    if (metadata && metadata->start) {
      text = field->asString();
      const auto size = static_cast<int64_t>(text.size());
      // The start is counted from 1. For the field "ABCDEFGH" with start=3 and length=4, k=2 and
      // w=4 give "CDEF". With no length, w=8-2=6 gives "CDEFGH".
      const int64_t k = static_cast<int64_t>(*metadata->start) - 1;
      // Without a length the part runs to the end of the field.
      const int64_t w = metadata->length ? *metadata->length : size - k;
      // A start of 0 gives k=-1 and is refused. An empty field has size 0, so any start fails k >=
      // size.
      if (k < 0 || k >= size || w < 0 || k + w > size) {
        auto message = fmt::format("[{}] Field {}, invalid size found [start={}, length={}], field size={}",
                                   position(), field->name(), *metadata->start, w, size);
        qel::log::error("{}", message);
        throw qel::datasource_exception(message);
      }
      const std::string part = text.substr(static_cast<size_t>(k), static_cast<size_t>(w));
      // A number is read from the whole part as from a whole item: a blank part is not applicable,
      // a part that is not a number is refused (below), never read as 0.
      if (type() != VT_STRING && qel::numtext::onlyBlanks(part.data(), part.data() + part.size())) {
        setState(VS_NOTAPP);
        return;
      }
      switch (type()) {
        case VT_INTEGER:
        case VT_BOOLEAN:
          setAsInteger(qel::numtext::wholeInteger<int64_t>(part, "stoll"));
          break;
        case VT_REAL:
          setAsReal(qel::numtext::wholeReal(part, "stod"));
          break;
        case VT_STRING:
          setAsString(part.c_str());
          break;
        default:
          break;
      }
      return;
    }
    switch (type()) {
      case VT_INTEGER:
      case VT_BOOLEAN:
        setAsInteger(field->asInteger());
        break;
      case VT_REAL:
        setAsReal(field->asReal());
        break;
      case VT_STRING:
        // The text is held in a local so its bytes outlive the setAsString call that reads them.
        text = field->asString();
        setAsString(text.c_str());
        break;
      default:
        break;
    }
  };
  // A value that is no number, or out of range, is the source's fault.
  auto refused = [&](const std::exception&) {
    std::string value;
    try {
      // A field that cannot give its text leaves the value in the message empty.
      value = field->asString();
    } catch (const std::exception&) {
    }
    auto message = fmt::format("[{}] Invalid value '{}' for variable '{}' with type '{}'", position(), value,
                               name(), typeName());
    qel::log::error("{}", message);
    return message;
  };
  qel::readingInput<qel::exception>(copy, refused);
}

// --- text column ---

TQelVariableTsfxString::TQelVariableTsfxString(TQelEntity* entity) : TQelVariableInternalTsfx(entity) {
  text_ = "";
  published_ = true;  // no number: the published integer and real stay 0
}

void TQelVariableTsfxString::endRead() {
  // Without a reader, the next read() reaches fill and throws the not-reading error until
  // beginRead opens the column again.
  reader_.reset();
  base_ = pos_ = count_ = 0;  // the current text stays readable
}

void TQelVariableTsfxString::open() {
  reader_ = std::static_pointer_cast<parquet::ByteArrayReader>(qel::tsfx::openColumn(*this, parquet::Type::BYTE_ARRAY));
  batch_.resize(BATCH_VALUES);
  base_ = pos_ = count_ = 0;
}

void TQelVariableTsfxString::fill() {
  if (!reader_) qel::tsfx::throwNotReading(*this);
  // Keeps base_ at the record of the batch's first text: after two full batches it is 8192.
  base_ += count_;
  arena_.clear();
  offsets_.clear();
  int64_t total = 0;
  try {
    while (total < BATCH_VALUES) {  // a batch read stops at the end of a data page
      int64_t values = 0;
      reader_->ReadBatch(BATCH_VALUES - total, nullptr, nullptr, batch_.data(), &values);
      if (values == 0) break;
      // The bytes live in the reader's page: copy them before the next page is read.
      for (int64_t i = 0; i < values; ++i) {
        const auto& value = batch_[static_cast<size_t>(i)];
        // Offsets rather than pointers are stored, since arena_ may reallocate as it grows within
        // the batch.
        offsets_.push_back(arena_.size());
        arena_.append(reinterpret_cast<const char*>(value.ptr), value.len);
        // The zero byte lets each text be published as a C string through text_.
        arena_.push_back('\0');
      }
      total += values;
    }
  } catch (const parquet::ParquetException& error) {
    qel::tsfx::throwUnreadable(*this, error);
  }
  count_ = total;
  pos_ = 0;
  // arena_ was cleared, so text_ must not keep pointing at the old batch; with no texts left it
  // becomes empty.
  text_ = total > 0 ? arena_.data() : "";
}

void TQelVariableTsfxString::initReadLoop(long long record) {
  if (!reposition_) return;
  reposition_ = false;
  try {
    // Inside the batch only pos_ moves: with base_=4096, count_=4096 and pos_=10, record 5000
    // gives target 4999 and pos_=903. For record 100 the target lies behind, so the column is
    // reopened and 99 values are skipped. After any other move pos_=count_=0, so the next read()
    // fills.
    qel::tsfx::moveTo(record, reader_, base_, pos_, count_, [this] { open(); });  // the next read fills
  } catch (const parquet::ParquetException& error) {
    qel::tsfx::throwUnreadable(*this, error);
  }
}

void TQelVariableTsfxString::setAsString(const char* value) {
  // A null text becomes empty. The copy in own_ lets the caller release its buffer.
  own_ = value ? value : "";
  text_ = own_.c_str();
}

void TQelVariableTsfxString::setWriter(parquet::ColumnWriter* writer) {
  qel::tsfx::checkWriter(*this, writer, parquet::Type::BYTE_ARRAY);
  writer_ = writer;
  // A null writer leaves typedWriter_ null, so a later write() throws the no-writer error.
  typedWriter_ = static_cast<parquet::ByteArrayWriter*>(writer);
  pendingBytes_.clear();
  pendingEnds_.clear();
}

void TQelVariableTsfxString::flushWrites() {
  if (pendingEnds_.empty() || !typedWriter_) return;
  pendingValues_.clear();
  size_t from = 0;
  for (size_t end : pendingEnds_) {
    // Each view spans from the previous end to this one: ends {3,8} give (3 bytes at 0) and (5
    // bytes at 3). The views point into pendingBytes_, so it must not change until WriteBatch
    // returns.
    pendingValues_.emplace_back(static_cast<uint32_t>(end - from),
                                reinterpret_cast<const uint8_t*>(pendingBytes_.data() + from));
    from = end;
  }
  const auto count = static_cast<int64_t>(pendingValues_.size());
  pendingEnds_.clear();
  typedWriter_->WriteBatch(count, nullptr, nullptr, pendingValues_.data());
  pendingBytes_.clear();
}

void TQelVariableTsfxString::copyFromField(TQelDatasourceField* field) {
  const TQelCreateVariableMetadata* metadata = runtime_ ? runtime_->metadata().get() : nullptr;
  // A part of the field goes through the base, whose setAsString copies it into own_.
  if (metadata && metadata->start) return TQelVariableInternalTsfx::copyFromField(field);
  field->asText(own_);  // into the buffer it has
  text_ = own_.c_str();
}

void TQelVariableTsfxString::write() {
  if (!typedWriter_) qel::tsfx::throwNoWriter(*this);
  // Valid UTF-8 is stored as it is: the charset detector misreads short texts.
  const std::string_view given = text_ == own_.c_str() ? std::string_view(own_) : std::string_view(text_);
  if (qel::isAscii(given) || utf8::is_valid(given.begin(), given.end()))
    pendingBytes_.append(given);
  else
    pendingBytes_.append(qel::convertTextToUtf8(std::string(given)));
  pendingEnds_.push_back(pendingBytes_.size());
  // A flush happens at 4096 texts or at 1 MiB of pending bytes, whichever comes first.
  if (pendingEnds_.size() == WRITE_BATCH || pendingBytes_.size() >= WRITE_BYTES) flushWrites();
  // read() always sets VS_VALID, so texts read and written back count as values unless the state
  // was set otherwise.
  if (runtime_) qel::tsfx::countWritten(*runtime_, state_);
}

// --- factories ---

namespace {

template <typename V>
TQelVariable* make(TQelEntity* entity, eVarType type) {
  // Allocated with new and returned raw: the caller owns the variable.
  auto* variable = new V(entity);
  variable->setType(type);
  return variable;
}

}  // namespace

// INT32 and INT64 columns both give VT_INTEGER variables.
TQelVariable* createVariableTsfxInt64(TQelEntity* entity) { return make<TQelVariableTsfxInt64>(entity, VT_INTEGER); }
TQelVariable* createVariableTsfxInt32(TQelEntity* entity) { return make<TQelVariableTsfxInt32>(entity, VT_INTEGER); }
TQelVariable* createVariableTsfxReal(TQelEntity* entity) { return make<TQelVariableTsfxReal>(entity, VT_REAL); }
TQelVariable* createVariableTsfxString(TQelEntity* entity) { return make<TQelVariableTsfxString>(entity, VT_STRING); }
TQelVariable* createVariableTsfxBool(TQelEntity* entity) { return make<TQelVariableTsfxBool>(entity, VT_BOOLEAN); }
