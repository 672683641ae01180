// The file writer of saved DEFINEs: one REQUIRED column, one buffered row group, the engine's
// data-file properties.
#include <arrow/io/file.h>
#include <parquet/column_writer.h>
#include <parquet/exception.h>
#include <parquet/file_writer.h>
#include <parquet/schema.h>

#include <fmt/format.h>

#include "foundation/exception.h"
#include "foundation/utils.h"
#include "storage/parquet_props.h"
#include "storage/tsfx_entity.h"
#include "tabulation/define.h"

std::shared_ptr<parquet::schema::GroupNode> get_schema_from_define(TQelDefine* d) {
  auto column = get_node_from_var(d);
  if (!column)
    throw qel::exception(fmt::format("DEFINE [{}] of type {} cannot be saved", d->name(), d->typeName()));
  return std::static_pointer_cast<parquet::schema::GroupNode>(parquet::schema::GroupNode::Make(
      qel::toLowerCopy(d->name()), parquet::Repetition::REQUIRED, {column}, parquet::ConvertedType::NONE, -1));
}

TQelDefineWriterRaw::TQelDefineWriterRaw(TQelDefine* define, const std::string& path)
    : TQelDefineWriter(define), path(path) {}

TQelDefineWriterRaw::~TQelDefineWriterRaw() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report it; destroy() already did when it was called.
  }
}

void TQelDefineWriterRaw::init() {
  close();
  rows_ = 0;
  auto schema = get_schema_from_define(defineVariable);
  PARQUET_ASSIGN_OR_THROW(auto sink, arrow::io::FileOutputStream::Open(path, false));
  fileWriter = parquet::ParquetFileWriter::Open(sink, schema, qel::qxdbWriteProps());
  columnWriter = fileWriter->AppendBufferedRowGroup()->column(0);
}

void TQelDefineWriterRaw::destroy() { close(); }

void TQelDefineWriterRaw::close() {
  if (!fileWriter) return;
  auto writer = std::move(fileWriter);
  columnWriter = nullptr;
  writer->Close();  // row group, footer, and the stream
}

void TQelDefineWriterRaw::writeInteger(long long value) {
  if (!columnWriter) throw qel::exception(fmt::format("DEFINE file [{}] is not open", path));
  switch (columnWriter->type()) {
    case parquet::Type::INT64: {
      const int64_t v = value;
      static_cast<parquet::Int64Writer*>(columnWriter)->WriteBatch(1, nullptr, nullptr, &v);
      break;
    }
    case parquet::Type::BOOLEAN: {
      const bool v = value != 0;
      static_cast<parquet::BoolWriter*>(columnWriter)->WriteBatch(1, nullptr, nullptr, &v);
      break;
    }
    case parquet::Type::DOUBLE: {
      const double v = static_cast<double>(value);
      static_cast<parquet::DoubleWriter*>(columnWriter)->WriteBatch(1, nullptr, nullptr, &v);
      break;
    }
    default:
      throw qel::exception(fmt::format("DEFINE file [{}] holds no numbers", path));
  }
  ++rows_;
}

void TQelDefineWriterRaw::writeReal(double value) {
  if (columnWriter && columnWriter->type() == parquet::Type::DOUBLE) {
    static_cast<parquet::DoubleWriter*>(columnWriter)->WriteBatch(1, nullptr, nullptr, &value);
    ++rows_;
    return;
  }
  // A column of whole numbers: a value it cannot hold (NaN, out of range) goes as the DEFINE's
  // missing code, as save() writes a missing value, never as some other number.
  if (!qel::fitsInt64(value)) {
    const std::optional<double> code = defineVariable ? defineVariable->missing() : std::nullopt;
    value = code && qel::fitsInt64(*code) ? *code : 0.0;
  }
  writeInteger(qel::truncateToInt64(value));
}

void TQelDefineWriterRaw::writeString(const std::string& value) {
  if (!columnWriter || columnWriter->type() != parquet::Type::BYTE_ARRAY)
    throw qel::exception(fmt::format("DEFINE file [{}] holds no texts", path));
  const parquet::ByteArray v(static_cast<uint32_t>(value.size()), reinterpret_cast<const uint8_t*>(value.data()));
  static_cast<parquet::ByteArrayWriter*>(columnWriter)->WriteBatch(1, nullptr, nullptr, &v);
  ++rows_;
}
