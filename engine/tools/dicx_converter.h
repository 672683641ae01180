#pragma once
// Conversion of a classic database (XML dictionary, pointer files, one data file per variable)
// into the Parquet-based form: one encrypted data file per non-virtual entity,
// "<base>-NNN.tsfx" in depth-first order from the root at 000, and the descriptor
// "<Source stem>.qxdb" carrying the JSON dictionary and each file's record count and SHA-256.
//
// Every value is read through the classic readers and written as the Parquet readers read it
// back: a conversion fails rather than write a column shorter than its entity or shifted onto
// the next variable's place. Files are written under temporary names and moved into place
// only when every entity and the descriptor are written.
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "foundation/staged_files.h"
#include "storage/stand_in_code.h"
#include "tools/tool_support.h"

class TQelDataset;
class TQelDictionary;
class TQelEntity;
class TQelVariable;
namespace parquet {
class RowGroupWriter;
}

// One written entity data file.
struct _entity_convert_item {
  std::string fileName;  // without folder
  long long count;       // the entity's records (1 for the root)
};

// By lower-case entity name.
using TQelEntityConvertItems = std::map<std::string, _entity_convert_item>;

class TQelDicxConverter {
 public:
  explicit TQelDicxConverter(TQelToolProgress progress);
  virtual ~TQelDicxConverter();
  TQelDicxConverter(const TQelDicxConverter&) = delete;
  TQelDicxConverter& operator=(const TQelDicxConverter&) = delete;

  void setUserData(void* userData) { userData_ = userData; }

  // Converts the classic database of the XML dictionary `source` into `destination` (the
  // source's folder when empty) and returns the new database, opened from its descriptor.
  // `sdc` adds a disclosure-control column of random numbers to every entity but the root.
  // A database that cannot be read as it is (its dictionary, a pointer or data file, values
  // that leave no code for an absent missing or not-applicable code), and a destination that
  // does not exist or cannot be written, are refused with qel::datasource_exception; a file that
  // cannot be written (a full disk, a failed close) with qel::unwritten_exception naming it and
  // the reason. A source given through a link is the file the link leads to, whose stem names
  // the new database.
  virtual std::shared_ptr<TQelDictionary> convert(const std::string& source, const std::string& destination, bool sdc);

  // Writes the data file of one non-virtual entity; any failure becomes qel::exception
  // "Error converting entity: {reason}", a qel::datasource_exception when it was one, but a file
  // that cannot be written (qel::unwritten_exception "Can't write file [{file}]: {reason}").
  void convert_entity(TQelEntity* entity, TQelEntityConvertItems& items);
  // One INT32 column per non-virtual child: its pointer file without entry 0.
  void migrate_pointers(TQelEntity* entity, parquet::RowGroupWriter* rowGroup);
  // The entity's "{}@sdc" column: `count` uniform random numbers in [0, 1).
  void create_sdc_variable(const std::string& entityName, parquet::RowGroupWriter* rowGroup, long long count);
  // The next column: `count` values of the variable, as its classic reader delivers them.
  void migrate_variable(TQelVariable* variable, parquet::RowGroupWriter* rowGroup, long long count);
  // The next column from `count` stored doubles of `stream`, which is closed afterwards.
  void migrate_sdc_variable(const std::string& entityName, std::shared_ptr<std::ifstream> stream,
                            parquet::RowGroupWriter* rowGroup, long long count);
  // Writes the descriptor, moves every file into place and opens the new database.
  std::shared_ptr<TQelDictionary> save_dictionary(const std::string& source, std::shared_ptr<TQelDictionary> dictionary,
                                                  TQelEntityConvertItems& items);

 private:
  void notify(const std::string& message);
  // Gives every absent code of a converted number variable a value its column never holds.
  void fillAbsentCodes(TQelDictionary& dictionary);

  TQelToolProgress progress_;
  void* userData_ = nullptr;
  bool sdc_ = false;
  int32_t number_ = 0;  // running number of the next entity data file
  std::string destination_;
  std::string baseName_;  // the source's stem, lower case
  std::unique_ptr<TQelStagedFiles> staged_;  // the files of the conversion in work
  std::map<TQelVariable*, qel::TQelValueRange> ranges_;  // what each column received
};

namespace qel {

// Converts a classic database (see TQelDicxConverter::convert) and reports it: one row per
// entity of the new database ("num", "entName", "vars", "cases") and the metadata "db.source",
// "db.target", "time.start", "time.end", "time.duration".
std::shared_ptr<TQelDataset> convertDicxToQxdb(void* userData, const std::string& source, const std::string& destination,
                                               bool sdc, TQelToolProgress progress);

}  // namespace qel
