#include "storage/database_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dictionary.pb.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/messages.h"
#include "foundation/platform.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/classic_dictionary.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"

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

namespace {

// The dictionary's file; `openedPath` for a dictionary without a file name (a JSON one).
const std::string& dictionaryFileOf(const TQelDictionary& dictionary, const std::string& openedPath) {
  return dictionary.fileName().empty() ? openedPath : dictionary.fileName();
}

std::optional<TQelFileStamp> stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return TQelFileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                       static_cast<uint64_t>(info.st_size),
                       static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

TQelSavedFiles* savedFilesOf(TQelDictionary& dictionary) {
  auto* tsfx = dynamic_cast<TQelDictionaryTsfx*>(&dictionary);
  return tsfx ? &tsfx->savedFiles() : nullptr;
}

// The saved variables that the stored record of the database at `record` (its JSON text, or with
// `descriptor` its descriptor) names, by their files (savedVariableFiles); none when it cannot be
// read: a record that does not read is no record to contradict.
std::map<std::string, std::string> savedFilesIn(const std::string& record, bool descriptor,
                                                const TQelDictionary& dictionary) {
  std::error_code ec;
  if (record.empty() || !std::filesystem::is_regular_file(record, ec)) return {};
  std::string text;
  try {
    if (descriptor) {
      qxdb::Qxdb message;
      readDescriptor(record, message);
      text = message.dictionary();
    } else if (std::string unread; !tryReadWholeBinFile(record, text, unread)) {
      return {};
    }
  } catch (const std::exception&) {
    return {};
  }
  return savedVariableFiles(text, dictionary.filePath());
}

// The saved variable other than `full` that `files` (of the record `record`) has in the file
// `target`: "[PERSON.Y] in [census.qxdb.json]"; "" when none.
std::string otherVariableIn(const std::map<std::string, std::string>& files, const std::string& record,
                            const std::string& target, const std::string& full) {
  const auto holder = files.find(resolvedPath(target));
  if (holder == files.end() || stricmp(holder->second, full)) return {};
  return fmt::format("[{}] in [{}]", holder->second, record);
}

// The dictionary's descriptor, when its file is one.
std::string descriptorOf(const TQelDictionary& dictionary) {
  const std::string& file = dictionary.fileName();
  return toLowerCopy(std::filesystem::path(file).extension().string()) == ".qxdb" ? file : std::string();
}

// The JSON text stored at `path`, read into `stored`; false when there is none to merge. One
// that cannot be read, or is no JSON dictionary, would lose the saved variables it lists if it
// were written over: it is kept aside as "<path>.unreadable" ("<path>.unreadable-2", ...), and a
// warning says so.
bool readStoredText(const std::string& path, std::string& stored, std::vector<std::string>& warnings) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;  // none yet (a folder there refuses the write)
  std::string problem;
  if (tryReadWholeBinFile(path, stored, problem)) {
    problem = storedDictionaryProblem(stored);
    if (problem.empty()) return true;
  }
  std::string aside = path + ".unreadable";
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) aside = fmt::format("{}.unreadable-{}", path, n);
  fs::rename(path, aside, ec);
  if (ec)
    throw exception(fmt::format("cannot be written: the file there cannot be read ({}) nor kept aside as [{}] ({})",
                                problem, aside, ec.message()));
  warnings.push_back(fmt::format("the modified dictionary file [{}] cannot be read ({}): it is kept as [{}], and the "
                                 "saved variables it lists are not in the new one",
                                 path, problem, aside));
  return false;
}

}  // namespace

std::string modifiedDictionaryPath(const TQelDictionary& dictionary, const std::string& openedPath) {
  return resolvedPath(dictionaryFileOf(dictionary, openedPath)) + ".json";
}

std::string dictionaryLockPath(const std::string& dictionaryFile) { return resolvedPath(dictionaryFile) + ".lock"; }

