#pragma once
// The files that make up an open database, each with what it is to the database: the files a
// program's SAVE must never write over.
#include <string>
#include <vector>

class TQelDictionary;

struct TQelDatabaseFile {
  std::string path;  // as the database finds it (a relative name in the dictionary's folder)
  std::string role;  // "the data file of entity [PERSON]"
};

namespace qel {

// The dictionary file, the JSON text beside it, the data files (a Parquet
// database's entity files; a classic one's pointer files and variable files) and the files of
// saved variables. A file the dictionary does not name (none yet, or no file name) is left out.
std::vector<TQelDatabaseFile> databaseFiles(TQelDictionary& dictionary);

}  // namespace qel
