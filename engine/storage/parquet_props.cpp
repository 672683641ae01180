/*
 * Builds the encrypted Parquet reader and writer properties from the engine's footer key and opens
 * data files by memory-mapping a platform::RegularFile inside an Arrow buffer. rewriteDataFile
 * ties the parts together: it opens the source with the read properties and matches each target
 * column to a source column by name. It then copies every value into one row group written with
 * the write properties, and removes the output on any failure. openQxdb falls back to plain reader
 * properties when the encrypted open throws.
 */
#include "storage/parquet_props.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <arrow/table.h>
#include <arrow/util/key_value_metadata.h>
#include <arrow/util/secure_string.h>
#include <parquet/arrow/reader.h>
#include <parquet/column_reader.h>
#include <parquet/column_writer.h>
#include <parquet/encryption/encryption.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/file_writer.h>
#include <parquet/properties.h>
#include <parquet/schema.h>

#include "foundation/crypto.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/utils.h"
#include "storage/mapped_file.h"
#include "storage/tsfx_entity.h"

namespace qel {

namespace {

constexpr int64_t kWriteBatchSize = 5000;
constexpr const char* kCreatedBy = "QEL";  // the engine's tag in every file it writes
constexpr int64_t kCopyBatch = 4096;       // values per read/write while copying a column

// A mapping handed to Arrow: the slices the readers take keep it alive.
class MappedBuffer : public arrow::Buffer {
 public:
  // The buffer points into the mapping, and holding file_ keeps the file mapped while this buffer
  // or any slice taken from it lives.
  explicit MappedBuffer(std::shared_ptr<TQelMappedFile> file)
      : arrow::Buffer(static_cast<const uint8_t*>(file->data()), static_cast<int64_t>(file->size())),
        file_(std::move(file)) {}

