#include "foundation/commit_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace qel::staging {

namespace {

// How the files of a commit are known: by the identities its records hold, or, in a copy of its
// folders (where every file has another identity), by their names: regular files of the account
// that wrote the records.
enum class Known { byIdentity, byName };

// What a look finds of one target of a commit: its target, temporary and kept name.
struct Seen {
  std::string target, temporary, kept;
  std::optional<Identity> at, written, keptAt;  // what each name names
  struct stat atInfo {}, writtenInfo {}, keptInfo {};
  bool moved = false;    // its temporary is in place at the target
  bool pending = false;  // its temporary is there as written, not moved yet
  bool ours = false;     // the file at the kept name is the one the commit kept
};

// What a name (`found`, `info`) names is a regular file of the account that wrote `record`: in a
// copy, what the engine's names of its writer must name to be its own.
bool writers(const Record& record, const std::optional<Identity>& found, const struct stat& info) {
  return found && S_ISREG(info.st_mode) && info.st_uid == record.owner;
}

// The file at `entry`'s kept name (`keptAt`, `info`) is the one `record` kept: the file it
// recorded; in a copy, a regular file of its writer; in a record without identities, a regular
// file.
bool keptBy(const Record& record, const Entry& entry, Known known, const std::optional<Identity>& keptAt,
            const struct stat& info) {
  if (known == Known::byName) return writers(record, keptAt, info);
  return keptAt && (record.exact() ? keptAt == entry.replaced : S_ISREG(info.st_mode));
}

// Looks at `entry` of `record` into `seen`: 0, or the error of the look that failed (a look that
// fails is no absence), with `failure` naming the file.
int see(const Record& record, const Entry& entry, Known known, Seen& seen, std::string& failure) {
  seen.target = record.target(entry);
  seen.temporary = record.temporary(entry);
  seen.kept = record.kept(entry);
  for (auto [path, identity, info] : {std::tuple{&seen.target, &seen.at, &seen.atInfo},
                                      std::tuple{&seen.temporary, &seen.written, &seen.writtenInfo},
                                      std::tuple{&seen.kept, &seen.keptAt, &seen.keptInfo}})
    if (const int error = path == &seen.kept && record.alone ? 0 : look(*path, *identity, info)) {  // a lone file keeps none
      failure = fmt::format("[{}] cannot be looked at: {}", *path, reasonOf(error));
      return error;
    }
  if (known == Known::byName) {
    seen.pending = writers(record, seen.written, seen.writtenInfo);
    seen.moved = !seen.written;
    seen.ours = keptBy(record, entry, known, seen.keptAt, seen.keptInfo);
    for (const auto& [found, told, path] : {std::tuple{seen.written, seen.pending, &seen.temporary},
                                            std::tuple{seen.keptAt, seen.ours, &seen.kept}})
      if (found && !told) {
        failure = fmt::format("[{}] cannot be told for the file its commit recorded", *path);
        return EEXIST;
      }
    return 0;
  }
  // A record without identities takes a temporary no longer there for moved, as its version did.
  seen.moved = entry.staged ? seen.at == entry.staged : !seen.written;
  seen.pending = !seen.moved && (entry.staged ? seen.written == entry.staged : seen.written.has_value());
  seen.ours = keptBy(record, entry, known, seen.keptAt, seen.keptInfo);
  return 0;
}

// Why `entry` cannot be moved into place as `seen` finds it, into `reason`: the error, or 0 when
// it can (or is in place).
int unmovable(const Record& record, const Entry& entry, Known known, const Seen& seen, std::string& reason) {
  if (seen.moved) return 0;
  if (!seen.pending) {
    reason = seen.written ? "it is no longer the file written there" : reasonOf(ENOENT);
    return seen.written ? EEXIST : ENOENT;
  }
  if (seen.at && S_ISDIR(seen.atInfo.st_mode)) {
    reason = reasonOf(EISDIR);
    return EISDIR;
  }
  if (known == Known::byName ? !entry.had && seen.at : record.exact() && seen.at && seen.at != entry.replaced) {
    reason = "another file came there meanwhile";
    return EEXIST;
  }
  // Kept already (a recovery going on where its writer stopped), or the name is another's.
  if (seen.keptAt && !record.alone && !(seen.ours && (known == Known::byName || seen.keptAt == seen.at))) {
    reason = fmt::format("[{}] is taken", seen.kept);
    return EEXIST;
  }
  return 0;
}

// Why `entry` cannot be put back as `seen` finds it; "" when it can (or nothing is to go back).
std::string unrestorable(const Entry& entry, Known known, const Seen& seen) {
  if (seen.moved) return entry.had && !seen.ours ? fmt::format("[{}], the file it replaced, is gone", seen.kept) : "";
  if (seen.ours && seen.at && known == Known::byIdentity && seen.keptAt != seen.at)
    return fmt::format("another file than the one kept as [{}] is there now", seen.kept);
  return {};
}

// Keeps the file at `target` as `kept` too, a second link (the target is never missing), or where
// the file system makes none, moved there; never over another file. 0, or the system's error.
int keep(const std::string& target, const std::string& kept) {
  announce("keep", kept);
  if (::link(target.c_str(), kept.c_str()) == 0) return 0;
  if (errno == EEXIST) return errno;
  if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  std::optional<Identity> taken;
  if (const int error = look(kept, taken)) return error;
  if (taken) return EEXIST;
  return ::rename(target.c_str(), kept.c_str()) == 0 ? 0 : errno;
}

// Moves each temporary of `record` onto its target, in order, the file it replaces kept first
// under the name the record gives it, made then. A target that is the temporary the record names
// has moved; a temporary that is gone, or is another file now, cannot move; nor can a file that
// is not the one the record replaces (one that came since). 0, or the error with `failure`
// naming the files.
int forwardKnown(const Record& record, Known known, std::string& failure) {
  for (const Entry& entry : record.entries) {
    Seen seen;
    std::string reason;
    int error = see(record, entry, known, seen, reason);
    if (error == 0 && seen.moved) continue;
    if (error == 0) error = unmovable(record, entry, known, seen, reason);
    if (error == 0 && seen.at && !seen.keptAt && !record.alone) error = keep(seen.target, seen.kept);
    if (error == 0) {
      announce("move", seen.target);
      if (::rename(seen.temporary.c_str(), seen.target.c_str()) != 0) error = errno;
    }
    if (error != 0) {
      if (reason.empty()) reason = reasonOf(error);
      failure = fmt::format("Can't move [{}] to [{}]: {}", seen.temporary, seen.target, reason);
      return error;
    }
  }
  return 0;
}

// Puts back every file that `record` replaced (its own kept files only) and removes the new ones
// its moves made, newest first; what cannot be put back is added to `failure`. False when
// something stays.
bool back(const Record& record, Known known, std::string& failure) {
  bool whole = true;
  for (auto entry = record.entries.rbegin(); entry != record.entries.rend(); ++entry) {
    Seen seen;
    std::string reason;
    int error = see(record, *entry, known, seen, reason);
    if (error != 0) {
      // The look failed: nothing is changed on a guess.
    } else if (seen.moved && entry->had) {
      if (!seen.ours) {
        error = ENOENT;
        reason = fmt::format("[{}], the file it replaced, is gone", seen.kept);
      } else {
        announce("restore", seen.target);
        if (::rename(seen.kept.c_str(), seen.target.c_str()) != 0) error = errno;
      }
    } else if (seen.moved) {
      // A new file of the commit's own goes (a record without identities never removes one).
      if (seen.at && (known == Known::byName || entry->staged)) {
        announce("remove", seen.target);
        if (::unlink(seen.target.c_str()) != 0) error = errno;
      }
    } else if (seen.ours && seen.at && (known == Known::byName || seen.keptAt == seen.at)) {  // kept, never moved over
      announce("remove", seen.kept);
      if (::unlink(seen.kept.c_str()) != 0) error = errno;
    } else if (seen.ours && !seen.at) {
      announce("restore", seen.target);
      if (::rename(seen.kept.c_str(), seen.target.c_str()) != 0) error = errno;
    } else if (seen.ours) {
      error = EEXIST;
      reason = "another file is there now";
    }
    if (error != 0) {
      whole = false;
      if (reason.empty()) reason = reasonOf(error);
      failure += fmt::format("; [{}] could not be put back{}: {}", seen.target,
                             seen.ours ? fmt::format(" from [{}]", seen.kept) : "", reason);
    }
  }
  return whole;
}

bool undoKnown(const std::vector<Record>& commit, Known known, std::string& failure) {
  bool whole = true;
  for (auto record = commit.rbegin(); record != commit.rend(); ++record) whole = back(*record, known, failure) && whole;
  return whole;
}

// Marks the main record of `commit` done when the commit has several: from then on a record of
// it that is gone was removed, not lost.
void markDone(const std::vector<Record>& commit) {
  if (commit.size() > 1) (void)markRecord(commit.back(), "done");
}

// Removes the records of `commit`, the main one last, each while its name names it (another file
// there stays): one that cannot be looked at or removed keeps the main one, which a later run
// settles (or, marked done, clears) again. "", or why a record stays.
std::string removeEach(const std::vector<Record>& commit) {
  for (const Record& record : commit) {
    std::optional<Identity> there;
    int error = look(record.path, there);
    if (error == 0 && (!there || there != record.at)) continue;
    if (error == 0) {
      announce("remove", record.path);
      if (::unlink(record.path.c_str()) == 0 || errno == ENOENT) continue;
      error = errno;
    }
    return fmt::format("commit record [{}] stays: it cannot be removed: {}", record.path, reasonOf(error));
  }
  return {};
}

// A record met by a recovery or a sweep, and what is known of its writer.
struct Met {
  Record record;
  Writer writer = Writer::gone;
  int error = 0;  // why it could not be looked at, opened or read
  Fd fd;          // its lock while it is settled, when it could be taken
};

Met meet(const std::string& path, const std::string& id) {
  Met met;
  met.writer = judge(path, id, met.fd);
  met.error = errno;
  if (met.fd) {
    // A record whose text cannot be read is as one that cannot be opened: it stays.
    if (const int error = readRecord(met.fd.get(), path, id, met.record)) {
      met.writer = Writer::unopened;
      met.error = error;
      met.fd.reset();
    }
  }
  return met;
}

std::string unread(int error, const std::string& path) {
  return fmt::format("commit record [{}] cannot be read: {}", path, reasonOf(error));
}

void addTo(std::string& list, const std::string& item) {
  if (!item.empty()) list += (list.empty() ? "" : "; ") + item;
}

// `other`, a whole record that `main` names, is of the same commit: it holds its token, or, in
// earlier versions, names it.
bool sameCommit(const Record& other, const Record& main) {
  if (other.version == 4 && main.version == 4) return other.token == main.token;
  std::optional<Identity> named, mainAt;
  return look(other.main, named) == 0 && look(main.path, mainAt) == 0 && named && named == mainAt;
}

// The file that a recovery of `commit` might move or remove though the account that wrote its
// main record could not have done so itself, and the record that names it: records of another
// account, and in a folder where only owners move or remove files (the sticky bit), another's
// file. `unlooked` is set instead when a look at one of them failed (the error, naming it).
std::optional<std::pair<const Record*, std::string>> beyondItsWriter(const std::vector<Record>& commit,
                                                                     std::string& unlooked) {
  const Record& main = commit.back();
  for (const Record& record : commit) {
    if (record.owner != main.owner) return std::pair{&main, record.path};
    struct stat folder {};
    if (::stat(record.folder().c_str(), &folder) != 0) {
      unlooked = fmt::format("[{}] cannot be looked at: {}", record.folder().string(), reasonOf(errno));
      return std::nullopt;
    }
    if (main.owner == 0 || (folder.st_mode & S_ISVTX) == 0 || folder.st_uid == main.owner) continue;
    for (const Entry& entry : record.entries)
      for (const std::string& path : {record.target(entry), record.temporary(entry), record.kept(entry)}) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
          if (info.st_uid != main.owner) return std::pair{&record, path};
        } else if (errno != ENOENT) {
          unlooked = fmt::format("[{}] cannot be looked at: {}", path, reasonOf(errno));
          return std::nullopt;
        }
      }
  }
  return std::nullopt;
}

