#include "storage/database_files.h"

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/classic_dictionary.h"

namespace qel {

std::vector<TQelDatabaseFile> databaseFiles(TQelDictionary& dictionary) {
  std::vector<TQelDatabaseFile> files;
  const std::string& own = dictionary.fileName();
  if (!own.empty()) {
    files.push_back({own, "the dictionary file"});
    files.push_back({modifiedDictionaryPath(dictionary, own), "the JSON text of the dictionary"});
  }
  // A classic database keeps every variable in a file of its own and points to the records of
  // each entity; a Parquet one keeps an entity's records and variables in one data file.
  const bool classic = dynamic_cast<TQelDictionaryDicx*>(&dictionary) != nullptr;
  dictionary.forEachEntity([&](TQelEntity* entity) {
    if (!entity->isVirtual() && !entity->fileName().empty())
      files.push_back({entity->fullFileName(), fmt::format("the {} file of entity [{}]", classic ? "pointer" : "data",
                                                           entity->name())});
    for (TQelVariable* variable : entity->variables()) {
      if (variable->fileName().empty() || !(classic || variable->local())) continue;
      const char* kind = variable->local() ? "the file of saved variable" : "the data file of variable";
      files.push_back({dictionaryFilePath(dictionary.filePath(), variable->fileName()),
                       fmt::format("{} [{}]", kind, variable->fullName())});
    }
  });
  return files;
}

}  // namespace qel
