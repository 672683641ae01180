#include "foundation/commit_record.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>

#include "foundation/platform.h"

namespace qel::staging {

namespace {

constexpr const char* kFormat = "qel-commit-4";    // records with the commit's token and their folders' places,
                                                   // naming the others relative to their folders when below them
constexpr const char* kRelative = "qel-commit-3";  // records naming each other relative to their folders, with
                                                   // the identities of the temporaries and of the kept files
constexpr const char* kAbsolute = "qel-commit-2";  // records naming each other by absolute path
constexpr const char* kPrevious = "qel-commit";    // records without identities

void addField(std::string& text, const std::string& field) {
  text += field;
  text += '\0';
}

// How the record in `folder` names the record `path` of its commit: relative to its folder when
// one of the two folders holds the other (a database folder and a folder below it, moved or
// copied together), else by its whole path (a folder elsewhere stays where it is when the
// database's folder moves).
std::string nameIn(const fs::path& folder, const std::string& path) {
  const fs::path other = fs::path(path).parent_path();
  return isWithin(other, folder) || isWithin(folder, other) ? fs::path(path).lexically_relative(folder).string()
                                                            : path;
}

// A token no other commit has: 16 hexadecimal digits from the system's random source (the time
// and the process where it gives none).
std::string newToken() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)) ^
            (static_cast<uint64_t>(::getpid()) << 40);
  }
  return fmt::format("{:016x}", value);
}

// The record's text: "qel-commit-4"; "t" and the commit's token; "f" and its folder's place
// ("<device>:<inode>:<birth>"); in the main record "r" and each other one, in the others "m" and
// the main one (nameIn); each target of its folder ('k' when a file was there, then
// "<device>:<inode>:<counter>:<kept counter>:<device>:<inode>:<name>" of its temporary and of the
// file it replaces; else 'n', then "<device>:<inode>:<counter>:<name>" of its temporary); "end";
// each ended by a NUL. The main one takes "begun" once all are written (at once when it is the
// only one), "undo" when the commit is being undone, and "done" once every move is made or undone.
std::string textOf(const Record& record) {
  std::string text;
  addField(text, kFormat);
  addField(text, "t" + record.token);
  addField(text, fmt::format("f{}:{}:{}", record.place->device, record.place->inode, record.place->born));
  if (!record.main.empty()) addField(text, "m" + nameIn(record.folder(), record.main));
  for (const std::string& other : record.others) addField(text, "r" + nameIn(record.folder(), other));
  for (const Entry& entry : record.entries)
    if (entry.had)
      addField(text, fmt::format("k{}:{}:{}:{}:{}:{}:{}", entry.staged->device, entry.staged->inode, entry.counter,
                                 entry.keptCounter, entry.replaced->device, entry.replaced->inode, entry.name));
    else
      addField(text, fmt::format("n{}:{}:{}:{}", entry.staged->device, entry.staged->inode, entry.counter, entry.name));
  addField(text, "end");
  if (record.others.empty() && record.main.empty()) addField(text, "begun");
  return text;
}

// "<device>:<inode>:<counter>:<name>", or with `kept` "<device>:<inode>:<counter>:<kept
// counter>:<device>:<inode>:<name>".
bool parseEntry(const std::string& field, bool kept, Entry& entry) {
  uint64_t device = 0, inode = 0, keptDevice = 0, keptInode = 0;
  int counter = 0, keptCounter = 0, used = 0;
  if (kept) {
    if (std::sscanf(field.c_str(), "%" SCNu64 ":%" SCNu64 ":%d:%d:%" SCNu64 ":%" SCNu64 ":%n", &device, &inode,
                    &counter, &keptCounter, &keptDevice, &keptInode, &used) != 6 || used == 0)
      return false;
    entry.replaced = Identity{keptDevice, keptInode};
  } else if (std::sscanf(field.c_str(), "%" SCNu64 ":%" SCNu64 ":%d:%n", &device, &inode, &counter, &used) != 3 ||
             used == 0) {
    return false;
  }
  entry.staged = Identity{device, inode};
  entry.counter = counter;
  entry.keptCounter = kept ? keptCounter : counter;
  entry.name = field.substr(static_cast<size_t>(used));
  return validCounter(counter) && validCounter(entry.keptCounter);
}