std::string placeSavedFile(TQelDictionary& dictionary, TQelStagedFiles& staged, const std::string& target,
                           TQelVariable& variable) {
  TQelSavedFiles* saves = savedFilesOf(dictionary);
  if (saves && saves->holding) {
    saves->staged.adopt(staged);
    saves->held.push_back({target, &variable});
    return {};
  }
  const std::string full = variable.fullName();
  std::optional<platform::FileLock> lock;
  if (const std::string& file = dictionary.fileName(); !file.empty()) {
    try {
      lock.emplace(dictionaryLockPath(file));
      if (!lock->warning().empty()) log::info(false, "{}", lock->warning());
    } catch (const exception& e) {
      // A folder that takes no lock file takes no record either: none can change meanwhile.
      log::info(false, "saved file [{}] placed without the database's lock: {}", target, e.what());
    }
    for (const auto& [record, descriptor] : {std::pair{descriptorOf(dictionary), true},
                                             std::pair{modifiedDictionaryPath(dictionary, file), false}})
      if (const std::string other =
              otherVariableIn(savedFilesIn(record, descriptor, dictionary), record, target, full);
          !other.empty()) {
        staged.discard();
        return "it is the file of saved variable " + other;
      }
  }
  std::string failure;
  if (staged.tryCommit(failure)) return failure;
  if (saves)
    if (const auto stamp = stampOf(target)) saves->placed[full] = {target, *stamp};
  return {};
}

void holdSavedFiles(TQelDictionary& dictionary) {
  if (TQelSavedFiles* saves = savedFilesOf(dictionary)) saves->holding = true;
}

TQelSavedOwnership savedOwnership(TQelDictionary& dictionary) {
  TQelSavedOwnership ownership;
  TQelSavedFiles* saves = savedFilesOf(dictionary);
  if (!saves) return ownership;
  for (const std::string& name : saves->opened)
    if (!saves->placed.count(name)) ownership.read.insert(name);
  for (const auto& [name, placed] : saves->placed)
    if (stampOf(placed.first) != placed.second) ownership.replaced.insert(name);
  return ownership;
}

TQelDictionaryWrite writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath) {
  const std::string path = modifiedDictionaryPath(dictionary, openedPath);
  TQelDictionaryWrite result;
  std::string reason;
  // Whatever stops the text is this file's failure, never the engine's own.
  auto failed = [&reason](const std::exception& e) { reason = std::string("cannot be written: ") + e.what(); };
  try {
    const platform::FileLock lock(dictionaryLockPath(dictionaryFileOf(dictionary, openedPath)));
    if (!lock.warning().empty()) result.warnings.push_back(lock.warning());
    TQelStagedFiles staged;  // the held saved files and the text, moved into place together
    TQelSavedOwnership ownership = savedOwnership(dictionary);
    std::vector<TQelSavedFiles::Held> placing;
    if (TQelSavedFiles* saves = savedFilesOf(dictionary); saves && !saves->held.empty()) {
      // The descriptor is not written here: a file it names for another variable stays as it is.
      const std::string descriptor = descriptorOf(dictionary);
      const auto named = savedFilesIn(descriptor, true, dictionary);
      for (const TQelSavedFiles::Held& held : saves->held) {
        const std::string full = held.variable->fullName();
        const std::string other = otherVariableIn(named, descriptor, held.target, full);
        if (other.empty()) {
          placing.push_back(held);
          ownership.read.erase(full);
          ownership.replaced.erase(full);
          continue;
        }
        saves->staged.unstage(held.target);
        result.unwritten.push_back(message("define.file.unwritten", held.target, full,
                                           "it is the file of saved variable " + other));
        if (TQelEntity* entity = held.variable->entity(); entity && entity->removeVariable(held.variable))
          delete held.variable;
      }
      saves->held.clear();
      staged.adopt(saves->staged);
    }
    // What an earlier run wrote there is read under the lock, so that no run drops another's.
    std::string text = dictionary.asString();
    if (std::string stored; readStoredText(path, stored, result.warnings))
      text = addSavedVariables(text, stored, dictionary.filePath(), &result.dropped, ownership);
    reason = writeWholeFile(path, text, staged);
    if (reason.empty())
      if (TQelSavedFiles* saves = savedFilesOf(dictionary))
        for (const TQelSavedFiles::Held& held : placing)
          if (const auto stamp = stampOf(held.target)) saves->placed[held.variable->fullName()] = {held.target, *stamp};
  } catch (const nlohmann::json::exception& e) {  // a text that JSON cannot hold (bytes that are not UTF-8)
    failed(e);
  } catch (const std::filesystem::filesystem_error& e) {
    failed(e);
  } catch (const exception& e) {  // the lock cannot be taken, a stored text that cannot be kept aside
    reason = e.what();
    if (!reason.starts_with("cannot be written")) failed(e);
  }
  if (!reason.empty()) throw exception(reason);
  return result;
}

}  // namespace qel
