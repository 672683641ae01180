// Classic pointer and variable files: the first byte chooses a file of the small census's
// classic form (its pointer files, then its variable files, by position modulo their number)
// and the rest of the input takes its place. The database is then checked for consistency,
// converted into the Parquet-based form, opened from its XML dictionary and walked.
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "fuzz_support.h"
#include "tools/consistency.h"
#include "tools/dicx_converter.h"

QEL_FUZZ_TARGET(classic_files) {
  if (input.empty()) return;
  const auto& census = qel::fuzz::census();
  const auto& name = census.classicFiles[static_cast<uint8_t>(input[0]) % census.classicFiles.size()];
  qel::fuzz::ReplacedFile file(census.classicFolder / name, input.substr(1));
  qel::fuzz::attempt([&] { qel::consistency(census.dicx.string()); });
  const auto converted = qel::fuzz::workFolder() / "converted";
  qel::fuzz::attempt([&] {
    std::filesystem::create_directories(converted);
    qel::convertDicxToQxdb(nullptr, census.dicx.string(), converted.string(), false,
                           [](void*, const std::string&, int) { return false; });
  });
  std::filesystem::remove_all(converted);
  auto dictionary = qel::readDictionary(census.dicx.string(), nullptr, true);
  qel::fuzz::walkDictionary(*dictionary);
}
