#include "tabulation/saved_codes.h"

#include <arrow/io/file.h>
#include <fmt/format.h>
#include <parquet/column_reader.h>
#include <parquet/column_writer.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/file_writer.h>
#include <parquet/schema.h>

#include "foundation/exception.h"
#include "foundation/staged_files.h"
#include "storage/output_file.h"
#include "storage/parquet_props.h"
#include "storage/stand_in_code.h"
#include "tabulation/define.h"

namespace {

constexpr int64_t kBatch = 4096;  // values per read and write

// Calls `visit(row, value)` for each value of the file's one column, in record order.
template <typename DType, typename Visit>
void forEachValue(parquet::ParquetFileReader& file, Visit&& visit) {
  std::vector<typename DType::c_type> values(kBatch);
  int64_t row = 0;
  for (int g = 0; g < file.metadata()->num_row_groups(); ++g) {
    auto column = file.RowGroup(g)->Column(0);
    auto* reader = static_cast<parquet::TypedColumnReader<DType>*>(column.get());
    while (reader->HasNext()) {
      int64_t read = 0;
      reader->ReadBatch(kBatch, nullptr, nullptr, values.data(), &read);
      for (int64_t i = 0; i < read; ++i) visit(row++, values[i]);
    }
  }
}

std::string codeText(double code) { return fmt::format("{}", code); }

}  // namespace

void TQelSavedCodes::init(const TQelDefine& define) {
  missing_ = define.missing();
  notapp_ = define.notapp();
  watchedMissing_ = watchMissing_ && missing_ ? *missing_ : kUnwatched;
  watchedNotapp_ = watchNotapp_ && notapp_ ? *notapp_ : kUnwatched;
  rows_ = 0;
  takenRows_.clear();
  clashed_ = false;
}

void TQelSavedCodes::taken() {
  if (takenRows_.size() <= static_cast<size_t>(rows_)) takenRows_.resize(rows_ + 1);
  takenRows_[rows_] = true;
}

TQelSavedCodes::Codes TQelSavedCodes::replace(int from, int to, const std::string& shown, std::string& note) const {
  TQelStagedFiles::Descriptor input(from), output(to);  // closed however this ends, until Arrow takes them
  PARQUET_ASSIGN_OR_THROW(auto readable, arrow::io::ReadableFile::Open(input.release()));
  auto file = parquet::ParquetFileReader::Open(readable, qel::qxdbReadProps());
  const bool integers = file->metadata()->schema()->Column(0)->physical_type() == parquet::Type::INT64;
  auto isTaken = [this](int64_t row) { return static_cast<size_t>(row) < takenRows_.size() && takenRows_[row]; };
  // A record holding a code without a valid value: its state's.
  auto coded = [&](int64_t row, double value) {
    return !isTaken(row) && ((missing_ && value == *missing_) || (notapp_ && value == *notapp_));
  };

  // The range of the valid values, and which assumed codes they take.
  qel::TQelValueRange range;
  int64_t takenMissing = 0, takenNotapp = 0;
  auto measure = [&](int64_t row, double value) {
    if (coded(row, value)) return;
    range.add(value);
    if (value == watchedMissing_) ++takenMissing;
    if (value == watchedNotapp_) ++takenNotapp;
  };
  if (integers)
    forEachValue<parquet::Int64Type>(*file, [&](int64_t row, int64_t value) { measure(row, static_cast<double>(value)); });
  else
    forEachValue<parquet::DoubleType>(*file, measure);

  // A new code for each code taken, outside the range and apart from the code that stays.
  Codes codes{missing_, notapp_};
  std::vector<std::string> replaced;
  auto choose = [&](std::optional<double>& code, const std::optional<double>& other, int64_t takers,
                    const char* clause) {
    if (takers == 0) return;
    const double old = *code;
    if (const std::optional<double> candidate = qel::standInCode(range, other)) {
      code = candidate;
      replaced.push_back(fmt::format("its assumed {} code [{}] is the value of {} records: the code saved is [{}]",
                                     clause, codeText(old), takers, codeText(*candidate)));
      return;
    }
    throw qel::exception(fmt::format(
        "{} of the values saved in [{}] are [{}], its assumed {} code, and its values from {} to {} leave no other "
        "code: give it a {} code that no value takes",
        takers, shown, codeText(old), clause, codeText(range.min), codeText(range.max), clause));
  };
  choose(codes.missing, codes.notapp, takenMissing, "MISSING");
  choose(codes.notapp, codes.missing, takenNotapp, "NOTAPP");
  note = fmt::format("{}", fmt::join(replaced, "; "));

  // The same file with the coded records under the new codes (a record of both codes is missing).
  auto recoded = [&](int64_t row, double value) {
    if (!coded(row, value)) return value;
    return missing_ && value == *missing_ ? *codes.missing : *codes.notapp;
  };
  auto sink = std::make_shared<TQelOutputFile>(output.release(), shown);
  try {
    auto schema = std::static_pointer_cast<parquet::schema::GroupNode>(file->metadata()->schema()->schema_root());
    // The key-value metadata carries the save's mark (qel::saveMarkOf): the file stays its own.
    auto writer = parquet::ParquetFileWriter::Open(sink, schema, qel::qxdbWriteProps(),
                                                   file->metadata()->key_value_metadata());
    auto* column = writer->AppendRowGroup()->NextColumn();
    auto write = [&]<typename DType>(DType) {
      using T = typename DType::c_type;
      std::vector<T> batch;
      batch.reserve(kBatch);
      auto* typed = static_cast<parquet::TypedColumnWriter<DType>*>(column);
      forEachValue<DType>(*file, [&](int64_t row, T value) {
        batch.push_back(static_cast<T>(recoded(row, static_cast<double>(value))));
        if (static_cast<int64_t>(batch.size()) == kBatch) {
          typed->WriteBatch(kBatch, nullptr, nullptr, batch.data());
          batch.clear();
        }
      });
      typed->WriteBatch(static_cast<int64_t>(batch.size()), nullptr, nullptr, batch.data());
    };
    if (integers)
      write(parquet::Int64Type());
    else
      write(parquet::DoubleType());
    writer->Close();
    // Closed and checked before the file is placed: some file systems report a lost write only here.
    PARQUET_THROW_NOT_OK(sink->Close());
  } catch (const std::exception&) {
    if (!sink->failure().empty())
      throw qel::exception(fmt::format("the file [{}] cannot be written: {}", shown, sink->failure()));
    throw;
  }
  return codes;
}
