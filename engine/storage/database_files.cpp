#include "storage/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
#include "storage/save_mark.h"
#include "storage/tsfx_dictionary.h"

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

// A look at `path` that failed otherwise than finding none: no answer, so the writer stops.
[[noreturn]] void lookFailed(const std::string& path, const std::error_code& error) {
  throw exception(fmt::format("the file [{}] cannot be read ({})", path, error.message()));
}

TQelFileStamp stampFrom(const struct statx& info) {
  const bool born = (info.stx_mask & STATX_BTIME) != 0;
  return TQelFileStamp{static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)), info.stx_ino,
                       born ? info.stx_btime.tv_sec * 1000000000 + info.stx_btime.tv_nsec : 0};
}

}  // namespace

std::optional<TQelFileStamp> stampOf(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0) {
    const std::error_code error(errno, std::generic_category());
    if (noSuchFile(error)) return std::nullopt;
    lookFailed(path, error);
  }
  return stampFrom(info);
}

namespace {

// The file that `staged` moves onto `target`: its temporary (a device written in place, the
// device). Taken before the move, so that no look after it can fail.
std::optional<TQelFileStamp> placedStamp(const TQelStagedFiles& staged, const std::string& target) {
  const TQelStagedFiles::Descriptor written(staged.writtenFor(target));
  struct statx info {};
  if (!written || ::statx(written.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0)
    return stampOf(target);
  return stampFrom(info);
}

// Records that `full` was placed in `target` as `stamp`, its footer carrying `mark`: a later
// merge learns from it whether another run saved over it since.
void notePlaced(TQelSavedFiles& saves, const std::string& full, const std::string& target,
                const std::optional<TQelFileStamp>& stamp, const std::string& mark) {
  if (stamp) saves.placed[full] = {target, *stamp, mark};
}

// Whether the file at `placed.file` is still the one placed there. Without a birth time, device
// and inode do not tell it from a later save given the same inode number: the mark in the footer
// of the file they name does (a file that is no longer there, or no regular file, has none).
bool stillPlaced(const TQelSavedFiles::Placed& placed) {
  if (stampOf(placed.file) != placed.stamp) return false;
  if (placed.stamp.born != 0) return true;
  platform::RegularFile file(placed.file);
  if (!file) {
    if (file.missing() || file.error() == 0) return false;
    lookFailed(placed.file, std::error_code(file.error(), std::generic_category()));
  }
  struct statx info {};
  if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0)
    lookFailed(placed.file, std::error_code(errno, std::generic_category()));
  return stampFrom(info) == placed.stamp && !placed.mark.empty() && saveMarkOf(std::move(file)) == placed.mark;
}

TQelSavedFiles* savedFilesOf(TQelDictionary& dictionary) {
  auto* tsfx = dynamic_cast<TQelDictionaryTsfx*>(&dictionary);
  return tsfx ? &tsfx->savedFiles() : nullptr;
}

// The JSON dictionary text that the descriptor at `descriptor` holds now; "" when there is none
// or it holds no descriptor. One that cannot be looked at or read throws.
std::string storedDescriptorText(const std::string& descriptor) {
  if (descriptor.empty()) return {};
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(descriptor, ec);
  if (ec && !noSuchFile(ec)) lookFailed(descriptor, ec);
  if (!regular) return {};
  std::string bytes, unread;
  if (!tryReadDatabaseFile(descriptor, bytes, unread))
    throw exception(fmt::format("the file [{}] cannot be read ({})", descriptor, unread));
  qxdb::Qxdb message;
  try {
    parseDescriptor(bytes, descriptor, message);
  } catch (const std::exception&) {
    return {};
  }
  return message.dictionary();
}

// The saved variables that the stored record of the database at `record` (its JSON text, or with
// `descriptor` its descriptor) names, by their files (savedVariableFiles); none when there is
// none (a link at the JSON text's name is none: never read through) or it holds no dictionary.
// One that cannot be looked at or read throws.
TQelSavedFileList savedFilesIn(const std::string& record, bool descriptor, const TQelDictionary& dictionary) {
  std::string text;
  if (descriptor) {
    text = storedDescriptorText(record);
  } else if (!record.empty()) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(record, ec);
    if (ec && !noSuchFile(ec)) lookFailed(record, ec);
    // None there, a link (never read through) or a folder: no record; anything else is read.
    if (!std::filesystem::exists(status) || std::filesystem::is_symlink(status) ||
        std::filesystem::is_directory(status))
      return {};
    if (std::string unread; !tryReadDatabaseFile(record, text, unread, false))
      throw exception(fmt::format("the file [{}] cannot be read ({})", record, unread));
  }
  return savedVariableFiles(text, dictionary.filePath());
}

