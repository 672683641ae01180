#include "storage/creation_metadata.h"

#include <arrow/array.h>
#include <arrow/csv/api.h>
#include <arrow/io/file.h>
#include <arrow/table.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/platform.h"

using ordered_json = nlohmann::ordered_json;

std::unique_ptr<TQelCreateMetadata> TQelCreateMetadata::parse(const std::string& text) {
  const ordered_json document = ordered_json::parse(text);
  auto made = std::make_unique<TQelCreateMetadata>();
  const ordered_json& source = document.at("datasource");
  made->type = source.at("type").get<std::string>();
  if (source.contains("file")) made->file = source.at("file").get<std::string>();
  made->metadata = source.contains("metadata") ? source.at("metadata").dump(2) : ordered_json::object().dump(2);

  auto add = [&](const ordered_json& item) {
    auto lookup = std::make_unique<TQelCreateLookup>();
    lookup->name = item.at("name").get<std::string>();
    lookup->label = item.at("label").get<std::string>();
    lookup->file = item.at("file").get<std::string>();
    lookup->separator = item.at("separator").get<std::string>();
    made->lookups.push_back(std::move(lookup));
  };
  if (document.contains("lookup")) {
    const ordered_json& list = document.at("lookup");
    if (list.is_array() || list.is_object()) {
      for (const auto& item : list) add(item);  // an object gives its member values
    } else if (!list.is_null()) {
      add(list);  // throws the JSON library's type error
    }
  }
  return made;
}

TQelCreateLookup* TQelCreateMetadata::lookup(const std::string& name) {
  for (auto& item : lookups)
    if (item->name == name) return item.get();
  return nullptr;
}

namespace qel {

namespace {

// A lookup file that cannot be read is refused as an input file, whatever the reason.
[[noreturn]] void badRow(const TQelCreateLookup& lookup, int64_t stored) {
  throw datasource_exception(SE_0900,
                             formatError(SE_0900, fmt::format("Invalid lookup value in file [{}], using separator [{}], "
                                                              "line {}",
                                                              lookup.file, lookup.separator, stored)));
}

[[noreturn]] void readerFailed(const TQelCreateLookup& lookup, const arrow::Status& status) {
  throw datasource_exception(fmt::format("lookup file [{}]: {}", lookup.file, status.ToString()));
}

}  // namespace

void readLookupFile(const TQelCreateLookup& lookup, std::map<std::string, std::string>& map) {
  if (lookup.separator.empty()) badRow(lookup, 0);
  // Never waits on what stands at its name: a FIFO there is refused, naming it.
  platform::RegularFile opened(lookup.file);
  if (!opened)
    throw datasource_exception(fmt::format("lookup file [{}] cannot be read: {}", lookup.file, opened.reason()));
  auto file = arrow::io::ReadableFile::Open(opened.get());
  if (!file.ok()) readerFailed(lookup, file.status());
  opened.release();  // Arrow's now

  auto read = arrow::csv::ReadOptions::Defaults();
  read.use_threads = false;
  read.autogenerate_column_names = true;  // every line is data
  auto parse = arrow::csv::ParseOptions::Defaults();
  parse.delimiter = lookup.separator[0];
  parse.quoting = true;
  parse.quote_char = '"';
  parse.double_quote = true;
  // The first row fixes the column count: shorter rows are padded (and refused below when the
  // value is missing), longer ones lose their extra fields.
  parse.pad_short_rows = true;
  parse.ignore_extra_columns = true;
  auto convert = arrow::csv::ConvertOptions::Defaults();
  convert.default_column_type = arrow::utf8();  // codes stay text ("007" is not 7)
  convert.strings_can_be_null = false;

  auto reader = arrow::csv::TableReader::Make(arrow::io::default_io_context(), *file, read, parse, convert);
  if (!reader.ok()) readerFailed(lookup, reader.status());
  auto table = (*reader)->Read();
  if (!table.ok()) {
    // A file without a single line of data holds no rows.
    if (table.status().IsInvalid() && table.status().message().find("Empty CSV file") != std::string::npos) return;
    readerFailed(lookup, table.status());
  }
  auto combined = (*table)->CombineChunks();
  if (!combined.ok()) readerFailed(lookup, combined.status());
  const auto& columns = (*combined)->columns();
  const int64_t rows = (*combined)->num_rows();
  if (rows == 0) return;
  if (columns.size() < 2) badRow(lookup, 0);
  const auto& keys = static_cast<const arrow::StringArray&>(*columns[0]->chunk(0));
  const auto& values = static_cast<const arrow::StringArray&>(*columns[1]->chunk(0));
  for (int64_t row = 0; row < rows; ++row) {
    if (values.IsNull(row)) badRow(lookup, row);  // a padded row: no second field
    map.insert_or_assign(std::string(keys.GetView(row)), std::string(values.GetView(row)));
  }
}

}  // namespace qel
