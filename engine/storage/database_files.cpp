#include "storage/database_files.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/platform.h"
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
    files.push_back({dictionaryLockPath(own), "the lock file of the dictionary"});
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

namespace {

// The dictionary's file; `openedPath` for a dictionary without a file name (a JSON one).
const std::string& dictionaryFileOf(const TQelDictionary& dictionary, const std::string& openedPath) {
  return dictionary.fileName().empty() ? openedPath : dictionary.fileName();
}

}  // namespace

std::string modifiedDictionaryPath(const TQelDictionary& dictionary, const std::string& openedPath) {
  return dictionaryFileOf(dictionary, openedPath) + ".json";
}

std::string dictionaryLockPath(const std::string& dictionaryFile) {
  // One name in any letter case, one lock: a conversion names its data files in lower case.
  const std::filesystem::path resolved(resolvedPath(dictionaryFile));
  return (resolved.parent_path() / (toLowerCopy(resolved.filename().string()) + ".lock")).string();
}

std::vector<TQelDroppedSave> writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath) {
  const std::string path = modifiedDictionaryPath(dictionary, openedPath);
  std::vector<TQelDroppedSave> dropped;
  std::string reason;
  // Whatever stops the text is this file's failure, never the engine's own.
  auto failed = [&reason](const std::exception& e) { reason = std::string("cannot be written: ") + e.what(); };
  try {
    const platform::FileLock lock(dictionaryLockPath(dictionaryFileOf(dictionary, openedPath)));
    // What an earlier run wrote there is read under the lock, so that no run drops another's.
    std::string text = dictionary.asString();
    std::string stored, unread;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && tryReadWholeBinFile(path, stored, unread))
      text = addSavedVariables(text, stored, dictionary.filePath(), &dropped);
    reason = writeWholeFile(path, text);
  } catch (const nlohmann::json::exception& e) {  // a text that JSON cannot hold (bytes that are not UTF-8)
    failed(e);
  } catch (const std::filesystem::filesystem_error& e) {
    failed(e);
  } catch (const exception& e) {  // the lock cannot be taken
    failed(e);
  }
  if (!reason.empty()) throw exception(reason);
  return dropped;
}

}  // namespace qel
