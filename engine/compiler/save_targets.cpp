#include "compiler/save_targets.h"

#include <algorithm>

#include "compiler/parse_internal.h"
#include "foundation/error_codes.h"
#include "foundation/utils.h"

bool TQelSaveTargets::claim(TQelVqlParseInternal& parser, antlr4::Token* at, const std::string& file,
                            const void* owner, const std::string& name) {
  std::erase_if(claims_, [owner](const Claim& c) { return c.owner == owner; });
  if (dictionary_ && !databaseFiles_) databaseFiles_ = qel::databaseFiles(*dictionary_);
  if (databaseFiles_)
    for (const TQelDatabaseFile& own : *databaseFiles_)
      if (qel::sameFile(file, own.path)) {
        parser.notifyError(qel::SE_1024, at, file, own.role);
        return false;
      }
  for (const Claim& earlier : claims_)
    if (qel::sameFile(file, earlier.file)) {
      parser.notifyError(qel::SE_1023, at, file, name, earlier.name);
      return false;
    }
  claims_.push_back({file, owner, name});
  return true;
}
