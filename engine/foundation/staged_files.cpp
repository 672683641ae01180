#include "foundation/staged_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/exception.h"
#include "foundation/platform.h"

namespace fs = std::filesystem;

std::function<void(const std::string&, const std::string&)> TQelStagedFiles::beforeChange;

TQelStagedFiles::Descriptor& TQelStagedFiles::Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int TQelStagedFiles::Descriptor::release() { return std::exchange(fd_, -1); }

void TQelStagedFiles::Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

using Fd = TQelStagedFiles::Descriptor;

constexpr const char* kTemporary = ".tmp";
constexpr const char* kKept = ".old";
constexpr const char* kRecord = ".commit";
constexpr const char* kFormat = "qel-commit-3";   // records naming each other relative to their folders, with
                                                  // the identities of the temporaries and of the kept files
constexpr const char* kAbsolute = "qel-commit-2";  // records naming each other by absolute path
constexpr const char* kPrevious = "qel-commit";    // records without identities
constexpr int kMostNames = 1000;                 // "-<n>" tried for a name before giving up

// What the engine's file names say of the machine that wrote them.
struct Machine {
  std::string host;  // the host name, other characters than letters, digits, '.', '-' as '_'
  std::string boot;  // the first 8 hexadecimal digits of the boot id
};

const Machine& machine() {
  static const Machine made = [] {
    Machine m;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) m.host = name;
    for (char& c : m.host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    if (m.host.empty()) m.host = "localhost";
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    for (char c : id)
      if (std::isxdigit(static_cast<unsigned char>(c)) && m.boot.size() < 8)
        m.boot += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m.boot.size() < 8) m.boot = "00000000";  // no boot id: the process ids tell alone
    return m;
  }();
  return made;
}

void announce(const char* step, const std::string& path) {
  if (TQelStagedFiles::beforeChange) TQelStagedFiles::beforeChange(step, path);
}

// "<boot>-<pid>": the process of this machine that wrote a file.
std::string idOf(pid_t pid) { return fmt::format("{}-{}", machine().boot, pid); }

// "<target>.qel-<host>-<id>[-<counter>]<suffix>".
std::string named(const std::string& target, const std::string& id, int counter, const char* suffix) {
  return counter == 0 ? fmt::format("{}.qel-{}-{}{}", target, machine().host, id, suffix)
                      : fmt::format("{}.qel-{}-{}-{}{}", target, machine().host, id, counter, suffix);
}

int nextCounter(int counter) { return counter == 0 ? 2 : counter + 1; }

std::string reasonOf(int error) { return std::error_code(error, std::generic_category()).message(); }

// --- files ---

// A file's device and inode: what a name names, and what a record says its temporaries were.
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const Identity&) const = default;
};

Identity identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// What the name `path` itself names (a link is not its file); none when nothing is there.
std::optional<Identity> identityOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return identityOf(info);
}

std::optional<Identity> identityOf(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
  return identityOf(info);
}

bool exists(const std::string& path) { return identityOf(path).has_value(); }

// What the name `path` itself names, into `identity` (none when nothing is there): 0, or the
// system's error when the look itself failed (a look that fails is no absence).
int look(const std::string& path, std::optional<Identity>& identity, struct stat* found = nullptr) {
  struct stat info {};
  identity.reset();
  if (::lstat(path.c_str(), &info) == 0) {
    identity = identityOf(info);
    if (found) *found = info;
    return 0;
  }
  return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

fs::path folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// `path` absolute and without "." or "..".
std::string absoluteOf(const std::string& path) {
  std::error_code ec;
  return fs::absolute(path, ec).lexically_normal().string();
}

// `path` in its folder as the system finds it (links and ".." resolved): records name each other
// relative to such folders, so that a "../" there leads where it led their writer.
std::string placeOf(const std::string& path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(folderOf(path), ec);
  return ec ? absoluteOf(path) : (folder / fs::path(path).filename()).string();
}

int writeAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      return errno;
  }
  return 0;
}

