#pragma once
// The one set of Parquet writer properties every engine data file is written with, the
// matching reader properties, and the data-file utilities built on them. Parquet and Arrow
// headers stay out: callers that use the results include them.
#include <memory>
#include <string>

namespace arrow {
class Table;
namespace io {
class RandomAccessFile;
}
}  // namespace arrow
namespace parquet {
class ColumnWriter;
class ReaderProperties;
class WriterProperties;
class ParquetFileReader;
namespace schema {
class GroupNode;
}
}  // namespace parquet
class TQelEntity;

namespace qel {
namespace platform {
class RegularFile;
}

// Library defaults plus decryption with the footer key: the configured key text
// (TQelConfig::encryption_key) decoded from Base64. Plain files are refused.
// std::logic_error when no configuration is installed; qel::exception "Invalid key length: N"
// when the key is not 16, 24 or 32 bytes.
parquet::ReaderProperties qxdbReadProps();
// Library defaults except: write batches of 5000, ZSTD for every column, created_by "QEL",
// and AES_GCM_V1 encryption with an encrypted footer, every column under the footer key,
// no AAD prefix. Same failures as qxdbReadProps.
std::shared_ptr<parquet::WriterProperties> qxdbWriteProps();

// A file opened by platform::RegularFile, memory-mapped for the Parquet and Arrow readers as
// they map a path of their own (ParquetFileReader::OpenFile), which would wait on a FIFO or a
// device at its name; the descriptor is closed once mapped. parquet::ParquetException naming the
// file when it cannot be mapped.
std::shared_ptr<arrow::io::RandomAccessFile> mappedFile(platform::RegularFile file);
// The Parquet reader of the data file at `path` through mappedFile. A file that cannot be opened,
// or is no regular file, throws parquet::ParquetException as the library's own failures do:
// "file [<path>] cannot be read: is not a regular file".
std::unique_ptr<parquet::ParquetFileReader> openParquetFile(const std::string& path,
                                                            const parquet::ReaderProperties& properties);

// The whole file read (memory-mapped) with qxdbReadProps; a failed Arrow status throws
// qel::exception with the internal error. A file under another key, or a plain file, throws
// the Parquet library's exception.
std::shared_ptr<arrow::Table> tsfxReadTable(const std::string& path);

// Opens a data file memory-mapped: with qxdbReadProps, or plainly when that fails.
// qel::exception "file [{}] not found" when there is no file.
std::unique_ptr<parquet::ParquetFileReader> openQxdb(const std::string& path);

// Writes `output` (one row group, qxdbWriteProps, the source's key-value metadata) with the
// columns of `schema`, each filled with the values of the source column of the same name
// (ASCII case ignored), from every row group of `source`. Source columns the schema does not
// name are dropped. A schema column missing from the source, or stored with another physical
// type or level, throws qel::exception naming `entityName`, before `output` is created.
// Any failure is thrown, and a partly written output is removed.
void rewriteDataFile(const std::string& source, const std::string& output,
                     const std::shared_ptr<parquet::schema::GroupNode>& schema, const std::string& entityName);

// Copies every value of column `sourceColumn` of `source` (all row groups, levels included) to
// `writer`, a column of the same physical type, in batches.
void copyDataColumn(parquet::ParquetFileReader& source, int sourceColumn, parquet::ColumnWriter* writer);

}  // namespace qel

// Writes a new data file for `entity` at `output`: the columns of the entity's current schema
// (getSchemaFromEntity without an added SDC column), filled from its existing data file (its
// file name when that exists, else under the dictionary's folder). Failures as rewriteDataFile.
void sssss(TQelEntity* entity, const std::string& output);
