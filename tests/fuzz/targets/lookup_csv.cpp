// Lookup CSV files (a code and its value per line), as a database creation reads them: the
// input is the file, read with the separators users give ("," ";" and tab), every row stored
// then looked at; then it is the lookup of the CSPro creation fixture (";"), whose province
// names it fills, and the database is created and walked.
#include <map>
#include <string>

#include "fuzz_support.h"
#include "storage/creation_metadata.h"

QEL_FUZZ_TARGET(lookup_csv) {
  const auto path = qel::fuzz::workFolder() / "lookup.csv";
  qel::fuzz::ReplacedFile file(path, input);
  for (const char* separator : {";", ",", "\t"}) {
    qel::fuzz::attempt([&] {
      TQelCreateLookup lookup;
      lookup.name = "names";
      lookup.file = path.string();
      lookup.separator = separator;
      std::map<std::string, std::string> rows;
      qel::readLookupFile(lookup, rows);
      size_t bytes = 0;
      for (const auto& [code, value] : rows) bytes += code.size() + value.size();
      (void)bytes;
    });
  }
  qel::fuzz::ReplacedFile fixtureLookup(qel::fuzz::cspro().lookup, input);
  qel::fuzz::createAndWalk();
}
