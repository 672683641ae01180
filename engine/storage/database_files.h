#pragma once
// The files that make up an open database, each with what it is to the database (the files a
// program's SAVE must never write over), and the two files beside its dictionary file that its
// writers share: the JSON text of a modified dictionary and the lock they take turns through.
#include <string>
#include <vector>

#include "storage/json_dictionary.h"

class TQelDictionary;

struct TQelDatabaseFile {
  std::string path;  // as the database finds it (a relative name in the dictionary's folder)
  std::string role;  // "the data file of entity [PERSON]"
};

namespace qel {

// The dictionary file, the JSON text and the lock file beside it, the data files (a Parquet
// database's entity files; a classic one's pointer files and variable files) and the files of
// saved variables. A file the dictionary does not name (none yet, or no file name) is left out.
std::vector<TQelDatabaseFile> databaseFiles(TQelDictionary& dictionary);

// The JSON text that records a modified dictionary beside its file: "census.qxdb" gives
// "census.qxdb.json". `openedPath` stands in for a dictionary without a file name (a JSON one).
std::string modifiedDictionaryPath(const TQelDictionary& dictionary, const std::string& openedPath);
// The lock file that the writers of a dictionary file's descriptor and JSON text hold while they
// read, merge and write, and the database tools while they rewrite the database: "census.qxdb"
// gives "census.qxdb.lock" beside the file itself, so that every path that leads to it (a link,
// another spelling) takes one lock; its name is in lower case, so that "Census.qxdb" takes it
// too (a converted database's data files are named in lower case). It lasts as long as a write.
std::string dictionaryLockPath(const std::string& dictionaryFile);
// Writes the dictionary's JSON text at modifiedDictionaryPath, whole or not at all: under the
// lock, the saved variables that the text already there lists are merged in (addSavedVariables:
// those of runs that saved into the same database before stay, those whose file this dictionary
// saved another variable into are left out and returned), and the text goes through a temporary
// file of this process moved onto the path. Throws qel::exception with the reason ("cannot be
// written: ..."); an earlier file then stays as it was.
std::vector<TQelDroppedSave> writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath);

}  // namespace qel
