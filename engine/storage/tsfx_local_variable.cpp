#include "storage/tsfx_local_variable.h"

#include <algorithm>

#include <fmt/format.h>
#include <parquet/column_reader.h>
#include <parquet/file_reader.h>
#include <parquet/properties.h>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/platform.h"
#include "foundation/utils.h"
#include "storage/parquet_props.h"
#include "storage/tsfx_variable_impl.h"

namespace {

// The physical type a saved file stores for a value type (as the saved-DEFINE writer makes it).
parquet::Type::type storedType(eVarType type) {
  switch (type) {
    case VT_INTEGER: return parquet::Type::INT64;
    case VT_REAL: return parquet::Type::DOUBLE;
    case VT_BOOLEAN: return parquet::Type::BOOLEAN;
    case VT_STRING: return parquet::Type::BYTE_ARRAY;
    default: return parquet::Type::UNDEFINED;
  }
}

// A saved file that does not read as Parquet (damaged, not Parquet, another key).
[[noreturn]] void throwUnreadable(const std::string& path, const std::exception& error) {
  throw qel::datasource_exception(fmt::format("saved variable file [{}] cannot be read: {}", path, error.what()));
}

// Not applicable wins over missing, as for the stored columns.
template <typename T>
eVarState stateOf(T value, bool hasMissing, T missing, bool hasNotapp, T notapp) {
  if (hasNotapp && value == notapp) return VS_NOTAPP;
  if (hasMissing && value == missing) return VS_MISSING;
  return VS_VALID;
}

}  // namespace

TQelVariableLocal::TQelVariableLocal(TQelEntity* entity) : TQelVariableInternal(entity) {
  local_ = true;
  published_ = true;  // the value lives in the base's integer_, real_ and text_, the state in state_
}

TQelVariableLocal::~TQelVariableLocal() = default;

std::unique_ptr<TQelVariableLocal> TQelVariableLocal::describing(const TQelVariable& source, TQelEntity* entity) {
  auto saved = std::make_unique<TQelVariableLocal>(entity);
  saved->setName(source.name());
  saved->setAlias(source.alias());
  saved->setLabel(source.label());
  saved->setGroup(source.group());
  saved->setType(source.type());
  saved->setSize(source.size());
  // A file in the database's folder is named from there, so that a copied folder reads its own.
  TQelDictionary* dictionary = entity ? entity->dictionary() : nullptr;
  saved->setFileName(qel::recordedFilePath(dictionary ? dictionary->filePath() : std::string(), source.fileName()));
  // Only numbers keep their codes in a dictionary: a truth value's missing records were saved as
  // a value and read back as one, and texts are always valid.
  if (source.type() == VT_INTEGER || source.type() == VT_REAL) {
    saved->setMissing(source.missing());
    saved->setNotapp(source.notapp());
  }
  saved->setDocumentation(source.documentation());
  saved->setTag(source.tag());
  saved->setMetadata(source.metadata());
  for (const TQelVariableValueLabelData* label : source.valueLabels()) saved->addValueLabel(label->value, label->label);
  return saved;
}

