#pragma once
// The creation metadata that a dictionary to be created carries in its metadata text: which
// data source the records come from, and the lookup tables that fill variables from CSV files
// keyed by compound codes.
//
//   {"datasource": {"type": "CSPRO", "file": "census.dcf", "metadata": {...}},
//    "lookup": [{"name": "names", "label": "...", "file": "names.csv", "separator": ";"}]}
#include <map>
#include <memory>
#include <string>
#include <vector>

// One lookup table: its CSV file maps a compound code (first field) to a value (second field).
class TQelCreateLookup {
 public:
  std::string name;       // how variables refer to the table (exact, case counts)
  std::string label;      // kept; unused by the load program
  std::string file;       // CSV file, relative paths from the current folder
  std::string separator;  // field separator: its first character
};

class TQelCreateMetadata {
 public:
  virtual ~TQelCreateMetadata() = default;

  // Reads the document; the JSON library's errors (not JSON, a required key missing, a value
  // of the wrong type) propagate and nothing is made. Every key not listed above is ignored;
  // "lookup" may also be an object of objects (its member values in order) or null.
  static std::unique_ptr<TQelCreateMetadata> parse(const std::string& text);

  // The first lookup of exactly that name; null when none.
  virtual TQelCreateLookup* lookup(const std::string& name);

  std::string type;             // registered data-source type, e.g. "CSPRO"
  std::string file;             // the data source's description file; empty when absent
  std::string metadata = "{}";  // the data source's own settings as JSON text (2-space indent)
  std::vector<std::unique_ptr<TQelCreateLookup>> lookups;  // in document order
};

namespace qel {

// Adds every row of the lookup's CSV file to `map`: first field -> second field (quotes
// removed); a key met again takes the later value; further fields are ignored, empty lines
// skipped. Read with Arrow's CSV reader, the delimiter being the separator's first character.
// A row with fewer than two fields, or an empty separator, throws qel::datasource_exception
// with the text of SE_0900 around "Invalid lookup value in file [{file}], using separator
// [{separator}], line {rows stored before}"; rows before it stay in the map. A file that cannot
// be opened or read throws qel::datasource_exception with the reader's own message.
void readLookupFile(const TQelCreateLookup& lookup, std::map<std::string, std::string>& map);

}  // namespace qel
