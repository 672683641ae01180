#include "foundation/dictionary_io.h"

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/encoding.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/json_dictionary.h"
#include "storage/qxdb.h"
#include "storage/classic_dictionary.h"
#include "storage/tsfx_dictionary.h"
#include "storage/xml_dictionary.h"

namespace qel {

namespace {

// "{head} [A]{where}" for a name written twice; for two that differ only in letter case both,
// and why they clash.
std::string twoNames(const std::string& head, const std::string& first, const std::string& second,
                     const std::string& where = "") {
  if (first == second) return fmt::format("{} [{}]{}", head, first, where);
  return fmt::format("{} [{}] and [{}]{}; names that differ only in letter case are the same name", head, first,
                     second, where);
}

}  // namespace

// Programs find entities across the whole tree, and the variables of an entity and its virtual
// entities in one record, by name without regard to case: a name given twice there is refused
// once at opening rather than met, or silently resolved to one of the two, by every program.
void checkNames(TQelDictionary& dictionary) {
  if (auto [first, second] = dictionary.duplicatedEntities(); second)
    throw exception(twoNames("the dictionary has two entities named", first->name(), second->name()));
  dictionary.forEachEntity([](TQelEntity* entity) {
    auto [first, second] = entity->duplicatedVariables();
    if (!second) return;
    const std::string where =
        second->entity() == entity ? "" : fmt::format(", the second in its virtual entity [{}]", second->entity()->name());
    throw exception(twoNames(fmt::format("entity [{}] has two variables named", entity->name()), first->name(),
                             second->name(), where));
  });
}

namespace {

std::shared_ptr<TQelDictionary> checkedNames(std::shared_ptr<TQelDictionary> dictionary) {
  if (dictionary) checkNames(*dictionary);
  return dictionary;
}

}  // namespace

std::shared_ptr<TQelDictionary> readDictionary(const std::string& path, _validation_context* context, bool owned) {
  const std::string extension = toLowerCopy(std::filesystem::path(path).extension().string());
  // Whatever the reader refuses is the file's fault: say which file.
  return readingInput(
      [&]() -> std::shared_ptr<TQelDictionary> {
        if (extension == ".qxdb") return checkedNames(readDictionaryTsfx(path, context, owned));
        if (extension == ".json") return checkedNames(readDictionaryJson(path, context));
        if (extension == ".dicx") return checkedNames(readDictionaryXml(path, nullptr, owned));  // not validated
        throw datasource_exception(
            fmt::format("Invalid dictionary extension [{}]: the dictionaries read are .qxdb, .json and .dicx", path));
      },
      [&](const std::exception& error) {
        return fmt::format("dictionary [{}] cannot be read: {}", path, escapeInvalidUtf8(error.what()));
      });
}

std::shared_ptr<TQelDictionary> newDictionaryEx() { return std::make_shared<TQelDictionaryTsfx>(); }

std::vector<std::string> saveDictionary(std::shared_ptr<TQelDictionary> dictionary, const std::string& path) {
  auto tsfx = std::dynamic_pointer_cast<TQelDictionaryTsfx>(dictionary);
  if (!tsfx)
    throw exception(SE_1016, formatError(SE_1016, dictionary ? (dictionary->fileName().empty() ? dictionary->name()
                                                                                                : dictionary->fileName())
                                                             : std::string("null")));
  // A descriptor that could not be written is a file the host's run could not write, as
  // qxprocess reports its own (exitStatusOf); a damaged stored one stays a reading error.
  try {
    return saveDictionaryTsfx(tsfx, path);
  } catch (const datasource_exception&) {
    throw;
  } catch (const unwritten_exception&) {
    throw;
  } catch (const exception& error) {
    throw unwritten_exception(error.code, {error.what()});
  }
}

}  // namespace qel