// "<device>:<inode>:<birth>".
bool parsePlace(const std::string& field, Place& place) {
  int used = 0;
  return std::sscanf(field.c_str(), "%" SCNu64 ":%" SCNu64 ":%" SCNd64 "%n", &place.device, &place.inode,
                     &place.born, &used) == 3 &&
         static_cast<size_t>(used) == field.size();
}

// The record `named` names, of the same commit: relative to the record's folder ("../x.commit"),
// by its whole path where its version allows, as written; "" when it is not a record name of the
// same writer.
std::string otherRecord(const Record& record, const std::string& named) {
  const fs::path path(named);
  const auto trace = traceOf(path.filename().string());
  if (!trace || trace->suffix != kRecord || trace->id != record.id) return {};
  if (path.is_absolute()) return record.version == 3 ? std::string() : path.lexically_normal().string();
  if (record.version == 2 || path.lexically_normal() != path) return {};
  return (record.folder() / path).lexically_normal().string();
}

// A record of versions 2 to 4 (2: naming records by absolute path and keeping files under their
// temporaries' counters, without their identities).
void parseCurrent(const std::vector<std::string>& fields, Record& record) {
  size_t i = 1;
  bool token = false, place = false;
  for (; i < fields.size() && fields[i] != "end"; ++i) {
    const std::string& field = fields[i];
    const std::string rest = field.substr(1);
    if (record.version == 4 && field[0] == 't' && !token) {
      record.token = rest;
      token = !rest.empty();
    } else if (Place at; record.version == 4 && field[0] == 'f' && !place && parsePlace(rest, at)) {
      record.place = at;
      place = true;
    } else if (field[0] == 'm' || field[0] == 'r') {
      // Another record of the same commit, of the same writer.
      const std::string other = otherRecord(record, rest);
      if (other.empty())
        refuse(record, rest);
      else if (field[0] == 'm')
        record.main = other;
      else
        record.others.push_back(other);
    } else if (Entry entry; (field[0] == 'k' || field[0] == 'n') &&
                            parseEntry(rest, field[0] == 'k' && record.exact(), entry)) {
      entry.had = field[0] == 'k';
      if (!plainName(entry.name)) refuse(record, entry.name);
      record.entries.push_back(std::move(entry));
    } else {
      refuse(record, field);
    }
  }
  if (i == fields.size()) return;  // written in part
  if (record.version == 4 && !(token && place) && record.refused.empty())
    record.refused = fmt::format("commit record [{}] is not followed: it does not name its commit", record.path);
  record.whole = !record.entries.empty();
  for (++i; i < fields.size(); ++i) {
    if (fields[i] == "begun") record.begun = true;
    if (fields[i] == "undo") record.undo = true;
    if (fields[i] == "done") record.done = true;
  }
}

// The first version's record: "qel-commit", each target ('k' or 'n', then its name, or its whole
// path outside the record's folder; then "#<n>" when its names carry a counter), "end", then
// "undo" when the commit was being undone. It was written beside the last target last, once the
// other folders' copies were: there the commit had begun. Without identities, what it can prove
// is less: a temporary no longer there is taken as moved, as that version took it, and a new
// file is never removed; only records of one folder are followed.
void parsePrevious(const std::vector<std::string>& fields, Record& record) {
  size_t i = 1;
  for (; i < fields.size() && fields[i] != "end"; ++i) {
    const std::string& field = fields[i];
    if (field[0] == '#' && !record.entries.empty()) {
      record.entries.back().counter = record.entries.back().keptCounter = std::atoi(field.c_str() + 1);
      continue;
    }
    if (field.size() < 2 || (field[0] != 'k' && field[0] != 'n')) return refuse(record, field);
    const fs::path target(field.substr(1));
    if (target.is_absolute() ? fs::path(placeOf(target.string())).parent_path() != record.folder()
                             : !plainName(field.substr(1)))
      refuse(record, target.string());
    record.entries.push_back({target.filename().string(), field[0] == 'k', 0, std::nullopt, 0, std::nullopt});
  }
  if (i == fields.size() || record.entries.size() < 2) return;
  record.whole = record.begun = true;
  record.undo = i + 1 < fields.size() && fields[i + 1] == "undo";
}