void TQelVariableLocal::beginRead() {
  path_ = dataFilePath();
  try {
    open();
  } catch (const parquet::ParquetException& e) {
    throwUnreadable(path_, e);
  }
  // One value per record of the entity: a shorter file would silently repeat its last value,
  // a longer one belongs to other records. An entity without records reads nothing.
  if (TQelEntity* owner = entity(true)) {
    const int64_t records = owner->getPopulation(false);
    const int64_t rows = file_->metadata()->num_rows();
    if (records > 0 && rows != records)
      throw qel::datasource_exception(fmt::format("saved variable file [{}] holds {} values; entity [{}] has {} records",
                                                  path_, rows, owner->name(), records));
  }
  const auto* descr = column_->descr();
  if (descr->physical_type() != storedType(type()) || descr->max_definition_level() != 0 ||
      descr->max_repetition_level() != 0)
    throw qel::datasource_exception(fmt::format("saved variable file [{}] stores {} values; variable [{}] is {}", path_,
                                                parquet::TypeToString(descr->physical_type()), fullName(), typeName()));
  // The codes as the stored column's values: an integer code that fits, a real one as it is, a
  // boolean one as true when not 0.
  auto code = [&](const std::optional<double>& given, int64_t& integer, double& real) {
    if (!given) return false;
    real = *given;
    if (type() == VT_BOOLEAN) {
      bool flag = false;
      qel::tsfx::toColumnValue(*given, flag);
      integer = flag ? 1 : 0;
      return true;
    }
    return type() == VT_REAL || qel::tsfx::toColumnValue(*given, integer);
  };
  hasMissing_ = code(missing_, missingInteger_, missingReal_);
  hasNotapp_ = code(notapp_, notappInteger_, notappReal_);
  switch (type()) {
    case VT_INTEGER: integers_.resize(BUFFER_VALUES); break;
    case VT_REAL: reals_.resize(BUFFER_VALUES); break;
    case VT_BOOLEAN:
      if (!booleans_) booleans_.reset(new bool[BUFFER_VALUES]);
      break;
    default: texts_.resize(TEXT_BATCH); break;
  }
  text_ = nullptr;
  dropAhead();
  base_ = pos_ = count_ = 0;
  fill();
}

void TQelVariableLocal::open() {
  column_.reset();
  // Never waits on what stands at its name: a FIFO there is refused, naming it.
  qel::platform::RegularFile opened(path_);
  if (opened.missing())
    throw qel::datasource_exception(qel::SE_0025,
                                    fmt::format("the data file of variable [{}] not found [{}]", fullName(), path_));
  if (!opened)
    throw qel::datasource_exception(fmt::format("saved variable file [{}] cannot be read: {}", path_, opened.reason()));
  file_ = parquet::ParquetFileReader::Open(qel::mappedFile(std::move(opened)), qel::qxdbReadProps());
  if (file_->metadata()->num_row_groups() < 1 || file_->metadata()->num_columns() < 1)
    throw qel::datasource_exception(fmt::format("saved variable file [{}] holds no column", path_));
  column_ = file_->RowGroup(0)->Column(0);
}

void TQelVariableLocal::skip(int64_t values) {
  if (values <= 0) return;
  switch (type_) {
    case VT_INTEGER: static_cast<parquet::Int64Reader*>(column_.get())->Skip(values); break;
    case VT_REAL: static_cast<parquet::DoubleReader*>(column_.get())->Skip(values); break;
    case VT_BOOLEAN: static_cast<parquet::BoolReader*>(column_.get())->Skip(values); break;
    default: static_cast<parquet::ByteArrayReader*>(column_.get())->Skip(values); break;
  }
}

void TQelVariableLocal::initReadLoop(long long record) {
  if (!reposition_) return;
  reposition_ = false;
  if (!column_) throw qel::exception(fmt::format("variable [{}] is read before beginRead", fullName()));
  pos_ -= static_cast<int64_t>(aheadRemaining());  // the records decoded ahead were not read
  dropAhead();
  const int64_t target = std::max<long long>(record - 1, 0);
  if (target >= base_ + pos_ && target < base_ + count_) {  // inside the batch
    pos_ = target - base_;
    return;
  }
  try {
    if (target >= base_ + pos_) {
      skip(target - (base_ + count_));  // forward from where the reader stands
    } else {
      open();  // back: from the first value again
      skip(target);
    }
  } catch (const parquet::ParquetException& e) {
    throwUnreadable(path_, e);
  }
  base_ = target;
  pos_ = count_ = 0;  // the next read fills
}

void TQelVariableLocal::fill() {
  try {
    fillBatch();
  } catch (const parquet::ParquetException& e) {
    throwUnreadable(path_, e);
  }
}

