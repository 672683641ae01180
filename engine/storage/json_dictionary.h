#pragma once
// JSON dictionaries: the text form of a database description (the entity tree, the variables
// with their types, labels, codes and value labels, and the creation metadata). A ".json" file
// opens as a Parquet-based dictionary; database descriptors carry the same text.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/names.h"
#include "foundation/utils.h"

class TQelDictionary;

namespace qel {

// Reads a JSON dictionary file into a new TQelDictionaryTsfx (no file name set; its folder is
// the file's, made absolute). A missing file throws SE_1003; a document nested deeper than
// JSON_MAX_DEPTH is refused as a failure while reading. With a context, a refused document and every failure while reading go
// to the context and give an empty pointer; without one they throw qel::exception.
std::shared_ptr<TQelDictionary> readDictionaryJson(const std::string& path, _validation_context* context);
// Validates `text` and builds the dictionary's entity tree from it, replacing its root. With a
// context a refused document leaves the dictionary untouched; empty names are reported there
// (thrown without one). Other failures throw (JSON library errors unchanged).
void parseDictionaryJson(std::shared_ptr<TQelDictionary> dictionary, const std::string& text,
                         _validation_context* context);
// The JSON dictionary text of any dictionary with a root, pretty-printed (two spaces).
std::string dictionary2json(std::shared_ptr<TQelDictionary> dictionary);
// The same for the dictionary file at `path`, opened with qel::readDictionary.
std::string dictionary2json(const std::string& path);
// A saved variable that a merge left out: another variable was saved into its file since, so its
// values are no longer there.
struct TQelDroppedSave {
  std::string variable;  // "PERSON.X"
  std::string file;      // as the stored text names it
  std::string holder;    // the variable saved there since, "PERSON.Y"; "" when no text names it
  // "saved variable [PERSON.X] is left out of {where}: its file [a.par] now holds [PERSON.Y]"
  // ("... was saved over since" without a holder)
  std::string text(const std::string& where) const;
};

// What a writer knows of the saved variables of its text, by full name ("PERSON.X"): those it
// read when it opened the database and has not saved since (`read`), and those it saved that
// another writer has saved over since (`replaced`). Every other saved variable of the text is
// its own: saved (or added) since it opened, its file still holding its values.
struct TQelSavedOwnership {
  std::set<std::string, CaseInsensitiveComparator> read;
  std::set<std::string, CaseInsensitiveComparator> replaced;
};

// `text` (a writer's JSON dictionary) rebuilt on `stored` (the JSON dictionary of the same
// database as it is stored now, read under the lock), so that a writer changes only what it owns
// and brings back nothing that changed since it read: everything `stored` holds stays as it is
// (columns that consolidations made since included), and the writer's own saved variables are
// added, each replacing a saved variable of its name (a column of its name stays: consolidated
// since) and leaving out any other saved into its file, which is listed in `dropped` (a file
// holds the variable saved into it last). What the writer read at opening, or saved and saw saved
// over since, is taken as `stored` has it now; one that `stored` lacks is listed. `recorded` (the
// JSON text that runs wrote beside a descriptor, "" for none) adds its saved variables that
// `stored` lacks, except one whose file a saved variable of `stored` or of the writer holds
// (listed). Files are compared as qel::FileKey does, relative names found in `folder`, the
// database's; names without regard to letter case. `text` unchanged when `stored` is no JSON
// dictionary. A merge that opening would refuse (two variables of one name in one record,
// qel::checkNames) throws qel::exception naming them.
std::string addSavedVariables(const std::string& text, const std::string& stored, const std::string& folder,
                              std::vector<TQelDroppedSave>* dropped = nullptr,
                              const TQelSavedOwnership& ownership = {});
// addSavedVariables over a `stored` (and `recorded`) that storedDictionaryProblem has already passed.
std::string mergeSavedVariables(const std::string& text, const std::string& stored, const std::string& folder,
                                std::vector<TQelDroppedSave>* dropped, const TQelSavedOwnership& ownership,
                                const std::string& recorded = {});
// Why `stored` is no JSON dictionary (not JSON, or refused by the schema); "" when it is one.
std::string storedDictionaryProblem(const std::string& stored);
// Saved variables by their files: each file (relative names in the database's folder) with the
// full name of the variable saved there ("PERSON.X").
using TQelSavedFileList = std::vector<std::pair<FileKey, std::string>>;
// The saved variables of a JSON dictionary text that name a file (relative names in `folder`).
// Empty for a text that is no JSON.
TQelSavedFileList savedVariableFiles(const std::string& text, const std::string& folder);
// The variable that `files` has in `file` (one file as qel::FileKey tells); null when none.
const std::string* savedInFile(const TQelSavedFileList& files, const FileKey& file);

}  // namespace qel
