#include "foundation/own_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "foundation/platform.h"

namespace qel::staging {

namespace {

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

bool heldHere(const Identity& identity) {
  const std::lock_guard<std::mutex> guard(heldMutex);
  return heldFiles.count(identity) != 0;
}

// The process `id` of this machine no longer runs, as far as its number tells: it ran before the
// machine started again, or no process has its number (one of another account, EPERM, runs).
// Only where no locks are kept.
bool noSuchProcess(const std::string& id) {
  if (id.compare(0, 8, machine().boot) != 0) return true;
  const auto pid = static_cast<pid_t>(std::stol(id.substr(9)));
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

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

}  // namespace

void announce(const char* step, const std::string& path) {
  if (TQelStagedFiles::beforeChange) TQelStagedFiles::beforeChange(step, path);
}

std::string idOf(pid_t pid) { return fmt::format("{}-{}", machine().boot, pid); }

std::string named(const std::string& target, const std::string& id, int counter, const char* suffix) {
  return counter == 0 ? fmt::format("{}.qel-{}-{}{}", target, machine().host, id, suffix)
                      : fmt::format("{}.qel-{}-{}-{}{}", target, machine().host, id, counter, suffix);
}

std::string reasonOf(int error) { return std::error_code(error, std::generic_category()).message(); }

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

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Identity identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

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

int look(const std::string& path, std::optional<Identity>& identity, struct stat* found) {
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

std::string absoluteOf(const std::string& path) {
  std::error_code ec;
  return fs::absolute(path, ec).lexically_normal().string();
}

std::string placeOf(const std::string& path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(folderOf(path), ec);
  return ec ? absoluteOf(path) : (folder / fs::path(path).filename()).string();
}

bool isWithin(const fs::path& folder, const fs::path& within) {
  const fs::path relative = folder.lexically_relative(within);
  return !relative.empty() && *relative.begin() != "..";
}

int placeOfFolder(const fs::path& folder, Place& place) {
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0) return errno;
  place.device = static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  place.inode = info.stx_ino;
  place.born = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec * 1000000000LL + info.stx_btime.tv_nsec : 0;
  return 0;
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

int flushFolder(const fs::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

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

void letGo(Fd& fd) {
  if (const auto identity = identityOf(fd.get())) {
    const std::lock_guard<std::mutex> guard(heldMutex);
    heldFiles.erase(*identity);
  }
  fd.reset();
}

Writer judge(const std::string& path, const std::string& id, Fd& fd) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? Writer::gone : Writer::unopened;
  if (!S_ISREG(info.st_mode)) return Writer::gone;  // not the engine's
  if (heldHere(identityOf(info))) return Writer::ours;
  // Opened for writing where it may be: a file system that keeps flocks as byte-range locks (NFS)
  // takes an exclusive one only on such a descriptor.
  fd = Fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && (errno == EACCES || errno == EROFS)) fd = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? Writer::gone : Writer::unopened;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return Writer::dead;
  if (errno == EBADF) return Writer::unopened;  // one it could only read, where that takes no lock
  if (!qel::platform::offersNoLocks(errno)) return Writer::holding;
  return noSuchProcess(id) ? Writer::dead : Writer::running;
}

void removeDead(const std::string& path, const std::string& id, bool announced, bool anyway) {
  Fd fd;
  const Writer writer = judge(path, id, fd);
  if ((writer != Writer::dead && !(anyway && writer == Writer::running)) || identityOf(path) != identityOf(fd.get()))
    return;
  if (announced) announce("remove", path);
  ::unlink(path.c_str());
}

}  // namespace qel::staging