// How the files of `commit` are known: by identity where every record lies in the folder it was
// written in, by name where every one lies in a copy of it. "" into `why`, or why it can be told
// neither way (a look that failed; folders copied apart).
Known knownIn(const std::vector<Record>& commit, std::string& why) {
  const Record* copied = nullptr;
  const Record* original = nullptr;
  for (const Record& record : commit) {
    if (!record.place) return Known::byIdentity;  // an earlier version's: its identities tell alone
    Place now;
    if (const int error = placeOfFolder(record.folder(), now)) {
      why = fmt::format("[{}] cannot be looked at: {}", record.folder().string(), reasonOf(error));
      return Known::byIdentity;
    }
    (record.place->same(now) ? original : copied) = &record;
  }
  if (copied && original)
    why = fmt::format("[{}] is a copy of the folder it was written in, and [{}] is not", copied->folder().string(),
                      original->folder().string());
  return copied ? Known::byName : Known::byIdentity;
}

// Removes the temporaries of `commit` that its dead writer `id` left (`anyway` when only a process
// of its number runs), then its records, the main one marked done first when `mark`. "", or why
// a record stays.
std::string dropCommit(const std::vector<Record>& commit, const std::string& id, bool anyway, bool mark) {
  for (const Record& record : commit)
    for (const Entry& entry : record.entries) removeDead(record.temporary(entry), id, true, anyway);
  if (mark) markDone(commit);
  return removeEach(commit);
}

