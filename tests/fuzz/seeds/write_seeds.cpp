// Writes the generated seeds of the fuzz targets into a corpus folder (qel_fuzz_seeds <folder>,
// normally tests/fuzz/corpus): files of the small census every target builds on, in the form
// each target takes them, and the engine's test fixtures. Hand-written seeds and the
// reproducers of defects live beside them and are left alone.
#include <cstdio>
#include <fstream>

#include <arrow/io/file.h>
#include <arrow/table.h>
#include <parquet/arrow/writer.h>
#include <nlohmann/json.hpp>
#include <parquet/properties.h>

#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "fuzz_support.h"
#include "storage/parquet_props.h"
#include "storage/qxdb.h"

namespace fs = std::filesystem;
using qel::fuzz::census;
using qel::fuzz::readFile;

namespace {

fs::path corpus;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(corpus / target);
  std::ofstream(corpus / target / name, std::ios::binary) << bytes;
}

// The input of a target whose first byte chooses a file.
std::string selected(size_t selector, const std::string& bytes) {
  return std::string(1, static_cast<char>(selector)) + bytes;
}

// A data file as a plain Parquet file: no compression and no dictionary pages, so that the
// fuzzer's changes land on values.
std::string plainParquet(const fs::path& dataFile) {
  const auto table = qel::tsfxReadTable(dataFile.string());
  const fs::path out = qel::fuzz::workFolder() / "plain.parquet";
  auto sink = arrow::io::FileOutputStream::Open(out.string()).ValueOrDie();
  auto properties = parquet::WriterProperties::Builder().disable_dictionary()->build();
  if (!parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 1 << 20, properties).ok() ||
      !sink->Close().ok())
    throw std::runtime_error("cannot write " + out.string());
  return readFile(out);
}

// JSON text without the blanks of its pretty form.
std::string compact(const std::string& json) { return nlohmann::ordered_json::parse(json).dump(); }

void fixtures(const std::string& target, const fs::path& folder, const std::string& extension) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == extension)
      seed(target, "fixture_" + entry.path().filename().string(), readFile(entry.path()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qel_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  corpus = argv[1];
  const auto& c = census();
  const fs::path data = fs::path(QEL_SOURCE_DIR) / "tests" / "data";

  seed("xml_dictionary", "census.dicx", readFile(c.dicx));
  fixtures("xml_dictionary", data / "opening", ".dicx");

  for (size_t i = 0; i < c.classicFiles.size(); ++i)
    seed("classic_files", c.classicFiles[i], selected(i, readFile(c.classicFolder / c.classicFiles[i])));

  qel::qxdb::Qxdb message;
  qel::readDescriptor(c.qxdb.string(), message);
  message.set_dictionary(compact(message.dictionary()));
  seed("descriptor", "census.message", message.SerializeAsString());
  seed("descriptor", "census.qxdb", "QXDB" + qel::encrypt(message.SerializeAsString(), qel::engineKeyText()));
  message.set_password(qel::base64Encode(qel::fuzz::PASSWORD));
  seed("descriptor", "protected.message", message.SerializeAsString());

  seed("json_dictionary", "census.json", compact(readFile(c.parquetFolder / "census.json")));

  for (size_t i = 0; i < c.dataFiles.size(); ++i)
    seed("parquet_data", c.dataFiles[i] + ".parquet", selected(i, plainParquet(c.parquetFolder / c.dataFiles[i])));
  const auto person = plainParquet(c.parquetFolder / c.dataFiles[5]);
  seed("parquet_data", "census005.tsfx.counted.parquet", selected(0x45, person));
  seed("parquet_data", "census003.tsfx", selected(0x83, readFile(c.parquetFolder / c.dataFiles[3])));

  fixtures("vql_program", data / "vql", ".vql");
  return 0;
}
