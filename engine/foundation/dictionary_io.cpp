#include "foundation/dictionary_io.h"

#include <filesystem>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/platform.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/json_dictionary.h"
#include "storage/qxdb.h"
#include "storage/classic_dictionary.h"
#include "storage/tsfx_dictionary.h"
#include "storage/xml_dictionary.h"

namespace qel {

// Variables of one entity, its virtual entities' included, share the entity's record: a name
// given twice there is checked once at opening rather than met by every program that reads them.
void checkVariableNames(TQelDictionary& dictionary) {
  dictionary.forEachEntity([](TQelEntity* entity) {
    TQelVariable* twice = entity->duplicatedVariable();
    if (!twice) return;
    std::string text = fmt::format("entity [{}] has two variables named [{}]", entity->name(), twice->name());
    if (twice->entity() != entity) text += fmt::format(", the second in its virtual entity [{}]", twice->entity()->name());
    throw exception(text);
  });
}

namespace {

std::shared_ptr<TQelDictionary> checkedNames(std::shared_ptr<TQelDictionary> dictionary) {
  if (dictionary) checkVariableNames(*dictionary);
  return dictionary;
}

}  // namespace

std::shared_ptr<TQelDictionary> readDictionary(const std::string& path, _validation_context* context, bool owned) {
  const std::string extension = toLowerCopy(std::filesystem::path(path).extension().string());
  try {
    if (extension == ".qxdb") return checkedNames(readDictionaryTsfx(path, context, owned));
    if (extension == ".json") return checkedNames(readDictionaryJson(path, context));
    if (extension == ".dicx") return checkedNames(readDictionaryXml(path, nullptr, owned));  // not validated
  } catch (const datasource_exception&) {
    throw;  // names the file already
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // Whatever the reader refuses is the file's fault: say which file.
    const auto* engine = dynamic_cast<const exception*>(&error);
    throw datasource_exception(engine ? engine->code : 0,
                               fmt::format("dictionary [{}] cannot be read: {}", path, error.what()));
  }
  throw datasource_exception(
      fmt::format("Invalid dictionary extension [{}]: the dictionaries read are .qxdb, .json and .dicx", path));
}

std::shared_ptr<TQelDictionary> newDictionaryEx() { return std::make_shared<TQelDictionaryTsfx>(); }

std::string modifiedDictionaryPath(const TQelDictionary& dictionary, const std::string& openedPath) {
  return (dictionary.fileName().empty() ? openedPath : dictionary.fileName()) + ".json";
}

std::string dictionaryLockPath(const std::string& dictionaryFile) { return dictionaryFile + ".lock"; }

void writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath) {
  const std::string path = modifiedDictionaryPath(dictionary, openedPath);
  std::unique_ptr<platform::FileLock> lock;
  try {
    lock = std::make_unique<platform::FileLock>(
        dictionaryLockPath(dictionary.fileName().empty() ? openedPath : dictionary.fileName()));
  } catch (const exception& e) {
    throw exception(std::string("cannot be written: ") + e.what());
  }
  // What an earlier run wrote there is read under the lock, so that no run drops another's.
  std::string text = dictionary.asString();
  std::string stored, reason;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && tryReadWholeBinFile(path, stored, reason))
    text = addSavedVariables(text, stored);
  reason = writeWholeFile(path, text);
  if (!reason.empty()) throw exception(reason);
}

void saveDictionary(std::shared_ptr<TQelDictionary> dictionary, const std::string& path) {
  auto tsfx = std::dynamic_pointer_cast<TQelDictionaryTsfx>(dictionary);
  if (!tsfx)
    throw exception(SE_1016, formatError(SE_1016, dictionary ? (dictionary->fileName().empty() ? dictionary->name()
                                                                                                : dictionary->fileName())
                                                             : std::string("null")));
  saveDictionaryTsfx(tsfx, path);
}

}  // namespace qel