// Writes the record of `record`, flushed with its folder, into `made`. 0, or the error with
// `failure` naming it.
int writeRecord(Record& record, Made& made, std::string& failure) {
  announce("record", record.path);
  // As open as the file whose commit it records, whatever the umask, from its first moment: a
  // record another member cannot read would stop every later writer.
  Fd fd = makeHeld(record.path, record.mode, record.group);
  int error = fd ? 0 : errno;
  if (fd) {
    record.at = identityOf(fd.get());
    error = writeAll(fd.get(), textOf(record));
    if (error == 0 && ::fdatasync(fd.get()) != 0) error = errno;
    if (error == 0) error = flushFolder(record.folder());
    made.emplace_back(record.path, std::move(fd));
  }
  if (error != 0) failure = fmt::format("Can't write [{}]: {}", record.path, reasonOf(error));
  return error;
}

// Why the system would refuse this process the move onto `target` (`there`: the file its name
// names, none when nothing): a folder it may not write or search, or, in a folder where only
// owners move or remove files (the sticky bit), another account's file in another account's
// folder. 0 when it may make it: a commit that could not make every move, nor undo the ones made,
// makes none.
int refusedMove(const fs::path& target, const struct stat* there) {
  const fs::path folder = target.parent_path();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  if (!there) return 0;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  const uid_t self = ::geteuid();
  if ((info.st_mode & S_ISVTX) == 0 || there->st_uid == self || info.st_uid == self ||
      qel::platform::overridesFileOwners())
    return 0;
  return EPERM;
}

}  // namespace

std::string notFollowed(const std::string& record, const std::string& named) {
  return fmt::format("commit record [{}] is not followed: it names [{}], which it may not change", record, named);
}

void refuse(Record& record, const std::string& named) {
  if (record.refused.empty()) record.refused = notFollowed(record.path, named);
}

int readRecord(int fd, const std::string& path, const std::string& id, Record& record) {
  record.path = placeOf(path);
  record.id = id;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  record.owner = info.st_uid;
  record.at = identityOf(info);
  std::string text;
  if (const int error = readAll(fd, text)) return error;
  std::vector<std::string> fields;
  for (size_t at = 0, end; at < text.size() && (end = text.find('\0', at)) != std::string::npos; at = end + 1)
    fields.push_back(text.substr(at, end - at));
  for (size_t i = 1; i < fields.size(); ++i)
    if (fields[i].empty()) return 0;
  if (fields.empty()) return 0;
  if (fields[0] == kPrevious) {
    record.version = 1;
    parsePrevious(fields, record);
  } else if (fields[0] == kAbsolute || fields[0] == kRelative || fields[0] == kFormat) {
    record.version = fields[0] == kAbsolute ? 2 : fields[0] == kRelative ? 3 : 4;
    parseCurrent(fields, record);
  }
  return 0;
}

