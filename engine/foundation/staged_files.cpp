#include "foundation/staged_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "foundation/exception.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;

std::function<void(const std::string&, const std::string&)> TQelStagedFiles::beforeChange;

namespace {

constexpr const char* kTemporary = ".tmp";
constexpr const char* kKept = ".old";
constexpr const char* kRecord = ".commit";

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

// The temporaries that objects of this process hold now: a target that a second one stages
// while the first still holds it (two threads saving into one file) gets names of its own,
// "-2" and on, and neither removes the other's.
std::mutex liveMutex;
std::set<std::string> liveTemporaries;

// The first counter whose temporary of `target` no object of this process holds, claimed.
int claimCounter(const std::string& target) {
  const std::lock_guard<std::mutex> guard(liveMutex);
  int counter = 0;
  while (!liveTemporaries.insert(named(target, idOf(::getpid()), counter, kTemporary)).second)
    counter = counter == 0 ? 2 : counter + 1;
  return counter;
}

void release(const std::string& temporary) {
  const std::lock_guard<std::mutex> guard(liveMutex);
  liveTemporaries.erase(temporary);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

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
    // "-<pid>-<counter>": a boot id ends in a '-' only where a counter follows the process id
    const std::string pid = takeNumber(rest);
    if (pid.empty()) return std::nullopt;
    if (auto target = targetBefore(rest, boot)) return Trace{*target, boot + "-" + pid, std::stoi(last), suffix};
    return std::nullopt;
  }
  return std::nullopt;
}

// The process `id` of this machine no longer runs: it ran before the machine started again, or
// no process has its number. One of another account (EPERM) runs.
bool dead(const std::string& id) {
  if (id.compare(0, 8, machine().boot) != 0) return true;
  const auto pid = static_cast<pid_t>(std::stol(id.substr(9)));
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

fs::path folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A target of a commit.
struct Target {
  std::string path;
  bool had = false;  // a file was there when the commit began
  int counter = 0;   // of its temporary's name
};

// One file of a commit.
struct Move {
  std::string target;
  std::string temporary;
  std::string kept;  // the file it replaces while the others move; "" for the last
  bool had = false;  // a file was at the target when the commit began
  int counter = 0;
};

std::vector<Move> movesOf(const std::vector<Target>& targets, const std::string& id) {
  std::vector<Move> moves;
  for (size_t i = 0; i < targets.size(); ++i) {
    const Target& target = targets[i];
    moves.push_back({target.path, named(target.path, id, target.counter, kTemporary),
                     i + 1 < targets.size() ? named(target.path, id, target.counter, kKept) : "", target.had,
                     target.counter});
  }
  return moves;
}

// The records of a commit of `moves` by process `id`: one beside the last target of each folder
// but the last target's (so that a staging there keeps that folder's files for the recovery),
// then the one beside the last target, which says the commit has begun: written last, removed
// last.
std::vector<std::string> recordsOf(const std::vector<Move>& moves, const std::string& id) {
  std::map<fs::path, const Move*> lastInFolder;
  std::error_code ec;
  for (const Move& move : moves) lastInFolder[fs::absolute(folderOf(move.target), ec).lexically_normal()] = &move;
  const Move& last = moves.back();
  std::vector<std::string> records;
  for (const auto& [folder, move] : lastInFolder)
    if (move != &last) records.push_back(named(move->target, id, move->counter, kRecord));
  records.push_back(named(last.target, id, last.counter, kRecord));
  return records;
}

// The commit record: "qel-commit", each target ('k' when a file was there, else 'n', then its
// path: the name alone in the record's folder; then "#<n>" when its names carry a counter),
// "end" once whole, and "undo" when the commit is being undone, each ended by a NUL.
struct Record {
  std::vector<Target> targets;
  bool whole = false;
  bool undo = false;
};

std::string writeRecord(const std::string& path, const std::vector<Move>& moves) {
  std::error_code ec;
  const fs::path folder = fs::absolute(folderOf(path), ec).lexically_normal();
  std::string text("qel-commit", 11);
  for (const Move& move : moves) {
    const fs::path target = fs::absolute(move.target, ec).lexically_normal();
    text += (move.had ? 'k' : 'n') + (target.parent_path() == folder ? target.filename() : target).string();
    text += '\0';
    if (move.counter != 0) text += fmt::format("#{}", move.counter) + '\0';
  }
  text.append("end", 4);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return out ? "" : std::error_code(errno ? errno : EIO, std::generic_category()).message();
}

void markUndo(const std::string& path) {
  announce("record", path);
  std::ofstream(path, std::ios::binary | std::ios::app).write("undo", 5);
}

Record readRecord(const std::string& path) {
  Record record;
  const std::string text = qel::readWholeBinFile(path);
  std::vector<std::string> fields;
  for (size_t at = 0, end; at < text.size() && (end = text.find('\0', at)) != std::string::npos; at = end + 1)
    fields.push_back(text.substr(at, end - at));
  if (fields.empty() || fields[0] != "qel-commit") return record;
  const fs::path folder = folderOf(path);
  for (size_t i = 1; i < fields.size(); ++i) {
    if (fields[i] == "end") {
      record.whole = true;
      record.undo = i + 1 < fields.size() && fields[i + 1] == "undo";
      break;
    }
    if (fields[i][0] == '#' && !record.targets.empty()) {
      record.targets.back().counter = std::atoi(fields[i].c_str() + 1);
      continue;
    }
    if (fields[i].size() < 2) return record;
    const fs::path target(fields[i].substr(1));
    record.targets.push_back({(target.is_absolute() ? target : folder / target).string(), fields[i][0] == 'k'});
  }
  if (record.targets.size() < 2) record.whole = false;
  return record;
}

// Moves each temporary still there onto its target, in order, the file it replaces kept first
// (a second link: the target is never missing) but for the last.
std::error_code moveForward(const std::vector<Move>& moves, std::string& failure) {
  for (const Move& move : moves) {
    if (!exists(move.temporary)) continue;  // moved already
    std::error_code ec;
    const auto status = fs::symlink_status(move.target, ec);
    ec.clear();
    if (fs::is_directory(status)) {
      ec = std::make_error_code(std::errc::is_a_directory);
    } else if (!move.kept.empty() && fs::exists(status) && !exists(move.kept)) {
      announce("keep", move.kept);
      fs::create_hard_link(move.target, move.kept, ec);
      if (ec) fs::rename(move.target, move.kept, ec);  // a file system without links
    }
    if (!ec) {
      announce("move", move.target);
      fs::rename(move.temporary, move.target, ec);
    }
    if (ec) {
      failure = fmt::format("Can't move [{}] to [{}]: {}", move.temporary, move.target, ec.message());
      return ec;
    }
  }
  return {};
}

// Puts every replaced file back and removes the new files that had none before, newest first;
// what cannot be put back is added to `failure`. The last target was never moved. False when
// something stays.
bool moveBack(const std::vector<Move>& moves, std::string& failure) {
  bool back = true;
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    if (move->kept.empty()) continue;
    std::error_code ec;
    if (exists(move->kept)) {
      announce("restore", move->target);
      fs::rename(move->kept, move->target, ec);
      if (!ec && exists(move->kept)) {  // both named one file
        announce("remove", move->kept);
        fs::remove(move->kept, ec);
      }
    } else if (!move->had && !exists(move->temporary) && exists(move->target)) {
      announce("remove", move->target);
      fs::remove(move->target, ec);
    }
    if (ec) {
      back = false;
      failure += fmt::format("; [{}] could not be put back{}: {}", move->target,
                             exists(move->kept) ? fmt::format(" from [{}]", move->kept) : "", ec.message());
    }
  }
  return back;
}

