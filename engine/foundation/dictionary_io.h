#pragma once
// Opening dictionary files of every kind, making a new Parquet-based dictionary, saving one.
#include <memory>
#include <string>
#include <vector>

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
// from writes what is stored there now with its own saved variables put in (addSavedVariables):
// the saved variables that another wrote there meanwhile, and the columns consolidated since,
// stay; the file is replaced whole. The warnings, for the host to show as qxprocess does: each saved
// variable left out because another was saved into its file since ("saved variable [PERSON.X]
// is left out of descriptor [...]: its file [...] now holds [PERSON.Y]"), and a folder whose
// file system keeps no locks (saved without them). A descriptor it cannot write (an unwritable
// folder, a name clash with what is stored, a killed commit it cannot settle) throws
// qel::unwritten_exception naming it.
std::vector<std::string> saveDictionary(std::shared_ptr<TQelDictionary> dictionary, const std::string& path);

}  // namespace qel