// Removes the kept files of `commit` (when the file at a kept name is the one it kept).
void dropKept(const std::vector<Record>& commit, Known known) {
  for (const Record& record : commit)
    for (const Entry& entry : record.entries) {
      const std::string kept = record.kept(entry);
      std::optional<Identity> keptAt;
      struct stat info {};
      if (look(kept, keptAt, &info) == 0 && keptAt && keptBy(record, entry, known, keptAt, info)) {
        announce("remove", kept);
        ::unlink(kept.c_str());
      }
    }
}

// What keeps `commit` from being finished, into `unfinished`, and from being undone, into
// `undone` (the first such thing of each, "" for none), as its files are now: 0, or the error of
// a look that failed, with `why` naming it.
int stoppers(const std::vector<Record>& commit, Known known, std::string& unfinished, std::string& undone,
             std::string& why) {
  unfinished.clear();
  undone.clear();
  for (const Record& record : commit)
    for (const Entry& entry : record.entries) {
      Seen seen;
      if (const int error = see(record, entry, known, seen, why)) return error;
      if (std::string reason; unmovable(record, entry, known, seen, reason) != 0 && unfinished.empty())
        unfinished = fmt::format("[{}] cannot be moved to [{}]: {}", seen.temporary, seen.target, reason);
      if (const std::string reason = unrestorable(entry, known, seen); !reason.empty() && undone.empty())
        undone = fmt::format("[{}] cannot be put back: {}", seen.target, reason);
    }
  return 0;
}

