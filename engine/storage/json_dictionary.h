#pragma once
// JSON dictionaries: the text form of a database description (the entity tree, the variables
// with their types, labels, codes and value labels, and the creation metadata). A ".json" file
// opens as a Parquet-based dictionary; database descriptors carry the same text.
#include <memory>
#include <string>
#include <vector>

#include "foundation/exception.h"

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
// A saved variable that a merge left out: the stored text listed it on a file that a saved
// variable of the writer's text names, so its values are no longer there.
struct TQelDroppedSave {
  std::string variable;  // "PERSON.X"
  std::string file;      // as the stored text names it
  std::string holder;    // the writer's variable saved there, "PERSON.Y"
  // "saved variable [PERSON.X] is left out of {where}: its file [a.par] now holds [PERSON.Y]"
  std::string text(const std::string& where) const;
};

// `text` (a JSON dictionary) merged with `stored` (the JSON dictionary of the same database as
// another writer left it), so that a writer keeps what earlier ones saved and brings back
// nothing that changed since it read: each saved variable of `stored` that `text` lacks is
// appended to its entity of the same name, except one whose file a saved variable of `text`
// names (a later save wrote over it), which is listed in `dropped`; a variable that `stored`
// holds as an ordinary column and `text` as a saved one (consolidated since) is taken from
// `stored`. Relative file names are found in `folder`, the database's. `text` unchanged when
// `stored` is no JSON dictionary. A merge that opening would refuse (two variables of one name
// in one record, qel::checkNames) throws qel::exception naming them.
std::string addSavedVariables(const std::string& text, const std::string& stored, const std::string& folder,
                              std::vector<TQelDroppedSave>* dropped = nullptr);

}  // namespace qel