void removeFile(const std::string& path) {
  if (!exists(path)) return;
  announce("remove", path);
  std::error_code ec;
  fs::remove(path, ec);
}

// Removes the records, the last one last: the commit is done or undone.
void removeRecords(const std::vector<std::string>& records) {
  for (const std::string& record : records) removeFile(record);
}

// Removes the kept copies, then the records: the commit is done.
void finish(const std::vector<Move>& moves, const std::vector<std::string>& records) {
  for (const Move& move : moves)
    if (!move.kept.empty()) removeFile(move.kept);
  removeRecords(records);
}

// The record of the commit that `record` (a whole one of process `id`) is a record of: the one
// beside its last target.
std::string lastRecordOf(const Record& record, const std::string& id) {
  return named(record.targets.back().path, id, record.targets.back().counter, kRecord);
}

// Removes the engine's files in `folder` that dead processes of this machine left, but those of
// a process whose whole commit record lies there, while its commit has begun (the record beside
// its last target is there): they are what recover() needs.
void sweep(const fs::path& folder) {
  std::map<std::string, std::vector<std::pair<fs::path, std::string>>> byId;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!fs::is_regular_file(it->symlink_status(kind))) continue;
    if (auto trace = traceOf(it->path().filename().string())) byId[trace->id].emplace_back(it->path(), trace->suffix);
  }
  for (const auto& [id, files] : byId) {
    if (!dead(id)) continue;
    bool recorded = false;
    for (const auto& [path, suffix] : files)
      if (suffix == kRecord)
        if (const Record record = readRecord(path.string()); record.whole && exists(lastRecordOf(record, id)))
          recorded = true;
    if (recorded) continue;
    for (const auto& [path, suffix] : files) fs::remove(path, ec);
  }
}

}  // namespace