void TQelVariableLocal::fillBatch() {
  if (!column_) throw qel::exception(fmt::format("variable [{}] is read before beginRead", fullName()));
  base_ += count_;
  int64_t total = 0;
  if (type() == VT_STRING) {
    while (total < TEXT_BATCH) {  // a batch read stops at the end of a data page
      int64_t values = 0;
      static_cast<parquet::ByteArrayReader*>(column_.get())
          ->ReadBatch(TEXT_BATCH - total, nullptr, nullptr, texts_.data(), &values);
      if (values == 0) break;
      if (total == 0) {  // the last text stays readable when nothing is left
        arena_.clear();
        offsets_.clear();
      }
      // The bytes live in the reader's page: copy them before the next page is read.
      for (int64_t i = 0; i < values; ++i) {
        const parquet::ByteArray& text = texts_[static_cast<size_t>(i)];
        offsets_.push_back(arena_.size());
        arena_.append(reinterpret_cast<const char*>(text.ptr), text.len);
        arena_.push_back('\0');
      }
      total += values;
    }
  } else {
    while (total < BUFFER_VALUES) {
      int64_t values = 0;
      const int64_t room = BUFFER_VALUES - total;
      if (type() == VT_INTEGER)
        static_cast<parquet::Int64Reader*>(column_.get())
            ->ReadBatch(room, nullptr, nullptr, integers_.data() + total, &values);
      else if (type() == VT_REAL)
        static_cast<parquet::DoubleReader*>(column_.get())
            ->ReadBatch(room, nullptr, nullptr, reals_.data() + total, &values);
      else
        static_cast<parquet::BoolReader*>(column_.get())
            ->ReadBatch(room, nullptr, nullptr, booleans_.get() + total, &values);
      if (values == 0) break;
      total += values;
    }
  }
  count_ = total;
  pos_ = 0;
}

bool TQelVariableLocal::read() {
  if (type_ == VT_STRING) {
    if (pos_ >= count_) {
      fill();
      if (count_ == 0) return true;  // past the last value: the value stays
    }
    text_ = arena_.data() + offsets_[static_cast<size_t>(pos_++)];
    state_ = VS_VALID;
    return true;
  }
  if (!aheadLeft() && !decodeAhead()) return true;  // past the last value: the value stays
  takeAhead();
  return true;
}

bool TQelVariableLocal::decodeAhead() {
  if (pos_ >= count_) {
    fill();
    if (count_ == 0) return false;
  }
  const auto n = static_cast<size_t>(std::min<int64_t>(AHEAD_BATCH, count_ - pos_));
  const auto from = static_cast<size_t>(pos_);
  TQelAheadBatch& batch = aheadBatch();
  auto whole = [&](size_t i, int64_t value) {
    batch.integers[i] = value;
    batch.reals[i] = static_cast<double>(value);
    batch.states[i] = static_cast<uint8_t>(stateOf(value, hasMissing_, missingInteger_, hasNotapp_, notappInteger_));
  };
  if (type_ == VT_INTEGER) {
    for (size_t i = 0; i < n; ++i) whole(i, integers_[from + i]);
  } else if (type_ == VT_BOOLEAN) {
    for (size_t i = 0; i < n; ++i) whole(i, booleans_[from + i] ? 1 : 0);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const double value = reals_[from + i];
      long long integer = 0;
      qel::tsfx::fitInteger(value, integer);  // 0 when it does not fit
      batch.integers[i] = integer;
      batch.reals[i] = value;
      batch.states[i] = static_cast<uint8_t>(stateOf(value, hasMissing_, missingReal_, hasNotapp_, notappReal_));
    }
  }
  pos_ += static_cast<int64_t>(n);
  setAhead(n);
  return true;
}

void TQelVariableLocal::endRead() {
  dropAhead(true);
  integers_.clear();
  reals_.clear();
  texts_.clear();
  arena_.clear();
  offsets_.clear();
  text_ = nullptr;
  base_ = pos_ = count_ = 0;
  column_.reset();
  file_.reset();
}