// Settles the commit whose main record is `met`, of dead writer `id`, whole or not at all: the
// other folders' records it names read, each target looked at, then all finished (begun and not
// being undone) or all undone, through each folder's own record. What cannot be found as the
// records hold it (a record, a file, a look that fails) changes nothing and stays, added to
// `result`.
void settle(Met& met, const std::string& id, bool locked, TQelStagedFiles::Recovery& result) {
  auto stays = [&](const std::string& why) {
    addTo(result.unsettled, fmt::format("commit record [{}] stays: {}", met.record.path, why));
  };
  // Every record of the commit: a gone one is one never written (the commit had not begun), or
  // removed once every move was made or undone; else the commit is not all here.
  const bool allMade = met.record.begun && !met.record.done;
  std::vector<Record> commit;
  std::vector<Fd> locks;
  for (const std::string& path : met.record.others) {
    Met other = meet(path, id);
    if (other.writer == Writer::unopened) return addTo(result.unsettled, unread(other.error, path));
    if (other.writer == Writer::gone) {
      if (allMade) return stays(fmt::format("the record [{}] of its commit is not found", path));
      continue;
    }
    if (!other.record.refused.empty()) {
      result.ignored.push_back(other.record.refused);
      return;
    }
    if (!other.record.whole || !sameCommit(other.record, met.record)) {
      // Written in part (the commit had not begun), or of another commit.
      if (allMade) return stays(fmt::format("the record [{}] is not one of its commit", path));
      continue;
    }
    commit.push_back(std::move(other.record));
    locks.push_back(std::move(other.fd));
  }
  commit.push_back(met.record);
  std::string why;
  const Known known = knownIn(commit, why);
  if (!why.empty()) return stays(why);
  if (const auto beyond = beyondItsWriter(commit, why)) {
    result.ignored.push_back(notFollowed(beyond->first->path, beyond->second));
    return;
  }
  if (!why.empty()) return stays(why);
  const Record& main = commit.back();
  // Nothing moved before every record was written; everything did once the last is marked done.
  if (!main.begun || main.done) {
    if (main.done) dropKept(commit, known);
    addTo(result.unsettled, dropCommit(commit, id, locked, false));  // nothing moved, or all is done
  } else {
    // Every file as the records hold it, before anything changes.
    std::string unfinished, undone, failure;
    if (stoppers(commit, known, unfinished, undone, why) != 0) return stays(why);
    if (main.undo && unfinished.empty()) unfinished = "it was being undone";
    if (unfinished.empty()) {
      int error = 0;
      for (const Record& record : commit)
        if ((error = forwardKnown(record, known, failure)) != 0) break;
      if (error == 0 && (error = flushFolders(commit, failure)) == 0) {
        markDone(commit);
        dropKept(commit, known);
        addTo(result.unsettled, removeEach(commit));
        for (const std::string& path : main.others) sweep(folderOf(path), id);
        return;
      }
      // A move that failed: the commit is undone instead, when every file can go back.
      if (stoppers(commit, known, unfinished, undone, why) != 0) return stays(failure + "; " + why);
      if (!undone.empty()) return stays(failure + "; " + undone);
    } else if (!undone.empty()) {
      return stays(fmt::format("it can be neither finished ({}) nor undone ({})", unfinished, undone));
    }
    // The mark first, flushed, so that a run killed while undoing it is undone, not finished, by
    // the next one.
    if (!main.undo)
      if (const int error = markRecord(main, "undo"))
        return stays(fmt::format("{}it cannot be marked undone: {}", failure.empty() ? "" : failure + "; ",
                                 reasonOf(error)));
    if (!undoKnown(commit, known, failure)) {
      if (failure.rfind("; ", 0) == 0) failure.erase(0, 2);  // no move was tried
      return addTo(result.unsettled, failure);            // the records stay for the next run
    }
    addTo(result.unsettled, dropCommit(commit, id, locked, true));
  }
  // What the writer left in the other folders besides its records (temporaries it had not
  // recorded yet) goes too; nothing of anyone else there.
  for (const std::string& path : main.others) sweep(folderOf(path), id);
}