 private:
  std::shared_ptr<TQelMappedFile> file_;
};

// The configured key text decoded; checked for a length AES accepts.
arrow::util::SecureString footerKey() {
  std::string key = base64Decode(engineKeyText());
  // The length is checked before the key is wrapped, so a bad key throws here, before any reader
  // or writer is built.
  cipher_algo(key);
  return arrow::util::SecureString(std::move(key));
}

// Copies one column's values, level by level, from every row group of the source.
template <typename DType>
void copyColumn(parquet::ParquetFileReader& source, int sourceColumn, parquet::ColumnWriter* writer) {
  using T = typename DType::c_type;
  // The DType comes from the writer's physical type. The source column must therefore have the
  // same physical type, which matchColumns checks in rewriteDataFile.
  auto* typedWriter = static_cast<parquet::TypedColumnWriter<DType>*>(writer);
  const auto* descr = writer->descr();
  std::unique_ptr<T[]> values(new T[kCopyBatch]);  // not std::vector: bool has no data()
  // Level buffers exist only for columns that have such levels. A required flat column passes null
  // for both, because its levels are always zero.
  std::vector<int16_t> defLevels(descr->max_definition_level() > 0 ? kCopyBatch : 0);
  std::vector<int16_t> repLevels(descr->max_repetition_level() > 0 ? kCopyBatch : 0);
  int16_t* def = defLevels.empty() ? nullptr : defLevels.data();
  int16_t* rep = repLevels.empty() ? nullptr : repLevels.data();

  // Every source row group feeds the one writer column, so the output holds them merged into its
  // single row group.
  for (int g = 0; g < source.metadata()->num_row_groups(); ++g) {
    auto column = source.RowGroup(g)->Column(sourceColumn);
    auto* reader = static_cast<parquet::TypedColumnReader<DType>*>(column.get());
    while (reader->HasNext()) {
      int64_t valuesRead = 0;
      // ReadBatch returns the number of levels read, which exceeds valuesRead when nulls occur.
      // WriteBatch takes that level count and draws the packed non-null values according to the
      // definition levels.
      int64_t levels = reader->ReadBatch(kCopyBatch, def, rep, values.get(), &valuesRead);
      typedWriter->WriteBatch(levels, def, rep, values.get());
    }
  }
}

void copyColumn(parquet::ParquetFileReader& source, int sourceColumn, parquet::ColumnWriter* writer) {
  switch (writer->descr()->physical_type()) {
    case parquet::Type::BOOLEAN: return copyColumn<parquet::BooleanType>(source, sourceColumn, writer);
    case parquet::Type::INT32: return copyColumn<parquet::Int32Type>(source, sourceColumn, writer);
    case parquet::Type::INT64: return copyColumn<parquet::Int64Type>(source, sourceColumn, writer);
    case parquet::Type::INT96: return copyColumn<parquet::Int96Type>(source, sourceColumn, writer);
    case parquet::Type::FLOAT: return copyColumn<parquet::FloatType>(source, sourceColumn, writer);
    case parquet::Type::DOUBLE: return copyColumn<parquet::DoubleType>(source, sourceColumn, writer);
    case parquet::Type::BYTE_ARRAY: return copyColumn<parquet::ByteArrayType>(source, sourceColumn, writer);
    case parquet::Type::FIXED_LEN_BYTE_ARRAY: return copyColumn<parquet::FLBAType>(source, sourceColumn, writer);
    default: throw exception(fmt::format("Invalid column type in column [{}]", writer->descr()->name()));
  }
}

// For each column of `target`, the index of the source column of the same name.
std::vector<int> matchColumns(const parquet::SchemaDescriptor& source, const parquet::SchemaDescriptor& target,
                              const std::string& entityName) {
  std::vector<int> match;
  for (int j = 0; j < target.num_columns(); ++j) {
    const auto* want = target.Column(j);
    // Names are compared as dotted paths, so a nested column matches only by its full path, such
    // as a.b.
    const std::string name = want->path()->ToDotString();
    int found = -1;
    // The first source column whose name matches, ignoring case, is used; setting found ends the
    // scan.
    for (int i = 0; i < source.num_columns() && found < 0; ++i)
      if (stricmp(source.Column(i)->path()->ToDotString(), name)) found = i;
    if (found < 0) throw exception(SE_1015, formatError(SE_1015, name, entityName));
    const auto* have = source.Column(found);
    // Physical type, levels and fixed width must agree, because the copy reads and writes with one
    // DType and shares its level buffers. An INT32 source for an INT64 target, for example, is
    // refused here.
    if (have->physical_type() != want->physical_type() ||
        have->max_definition_level() != want->max_definition_level() ||
        have->max_repetition_level() != want->max_repetition_level() ||
        (want->physical_type() == parquet::Type::FIXED_LEN_BYTE_ARRAY && have->type_length() != want->type_length()))
      throw exception(fmt::format("column [{}] of entity [{}] is stored with another type", name, entityName));
    match.push_back(found);
  }
  return match;
}

}  // namespace

void copyDataColumn(parquet::ParquetFileReader& source, int sourceColumn, parquet::ColumnWriter* writer) {
  copyColumn(source, sourceColumn, writer);
}

parquet::ReaderProperties qxdbReadProps() {
  parquet::ReaderProperties props(arrow::default_memory_pool());
  parquet::FileDecryptionProperties::Builder decryption;
  decryption.footer_key(footerKey());
  props.file_decryption_properties(decryption.build());
  return props;
}

std::shared_ptr<parquet::WriterProperties> qxdbWriteProps() {
  parquet::FileEncryptionProperties::Builder encryption(footerKey());
  encryption.algorithm(parquet::ParquetCipher::AES_GCM_V1);
  return parquet::WriterProperties::Builder()
      .memory_pool(arrow::default_memory_pool())
      ->write_batch_size(kWriteBatchSize)
      ->compression(parquet::Compression::ZSTD)
      ->created_by(kCreatedBy)
      ->encryption(encryption.build())
      ->build();
}

std::shared_ptr<arrow::io::RandomAccessFile> mappedFile(platform::RegularFile file) {
  // The path is copied first, because file is moved into the mapping and cannot be asked
  // afterwards.
  const std::string path = file.path();
  try {
    return std::make_shared<arrow::io::BufferReader>(
        std::make_shared<MappedBuffer>(std::make_shared<TQelMappedFile>(std::move(file))));
  } catch (const std::system_error& error) {
    // Mapping errors become ParquetException, so callers that catch the library's exceptions catch
    // these too.
    throw parquet::ParquetException(fmt::format("file [{}] cannot be mapped: {}", path, error.code().message()));
  }
}

std::unique_ptr<parquet::ParquetFileReader> openParquetFile(const std::string& path,
                                                            const parquet::ReaderProperties& properties) {
  platform::RegularFile file(path);
  // The open is checked here, so its refusal text, rather than a mapping error, reaches the
  // caller.
  if (!file) throw parquet::ParquetException(file.refusal());
  return parquet::ParquetFileReader::Open(mappedFile(std::move(file)), properties);
}

std::shared_ptr<arrow::Table> tsfxReadTable(const std::string& path) {
  auto file = openParquetFile(path, qxdbReadProps());
  auto reader = parquet::arrow::FileReader::Make(arrow::default_memory_pool(), std::move(file));
  if (!reader.ok()) throw exception(SE_0000, formatError(SE_0000, reader.status().ToString()));
  auto table = (*reader)->ReadTable();
  if (!table.ok()) throw exception(SE_0000, formatError(SE_0000, table.status().ToString()));
  return *table;
}

std::unique_ptr<parquet::ParquetFileReader> openQxdb(const std::string& path) {
  std::error_code ec;
  // A missing file gets its own SE_0025 error; a check that itself fails sets ec and also counts
  // as missing.
  if (!std::filesystem::exists(path, ec)) {
    auto text = formatError(SE_0025, path);
    log::debug(false, "{}", text);
    throw exception(SE_0025, text);
  }
  log::debug(false, "Opening QXDB file '{}'", path);
  try {
    auto reader = openParquetFile(path, qxdbReadProps());
    log::debug(false, "encrypted file {}", path);
    return reader;
  } catch (const std::exception&) {
    auto reader = openParquetFile(path, parquet::default_reader_properties());
    log::debug(false, "unencrypted file {}", path);
    return reader;
  }
}

void rewriteDataFile(const std::string& source, const std::string& output,
                     const std::shared_ptr<parquet::schema::GroupNode>& schema, const std::string& entityName) {
  auto reader = openParquetFile(source, qxdbReadProps());
  auto metadata = reader->metadata();
  parquet::SchemaDescriptor target;
  target.Init(schema);
  const std::vector<int> sourceColumn = matchColumns(*metadata->schema(), target, entityName);
  auto properties = qxdbWriteProps();
  std::shared_ptr<const arrow::KeyValueMetadata> keyValues;
  if (metadata->key_value_metadata()) keyValues = metadata->key_value_metadata()->Copy();

  // Passing false truncates rather than appends. From here on the output exists and must be
  // removed on failure.
  PARQUET_ASSIGN_OR_THROW(auto sink, arrow::io::FileOutputStream::Open(output, false));
  try {
    auto writer = parquet::ParquetFileWriter::Open(sink, schema, properties, keyValues);
    auto* rowGroup = writer->AppendRowGroup();
    // Columns are written in target order, because NextColumn moves the row group's writer on by
    // one column per call.
    for (int j = 0; j < target.num_columns(); ++j) copyColumn(*reader, sourceColumn[j], rowGroup->NextColumn());
    writer->Close();
    // The sink is closed inside the try, so a failed close also removes the output.
    PARQUET_THROW_NOT_OK(sink->Close());
  } catch (...) {
    (void)sink->Close();
    std::error_code ec;
    // A removal error goes into ec and is ignored, so it never replaces the exception being
    // rethrown.
    std::filesystem::remove(output, ec);
    throw;
  }
}

}  // namespace qel

void sssss(TQelEntity* entity, const std::string& output) {
  std::error_code ec;
  std::string source = entity->fileName();
  // A file name that is not a regular file relative to the working folder, or that cannot be
  // checked, is taken as relative to the dictionary's folder.
  if (!std::filesystem::is_regular_file(source, ec))
    source = fmt::format("{}/{}", entity->dictionary()->filePath(), entity->fileName());
  qel::rewriteDataFile(source, output, getSchemaFromEntity(entity, false), entity->name());
}