// The saved variable other than `full` that `files` (of the record `record`) has in the file
// `target`: "[PERSON.Y] in [census.qxdb.json]"; "" when none.
std::string otherVariableIn(const TQelSavedFileList& files, const std::string& record, const std::string& target,
                            const std::string& full) {
  const std::string* holder = savedInFile(files, FileKey(target));
  if (!holder || stricmp(*holder, full)) return {};
  return fmt::format("[{}] in [{}]", *holder, record);
}

// The dictionary's descriptor, when its file is one.
std::string descriptorOf(const TQelDictionary& dictionary) {
  const std::string& file = dictionary.fileName();
  return toLowerCopy(std::filesystem::path(file).extension().string()) == ".qxdb" ? file : std::string();
}

// The JSON text stored at `path`, read into `stored`; false when there is none to merge (a link
// there is none: it is replaced, never read through). One that cannot be read (its permissions,
// the disk, a FIFO or a device at its name, never waited on) is not written over: thrown. One
// that is no JSON dictionary would lose the saved variables it lists if it were written over: it
// is kept aside as "<path>.unreadable" ("<path>.unreadable-2", ...), and a warning says so.
bool readStoredText(const std::string& path, std::string& stored, std::vector<std::string>& warnings) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // None yet; a link there is replaced; a folder there refuses the write.
  const fs::file_status there = fs::symlink_status(path, ec);
  if (ec && !noSuchFile(ec)) throw exception(fmt::format("the file there cannot be read ({})", ec.message()));
  if (!fs::exists(there) || fs::is_symlink(there) || fs::is_directory(there)) return false;
  std::string problem;
  if (!tryReadDatabaseFile(path, stored, problem, false))
    throw exception(fmt::format("the file there cannot be read ({})", problem));
  problem = storedDictionaryProblem(stored);
  if (problem.empty()) return true;
  std::string aside = path + ".unreadable";
  for (int n = 2;; ++n) {
    const fs::file_status taken = fs::symlink_status(aside, ec);
    if (ec && !noSuchFile(ec)) lookFailed(aside, ec);
    if (!fs::exists(taken)) break;
    aside = fmt::format("{}.unreadable-{}", path, n);
  }
  fs::rename(path, aside, ec);
  if (ec)
    throw exception(fmt::format("the file there cannot be read ({}) nor kept aside as [{}] ({})",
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

std::string dictionaryLockPath(const std::string& dictionaryFile) {
  // One name in any letter case, one lock: a conversion names its data files in lower case.
  const std::filesystem::path resolved(resolvedPath(dictionaryFile));
  return (resolved.parent_path() / (toLowerCopy(resolved.filename().string()) + ".lock")).string();
}

std::string settleKilledCommits(const std::string& dictionaryFile, bool locked, std::vector<std::string>* ignored) {
  // The records are named after the file itself: a link to it has none of its own.
  const std::string resolved = resolvedPath(dictionaryFile);
  std::string left;
  for (const std::string& last : {resolved, resolved + ".json"}) {
    TQelStagedFiles::Recovery settled = TQelStagedFiles::recover(last, locked);
    if (!settled.unsettled.empty()) left += (left.empty() ? "" : "; ") + settled.unsettled;
    if (ignored) ignored->insert(ignored->end(), settled.ignored.begin(), settled.ignored.end());
  }
  return left;
}

namespace {

// Why a writer of the database of `dictionaryFile` may not go on: what a killed run left of it
// stays (settleKilledCommits); "" when nothing does.
std::string unsettledReason(const std::string& dictionaryFile, bool locked) {
  const std::string left = settleKilledCommits(dictionaryFile, locked);
  return left.empty() ? left
                      : fmt::format("what a killed run left of [{}] can be neither finished nor undone: {}",
                                    dictionaryFile, left);
}

}  // namespace

namespace {

// Moves one finished saved file into place in the turn the caller holds on the database's lock
// (or where none can be taken), unless a stored record that this move would leave naming another
// variable in `target` (the descriptor, the JSON text) does so. The reason it was not placed
// (the temporary removed), or "".
std::string placeAlone(TQelDictionary& dictionary, TQelStagedFiles& staged, const std::string& target,
                       const std::string& full, const std::string& mark) {
  if (const std::string& file = dictionary.fileName(); !file.empty())
    for (const auto& [record, descriptor] : {std::pair{descriptorOf(dictionary), true},
                                             std::pair{modifiedDictionaryPath(dictionary, file), false}})
      if (const std::string other =
              otherVariableIn(savedFilesIn(record, descriptor, dictionary), record, target, full);
          !other.empty()) {
        staged.discard();
        return "it is the file of saved variable " + other;
      }
  const std::optional<TQelFileStamp> placed = placedStamp(staged, target);
  std::string failure;
  if (staged.tryCommit(failure)) return failure;
  if (TQelSavedFiles* saves = savedFilesOf(dictionary)) notePlaced(*saves, full, target, placed, mark);
  return {};
}

// The lock of the dictionary's file for a saved file's move (none where the file system keeps
// none: a folder that takes no lock file takes no record either, so none can change meanwhile).
// What a killed run left of the database is settled first. The reason the move may not be made
// (the lock cannot be taken, what a killed run left cannot be settled), or "".
std::string lockForPlacing(const TQelDictionary& dictionary, std::optional<platform::FileLock>& lock) {
  if (dictionary.fileName().empty()) return {};
  lock.emplace(dictionaryLockPath(dictionary.fileName()), dictionary.fileName());
  if (!lock->warning().empty()) log::info(false, "{}", lock->warning());
  return unsettledReason(dictionary.fileName(), lock->warning().empty());
}

// placeAlone in its own turn on the database's lock: without that turn, or when a look fails,
// nothing moves.
std::string placeLocked(TQelDictionary& dictionary, TQelStagedFiles& staged, const std::string& target,
                        const std::string& full, const std::string& mark) {
  std::string reason;
  try {
    std::optional<platform::FileLock> lock;
    reason = lockForPlacing(dictionary, lock);
    if (reason.empty()) return placeAlone(dictionary, staged, target, full, mark);
  } catch (const exception& e) {
    reason = e.what();
  }
  staged.discard();
  return reason;
}

}  // namespace

std::string placeSavedFile(TQelDictionary& dictionary, TQelStagedFiles& staged, const std::string& target,
                           TQelVariable& variable, const std::string& mark) {
  if (TQelSavedFiles* saves = savedFilesOf(dictionary); saves && saves->holding) {
    saves->held.push_back({std::make_unique<TQelStagedFiles>(), target, &variable, mark});
    saves->held.back().staged->adopt(staged);
    return {};
  }
  return placeLocked(dictionary, staged, target, variable.fullName(), mark);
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
    if (!stillPlaced(placed)) ownership.replaced.insert(name);
  return ownership;
}

TQelDictionaryWrite writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath) {
  const std::string path = modifiedDictionaryPath(dictionary, openedPath);
  TQelDictionaryWrite result;
  TQelSavedFiles* saves = savedFilesOf(dictionary);
  std::vector<TQelSavedFiles::Held> held;
  if (saves) held.swap(saves->held);
  // A held file that is not placed takes its variable out of its entity, and says why.
  auto unplaced = [&](const TQelSavedFiles::Held& file, const std::string& reason) {
    result.unwritten.push_back(message("define.file.unwritten", file.target, file.variable->fullName(), reason));
    if (TQelEntity* entity = file.variable->entity(); entity && entity->removeVariable(file.variable))
      delete file.variable;
  };
  // Whatever stops the text is this file's failure, never the engine's own.
  auto failed = [&result](const std::exception& e) { result.failure = std::string("cannot be written: ") + e.what(); };
  bool alone = false;  // the text itself cannot be written: the held files are placed each on its own
  try {
    const std::string& file = dictionaryFileOf(dictionary, openedPath);
    const platform::FileLock lock(dictionaryLockPath(file), file);
    if (!lock.warning().empty()) result.warnings.push_back(lock.warning());
    if (const std::string unsettled = unsettledReason(file, lock.warning().empty()); !unsettled.empty())
      throw exception(unsettled);
    TQelSavedOwnership ownership = savedOwnership(dictionary);
    // What the database is now, read under the lock: the text is built on it. The descriptor is
    // not written here: a file it names for another variable stays as it is.
    const std::string descriptor = descriptorOf(dictionary);
    std::string current = storedDescriptorText(descriptor);
    if (!storedDictionaryProblem(current).empty()) current.clear();  // none to build on
    const TQelSavedFileList named = savedVariableFiles(current, dictionary.filePath());
    std::erase_if(held, [&](const TQelSavedFiles::Held& file) {
      const std::string full = file.variable->fullName();
      if (const std::string other = otherVariableIn(named, descriptor, file.target, full); !other.empty()) {
        unplaced(file, "it is the file of saved variable " + other);
        return true;
      }
      ownership.read.erase(full);
      ownership.replaced.erase(full);
      return false;
    });
    // What earlier runs wrote there is read under the lock too, so that no run drops another's.
    std::string text = dictionary.asString();
    std::string stored;
    const bool recorded = readStoredText(path, stored, result.warnings);
    if (!current.empty())
      text = mergeSavedVariables(text, current, dictionary.filePath(), &result.dropped, ownership,
                                 recorded ? stored : std::string());
    else if (recorded)
      text = mergeSavedVariables(text, stored, dictionary.filePath(), &result.dropped, ownership);
    TQelStagedFiles written;  // as open as the dictionary file, whatever the umask
    if (const std::string reason = writeOwnFile(written, path, text, file); !reason.empty()) {
      result.failure = reason;
      alone = true;
    } else {
      // The saved files first, the text that names them last: all in place, or none.
      TQelStagedFiles all;
      std::vector<std::optional<TQelFileStamp>> stamps;
      for (const TQelSavedFiles::Held& file : held) stamps.push_back(placedStamp(*file.staged, file.target));
      for (TQelSavedFiles::Held& file : held) all.adopt(*file.staged);
      all.adopt(written);
      std::string failure;
      if (const std::error_code moved = all.tryCommit(failure)) {
        // A file of the commit other than the text: named, with the reason.
        result.failure = "cannot be replaced: " +
                         (failure.find("[" + path + "]") != std::string::npos ? moved.message() : failure);
        for (const TQelSavedFiles::Held& file : held) unplaced(file, "the text that names it was not written");
      } else if (saves) {
        for (size_t i = 0; i < held.size(); ++i)
          notePlaced(*saves, held[i].variable->fullName(), held[i].target, stamps[i], held[i].mark);
      }
      held.clear();
    }
  } catch (const nlohmann::json::exception& e) {  // a text that JSON cannot hold (bytes that are not UTF-8)
    failed(e);
    alone = true;
  } catch (const std::filesystem::filesystem_error& e) {
    failed(e);
  } catch (const exception& e) {  // the lock cannot be taken, a file that cannot be looked at or read
    failed(e);
  }
  // Without the text, each saved file is placed on its own, as a host's run places it; but none
  // where the database could not be read in that turn: what it holds is unknown.
  for (TQelSavedFiles::Held& file : held) {
    std::string reason = "the text that names it was not written";
    if (alone)
      reason = placeLocked(dictionary, *file.staged, file.target, file.variable->fullName(), file.mark);
    else
      file.staged->discard();
    if (!reason.empty()) unplaced(file, reason);
  }
  return result;
}

}  // namespace qel