// The engine's files in `folder` by writer, each with its suffix; none when the folder cannot be
// looked through whole, and a writer's files are left out when one of them cannot be looked at.
struct Found {
  std::string path;
  std::string suffix;
};
std::optional<std::map<std::string, std::vector<Found>>> engineFilesIn(const fs::path& folder) {
  std::map<std::string, std::vector<Found>> byId;
  std::map<std::string, bool> unlooked;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto trace = traceOf(it->path().filename().string());
    if (!trace) continue;
    std::error_code kind;
    const fs::file_status status = it->symlink_status(kind);
    if (kind && kind != std::errc::no_such_file_or_directory) unlooked[trace->id] = true;
    if (fs::is_regular_file(status)) byId[trace->id].push_back({it->path().string(), trace->suffix});
  }
  if (ec) return std::nullopt;
  for (const auto& [id, _] : unlooked) byId.erase(id);
  return byId;
}

}  // namespace

int forward(const Record& record, std::string& failure) { return forwardKnown(record, Known::byIdentity, failure); }

int flushFolders(const std::vector<Record>& commit, std::string& failure) {
  for (const Record& record : commit)
    if (const int error = flushFolder(record.folder())) {
      failure = fmt::format("Can't write folder [{}]: {}", record.folder().string(), reasonOf(error));
      return error;
    }
  return 0;
}

bool undo(const std::vector<Record>& commit, std::string& failure) {
  return undoKnown(commit, Known::byIdentity, failure);
}

void finish(const std::vector<Record>& commit) {
  markDone(commit);
  dropKept(commit, Known::byIdentity);
  (void)removeEach(commit);  // what stays, marked done, the next run clears
}

void removeRecords(const std::vector<Record>& commit) {
  markDone(commit);
  (void)removeEach(commit);
}

