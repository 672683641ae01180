#include "compiler/save_targets.h"

#include <algorithm>

#include "compiler/parse_internal.h"
#include "foundation/error_codes.h"
#include "foundation/platform.h"
#include "foundation/utils.h"
#include "storage/database_files.h"

namespace {

// Whether `a` and `b` are one file now. A number seen earlier may have gone to another file
// since; `a` looked at on both sides of `b` shows that both held it at one moment.
bool oneFileNow(const std::string& a, const std::string& b) {
  const auto id = qel::platform::fileIdentity(a);
  return id && qel::platform::fileIdentity(b) == id && qel::platform::fileIdentity(a) == id;
}

}  // namespace

const std::string* TQelSaveTargets::databaseRole(const std::string& file, const qel::FileKey& key) {
  if (!dictionary_) return nullptr;
  if (!listed_) {
    // The first of two entries for one file names it, as the listing orders them.
    for (const TQelDatabaseFile& own : qel::databaseFiles(*dictionary_)) {
      const qel::FileKey resolved(own.path);
      if (resolved.path.empty()) continue;
      databasePaths_.emplace(resolved.path, own.role);
      if (resolved.id) databaseIds_.emplace(*resolved.id, Listed{own.path, own.role});
    }
    listed_ = true;
  }
  if (key.id)
    if (auto found = databaseIds_.find(*key.id); found != databaseIds_.end() && oneFileNow(found->second.path, file))
      return &found->second.role;
  if (auto found = databasePaths_.find(key.path); found != databasePaths_.end()) return &found->second;
  return nullptr;
}

bool TQelSaveTargets::claim(TQelVqlParseInternal& parser, antlr4::Token* at, const std::string& file,
                            const void* owner, const std::string& name) {
  std::erase_if(claims_, [owner](const Claim& c) { return c.owner == owner; });
  if (file.empty()) return true;  // names no file
  const qel::FileKey resolved(file);
  if (const std::string* role = databaseRole(file, resolved)) {
    parser.notifyError(qel::SE_1024, at, file, *role);
    return false;
  }
  for (const Claim& earlier : claims_)
    if (resolved.path == earlier.file.path ||
        (resolved.id && resolved.id == earlier.file.id && oneFileNow(earlier.path, file))) {
      parser.notifyError(qel::SE_1023, at, file, name, earlier.name);
      return false;
    }
  claims_.push_back({resolved, file, owner, name});
  return true;
}
