#pragma once
// Consistency checks: whether the data files of a database agree with its dictionary, as a
// report dataset of findings. A finding is counted and reported, never thrown: the check goes
// on with the next entity or variable.
//
// Report columns: "num", "entName", "vars", "cases", "select", "autoW", "virtual", "filename",
// "message", "size". One row per entity; in a classic database also one row per variable with
// a finding, after its entity's row ("cases" then holds the expected and "size" the actual size
// of its data file). Metadata: "final.message", "final.entities", "final.variables",
// "db.source".
#include <memory>
#include <string>

class TQelDataset;
class TQelDictionaryDicx;
class TQelDictionaryTsfx;

namespace qel {

// Opens the dictionary at `path` (".qxdb", ".json" or ".dicx") and checks it.
std::shared_ptr<TQelDataset> consistency(const std::string& path);

// A Parquet-based database: every entity data file exists, opens, holds the descriptor's
// record count and has the descriptor's SHA-256 (when the dictionary came from a descriptor).
void qxdbConsistency(std::shared_ptr<TQelDictionaryTsfx> dictionary, std::shared_ptr<TQelDataset> report);
// A classic database: every pointer file exists, opens and holds one entry per parent record
// and one more; every variable data file exists and has the size its storage kind and its
// entity's record count call for (up to 8 bytes more pass). A virtual entity's variables are
// checked against its parent's record count.
void dicxConsistency(std::shared_ptr<TQelDictionaryDicx> dictionary, std::shared_ptr<TQelDataset> report);

}  // namespace qel