int planOf(const std::vector<Move>& moves, const std::string& id, std::vector<Record>& commit, std::string& failure) {
  auto unlooked = [&failure](const std::string& path, int error) {
    failure = fmt::format("Can't write [{}]: it cannot be looked at: {}", path, reasonOf(error));
    return error;
  };
  std::map<fs::path, size_t> byFolder;
  size_t last = 0;  // the record of the last target's folder: the main one
  const std::string token = newToken();
  for (const Move& move : moves) {
    const fs::path target = placeOf(move.target);
    const auto [at, fresh] = byFolder.emplace(target.parent_path(), commit.size());
    if (fresh) {
      Record& record = commit.emplace_back();
      record.id = id;
      record.version = 4;
      record.token = token;
      record.place.emplace();
      if (const int error = placeOfFolder(target.parent_path(), *record.place))
        return unlooked(target.parent_path().string(), error);
    }
    last = at->second;
    Record& record = commit[last];
    Entry& entry = record.entries.emplace_back();
    entry.name = target.filename().string();
    entry.counter = move.counter;
    entry.staged = identityOf(move.staged);
    struct stat there {};
    if (const int error = look(target.string(), entry.replaced, &there)) return unlooked(target.string(), error);
    entry.had = entry.replaced.has_value();
    if (const int error = refusedMove(target, entry.had ? &there : nullptr)) {
      failure = fmt::format("Can't move [{}] to [{}]: {}", named(target.string(), id, move.counter, kTemporary),
                            target.string(), reasonOf(error));
      return error;
    }
    for (int counter = move.counter; entry.had; counter = nextCounter(counter)) {
      std::optional<Identity> taken;
      const std::string kept = named(target.string(), id, counter, kKept);
      if (const int error = look(kept, taken)) return unlooked(kept, error);
      if (!taken) {
        entry.keptCounter = counter;
        break;
      }
      if (counter >= kMostNames) return unlooked(kept, EEXIST);
    }
    record.path = target.string();  // its last target, for now
  }
  // Every record is as open as the commit's last file (a database's descriptor or JSON text),
  // whatever the umask, so that every member who may write that file may settle the commit.
  for (Record& record : commit) {
    record.mode = (moves.back().staged.st_mode & 0777) | S_IRUSR | S_IWUSR;
    record.group = moves.back().staged.st_gid;
  }
  const auto main = commit.begin() + static_cast<std::ptrdiff_t>(last);
  std::rotate(main, main + 1, commit.end());
  for (Record& record : commit) {
    int counter = record.entries.back().counter;
    const std::string target = record.path;
    for (;;) {
      std::optional<Identity> taken;
      record.path = named(target, id, counter, kRecord);
      if (const int error = look(record.path, taken)) return unlooked(record.path, error);
      if (!taken) break;
      if (counter >= kMostNames) return unlooked(record.path, EEXIST);
      counter = nextCounter(counter);
    }
  }
  for (size_t i = 0; i + 1 < commit.size(); ++i) {
    commit[i].main = commit.back().path;
    commit.back().others.push_back(commit[i].path);
  }
  return 0;
}

int writeRecords(std::vector<Record>& commit, Made& made, std::string& failure) {
  if (const int error = writeRecord(commit.back(), made, failure)) return error;
  for (size_t i = 0; i + 1 < commit.size(); ++i)
    if (const int error = writeRecord(commit[i], made, failure)) return error;
  if (commit.size() == 1) return 0;
  announce("record", commit.back().path);
  const int fd = made.front().second.get();
  int error = writeAll(fd, std::string_view("begun", 6));
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  if (error != 0) failure = fmt::format("Can't write [{}]: {}", commit.back().path, reasonOf(error));
  return error;
}

void dropMade(Made& made, bool remove) {
  for (auto& [path, fd] : made) {
    if (remove && identityOf(path) == identityOf(fd.get())) {
      announce("remove", path);
      ::unlink(path.c_str());
    }
    letGo(fd);
  }
}

int markRecord(const Record& record, const char* mark) {
  announce("record", record.path);
  const Fd fd(::open(record.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || identityOf(info) != record.at) return EEXIST;
  int error = writeAll(fd.get(), std::string_view(mark, std::char_traits<char>::length(mark) + 1));
  if (error == 0 && ::fdatasync(fd.get()) != 0) error = errno;
  return error;
}

}  // namespace qel::staging
