#include "foundation/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "foundation/exception.h"
#include "foundation/staged_files.h"

namespace qel::platform {

std::string engineLibraryFolder() {
  Dl_info info{};
  // Any symbol of this library locates its file.
  if (dladdr(reinterpret_cast<void*>(&engineLibraryFolder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  std::filesystem::path lib = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) lib = std::filesystem::absolute(info.dli_fname);
  return lib.parent_path().string();
}

std::string tempFolder() {
  const char* variable = ::secure_getenv("TMPDIR");
  std::string folder = variable && *variable ? variable : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

DynamicLibrary::DynamicLibrary(const std::string& path) : path_(path) {
  // RTLD_LOCAL: a plug-in's symbols never resolve another plug-in's references.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    throw std::runtime_error(reason ? reason : "cannot load " + path);
  }
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::symbol(const std::string& name) const {
  ::dlerror();  // clear an earlier error
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) {
    const char* reason = ::dlerror();
    throw std::runtime_error(reason ? reason : "symbol " + name + " not found in " + path_);
  }
  return address;
}

namespace {

std::mutex numbersMutex;
std::optional<std::pair<std::string, std::locale>> chosenNumbers;  // setNumbersLocale's, by name

std::optional<std::locale> namedLocale(const std::string& name) {
  try {
    return std::locale(name);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// The locale the environment names for numbers, by the C library's order; an empty variable
// counts as unset. "C" when none names an installed one.
std::pair<std::string, std::locale> environmentNumbers() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    if (auto locale = namedLocale(value)) return {value, *locale};
    break;
  }
  return {"C", std::locale::classic()};
}

std::pair<std::string, std::locale> numbers() {
  {
    std::lock_guard lock(numbersMutex);
    if (chosenNumbers) return *chosenNumbers;
  }
  return environmentNumbers();
}

}  // namespace

std::locale userLocale() { return numbers().second; }

std::string userLocaleName() { return numbers().first; }

bool setNumbersLocale(const std::string& name) {
  std::optional<std::locale> locale;
  if (!name.empty() && !(locale = namedLocale(name))) return false;
  std::lock_guard lock(numbersMutex);
  if (locale)
    chosenNumbers.emplace(name, *locale);
  else
    chosenNumbers.reset();
  return true;
}

bool hasLocale(const std::string& name) { return namedLocale(name).has_value(); }

bool setEnv(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::optional<std::pair<uint64_t, uint64_t>> fileIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(info.st_dev, info.st_ino);
}

RegularFile::RegularFile(const std::string& path, int flags) : path_(path) {
  fd_ = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    reason_ = std::error_code(error_, std::generic_category()).message();
    return;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error_ = errno;
    reason_ = std::error_code(error_, std::generic_category()).message();
  } else if (!S_ISREG(info.st_mode)) {
    reason_ = "is not a regular file";
  } else {
    // Reads wait for the disk as usual from now on.
    const int status = ::fcntl(fd_, F_GETFL);
    if (status != -1 && ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK) == 0) return;
    error_ = errno;
    reason_ = std::error_code(error_, std::generic_category()).message();
  }
  ::close(fd_);
  fd_ = -1;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), error_(other.error_),
      reason_(std::move(other.reason_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    reason_ = std::move(other.reason_);
  }
  return *this;
}

int RegularFile::release() { return std::exchange(fd_, -1); }

std::string RegularFile::refusal() const { return "file [" + path_ + "] cannot be read: " + reason_; }

namespace {

// Gives a file just made, before it has its name, its permissions and group, then its lock. A
// group this account is not in stays the folder's; where no flocks are kept, the holder's own
// flock says so. 0, or the system's error.
int finish(int fd, std::optional<mode_t> mode, std::optional<gid_t> group, bool locked) {
  struct stat made {};
  if (group && ::fstat(fd, &made) == 0 && made.st_gid != *group &&
      ::fchown(fd, static_cast<uid_t>(-1), *group) != 0 && errno != EPERM)
    return errno;
  if (mode && ::fchmod(fd, *mode) != 0) return errno;
  while (locked && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return 0;
}

// -1 with errno `error` for a file that could not be made at `path`; EEXIST where the name is
// taken, as O_CREAT | O_EXCL answers whatever else stands in the way.
int unmade(const std::string& path, int error) {
  struct stat info {};
  errno = error != ENOENT && error != ENOTDIR && ::lstat(path.c_str(), &info) == 0 ? EEXIST : error;
  return -1;
}

// Moves the file made at `staging` to `path`, never over a file there: renamed without replacing,
// else linked there (NFS renames only with replacing), else where neither can be made looked for
// first. 0, or the system's error (EEXIST: the name is taken).
int placeStaged(const std::string& staging, const std::string& path) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(staging.c_str(), path.c_str()) == 0) {
    ::unlink(staging.c_str());
    return 0;
  }
  if (errno == EEXIST) return errno;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return EEXIST;
  return ::rename(staging.c_str(), path.c_str()) == 0 ? 0 : errno;
}

// makeWhole where the file system makes no unnamed files: made and finished under the engine's
// temporary name beside `path`, which the sweeps remove after a run killed meanwhile.
int makeStaged(const std::string& path, std::optional<mode_t> mode, std::optional<gid_t> group, bool locked) {
  for (int counter = 0, tries = 0; tries < 1000; ++tries) {
    const std::string staging =
        TQelStagedFiles::nameFor(path, ::getpid(), counter == 0 ? ".tmp" : "-" + std::to_string(counter) + ".tmp");
    const int fd = ::open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      counter = counter == 0 ? 2 : counter + 1;
      continue;
    }
    if (fd < 0) return unmade(path, errno);
    int error = finish(fd, mode, group, locked);
    // A sweep that took it for a dead writer's before it was locked removed it: made again.
    struct stat made {}, named {};
    if (error == 0 && (::fstat(fd, &made) != 0 || ::lstat(staging.c_str(), &named) != 0 ||
                       made.st_dev != named.st_dev || made.st_ino != named.st_ino)) {
      ::close(fd);
      continue;
    }
    if (error == 0 && (error = placeStaged(staging, path)) == 0) return fd;
    ::unlink(staging.c_str());
    ::close(fd);
    return unmade(path, error);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

int makeWhole(const std::string& path, std::optional<mode_t> mode, std::optional<gid_t> group, bool locked) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // Made without a name, no one meets it before it is whole.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode ? 0600 : 0666);
  if (fd < 0) {
    // The file systems that make no unnamed files say so in several ways.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return makeStaged(path, mode, group, locked);
    return unmade(path, errno);
  }
  int error = finish(fd, mode, group, locked);
  // Named through /proc: linking a descriptor itself (AT_EMPTY_PATH) takes a capability.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (error == 0 &&
      ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    error = errno;
  if (error == 0) return fd;
  ::close(fd);
  // No /proc to name it through: made under a temporary name instead.
  if (error == ENOENT && ::access("/proc/self/fd", X_OK) != 0) return makeStaged(path, mode, group, locked);
  return unmade(path, error);
}

bool offersNoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

bool overridesFileOwners() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

std::error_code unwritableFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path path(folder.empty() ? "." : folder);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (!fs::is_directory(status)) return std::make_error_code(std::errc::not_a_directory);
  if (::access(path.c_str(), W_OK | X_OK) != 0) return {errno, std::generic_category()};
  return {};
}

