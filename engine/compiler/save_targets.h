#pragma once
// The files that the SAVE clauses of one program write. Two clauses may not write one file (the
// later would overwrite the earlier) and none may write a file of the open database (the run
// would destroy what it reads): both are refused when the clause is compiled. Paths are
// compared as the files they resolve to, relative ones taken in the working folder.
#include <optional>
#include <string>
#include <vector>

#include "storage/database_files.h"

namespace antlr4 {
class Token;
}

class TQelDictionary;
class TQelVqlParseInternal;

class TQelSaveTargets {
 public:
  // The database whose files no SAVE may write; they are listed at the first claim.
  void setDictionary(TQelDictionary* dictionary) {
    dictionary_ = dictionary;
    databaseFiles_.reset();
  }
  // Records `file` as the SAVE file of `owner` (a table or a DEFINE, named `name` in messages);
  // a second claim of one owner replaces its first. False after reporting at `at` SE_1023 (the
  // SAVE file of another) or SE_1024 (a file of the database).
  bool claim(TQelVqlParseInternal& parser, antlr4::Token* at, const std::string& file, const void* owner,
             const std::string& name);

 private:
  struct Claim {
    std::string file;  // as written
    const void* owner;
    std::string name;
  };

  TQelDictionary* dictionary_ = nullptr;  // not owned
  std::optional<std::vector<TQelDatabaseFile>> databaseFiles_;
  std::vector<Claim> claims_;
};