void sweep(const fs::path& folder, const std::string& only) {
  const auto byId = engineFilesIn(folder);
  if (!byId) return;
  for (const auto& [id, files] : *byId) {
    if (!only.empty() && id != only) continue;
    bool needed = false, records = false;
    for (const Found& file : files) {
      if (file.suffix != kRecord) continue;
      records = true;
      const Met met = meet(file.path, id);
      // A record that cannot be judged, a live writer's, or a whole one: a recovery needs it and
      // what its writer left beside it.
      needed = needed || (met.writer != Writer::dead && met.writer != Writer::gone) || met.record.whole;
    }
    if (needed) continue;
    for (const Found& file : files) {
      // A kept file goes with its writer's records; one with none is a dead commit's, as a live
      // one records before it keeps (looked for again: the listing may have missed a record
      // made while it was read).
      if (file.suffix == kKept) {
        if (records) {
          ::unlink(file.path.c_str());
        } else if (const auto again = engineFilesIn(folder)) {
          const auto mine = again->find(id);
          if (mine == again->end() ||
              std::none_of(mine->second.begin(), mine->second.end(),
                           [](const Found& other) { return other.suffix == kRecord; }))
            ::unlink(file.path.c_str());
        }
      } else {
        removeDead(file.path, id, false);
      }
    }
  }
}

TQelStagedFiles::Recovery recover(const std::string& target, bool locked) {
  TQelStagedFiles::Recovery result;
  const fs::path folder = folderOf(target);
  const std::string name = fs::path(target).filename().string();
  std::vector<std::pair<std::string, std::string>> found;  // record, its writer
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto trace = traceOf(it->path().filename().string());
    if (!trace || trace->suffix != kRecord || trace->target != name) continue;
    std::error_code kind;
    const fs::file_status status = it->symlink_status(kind);
    if (kind && kind != std::errc::no_such_file_or_directory)
      addTo(result.unsettled, fmt::format("commit record [{}] cannot be read: {}", it->path().string(), kind.message()));
    else if (fs::is_regular_file(status))
      found.emplace_back(it->path().string(), trace->id);
  }
  // A folder that cannot be looked through may hold a killed run's records: no writer goes on.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    addTo(result.unsettled, fmt::format("folder [{}] cannot be looked through: {}", folder.string(), ec.message()));
  for (const auto& [path, id] : found) {
    Met met = meet(path, id);
    // Under the lock its writers take turns through, no commit ending with `target` is in
    // progress: a record whose lock is held (or, where none are kept, whose number runs) is a
    // dead one's all the same; but never this process's own.
    const bool dead = met.writer == Writer::dead ||
                      (locked && (met.writer == Writer::holding || met.writer == Writer::running));
    if (met.writer == Writer::unopened) addTo(result.unsettled, unread(met.error, path));
    if (!dead || !met.record.whole || !met.record.main.empty()) continue;  // live, written in part, or another's
    if (!met.record.refused.empty()) {
      result.ignored.push_back(met.record.refused);
      continue;
    }
    settle(met, id, locked, result);
  }
  sweep(folder);
  return result;
}

std::vector<std::string> recordsLeft(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  constexpr auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end; it.increment(ec)) {
    const auto trace = traceOf(it->path().filename().string());
    if (!trace || trace->suffix != kRecord) continue;
    const std::string path = it->path().string();
    std::error_code kind;
    const fs::file_status status = it->symlink_status(kind);
    if (kind && kind != std::errc::no_such_file_or_directory) {
      left.push_back(fmt::format("commit record [{}] cannot be read: {}", path, kind.message()));
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    Met met = meet(path, trace->id);
    if (met.writer != Writer::dead && met.writer != Writer::unopened) continue;  // settled meanwhile, or live
    if (met.writer == Writer::unopened) {
      left.push_back(unread(met.error, path));
      continue;
    }
    std::string unlooked;
    if (const auto beyond = beyondItsWriter({met.record}, unlooked)) refuse(met.record, beyond->second);
    left.push_back(met.record.refused.empty()
                       ? fmt::format("commit record [{}] stays: {}", path,
                                     unlooked.empty() ? "its commit cannot be settled" : unlooked)
                       : met.record.refused);
  }
  if (ec) left.push_back(fmt::format("folder [{}] cannot be looked through: {}", folder, ec.message()));
  return left;
}

}  // namespace qel::staging