std::string unwritableReason(const std::string& path) {
  namespace fs = std::filesystem;
  auto reason = [](std::errc code) { return std::make_error_code(code).message(); };
  const fs::path file(path);
  std::error_code ec;
  if (path.empty()) return reason(std::errc::no_such_file_or_directory);
  if (!file.has_filename() || fs::is_directory(file, ec)) return reason(std::errc::is_a_directory);
  if (const std::error_code folder = unwritableFolder(file.parent_path().string())) return folder.message();
  if (fs::exists(file, ec) && ::access(file.c_str(), W_OK) != 0)
    return std::error_code(errno, std::generic_category()).message();
  return {};
}

namespace {


// Opens or makes a lock file often enough to outlast any holder's removals; a file that keeps
// going away beyond that is no lock file that writers take turns on.
constexpr int kLockAttempts = 1000;

}  // namespace

FileLock::FileLock(const std::string& path, const std::string& model) : path_(path) {
  auto reason = [](int error) { return std::error_code(error, std::generic_category()).message(); };
  auto fail = [&](int error) {
    throw qel::exception("lock file [" + path + "] cannot be taken: " + reason(error));
  };
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A lock file made here takes the mode bits and group of `model`: the accounts that may write
  // the file it locks for may take it too.
  std::optional<mode_t> mode;
  std::optional<gid_t> group;
  if (struct stat like {}; ::stat(model.c_str(), &like) == 0) {
    mode = like.st_mode & 0666;
    group = like.st_gid;
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // A lock file made here is removed here, whatever happens to the lock. A link is never
    // followed: the file it leads to is none of the engine's.
    fd_ = makeWhole(path, mode, group, true);
    const bool made = fd_ >= 0;
    if (!made && errno == EEXIST) {
      RegularFile existing(path, O_RDWR | O_NOFOLLOW);
      // Another account's lock file that opens for reading only takes the lock all the same.
      if (existing.error() == EACCES || existing.error() == EROFS) existing = RegularFile(path, O_RDONLY | O_NOFOLLOW);
      if (existing.error() == ENOENT) continue;  // its holder removed it meanwhile
      if (existing.error() == ELOOP)
        throw qel::exception("lock file [" + path + "] is a link, not a lock file of the engine's: it is neither "
                             "followed nor removed");
      if (!existing && existing.error() == 0)
        throw qel::exception("lock file [" + path + "] is not a regular file, not a lock file of the engine's: it is "
                             "neither used nor removed");
      if (!existing) throw qel::exception("lock file [" + path + "] cannot be opened: " + existing.reason());
      fd_ = existing.release();
    } else if (errno == EACCES || errno == EROFS) {
      // No lock file there, and the folder cannot take one.
      throw qel::exception("folder [" + folder + "] cannot be written: " + reason(errno));
    }
    if (fd_ < 0) fail(errno);
    // Each open gives its own lock: two threads of one process wait for each other as well. One
    // made here holds it already where locks are kept: this says whether they are.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      if (!offersNoLocks(error)) fail(error);
      // The writers go on without taking turns, as they did before there were locks.
      if (made) ::unlink(path.c_str());
      unlocked_ = "file locks cannot be taken in folder [" + folder + "] (" + reason(error) +
                  "): written without waiting for other writers";
      return;
    }
    // The holder before removed the file it locked: the lock counts only on the file the path
    // names now.
    struct stat held {}, named {};
    if (::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return;
    ::close(fd_);
    fd_ = -1;
  }
  throw qel::exception("lock file [" + path + "] cannot be taken: it was removed or replaced " +
                       std::to_string(kLockAttempts) + " times while it was being opened");
}

FileLock::~FileLock() {
  if (fd_ < 0) return;      // none was taken
  ::unlink(path_.c_str());  // while held, so that no one locks a file that is going away
  ::close(fd_);             // which releases the lock
}

}  // namespace qel::platform
