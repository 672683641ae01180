/*
 * Lists the schema of one data file, or exports chosen columns of it as CSV, through Arrow's
 * Parquet reader. openFile builds the reader and fills in the schema, chooseColumns turns a
 * selection text into column indexes, and entityToCvs reads each chosen column whole, assembles a
 * table and writes it to a staged output. Errors while reading the input are thrown by checkRead
 * as datasource_exception, and errors on the output side by check as plain qel::exception.
 */
#include "tools/datafile_tools.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/csv/options.h>
#include <arrow/csv/writer.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <arrow/util/secure_string.h>
#include <fmt/format.h>
#include <parquet/arrow/reader.h>
#include <parquet/encryption/encryption.h>
#include <parquet/file_reader.h>
#include <parquet/properties.h>

#include "foundation/crypto.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/utils.h"
#include "storage/output_file.h"
#include "storage/parquet_props.h"
#include "foundation/staged_files.h"
#include "tools/tool_support.h"

namespace {

// Used for the output side, where a failing Arrow status is not the data file's fault.
void check(const arrow::Status& status) {
  if (!status.ok()) throw qel::exception(status.ToString());
}

// The same for reading the data file: what does not read is the file's fault.
void checkRead(const arrow::Status& status) {
  if (!status.ok()) throw qel::datasource_exception(status.ToString());
}

// The Arrow reader of a data file (memory-mapped, reading on several threads) and its schema.
std::unique_ptr<parquet::arrow::FileReader> openFile(const std::string& file, const parquet::ReaderProperties& properties,
                                                     std::shared_ptr<arrow::Schema>& schema) {
  auto parquetReader = qel::tools::openDataFile(file, properties);
  parquet::ArrowReaderProperties arrowProperties;
  arrowProperties.set_use_threads(true);
  // Make takes ownership of the Parquet reader; a failure here is thrown as the file's fault.
  auto made = parquet::arrow::FileReader::Make(arrow::default_memory_pool(), std::move(parquetReader), arrowProperties);
  checkRead(made.status());
  // The schema is handed back through the out parameter, so callers can pick columns before
  // anything is read.
  checkRead((*made)->GetSchema(&schema));
  return std::move(*made);
}

// The indexes of the columns a selection text names, in the file's order.
std::vector<int> chooseColumns(const arrow::Schema& schema, const std::string& columns, const std::string& file) {
  // Every column starts chosen only for "--all--"; otherwise all start unchosen and only names set
  // them.
  std::vector<bool> chosen(static_cast<size_t>(schema.num_fields()), columns == "--all--");
  if (columns != "--all--") {
    size_t start = 0;
    while (start < columns.size()) {
      // With no separator left, find_first_of gives npos and min clamps it to the end. For "a, b"
      // this yields "a", then an empty name between the comma and the blank (skipped), then "b".
      const size_t end = std::min(columns.find_first_of(", \t", start), columns.size());
      const std::string name = columns.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      bool found = false;
      // Every column whose name matches is chosen. A name repeated in the text only sets the same
      // flag again, so it gives no duplicate column.
      for (int i = 0; i < schema.num_fields(); ++i)
        if (qel::stricmp(schema.field(i)->name(), name)) chosen[static_cast<size_t>(i)] = found = true;
      if (!found) throw qel::datasource_exception(qel::SE_1015, qel::formatError(qel::SE_1015, name, file));
    }
  }
  std::vector<int> indexes;
  // Indexes follow the schema's order whatever order the text names them in.
  for (int i = 0; i < schema.num_fields(); ++i)
    if (chosen[static_cast<size_t>(i)]) indexes.push_back(i);
  // Reached for a text made only of separators, or for a schema with no fields.
  if (indexes.empty())
    throw qel::datasource_exception(fmt::format("no column was selected: [{}] names no column of [{}]", columns, file));
  return indexes;
}

}  // namespace

namespace qel {

std::string dumpSchema(const std::string& file) {
  std::shared_ptr<arrow::Schema> schema;
  auto reader = openFile(file, qxdbReadProps(), schema);
  std::string text;
  for (const auto& field : schema->fields())
    text += fmt::format("{}: {} {}\n", field->name(), field->type()->ToString(), field->nullable() ? "" : "not null");
  return text;
}

std::string dumpSchema(TQelEntity* entity) { return dumpSchema(entity->fullFileName()); }

void entityToCvs(const std::string& key, const std::string& file, const std::string& output,
                 const std::string& columns) {
  parquet::FileDecryptionProperties::Builder decryption;
  // The key arrives as Base64 text and is decoded into the footer key that decrypts the file.
  decryption.footer_key(arrow::util::SecureString(base64Decode(key)));
  parquet::ReaderProperties properties(arrow::default_memory_pool());
  properties.file_decryption_properties(decryption.build());
  std::shared_ptr<arrow::Schema> schema;
  auto reader = openFile(file, properties, schema);

  arrow::FieldVector fields;
  arrow::ChunkedArrayVector data;
  for (int i : chooseColumns(*schema, columns, file)) {
    std::shared_ptr<arrow::ChunkedArray> column;
    checkRead(reader->ReadColumn(i, &column));  // the file's single row group
    fields.push_back(schema->field(i));
    data.push_back(std::move(column));
  }
  // The table's schema holds only the chosen fields, in the same order as the data vector.
  auto table = arrow::Table::Make(arrow::schema(fields), data);

  // Written where a link leads, beside the file and moved onto it; a device or a FIFO in place.
  TQelStagedFiles staged;
  std::string reason;
  // A negative result means the output could not be opened, and reason says why.
  const int written = openOutput(staged, resolvedPath(output), reason);
  if (written < 0) throw unwrittenFile(output, reason);
  auto stream = std::make_shared<TQelOutputFile>(written, output);
  arrow::Status status = arrow::csv::WriteCSV(*table, arrow::csv::WriteOptions::Defaults(), stream.get());
  // Closed and checked before the move: some file systems report a lost write only here.
  if (status.ok()) status = stream->Close();
  // The stream's own recorded failure is reported under the output's name before any remaining
  // Arrow error is thrown.
  stream->throwFailure(output);
  check(status);
  // Only here is the output replaced; an exception before this point leaves it as it was.
  staged.commit();
}

void entityToCvs(const std::string& key, TQelEntity* entity, const std::string& output, const std::string& columns) {
  entityToCvs(key, entity->fullFileName(), output, columns);
}

}  // namespace qel
