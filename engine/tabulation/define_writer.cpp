// The file writer of saved DEFINEs: one REQUIRED column, one buffered row group, the engine's
// data-file properties, written beside its file and moved into place when complete.
#include <parquet/column_writer.h>
#include <parquet/exception.h>
#include <parquet/file_writer.h>
#include <parquet/schema.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/messages.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"
#include "storage/database_files.h"
#include "storage/output_file.h"
#include "storage/parquet_props.h"
#include "storage/save_mark.h"
#include "storage/tsfx_entity.h"
#include "tabulation/define.h"

std::shared_ptr<parquet::schema::GroupNode> get_schema_from_define(TQelDefine* d) {
  auto column = get_node_from_var(d);
  if (!column)
    throw qel::exception(fmt::format("DEFINE [{}] of type {} cannot be saved", d->name(), d->typeName()));
  return std::static_pointer_cast<parquet::schema::GroupNode>(parquet::schema::GroupNode::Make(
      qel::toLowerCopy(d->name()), parquet::Repetition::REQUIRED, {column}, parquet::ConvertedType::NONE, -1));
}

namespace {

// The system's words for a failed write: the stream's, else where the library quotes them
// ("... [errno 28] ...").
std::string reasonOf(const std::exception& error, const TQelOutputFile* sink) {
  if (sink && !sink->failure().empty()) return sink->failure();
  const std::string text = error.what();
  const size_t at = text.find("[errno ");
  if (at == std::string::npos) return text;
  return std::strerror(std::atoi(text.c_str() + at + 7));
}

// The file whose permissions and group a saved file made anew takes: its database's dictionary
// file (the descriptor), as the engine's other files beside it; "" (the umask's) for none.
std::string modeOfNew(const TQelDefine* define) {
  const TQelEntity* entity = define ? define->entity() : nullptr;
  const TQelDictionary* dictionary = entity ? entity->dictionary() : nullptr;
  return dictionary ? dictionary->fileName() : std::string();
}

}  // namespace

TQelDefineWriterRaw::TQelDefineWriterRaw(TQelDefine* define, const std::string& path)
    : TQelDefineWriter(define), path(path), staged_(std::make_unique<TQelStagedFiles>()) {}

TQelDefineWriterRaw::~TQelDefineWriterRaw() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report it; destroy() already did when it was called.
  }
}

void TQelDefineWriterRaw::init() {
  discard();
  rows_ = 0;
  failure_.clear();
  auto schema = get_schema_from_define(defineVariable);
  target_ = qel::resolvedPath(path);
  std::string reason;
  const int written = qel::openDatabaseOutput(*staged_, target_, reason, modeOfNew(defineVariable));
  if (written < 0) return fail(reason);
  try {
    sink_ = std::make_shared<TQelOutputFile>(written, target_);
    mark_ = qel::newSaveMark();
    fileWriter = parquet::ParquetFileWriter::Open(sink_, schema, qel::qxdbWriteProps(), qel::saveMarkMetadata(mark_));
    columnWriter = fileWriter->AppendBufferedRowGroup()->column(0);
  } catch (const std::exception& e) {
    fail(reasonOf(e, sink_.get()));
  }
}

void TQelDefineWriterRaw::destroy() {
  try {
    close();
  } catch (const std::exception& e) {  // a full disk shows here: the row group is written on closing
    fail(reasonOf(e, sink_.get()));
  }
}

void TQelDefineWriterRaw::close() {
  if (!fileWriter) return;
  auto writer = std::move(fileWriter);
  columnWriter = nullptr;
  writer->Close();  // row group and footer
  // Closed and checked before the file is placed: some file systems report a lost write only here.
  PARQUET_THROW_NOT_OK(sink_->Close());
}

void TQelDefineWriterRaw::fail(const std::string& reason) {
  failure_ = qel::message("define.file.unwritten", path, defineVariable ? defineVariable->fullName() : std::string(),
                          reason);
  qel::log::info(false, "{}", failure_);
  discard();
}

void TQelDefineWriterRaw::discard() {
  columnWriter = nullptr;
  if (auto writer = std::move(fileWriter)) try {
      writer->Close();
    } catch (const std::exception&) {
      // what it wrote is dropped anyway
    }
  sink_.reset();
  staged_->discard();
}

void TQelDefineWriterRaw::rewrite(const std::function<void(int, int)>& copy) {
  auto again = std::make_unique<TQelStagedFiles>();
  std::string reason;
  TQelStagedFiles::Descriptor to(qel::openDatabaseOutput(*again, target_, reason, modeOfNew(defineVariable)));
  TQelStagedFiles::Descriptor from(to ? staged_->writtenFor(target_) : -1);
  if (!to) throw qel::exception(fmt::format("[{}] cannot be written again: {}", path, reason));
  if (!from) throw qel::exception(fmt::format("[{}] cannot be written again: {}", path, std::strerror(errno)));
  copy(from.release(), to.release());
  staged_ = std::move(again);  // the first temporary goes with its object
}

bool TQelDefineWriterRaw::place(TQelVariable& variable) {
  if (!failure_.empty()) return false;
  TQelDictionary* dictionary = variable.entity() ? variable.entity()->dictionary() : nullptr;
  const std::string reason = dictionary ? qel::placeSavedFile(*dictionary, *staged_, target_, variable, mark_) : "";
  if (!dictionary) staged_->commit();  // a variable of no database
  if (reason.empty()) return true;
  fail(reason);
  return false;
}

void TQelDefineWriterRaw::writeInteger(long long value) {
  if (!columnWriter) return;  // not written: the failure says why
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
  if (!columnWriter) return;
  if (columnWriter->type() != parquet::Type::BYTE_ARRAY)
    throw qel::exception(fmt::format("DEFINE file [{}] holds no texts", path));
  const parquet::ByteArray v(static_cast<uint32_t>(value.size()), reinterpret_cast<const uint8_t*>(value.data()));
  static_cast<parquet::ByteArrayWriter*>(columnWriter)->WriteBatch(1, nullptr, nullptr, &v);
  ++rows_;
}
