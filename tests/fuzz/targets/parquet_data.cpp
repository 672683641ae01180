// Entity data files (".tsfx"): the first byte chooses a data file of the small census's Parquet
// form (root first, by position modulo their number) and how the rest of the input becomes it:
// with bit 7 clear the rest is a plain Parquet file, written again as the engine writes its data
// files (one row group, encrypted under the engine key) so that what the fuzzer changes in the
// columns reaches the engine, and with bit 6 set the entity's record count in the descriptor
// then follows the file's; with bit 7 set the rest is the data file as it is. The database is
// then checked for consistency, opened from its descriptor and walked.
#include <algorithm>

#include <arrow/buffer.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <arrow/table.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>

#include "dictionary.pb.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "fuzz_support.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"
#include "tools/consistency.h"

namespace {

// The plain Parquet file `plain` as an engine data file at `path`; false when it does not read.
bool writeDataFile(std::string_view plain, const std::string& path, int64_t& rows) {
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(plain.data()),
                                                static_cast<int64_t>(plain.size()));
  auto reader =
      parquet::arrow::OpenFile(std::make_shared<arrow::io::BufferReader>(buffer), arrow::default_memory_pool());
  if (!reader.ok()) return false;
  auto read = (*reader)->ReadTable();
  if (!read.ok()) return false;
  const std::shared_ptr<arrow::Table> table = *read;
  auto sink = arrow::io::FileOutputStream::Open(path);
  if (!sink.ok()) return false;
  rows = table->num_rows();
  const auto written = parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), *sink,
                                                  std::max<int64_t>(rows, 1), qel::qxdbWriteProps());
  return written.ok() && (*sink)->Close().ok();
}

}  // namespace

QEL_FUZZ_TARGET(parquet_data) {
  if (input.empty()) return;
  const auto& census = qel::fuzz::census();
  const auto selector = static_cast<uint8_t>(input[0]);
  const size_t entity = (selector & 0x3F) % census.dataFiles.size();
  const auto path = census.parquetFolder / census.dataFiles[entity];
  std::optional<qel::fuzz::ReplacedFile> file;
  std::optional<qel::fuzz::ReplacedFile> descriptor;
  if (selector & 0x80) {
    file.emplace(path, input.substr(1));
  } else {
    file.emplace(path);
    int64_t rows = 0;
    if (!writeDataFile(input.substr(1), path.string(), rows)) return;
    if (selector & 0x40) {
      qel::qxdb::Qxdb message;
      qel::readDescriptor(census.qxdb.string(), message);
      for (auto& [name, metadata] : *message.mutable_entities())
        if (metadata.path() == census.dataFiles[entity]) metadata.set_population(rows);
      descriptor.emplace(census.qxdb);
      qel::write_proto(census.qxdb.string(), message);
    }
  }
  qel::fuzz::attempt([&] { qel::consistency(census.qxdb.string()); });
  auto dictionary = qel::readDictionary(census.qxdb.string(), nullptr, true);
  qel::fuzz::walkDictionary(*dictionary);
}
