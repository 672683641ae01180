#pragma once
// Consistency checks: whether the data files of a database agree with its dictionary, as a
// report dataset of findings. A finding is counted and reported, never thrown: the check goes
// on with the next entity or variable.
//
// Report columns: "num", "entName", "vars", "cases", "select", "autoW", "virtual", "filename",
// "message", "size". One row per entity, and one per variable with a finding after its
// entity's row (a classic variable's data file, a saved variable's file; "cases" then holds the
// expected size of a classic data file, the fewest bytes its readers need for the records, and
// "size" its actual size). A file that is there but cannot be read (a folder, its permissions)
// is a finding "file cannot be read [{}]: {reason}". "vars" counts an entity's own variables,
// a virtual entity's too. Metadata: "final.message", "final.entities", "final.variables",
// "db.source".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TQelDataset;
class TQelDictionaryDicx;
class TQelDictionaryTsfx;
class TQelEntity;

namespace qel {
namespace qxdb {
class Qxdb;
}

// Opens the dictionary at `path` (".qxdb", ".json" or ".dicx"; through a link, the file it leads
// to) and checks it.
std::shared_ptr<TQelDataset> consistency(const std::string& path);

// What the descriptor says of an entity's data file at `path`, of `rows` rows, and the file
// disagree on: the row count, then the SHA-256 (when recorded); "" when they agree or the
// descriptor has no record of the entity. The finding names the file as the entity does.
std::string dataFileFinding(const qxdb::Qxdb& descriptor, TQelEntity* entity, const std::string& path, int64_t rows);

// A Parquet-based database: every entity data file exists, opens, agrees with the descriptor
// (dataFileFinding, when the dictionary came from a descriptor) and names no two columns alike
// (letter case aside); every saved variable's file exists, and every other variable has its
// column in the data file of its records (a row for each that does not, after its entity's row).
// Then a row for each of `commits`, the commit records of the database that stay.
void qxdbConsistency(std::shared_ptr<TQelDictionaryTsfx> dictionary, std::shared_ptr<TQelDataset> report,
                     const std::vector<std::string>& commits = {});
// A classic database: every pointer file exists, opens and holds one entry per parent record
// and one more (or nothing, under a parent of one record); every variable data file exists and
// holds its entity's record count as the readers judge it (recordsHeld: a partial record or a
// spare bit-packed word aside). A virtual entity's variables (one inside a virtual entity too)
// are checked against the record count of its nearest real ancestor, whose records hold them.
void dicxConsistency(std::shared_ptr<TQelDictionaryDicx> dictionary, std::shared_ptr<TQelDataset> report);

}  // namespace qel
