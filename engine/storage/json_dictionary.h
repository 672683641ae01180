#pragma once
// JSON dictionaries: the text form of a database description (the entity tree, the variables
// with their types, labels, codes and value labels, and the creation metadata). A ".json" file
// opens as a Parquet-based dictionary; database descriptors carry the same text.
#include <memory>
#include <string>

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
// `text` (a JSON dictionary) with the saved variables of `stored` (the JSON dictionary of the
// same database as another writer left it) that `text` lacks, each appended to its entity of
// the same name, so that a writer keeps what an earlier one saved. `text` unchanged when
// `stored` is no JSON dictionary.
std::string addSavedVariables(const std::string& text, const std::string& stored);

}  // namespace qel
