#pragma once
// Opening dictionary files of every kind, making a new Parquet-based dictionary, saving one.
#include <memory>
#include <string>

#include "foundation/exception.h"

class TQelDictionary;

namespace qel {

// Chooses the reader by the extension, in any letter case: ".qxdb" (database descriptor),
// ".json" (JSON dictionary, validated) or ".dicx" (classic XML dictionary, not validated).
// Any other throws "Invalid dictionary extension [{path}]" with the extensions read. Every
// failure of a reader (bad_alloc aside) is a qel::datasource_exception naming the file. Empty
// when the reader refused the document and said why in the context. With `owned` false the
// pointer never deletes the dictionary (the JSON reader's always does).
std::shared_ptr<TQelDictionary> readDictionary(const std::string& path, _validation_context* context, bool owned);
// Refuses (qel::exception naming both) a dictionary that names two entities alike, or in which
// an entity and its virtual entities name two variables alike, names compared without regard to
// ASCII case; readDictionary asks it of every form, and the tools that call a reader directly
// ask it themselves.
void checkNames(TQelDictionary& dictionary);
// A new, empty Parquet-based dictionary.
std::shared_ptr<TQelDictionary> newDictionaryEx();
// Writes a Parquet-based dictionary as a database descriptor at `path` (its own file name when
// empty); any other kind throws the invalid-dictionary-type error (SE_1016). Writers of one
// descriptor take turns (dictionaryLockPath), and one that writes the descriptor it was opened
// from keeps the saved variables that another wrote there meanwhile; the file is replaced whole.
void saveDictionary(std::shared_ptr<TQelDictionary> dictionary, const std::string& path);

// The JSON text that records a modified dictionary beside its file: "census.qxdb" gives
// "census.qxdb.json". `openedPath` stands in for a dictionary without a file name (a JSON one).
std::string modifiedDictionaryPath(const TQelDictionary& dictionary, const std::string& openedPath);
// The lock file that the writers of a dictionary file's descriptor and JSON text hold while they
// read, merge and write: "census.qxdb" gives "census.qxdb.lock". It lasts as long as a write.
std::string dictionaryLockPath(const std::string& dictionaryFile);
// Writes the dictionary's JSON text at modifiedDictionaryPath, whole or not at all: under the
// lock, the saved variables that the text already there lists and this dictionary lacks (those
// of runs that saved into the same database before) are kept, and the text goes through a
// temporary file of this process moved onto the path. Throws qel::exception with the reason
// ("cannot be written: ..."); an earlier file then stays as it was.
void writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath);

}  // namespace qel
