#pragma once
// The files that the SAVE clauses of one program write. Two clauses may not write one file (the
// later would overwrite the earlier) and none may write a file of the open database (the run
// would destroy what it reads): both are refused when the clause is compiled. Paths are
// compared as the files they are or will be (qel::FileKey), relative ones taken in the working
// folder: each path is resolved once (a classic database has hundreds of files, a program many
// SAVE clauses). Other runs replace these files meanwhile, and a replaced file's number goes to
// the next new file: numbers that match are only taken when the files still share them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/utils.h"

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
    listed_ = false;
    databasePaths_.clear();
    databaseIds_.clear();
  }
  // Records `file` as the SAVE file of `owner` (a table or a DEFINE, named `name` in messages);
  // a second claim of one owner replaces its first. False after reporting at `at` SE_1023 (the
  // SAVE file of another) or SE_1024 (a file of the database).
  bool claim(TQelVqlParseInternal& parser, antlr4::Token* at, const std::string& file, const void* owner,
             const std::string& name);

 private:
  using FileId = std::pair<uint64_t, uint64_t>;  // device, inode
  struct Listed {
    std::string path;  // as the database finds it
    std::string role;
  };
  struct Claim {
    qel::FileKey file;
    std::string path;  // as the clause writes it
    const void* owner;
    std::string name;
  };

  // The role of the database file that `file` (`key`) is; null when none.
  const std::string* databaseRole(const std::string& file, const qel::FileKey& key);

  TQelDictionary* dictionary_ = nullptr;  // not owned
  bool listed_ = false;                   // the database's files are below
  std::unordered_map<std::string, std::string> databasePaths_;  // resolved path -> role
  std::map<FileId, Listed> databaseIds_;                        // number when listed -> file
  std::vector<Claim> claims_;
};
