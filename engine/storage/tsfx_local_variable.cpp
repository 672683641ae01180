#include "storage/tsfx_local_variable.h"

#include <filesystem>

#include <fmt/format.h>
#include <parquet/column_reader.h>
#include <parquet/file_reader.h>
#include <parquet/properties.h>

#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "storage/parquet_props.h"

TQelVariableLocal::TQelVariableLocal(TQelEntity* entity) : TQelVariableInternal(entity) {
  local_ = true;
  published_ = true;  // the value lives in the base's integer_ and real_
}

TQelVariableLocal::~TQelVariableLocal() = default;

void TQelVariableLocal::beginRead() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName(), ec))
    throw qel::exception(qel::SE_0025, qel::formatError(qel::SE_0025, fileName()));
  column_.reset();
  file_ = parquet::ParquetFileReader::OpenFile(fileName(), true, qel::qxdbReadProps());
  if (file_->metadata()->num_row_groups() < 1 || file_->metadata()->num_columns() < 1)
    throw qel::exception(fmt::format("saved variable file [{}] holds no column", fileName()));
  column_ = file_->RowGroup(0)->Column(0);
  const auto* descr = column_->descr();
  const bool fits = (type() == VT_INTEGER && descr->physical_type() == parquet::Type::INT64) ||
                    (type() == VT_REAL && descr->physical_type() == parquet::Type::DOUBLE) ||
                    (type() != VT_INTEGER && type() != VT_REAL);
  if (!fits || descr->max_definition_level() != 0 || descr->max_repetition_level() != 0)
    throw qel::exception(fmt::format("saved variable file [{}] stores {} values; variable [{}] is {}", fileName(),
                                     parquet::TypeToString(descr->physical_type()), fullName(), typeName()));
  count_ = 0;
  if (type() == VT_INTEGER) {
    integers_.resize(BUFFER_VALUES);
    fill();
  } else if (type() == VT_REAL) {
    reals_.resize(BUFFER_VALUES);
    fill();
  }
  pos_ = 0;
}

void TQelVariableLocal::fill() {
  if (!column_) throw qel::exception(fmt::format("variable [{}] is read before beginRead", fullName()));
  int64_t total = 0;
  while (total < BUFFER_VALUES) {  // a batch read stops at the end of a data page
    int64_t values = 0;
    if (type() == VT_INTEGER)
      static_cast<parquet::Int64Reader*>(column_.get())
          ->ReadBatch(BUFFER_VALUES - total, nullptr, nullptr, integers_.data() + total, &values);
    else
      static_cast<parquet::DoubleReader*>(column_.get())
          ->ReadBatch(BUFFER_VALUES - total, nullptr, nullptr, reals_.data() + total, &values);
    if (values == 0) break;
    total += values;
  }
  count_ = total;
  pos_ = 0;
}

bool TQelVariableLocal::read() {
  if (pos_ >= count_) {
    if (type() != VT_INTEGER && type() != VT_REAL) throw qel::exception("TQelVariableLocal STRING no implementado.");
    fill();
    if (count_ == 0) return true;  // past the last value: the value stays
  }
  if (type() == VT_INTEGER)
    integer_ = integers_[static_cast<size_t>(pos_++)];
  else
    real_ = reals_[static_cast<size_t>(pos_++)];
  return true;
}

void TQelVariableLocal::endRead() {
  integers_.clear();
  reals_.clear();
  pos_ = 0;
  count_ = 0;
  column_.reset();
  file_.reset();
}
