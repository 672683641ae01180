#include "compiler/save_targets.h"

#include <algorithm>

#include "compiler/parse_internal.h"
#include "foundation/error_codes.h"
#include "foundation/utils.h"
#include "storage/database_files.h"

const std::string* TQelSaveTargets::databaseRole(const qel::FileKey& file) {
  if (!dictionary_) return nullptr;
  if (!listed_) {
    // The first of two entries for one file names it, as the listing orders them.
    for (const TQelDatabaseFile& own : qel::databaseFiles(*dictionary_)) {
      const qel::FileKey resolved(own.path);
      if (resolved.path.empty()) continue;
      databasePaths_.emplace(resolved.path, own.role);
      if (resolved.id) databaseIds_.emplace(*resolved.id, own.role);
    }
    listed_ = true;
  }
  if (file.id)
    if (auto found = databaseIds_.find(*file.id); found != databaseIds_.end()) return &found->second;
  if (auto found = databasePaths_.find(file.path); found != databasePaths_.end()) return &found->second;
  return nullptr;
}

bool TQelSaveTargets::claim(TQelVqlParseInternal& parser, antlr4::Token* at, const std::string& file,
                            const void* owner, const std::string& name) {
  std::erase_if(claims_, [owner](const Claim& c) { return c.owner == owner; });
  if (file.empty()) return true;  // names no file
  const qel::FileKey resolved(file);
  if (const std::string* role = databaseRole(resolved)) {
    parser.notifyError(qel::SE_1024, at, file, *role);
    return false;
  }
  for (const Claim& earlier : claims_)
    if (resolved == earlier.file) {
      parser.notifyError(qel::SE_1023, at, file, name, earlier.name);
      return false;
    }
  claims_.push_back({resolved, owner, name});
  return true;
}
