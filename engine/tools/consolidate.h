#pragma once
// Consolidation of saved variables: a Parquet-based database whose entities carry saved
// (local) variables, each in a Parquet file of its own, gets every entity data file rewritten
// with all its columns followed by one column per saved variable, and a new descriptor in
// which those variables are ordinary columns and each rewritten file has its fresh SHA-256.
//
// Everything is written under temporary names in the output folder and moved into place only
// when every file and the descriptor are written, so a failure leaves the database (and the
// output folder) as it was; consolidating into the database's own folder replaces its files
// only then.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "foundation/staged_files.h"
#include "tools/tool_support.h"

class TQelDataset;
class TQelDictionary;
class TQelEntity;
class TQelOutputFile;
class TQelVariableLocal;
namespace qel::qxdb {
class Qxdb;
}
namespace parquet {
class ColumnWriter;
class ParquetFileReader;
namespace schema {
class GroupNode;
}
}  // namespace parquet

class TQelDicxConsolidate {
 public:
  TQelDicxConsolidate(void* userData, TQelToolProgress progress) : userData(userData), progress(std::move(progress)) {}
  TQelDicxConsolidate(const TQelDicxConsolidate&) = delete;
  TQelDicxConsolidate& operator=(const TQelDicxConsolidate&) = delete;

  // Consolidates the database of the descriptor `source` into `destination` (the database's
  // own folder when empty) and returns the consolidated dictionary. A database that cannot be
  // read as it is (its descriptor, a data or saved file that does not open or does not match
  // it: a data file's rows and digest as the consistency check compares them), a source that is
  // no ".qxdb" descriptor and a destination that does not exist or cannot be written are refused
  // with qel::datasource_exception. A virtual entity's saved variables go into the data file of
  // the entity that stores its columns. A descriptor given through a link is the file the link
  // leads to (qel::resolvedPath): its database is consolidated, in its own folder when in place,
  // and the link stays. A file that cannot be written is refused with qel::unwritten_exception
  // naming it and the reason.
  std::shared_ptr<TQelDictionary> convert(const std::string& source, const std::string& destination);
  // Writes one entity's new data file (under its temporary name), its saved variables and its
  // virtual children's as new columns; one whose name the file has as a column already (letter
  // case aside) reads that column, and its saved file is not copied. A file that cannot be
  // written (a full disk, a failed close) is refused as qel::unwritten_exception naming it and
  // the reason.
  void consolidate_entity(TQelEntity* entity);
  // Writes the data file of `entity` through `sink` from its stored file `reader`, and closes it.
  void writeEntity(TQelEntity* entity, parquet::ParquetFileReader& reader, const std::shared_ptr<TQelOutputFile>& sink);
  // The existing fields followed by a column for each local variable of the entity (and of its
  // virtual children) that the file does not have yet, and whether there was any.
  std::pair<bool, std::shared_ptr<parquet::schema::GroupNode>> getNewSchema(TQelEntity* entity,
                                                                            const parquet::schema::GroupNode* root);
  // Writes the `rows` values of a saved variable to `writer`; a saved file holding another
  // number of values throws.
  void migrate_local_variable(int64_t rows, TQelVariableLocal* variable, parquet::ColumnWriter* writer);
  // Writes the new descriptor (under its temporary name) and moves every file into place.
  std::shared_ptr<TQelDictionary> save_dictionary(const std::string& source, std::shared_ptr<TQelDictionary> dictionary);
  // One progress message; a true answer throws qel::exception "Canceled".
  void notify(const std::string& text);
  // Where a file of the database goes: its name in the output folder.
  std::string outputPath(const std::string& file) const;

  // By entity name: true when its file received new columns.
  const std::map<std::string, bool>& changed() const { return changedEntities; }

 private:
  void* userData = nullptr;
  TQelToolProgress progress;
  std::string outputFolder;
  std::map<std::string, bool> changedEntities;
  std::map<std::string, std::string> digests_;  // of the new data files, by lower-case entity name
  std::unique_ptr<TQelStagedFiles> staged_;     // the files of the consolidation in work
  std::shared_ptr<qel::qxdb::Qxdb> descriptor_;  // the source descriptor's message
};

namespace qel {

// Consolidates (see TQelDicxConsolidate::convert) and reports: one row per entity ("num" from
// 0, "entName", "updated" "*" for a changed entity, "vars", "cases") and the metadata
// "db.source", "db.output", "time.start", "time.end", "time.duration".
std::shared_ptr<TQelDataset> consolidate(const std::string& source, const std::string& destination,
                                         TQelToolProgress progress);

}  // namespace qel