std::string TQelStagedFiles::nameFor(const std::string& target, pid_t pid, const std::string& suffix) {
  return named(target, idOf(pid), 0, suffix.c_str());
}

TQelStagedFiles::~TQelStagedFiles() { discard(); }

std::string TQelStagedFiles::stage(const std::string& target) {
  if (std::string staged = temporaryOf(target); !staged.empty()) return staged;
  const int counter = claimCounter(target);
  std::string temporary = named(target, idOf(::getpid()), counter, kTemporary);
  std::error_code ec;
  fs::remove(temporary, ec);
  sweep(folderOf(target));
  // Made now, readable by no one else when the file it replaces is not; the owner writes it
  // until the commit gives it that file's permissions exactly.
  struct stat replaced {};
  const bool replacing = ::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  const mode_t mode = replaced.st_mode & 0777;
  int atCommit = -1;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd >= 0) {  // else its writer says why it cannot be made
    if (replacing) {
      ::fchmod(fd, mode | S_IWUSR);
      if ((mode & S_IWUSR) == 0) atCommit = static_cast<int>(mode);
    }
    ::close(fd);
  }
  files_.push_back({temporary, target, atCommit, counter});
  return temporary;
}

void TQelStagedFiles::adopt(TQelStagedFiles& other) {
  if (&other == this) return;
  files_.insert(files_.end(), other.files_.begin(), other.files_.end());
  other.files_.clear();
}

std::string TQelStagedFiles::temporaryOf(const std::string& target) const {
  for (const Staged& file : files_)
    if (file.target == target) return file.temporary;
  return {};
}

void TQelStagedFiles::commit() {
  std::string failure;
  if (tryCommit(failure)) throw qel::unwritten_exception(0, {failure});
}

std::error_code TQelStagedFiles::tryCommit(std::string& failure) {
  if (files_.empty()) return {};
  std::vector<Target> targets;
  for (const Staged& file : files_) {
    if (file.mode >= 0) ::chmod(file.temporary.c_str(), static_cast<mode_t>(file.mode));
    targets.push_back({file.target, exists(file.target), file.counter});
  }
  const std::string id = idOf(::getpid());
  const std::vector<Move> moves = movesOf(targets, id);
  // One file moves at once; several are recorded first, so that a process killed between their
  // moves leaves what the next one needs to finish or undo them.
  std::vector<std::string> records;
  if (moves.size() > 1) records = recordsOf(moves, id);
  for (const std::string& record : records) {
    announce("record", record);
    if (std::string reason = writeRecord(record, moves); !reason.empty()) {
      failure = fmt::format("Can't write [{}]: {}", record, reason);
      removeRecords(records);
      discard();
      return std::make_error_code(std::errc::io_error);
    }
  }
  if (const std::error_code ec = moveForward(moves, failure)) {
    if (!records.empty()) markUndo(records.back());
    const bool back = moveBack(moves, failure);
    discard();
    if (back) removeRecords(records);  // else they tell a later run what to put back
    return ec;
  }
  for (const Staged& file : files_) release(file.temporary);
  files_.clear();
  finish(moves, records);
  return {};
}

void TQelStagedFiles::discard() {
  for (const Staged& file : files_) {
    removeFile(file.temporary);
    release(file.temporary);
  }
  files_.clear();
}

std::string TQelStagedFiles::recover(const std::string& target) {
  const fs::path folder = folderOf(target);
  const std::string name = fs::path(target).filename().string();
  std::vector<std::pair<std::string, std::string>> found;  // record, its process
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto trace = traceOf(it->path().filename().string());
    if (trace && trace->suffix == kRecord && trace->target == name && dead(trace->id))
      found.emplace_back(it->path().string(), trace->id);
  }
  std::string failures;
  for (const auto& [path, id] : found) {
    Record record = readRecord(path);
    if (!record.whole) continue;  // written only in part: nothing moved, the sweep removes it all
    // The record beside the last target says how far the commit went; without it, it never began.
    const std::string last = lastRecordOf(record, id);
    if (last != path) {
      if (!exists(last)) continue;
      record = readRecord(last);
      if (!record.whole) continue;
    }
    const std::vector<Move> moves = movesOf(record.targets, id);
    const std::vector<std::string> records = recordsOf(moves, id);
    std::string failure;
    if (!record.undo && !moveForward(moves, failure)) {
      finish(moves, records);
    } else {
      if (!record.undo) markUndo(records.back());
      if (!moveBack(moves, failure)) {
        if (failure.rfind("; ", 0) == 0) failure.erase(0, 2);  // no move was tried
        failures += (failures.empty() ? "" : "; ") + failure;
        continue;  // the records stay for the next run
      }
      for (const Move& move : moves) removeFile(move.temporary);
      removeRecords(records);
    }
    for (const Move& move : moves) sweep(folderOf(move.target));
  }
  sweep(folder);
  return failures;
}