// The whole file into `text`: 0, or the system's error.
int readAll(int fd, std::string& text) {
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// Puts the names of `folder` on the disk: 0, or the system's error (none where folders cannot
// be flushed: EINVAL).
int flushFolder(const fs::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

// --- who holds a file ---

// flock's answers of a file system that keeps no locks (some network shares).
bool offersNoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

// The files this process holds (its temporaries and records): it never judges them, since where
// flocks are byte-range locks (NFS) a second descriptor of a file meets no lock, and closing it
// drops the first's.
std::mutex heldMutex;
std::set<Identity> heldFiles;

void hold(int fd) {
  if (const auto identity = identityOf(fd)) {
    const std::lock_guard<std::mutex> guard(heldMutex);
    heldFiles.insert(*identity);
  }
}

// Closes a held file.
void letGo(Fd& fd) {
  if (const auto identity = identityOf(fd.get())) {
    const std::lock_guard<std::mutex> guard(heldMutex);
    heldFiles.erase(*identity);
  }
  fd.reset();
}

bool heldHere(const Identity& identity) {
  const std::lock_guard<std::mutex> guard(heldMutex);
  return heldFiles.count(identity) != 0;
}

// Makes the file `path` anew (exclusively, never through a link), appearing at its name already
// with `mode` and `group` (none: the umask's, the folder's) and locked, so that a writer killed
// meanwhile leaves nothing another member cannot open; made again when a writer that judged it
// took it for a dead writer's and removed it. The descriptor, held, or none with errno (EEXIST:
// the name is taken).
Fd makeHeld(const std::string& path, std::optional<mode_t> mode, std::optional<gid_t> group) {
  for (int tries = 0; tries < kMostNames; ++tries) {
    // Where no locks are kept the process number tells instead.
    Fd fd(qel::platform::makeWhole(path, mode, group, true));
    if (!fd) return fd;
    if (identityOf(path) == identityOf(fd.get())) {
      hold(fd.get());
      return fd;
    }
  }
  errno = EAGAIN;
  return Fd();
}

// The process `id` of this machine no longer runs, as far as its number tells: it ran before the
// machine started again, or no process has its number (one of another account, EPERM, runs).
// Only where no locks are kept.
bool noSuchProcess(const std::string& id) {
  if (id.compare(0, 8, machine().boot) != 0) return true;
  const auto pid = static_cast<pid_t>(std::stol(id.substr(9)));
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// What is known of the writer of a file of this machine's engine.
enum class Writer {
  gone,      // the file is gone
  ours,      // this process holds it
  holding,   // another holds its lock
  running,   // no locks are kept there, and a process of its number runs
  unopened,  // it cannot be opened to be judged (another account's): it stays
  dead,      // its lock was free, and is held now
};

// Judges the file `path`, an engine name of process `id`, opening it into `fd` (locked when dead).
Writer judge(const std::string& path, const std::string& id, Fd& fd) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Writer::gone;  // none, or not the engine's
  if (heldHere(identityOf(info))) return Writer::ours;
  // Opened for writing where it may be: a file system that keeps flocks as byte-range locks (NFS)
  // takes an exclusive one only on such a descriptor.
  fd = Fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && (errno == EACCES || errno == EROFS)) fd = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? Writer::gone : Writer::unopened;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return Writer::dead;
  if (errno == EBADF) return Writer::unopened;  // one it could only read, where that takes no lock
  if (!offersNoLocks(errno)) return Writer::holding;
  return noSuchProcess(id) ? Writer::dead : Writer::running;
}

// Removes the file `path` of process `id` when its writer is dead (or `anyway` when it is only a
// process of its number that runs), holding its lock, and only while the name still names the
// file judged.
void removeDead(const std::string& path, const std::string& id, bool announced, bool anyway = false) {
  Fd fd;
  const Writer writer = judge(path, id, fd);
  if ((writer != Writer::dead && !(anyway && writer == Writer::running)) || identityOf(path) != identityOf(fd.get()))
    return;
  if (announced) announce("remove", path);
  ::unlink(path.c_str());
}

// --- names ---

// A file name of this machine's engine: the target's name, the writer's id, the counter and the
// suffix.
struct Trace {
  std::string target;
  std::string id;
  int counter = 0;
  std::string suffix;
};

// The number that ends `rest` after a '-' as this engine writes numbers (digits, no sign, no
// leading zero), taken off with its '-'; "" when there is none.
std::string takeNumber(std::string& rest) {
  const size_t dash = rest.find_last_not_of("0123456789");
  if (dash == std::string::npos || rest[dash] != '-' || dash + 1 == rest.size() || rest[dash + 1] == '0' ||
      rest.size() - dash - 1 > 9)
    return {};
  std::string number = rest.substr(dash + 1);
  rest.resize(dash);
  return number;
}

// The target's name when `rest` ends with ".qel-<this host>-<boot>", the boot taken into `boot`.
std::optional<std::string> targetBefore(const std::string& rest, std::string& boot) {
  if (rest.size() < 8) return std::nullopt;
  boot = rest.substr(rest.size() - 8);
  if (boot.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  const std::string marker = ".qel-" + machine().host + "-";
  const size_t end = rest.size() - 8;
  if (end <= marker.size() || rest.compare(end - marker.size(), marker.size(), marker) != 0) return std::nullopt;
  return rest.substr(0, end - marker.size());
}

std::optional<Trace> traceOf(const std::string& name) {
  for (const char* suffix : {kTemporary, kKept, kRecord}) {
    const std::string end(suffix);
    if (name.size() <= end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0) continue;
    std::string rest = name.substr(0, name.size() - end.size());
    std::string boot;
    const std::string last = takeNumber(rest);
    if (last.empty()) return std::nullopt;
    if (auto target = targetBefore(rest, boot)) return Trace{*target, boot + "-" + last, 0, suffix};
    // "-<pid>-<counter>": a boot id ends in a '-' only where a counter follows the process id;
    // the engine's counters start at 2
    const std::string pid = takeNumber(rest);
    if (pid.empty() || last == "1") return std::nullopt;
    if (auto target = targetBefore(rest, boot)) return Trace{*target, boot + "-" + pid, std::stoi(last), suffix};
    return std::nullopt;
  }
  return std::nullopt;
}

// A file name alone: what a record may name as a target.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// --- commit records ---

// One target of a record's folder.
struct Entry {
  std::string name;                  // in the record's folder
  bool had = false;                  // a file was there when the commit began
  int counter = 0;                   // of its temporary's name
  std::optional<Identity> staged;    // its temporary's; none in a record without identities
  int keptCounter = 0;               // of the name the file it replaces is kept under
  std::optional<Identity> replaced;  // the file it replaces, as kept; none in earlier records
};

// The record of a commit in one folder: the targets there, in the order they move. A commit
// whose files lie in several folders has one in each; the main one, beside its last target, names
// the others and says how far the commit went; each other one names the main one.
struct Record {
  std::string path;                 // absolute, in its folder as the system finds it (placeOf)
  std::string id;                   // of its writer
  std::string main;                 // in another folder's record: the main one; "" in the main one
  std::vector<std::string> others;  // in the main one: the other folders' records
  std::vector<Entry> entries;
  bool whole = false;               // written to its end
  bool begun = false;               // the main one: all the records are written, the moves may begin
  bool undo = false;                // the main one: the commit is being undone
  bool alone = false;               // one file, committed without records or kept files
  bool exact = false;               // names each file it keeps and its identity (this version's)
  std::string refused;              // why it is not followed: it names what it may not change
  uid_t owner = 0;                  // as read: the account that wrote it
  mode_t mode = 0600;               // as written: its permissions and group, those of its last target
  gid_t group = static_cast<gid_t>(-1);

  fs::path folder() const { return fs::path(path).parent_path(); }
  std::string target(const Entry& entry) const { return (folder() / entry.name).string(); }
  std::string temporary(const Entry& entry) const { return named(target(entry), id, entry.counter, kTemporary); }
  std::string kept(const Entry& entry) const { return named(target(entry), id, entry.keptCounter, kKept); }
};

// The file at `entry`'s kept name is the one `record` kept: the file it recorded (an earlier
// record, which holds no identities, takes a plain file there for it).
bool keptByIt(const Record& record, const Entry& entry, const std::optional<Identity>& keptAt,
              const struct stat& info) {
  if (!keptAt) return false;
  if (record.exact) return keptAt == entry.replaced;
  return S_ISREG(info.st_mode);
}

void addField(std::string& text, const std::string& field) {
  text += field;
  text += '\0';
}

// `path` as the record in `folder` names it: relative to that folder.
std::string relativeTo(const fs::path& folder, const std::string& path) {
  return fs::path(path).lexically_relative(folder).string();
}

// The record's text: "qel-commit-3"; in the main record "r" and each other one, in the others "m"
// and the main one, each named relative to the record's folder; each target of its folder ('k'
// when a file was there, then "<device>:<inode>:<counter>:<kept counter>:<device>:<inode>:<name>"
// of its temporary and of the file it replaces; else 'n', then "<device>:<inode>:<counter>:<name>"
// of its temporary); "end"; each ended by a NUL. The main one takes "begun" once all are written
// (at once when it is the only one), and "undo" when the commit is being undone.
std::string textOf(const Record& record) {
  std::string text;
  addField(text, kFormat);
  if (!record.main.empty()) addField(text, "m" + relativeTo(record.folder(), record.main));
  for (const std::string& other : record.others) addField(text, "r" + relativeTo(record.folder(), other));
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

std::string notFollowed(const std::string& record, const std::string& named) {
  return fmt::format("commit record [{}] is not followed: it names [{}], which it may not change", record, named);
}

void refuse(Record& record, const std::string& named) {
  if (record.refused.empty()) record.refused = notFollowed(record.path, named);
}

// A counter of the engine's names: none (0), or 2 on.
bool validCounter(int counter) { return counter == 0 || counter > 1; }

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

// The record `named` names, of the same commit: relative to the record's folder ("../x.commit"),
// or in a record that names them by absolute path, as written; "" when it is not a record name of
// the same writer.
std::string otherRecord(const Record& record, const std::string& named, bool absolute) {
  const fs::path path(named);
  const auto trace = traceOf(path.filename().string());
  if (!trace || trace->suffix != kRecord || trace->id != record.id) return {};
  if (absolute) return path.is_absolute() ? named : std::string();
  if (path.is_absolute() || path.lexically_normal() != path) return {};
  return (record.folder() / path).lexically_normal().string();
}

// A record of this version (or, `absolute`, of the one that named records by absolute path and
// kept files under their temporaries' counters, without their identities).
void parseCurrent(const std::vector<std::string>& fields, Record& record, bool absolute) {
  size_t i = 1;
  for (; i < fields.size() && fields[i] != "end"; ++i) {
    const std::string& field = fields[i];
    const std::string rest = field.substr(1);
    if (field[0] == 'm' || field[0] == 'r') {
      // Another record of the same commit, of the same writer.
      const std::string other = otherRecord(record, rest, absolute);
      if (other.empty())
        refuse(record, rest);
      else if (field[0] == 'm')
        record.main = other;
      else
        record.others.push_back(other);
    } else if (Entry entry; (field[0] == 'k' || field[0] == 'n') && parseEntry(rest, field[0] == 'k' && !absolute,
                                                                                 entry)) {
      entry.had = field[0] == 'k';
      if (!plainName(entry.name)) refuse(record, entry.name);
      record.entries.push_back(std::move(entry));
    } else {
      refuse(record, field);
    }
  }
  if (i == fields.size()) return;  // written in part
  record.whole = !record.entries.empty();
  for (++i; i < fields.size(); ++i) {
    if (fields[i] == "begun") record.begun = true;
    if (fields[i] == "undo") record.undo = true;
  }
}

// The previous version's record: "qel-commit", each target ('k' or 'n', then its name, or its
// whole path outside the record's folder; then "#<n>" when its names carry a counter), "end",
// then "undo" when the commit was being undone. It was written beside the last target last, once
// the other folders' copies were: there the commit had begun. Without identities, what it can
// prove is less: a temporary no longer there is taken as moved, as that version took it, and a
// new file is never removed; only records of one folder are followed.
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

// The record at `path` of process `id`, read through `fd` into `record` (not whole when it reads
// as no record): 0, or the system's error when it could not be read.
int readRecord(int fd, const std::string& path, const std::string& id, Record& record) {
  record.path = placeOf(path);
  record.id = id;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  record.owner = info.st_uid;
  std::string text;
  if (const int error = readAll(fd, text)) return error;
  std::vector<std::string> fields;
  for (size_t at = 0, end; at < text.size() && (end = text.find('\0', at)) != std::string::npos; at = end + 1)
    fields.push_back(text.substr(at, end - at));
  for (size_t i = 1; i < fields.size(); ++i)
    if (fields[i].empty()) return 0;
  if (!fields.empty() && (fields[0] == kFormat || fields[0] == kAbsolute)) {
    record.exact = fields[0] == kFormat;
    parseCurrent(fields, record, !record.exact);
  }
  if (!fields.empty() && fields[0] == kPrevious) parsePrevious(fields, record);
  return 0;
}

// --- moves ---

// Keeps the file at `target` as `kept` too, a second link (the target is never missing), or where
// the file system makes none, moved there; never over another file. 0, or the system's error.
int keep(const std::string& target, const std::string& kept) {
  announce("keep", kept);
  if (::link(target.c_str(), kept.c_str()) == 0) return 0;
  if (errno == EEXIST) return errno;
  if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (exists(kept)) return EEXIST;
  return ::rename(target.c_str(), kept.c_str()) == 0 ? 0 : errno;
}

// Moves each temporary of `record` onto its target, in order, the file it replaces kept first
// under the name the record gives it, made then: a name that another file took is none of its
// keeping. A target that is the temporary the record names has moved; a temporary that is gone,
// or is another file now, cannot move; nor can a file that is not the one the record replaces
// (one that came since). 0, or the error with `failure` naming the files.
int forward(const Record& record, std::string& failure) {
  for (const Entry& entry : record.entries) {
    const std::string target = record.target(entry), temporary = record.temporary(entry), kept = record.kept(entry);
    std::optional<Identity> at, staged, keptAt;
    struct stat info {};
    std::string looked = target, reason;
    int error = look(target, at, &info);
    if (error == 0 && (entry.staged ? at == entry.staged : !exists(temporary))) continue;  // moved already
    if (error == 0 && (error = look(temporary, staged)) != 0) looked = temporary;
    if (error == 0 && at && !record.alone && (error = look(kept, keptAt)) != 0) looked = kept;
    if (error != 0) {
      reason = fmt::format("[{}] cannot be looked at: {}", looked, reasonOf(error));
    } else if (entry.staged && staged != entry.staged) {
      error = staged ? EEXIST : ENOENT;
      reason = staged ? "it is no longer the file written there" : reasonOf(ENOENT);
    } else if (at && S_ISDIR(info.st_mode)) {
      error = EISDIR;
    } else if (at && !record.alone) {
      if (keptAt) {
        // Kept already (a recovery going on where its writer stopped), or the name is another's.
        if (keptAt != at) {
          error = EEXIST;
          reason = fmt::format("[{}] is taken", kept);
        }
      } else if (record.exact && at != entry.replaced) {
        error = EEXIST;
        reason = "another file came there meanwhile";
      } else {
        error = keep(target, kept);
      }
    }
    if (error == 0) {
      announce("move", target);
      if (::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    }
    if (error != 0) {
      if (reason.empty()) reason = reasonOf(error);
      failure = fmt::format("Can't move [{}] to [{}]: {}", temporary, target, reason);
      return error;
    }
  }
  return 0;
}

// Puts back every file that `record` replaced (its own kept files only) and removes the new ones
// its moves made, newest first; what cannot be put back is added to `failure`. False when
// something stays.
bool back(const Record& record, std::string& failure) {
  bool whole = true;
  for (auto entry = record.entries.rbegin(); entry != record.entries.rend(); ++entry) {
    const std::string target = record.target(*entry), kept = record.kept(*entry);
    std::optional<Identity> at, keptAt;
    struct stat keptInfo {};
    int error = look(target, at);
    if (error == 0) error = look(kept, keptAt, &keptInfo);
    const bool ours = error == 0 && keptByIt(record, *entry, keptAt, keptInfo);
    if (error != 0) {
      // The look failed: nothing is changed on a guess.
    } else if (ours && at == keptAt) {  // kept, never moved over
      announce("remove", kept);
      if (::unlink(kept.c_str()) != 0) error = errno;
    } else if (ours && (!at || !entry->staged || at == entry->staged)) {
      announce("restore", target);
      if (::rename(kept.c_str(), target.c_str()) != 0) error = errno;
    } else if (ours) {
      error = EEXIST;  // another file than the commit's came there since
    } else if (!entry->had && entry->staged && at == entry->staged) {
      announce("remove", target);
      if (::unlink(target.c_str()) != 0) error = errno;
    }
    if (error != 0) {
      whole = false;
      failure += fmt::format("; [{}] could not be put back{}: {}", target, ours ? fmt::format(" from [{}]", kept) : "",
                             error == EEXIST ? "another file is there now" : reasonOf(error));
    }
  }
  return whole;
}

// Flushes the folders of `commit` after its moves; 0, or the error with `failure` naming the
// folder.
int flushFolders(const std::vector<Record>& commit, std::string& failure) {
  for (const Record& record : commit)
    if (const int error = flushFolder(record.folder())) {
      failure = fmt::format("Can't write folder [{}]: {}", record.folder().string(), reasonOf(error));
      return error;
    }
  return 0;
}

// Removes the records, the main one last: the commit is done or undone.
void removeRecords(const std::vector<Record>& commit) {
  for (const Record& record : commit)
    if (exists(record.path)) {
      announce("remove", record.path);
      ::unlink(record.path.c_str());
    }
}

// The commit is done: its kept files go, then the records.
void finish(const std::vector<Record>& commit) {
  for (const Record& record : commit)
    for (const Entry& entry : record.entries) {
      const std::string kept = record.kept(entry);
      std::optional<Identity> keptAt;
      struct stat info {};
      if (look(kept, keptAt, &info) == 0 && keptByIt(record, entry, keptAt, info)) {
        announce("remove", kept);
        ::unlink(kept.c_str());
      }
    }
  removeRecords(commit);
}

// Marks the main record "undo" before the commit's first change back, so that a run killed while
// undoing it is undone, not finished, by the next one. Where it cannot be marked, the temporaries
// that are left until the undoing ends let the next one finish it instead.
void markUndo(const std::string& path) {
  announce("record", path);
  const Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd && writeAll(fd.get(), std::string_view("undo", 5)) == 0) ::fdatasync(fd.get());
}

// Puts back every file of `commit`, the main folder's first. False when something stays, added
// to `failure`.
bool undo(const std::vector<Record>& commit, std::string& failure) {
  bool whole = true;
  for (auto record = commit.rbegin(); record != commit.rend(); ++record) whole = back(*record, failure) && whole;
  return whole;
}

// A file a live commit moves: its target, the counter of its names, and its temporary as staged.
struct Move {
  std::string target;
  int counter = 0;
  struct stat staged {};
};

// Why the system would refuse this process the move onto `target` (`there`: the file its name
// names, none when nothing): a folder it may not write or search, or, in a folder where only
// owners move or remove files (the sticky bit), another account's file in another account's
// folder. 0 when it may make it: a commit that could not make every move, nor undo the ones made,
// makes none.
int unmovable(const fs::path& target, const struct stat* there) {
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

// The records of a commit of `moves` by process `id`, into `commit`: one for each folder, in the
// order the folders come, the main one (of the last target's folder) last. Each replaced file is
// to be kept under a name free now (from its temporary's counter on). 0, or the error with
// `failure` naming the file that could not be looked at or moved.
int planOf(const std::vector<Move>& moves, const std::string& id, std::vector<Record>& commit, std::string& failure) {
  auto unlooked = [&failure](const std::string& path, int error) {
    failure = fmt::format("Can't write [{}]: it cannot be looked at: {}", path, reasonOf(error));
    return error;
  };
  std::map<fs::path, size_t> byFolder;
  size_t last = 0;  // the record of the last target's folder: the main one
  for (const Move& move : moves) {
    const fs::path target = placeOf(move.target);
    const auto [at, fresh] = byFolder.emplace(target.parent_path(), commit.size());
    if (fresh) commit.emplace_back().id = id;
    last = at->second;
    Record& record = commit[last];
    record.exact = true;
    Entry& entry = record.entries.emplace_back();
    entry.name = target.filename().string();
    entry.counter = move.counter;
    entry.staged = identityOf(move.staged);
    struct stat there {};
    if (const int error = look(target.string(), entry.replaced, &there)) return unlooked(target.string(), error);
    entry.had = entry.replaced.has_value();
    if (const int error = unmovable(target, entry.had ? &there : nullptr)) {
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
    while (exists(record.path = named(target, id, counter, kRecord)) && counter < kMostNames)
      counter = nextCounter(counter);
  }
  for (size_t i = 0; i + 1 < commit.size(); ++i) {
    commit[i].main = commit.back().path;
    commit.back().others.push_back(commit[i].path);
  }
  return 0;
}

// Writes the record of `record`, flushed with its folder, into `made`. 0, or the error with
// `failure` naming it.
int writeRecord(const Record& record, std::vector<std::pair<std::string, Fd>>& made, std::string& failure) {
  announce("record", record.path);
  // As open as the file whose commit it records, whatever the umask, from its first moment: a
  // record another member cannot read would stop every later writer.
  Fd fd = makeHeld(record.path, record.mode, record.group);
  int error = fd ? 0 : errno;
  if (fd) {
    error = writeAll(fd.get(), textOf(record));
    if (error == 0 && ::fdatasync(fd.get()) != 0) error = errno;
    if (error == 0) error = flushFolder(record.folder());
    made.emplace_back(record.path, std::move(fd));
  }
  if (error != 0) failure = fmt::format("Can't write [{}]: {}", record.path, reasonOf(error));
  return error;
}

// Writes the records of `commit` (the main one first, so that a recovery finds every folder it
// changes), then marks the main one begun. 0, or the error with `failure` naming the record.
int writeRecords(const std::vector<Record>& commit, std::vector<std::pair<std::string, Fd>>& made,
                 std::string& failure) {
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

// Removes the records a failed commit made, while they are its own, and lets them go.
void dropMade(std::vector<std::pair<std::string, Fd>>& made, bool remove) {
  for (auto& [path, fd] : made) {
    if (remove && identityOf(path) == identityOf(fd.get())) {
      announce("remove", path);
      ::unlink(path.c_str());
    }
    letGo(fd);
  }
}

// A record met by a recovery or a sweep, and what is known of its writer.
struct Met {
  Record record;
  Writer writer = Writer::gone;
  int error = 0;  // why it could not be opened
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

std::string unread(const Met& met, const std::string& path) {
  return fmt::format("commit record [{}] cannot be read: {}", path, reasonOf(met.error));
}

void addUnread(const Met& met, const std::string& path, TQelStagedFiles::Recovery& result) {
  result.unsettled += (result.unsettled.empty() ? "" : "; ") + unread(met, path);
}

// Removes the engine's files in `folder` that dead writers of this machine left (only writer
// `only`'s when given), but those of a writer whose record there a recovery needs: a main one, or
// another folder's whose main one is there.
void sweep(const fs::path& folder, const std::string& only = {}) {
  struct Found {
    std::string path;
    std::string suffix;
  };
  auto engineFiles = [&folder] {
    std::map<std::string, std::vector<Found>> byId;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (!fs::is_regular_file(it->symlink_status(kind))) continue;
      if (auto trace = traceOf(it->path().filename().string()))
        byId[trace->id].push_back({it->path().string(), trace->suffix});
    }
    return byId;
  };
  auto recordsOf = [](const std::vector<Found>& files) {
    return std::any_of(files.begin(), files.end(), [](const Found& file) { return file.suffix == kRecord; });
  };
  const auto byId = engineFiles();
  for (const auto& [id, files] : byId) {
    if (!only.empty() && id != only) continue;
    bool needed = false;
    for (const Found& file : files) {
      if (file.suffix != kRecord) continue;
      const Met met = meet(file.path, id);
      const Record& record = met.record;
      needed = needed || (met.writer != Writer::dead && met.writer != Writer::gone) ||
               (record.whole && (record.main.empty() || exists(record.main)));
    }
    if (needed) continue;
    for (const Found& file : files) {
      // A kept file goes with its writer's records; one with none is a dead commit's, as a live
      // one records before it keeps (looked for again: the listing may have missed a record
      // made while it was read).
      if (file.suffix == kKept) {
        if (recordsOf(files) || !recordsOf(engineFiles()[id])) ::unlink(file.path.c_str());
      } else {
        removeDead(file.path, id, false);
      }
    }
  }
}

// The file that a recovery of `commit` might move or remove though the account that wrote its
// main record could not have done so itself, and the record that names it: records of another
// account, and in a folder where only owners move or remove files (the sticky bit), another's
// file. None when there is none.
std::optional<std::pair<const Record*, std::string>> beyondItsWriter(const std::vector<Record>& commit) {
  const Record& main = commit.back();
  for (const Record& record : commit) {
    if (record.owner != main.owner) return std::pair{&main, record.path};
    struct stat folder {};
    if (::stat(record.folder().c_str(), &folder) != 0) return std::pair{&record, record.folder().string()};
    if (main.owner == 0 || (folder.st_mode & S_ISVTX) == 0 || folder.st_uid == main.owner) continue;
    for (const Entry& entry : record.entries)
      for (const std::string& path : {record.target(entry), record.temporary(entry), record.kept(entry)}) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 ? info.st_uid != main.owner : errno != ENOENT)
          return std::pair{&record, path};
      }
  }
  return std::nullopt;
}

// Settles the commit whose main record is `met`, of dead writer `id`: the other folders' records
// it names read, then all finished (begun and not being undone) or undone, through each folder's
// own record; what stays is added to `result`.
void settle(Met& met, const std::string& id, bool locked, TQelStagedFiles::Recovery& result) {
  std::vector<Record> commit;
  std::vector<Fd> locks;
  for (const std::string& path : met.record.others) {
    Met other = meet(path, id);
    if (other.writer == Writer::gone) continue;  // never written (nothing moved), or done
    if (other.writer == Writer::unopened) return addUnread(other, path, result);
    if (!other.record.refused.empty()) {
      result.ignored.push_back(other.record.refused);
      return;
    }
    // Written in part (the commit had not begun), or of another commit: not this one's.
    if (!other.record.whole || identityOf(other.record.main) != identityOf(met.record.path)) continue;
    commit.push_back(std::move(other.record));
    locks.push_back(std::move(other.fd));
  }
  commit.push_back(met.record);
  if (const auto beyond = beyondItsWriter(commit)) {
    result.ignored.push_back(notFollowed(beyond->first->path, beyond->second));
    return;
  }
  const Record& main = commit.back();
  std::string failure;
  bool done = false;
  if (main.begun && !main.undo) {  // else it had not begun, or was being undone
    int error = 0;
    for (const Record& record : commit)
      if ((error = forward(record, failure)) != 0) break;
    done = error == 0 && flushFolders(commit, failure) == 0;
    if (!done) markUndo(main.path);
  }
  if (done) {
    finish(commit);
  } else if (undo(commit, failure)) {
    for (const Record& record : commit)
      for (const Entry& entry : record.entries) removeDead(record.temporary(entry), id, true, locked);
    removeRecords(commit);
  } else {
    if (failure.rfind("; ", 0) == 0) failure.erase(0, 2);  // no move was tried
    result.unsettled += (result.unsettled.empty() ? "" : "; ") + failure;
    return;  // the records stay for the next run
  }
  // What the writer left in the other folders besides its records (temporaries it had not
  // recorded yet) goes too; nothing of anyone else there.
  for (const std::string& path : met.record.others) sweep(folderOf(path), id);
}

}  // namespace

std::string TQelStagedFiles::nameFor(const std::string& target, pid_t pid, const std::string& suffix) {
  return named(target, idOf(pid), 0, suffix.c_str());
}

TQelStagedFiles::~TQelStagedFiles() { discard(); }

const TQelStagedFiles::Staged* TQelStagedFiles::find(const std::string& target) const {
  for (const Staged& file : files_)
    if (file.target == target) return &file;
  return nullptr;
}

std::string TQelStagedFiles::stage(const std::string& target, const std::string& modeOf) {
  if (const Staged* staged = find(target)) return staged->temporary;
  sweep(folderOf(target));
  // Made with the permissions and group of the file it takes after (its owner writes it until the
  // commit gives it that file's permissions exactly), so readable by no one else when that file
  // is not; with the umask's for a file of its own.
  struct stat like {};
  const int looked = ::stat((modeOf.empty() ? target : modeOf).c_str(), &like) == 0 ? 0 : errno;
  const bool inherits = looked == 0 && S_ISREG(like.st_mode);
  Staged file;
  file.target = target;
  const std::string id = idOf(::getpid());
  if (looked != 0 && looked != ENOENT && looked != ENOTDIR && looked != ELOOP) {
    // A look that failed (a disk error) is no file to take after: nothing is made, and its
    // writer fails naming it.
    file.temporary = named(target, id, 0, kTemporary);
    file.error = looked;
    files_.push_back(std::move(file));
    return files_.back().temporary;
  }
  std::optional<mode_t> mode;
  std::optional<gid_t> group;
  if (inherits) {
    mode = (like.st_mode & 0777) | S_IWUSR;
    group = like.st_gid;  // where the account is not of that group, the folder's stays
  }
  for (int counter = 0;; counter = nextCounter(counter)) {
    file.temporary = named(target, id, counter, kTemporary);
    file.counter = counter;
    file.file = makeHeld(file.temporary, mode, group);
    if (file.file || errno != EEXIST || counter >= kMostNames) break;
  }
  if (!file.file)
    file.error = errno;  // its writer says why it cannot be made
  else if (inherits && (like.st_mode & S_IWUSR) == 0)
    file.mode = static_cast<int>(like.st_mode & 0777);
  files_.push_back(std::move(file));
  return files_.back().temporary;
}

int TQelStagedFiles::openedFor(const std::string& target) const {
  const int fd = writtenFor(target);
  if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int TQelStagedFiles::writtenFor(const std::string& target) const {
  const Staged* file = find(target);
  if (!file || !file->file) {
    errno = file ? file->error : ENOENT;
    return -1;
  }
  const int fd = ::fcntl(file->file.get(), F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void TQelStagedFiles::adopt(TQelStagedFiles& other) {
  if (&other == this) return;
  for (Staged& file : other.files_) files_.push_back(std::move(file));
  other.files_.clear();
}

std::string TQelStagedFiles::temporaryOf(const std::string& target) const {
  const Staged* file = find(target);
  return file ? file->temporary : std::string();
}

void TQelStagedFiles::commit() {
  std::string failure;
  if (tryCommit(failure)) throw qel::unwritten_exception(0, {failure});
}

std::error_code TQelStagedFiles::tryCommit(std::string& failure) {
  if (files_.empty()) return {};
  auto failed = [this](int error) {
    discard();
    return std::error_code(error, std::generic_category());
  };
  // Each file on the disk as its writer left it before any name changes: a flush that fails is
  // a file that was not written.
  std::vector<Move> moves;
  for (Staged& file : files_) {
    Move& move = moves.emplace_back(Move{file.target, file.counter});
    if (file.file && file.mode >= 0) ::fchmod(file.file.get(), static_cast<mode_t>(file.mode));
    int error = file.file ? 0 : file.error;
    if (error == 0 && (::fdatasync(file.file.get()) != 0 || ::fstat(file.file.get(), &move.staged) != 0))
      error = errno;
    if (error != 0) {
      failure = fmt::format("Can't write [{}]: {}", file.temporary, reasonOf(error));
      return failed(error);
    }
  }
  const std::string id = idOf(::getpid());
  std::vector<Record> commit;
  if (const int error = planOf(moves, id, commit, failure)) return failed(error);
  // One file moves at once; several are recorded first, so that a writer killed between their
  // moves leaves what the next one needs to finish or undo them.
  if (moves.size() == 1) {
    commit.front().alone = true;
    int error = forward(commit.front(), failure);
    if (error == 0) error = flushFolders(commit, failure);
    if (error != 0) return failed(error);
  } else {
    std::vector<std::pair<std::string, Fd>> made;
    int error = writeRecords(commit, made, failure);
    if (error != 0) {
      dropMade(made, true);
      return failed(error);
    }
    for (const Record& record : commit)
      if ((error = forward(record, failure)) != 0) break;
    // The new names on the disk before the kept files go.
    if (error == 0) error = flushFolders(commit, failure);
    if (error != 0) {
      markUndo(commit.back().path);
      const bool back = undo(commit, failure);
      discard();
      if (back) removeRecords(commit);  // else they tell a later run what to put back
      dropMade(made, false);
      return std::error_code(error, std::generic_category());
    }
    finish(commit);
    dropMade(made, false);
  }
  for (Staged& file : files_) letGo(file.file);
  files_.clear();
  return {};
}

void TQelStagedFiles::discard() {
  for (Staged& file : files_) {
    if (file.file && identityOf(file.temporary) == identityOf(file.file.get())) {
      announce("remove", file.temporary);
      ::unlink(file.temporary.c_str());
    }
    letGo(file.file);
  }
  files_.clear();
}

TQelStagedFiles::Recovery TQelStagedFiles::recover(const std::string& target, bool locked) {
  Recovery result;
  const fs::path folder = folderOf(target);
  const std::string name = fs::path(target).filename().string();
  std::vector<std::pair<std::string, std::string>> found;  // record, its writer
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto trace = traceOf(it->path().filename().string());
    std::error_code kind;
    if (trace && trace->suffix == kRecord && trace->target == name && fs::is_regular_file(it->symlink_status(kind)))
      found.emplace_back(it->path().string(), trace->id);
  }
  // A folder that cannot be looked through may hold a killed run's records: no writer goes on.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    result.unsettled = fmt::format("folder [{}] cannot be looked through: {}", folder.string(), ec.message());
  for (const auto& [path, id] : found) {
    Met met = meet(path, id);
    // Under the lock its writers take turns through, no commit ending with `target` is in
    // progress: a record whose lock is held (or, where none are kept, whose number runs) is a
    // dead one's all the same; but never this process's own.
    const bool dead = met.writer == Writer::dead ||
                      (locked && (met.writer == Writer::holding || met.writer == Writer::running));
    if (met.writer == Writer::unopened) addUnread(met, path, result);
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

std::vector<std::string> TQelStagedFiles::recordsLeft(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  constexpr auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end; it.increment(ec)) {
    const auto trace = traceOf(it->path().filename().string());
    std::error_code kind;
    if (!trace || trace->suffix != kRecord || !fs::is_regular_file(it->symlink_status(kind))) continue;
    const std::string path = it->path().string();
    Met met = meet(path, trace->id);
    if (met.writer != Writer::dead && met.writer != Writer::unopened) continue;  // settled meanwhile, or live
    if (met.writer == Writer::unopened) {
      left.push_back(unread(met, path));
      continue;
    }
    if (const auto beyond = beyondItsWriter({met.record})) refuse(met.record, beyond->second);
    left.push_back(met.record.refused.empty()
                       ? fmt::format("commit record [{}] stays: its commit cannot be settled", path)
                       : met.record.refused);
  }
  if (ec) left.push_back(fmt::format("folder [{}] cannot be looked through: {}", folder, ec.message()));
  return left;
}
