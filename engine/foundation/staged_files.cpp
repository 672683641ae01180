#include "foundation/staged_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "foundation/exception.h"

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

std::string named(const std::string& target, const std::string& id, const char* suffix) {
  return fmt::format("{}.qel-{}-{}{}", target, machine().host, id, suffix);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A file name of this machine's engine: the target's name, the writer's id and the suffix.
struct Trace {
  std::string target;
  std::string id;
  std::string suffix;
};

std::optional<Trace> traceOf(const std::string& name) {
  for (const char* suffix : {kTemporary, kKept, kRecord}) {
    const std::string end(suffix);
    if (name.size() <= end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0) continue;
    std::string rest = name.substr(0, name.size() - end.size());
    // The process id as this engine writes it: digits, no sign, no leading zero.
    const size_t dash = rest.find_last_not_of("0123456789");
    if (dash == std::string::npos || rest[dash] != '-' || dash + 1 == rest.size() || rest[dash + 1] == '0' ||
        rest.size() - dash - 1 > 9)
      return std::nullopt;
    const std::string pid = rest.substr(dash + 1);
    rest.resize(dash);
    if (rest.size() < 8) return std::nullopt;
    const std::string boot = rest.substr(rest.size() - 8);
    if (boot.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    rest.resize(rest.size() - 8);
    const std::string marker = ".qel-" + machine().host + "-";
    if (rest.size() <= marker.size() || rest.compare(rest.size() - marker.size(), marker.size(), marker) != 0)
      return std::nullopt;
    return Trace{rest.substr(0, rest.size() - marker.size()), boot + "-" + pid, suffix};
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

// One file of a commit.
struct Move {
  std::string target;
  std::string temporary;
  std::string kept;  // the file it replaces while the others move; "" for the last
  bool had = false;  // a file was at the target when the commit began
};

std::vector<Move> movesOf(const std::vector<std::pair<std::string, bool>>& targets, const std::string& id) {
  std::vector<Move> moves;
  for (size_t i = 0; i < targets.size(); ++i) {
    const auto& [target, had] = targets[i];
    moves.push_back({target, named(target, id, kTemporary), i + 1 < targets.size() ? named(target, id, kKept) : "",
                     had});
  }
  return moves;
}

// The commit record: "qel-commit", each target ('k' when a file was there, else 'n', then its
// path: the name alone in the record's folder), "end" once whole, and "undo" when the commit is
// being undone, each ended by a NUL.
struct Record {
  std::vector<std::pair<std::string, bool>> targets;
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
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    if (fields[i].size() < 2) return record;
    const fs::path target(fields[i].substr(1));
    record.targets.emplace_back((target.is_absolute() ? target : folder / target).string(), fields[i][0] == 'k');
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

// Removes the kept copies, then the record: the commit is done.
void finish(const std::vector<Move>& moves, const std::string& record) {
  for (const Move& move : moves)
    if (!move.kept.empty()) removeFile(move.kept);
  if (!record.empty()) removeFile(record);
}

// Removes the engine's files in `folder` that dead processes of this machine left, but those of
// a process whose whole commit record lies there: they are what recover() needs.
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
      if (suffix == kRecord && readRecord(path.string()).whole) recorded = true;
    if (recorded) continue;
    for (const auto& [path, suffix] : files) fs::remove(path, ec);
  }
}

}  // namespace

std::string TQelStagedFiles::nameFor(const std::string& target, pid_t pid, const std::string& suffix) {
  return named(target, idOf(pid), suffix.c_str());
}

TQelStagedFiles::~TQelStagedFiles() { discard(); }

std::string TQelStagedFiles::stage(const std::string& target) {
  if (std::string staged = temporaryOf(target); !staged.empty()) return staged;
  std::string temporary = named(target, idOf(::getpid()), kTemporary);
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
  files_.push_back({temporary, target, atCommit});
  return temporary;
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
  std::vector<std::pair<std::string, bool>> targets;
  for (const Staged& file : files_) {
    if (file.mode >= 0) ::chmod(file.temporary.c_str(), static_cast<mode_t>(file.mode));
    targets.emplace_back(file.target, exists(file.target));
  }
  const std::string id = idOf(::getpid());
  const std::vector<Move> moves = movesOf(targets, id);
  // One file moves at once; several are recorded first, so that a process killed between their
  // moves leaves what the next one needs to finish or undo them.
  std::string record;
  if (moves.size() > 1) {
    record = named(moves.back().target, id, kRecord);
    announce("record", record);
    if (std::string reason = writeRecord(record, moves); !reason.empty()) {
      failure = fmt::format("Can't write [{}]: {}", record, reason);
      std::error_code ec;
      fs::remove(record, ec);
      discard();
      return std::make_error_code(std::errc::io_error);
    }
  }
  if (const std::error_code ec = moveForward(moves, failure)) {
    if (!record.empty()) markUndo(record);
    const bool back = moveBack(moves, failure);
    discard();
    if (back && !record.empty()) removeFile(record);  // else it tells a later run what to put back
    return ec;
  }
  files_.clear();
  finish(moves, record);
  return {};
}

void TQelStagedFiles::discard() {
  for (const Staged& file : files_) removeFile(file.temporary);
  files_.clear();
}

std::string TQelStagedFiles::recover(const std::string& target) {
  const fs::path folder = folderOf(target);
  const std::string name = fs::path(target).filename().string();
  std::vector<std::string> records;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto trace = traceOf(it->path().filename().string());
    if (trace && trace->suffix == kRecord && trace->target == name && dead(trace->id))
      records.push_back(it->path().string());
  }
  std::string failures;
  for (const std::string& path : records) {
    const Record record = readRecord(path);
    if (!record.whole) continue;  // written only in part: nothing moved, the sweep removes it all
    const auto trace = traceOf(fs::path(path).filename().string());
    const std::vector<Move> moves = movesOf(record.targets, trace->id);
    std::string failure;
    if (!record.undo && !moveForward(moves, failure)) {
      finish(moves, path);
      continue;
    }
    if (!record.undo) markUndo(path);
    if (!moveBack(moves, failure)) {
      if (failure.rfind("; ", 0) == 0) failure.erase(0, 2);  // no move was tried
      failures += (failures.empty() ? "" : "; ") + failure;
      continue;  // the record stays for the next run
    }
    for (const Move& move : moves) removeFile(move.temporary);
    removeFile(path);
  }
  sweep(folder);
  return failures;
}
