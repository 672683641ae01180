#pragma once
// The few services of the operating system the engine needs, in one place.
#include <cerrno>
#include <cstdint>
#include <locale>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <sys/types.h>

namespace qel::platform {

// Folder that holds the engine library file itself (no trailing separator); empty when the
// system cannot tell.
std::string engineLibraryFolder();

// The system's temporary folder: TMPDIR, else (unset or empty, which names no folder) /tmp;
// without trailing separators. The folder need not exist.
std::string tempFolder();

// A dynamic library loaded by its exact path; unloaded with the object.
class DynamicLibrary {
 public:
  // Throws std::runtime_error with the loader's reason when the file cannot be loaded.
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The exported symbol; throws std::runtime_error when the library has none of that name.
  void* symbol(const std::string& name) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_;
};

// The locale of the numbers in printed tables and saved files: the one chosen with
// setNumbersLocale, else the one the environment names for numbers (LC_ALL, else LC_NUMERIC,
// else LANG); the classic locale when that one is not installed or none is named.
std::locale userLocale();
// Its name ("C" for the classic locale).
std::string userLocaleName();
// Chooses the locale of numbers by name, over whatever the environment names; an empty name
// gives the choice back to the environment. False, the choice left as it was, when this system
// has no locale of that name.
bool setNumbersLocale(const std::string& name);
// Whether this system has a locale of that name (`locale -a` lists them).
bool hasLocale(const std::string& name);

// Sets an environment variable of the process (the value is copied); false when refused.
bool setEnv(const std::string& name, const std::string& value);

// The device and inode of the file `path` leads to (links followed): every path of one file,
// hard links too, gives one identity; none when nothing is there.
std::optional<std::pair<uint64_t, uint64_t>> fileIdentity(const std::string& path);

// A file of a database opened without waiting on what stands at its name: opening a FIFO waits
// for a writer, and a device may never answer. Opened with `flags` (O_RDONLY, O_RDWR; O_NOFOLLOW
// where a link is refused) and O_NONBLOCK, it is refused unless it is a regular file, and is then
// read and written as any file. The descriptor is closed with the object.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path, int flags = 0);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The descriptor, the caller's to close from now on.
  int release();
  // The system's error when it could not be opened (ENOENT: nothing there); 0 when it was, and
  // when what it found is no regular file.
  int error() const { return error_; }
  // Nothing at the name (or a folder on the way is missing).
  bool missing() const { return error_ == ENOENT || error_ == ENOTDIR; }
  // Why it was refused: "is not a regular file" (a FIFO, a device, a folder) or the system's
  // words; "" when it is open.
  const std::string& reason() const { return reason_; }
  // "file [<path>] cannot be read: <reason>".
  std::string refusal() const;

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  std::string reason_;
};

// Makes the file `path` exclusively, never through a link nor over a file there, so that it
// appears at its name already whole: with the permission bits `mode` whatever the umask (none:
// 0666 less the umask), in `group` where this account may give it that group (none: the one the
// folder gives) and, `locked`, under an exclusive flock of the descriptor (where the file system
// keeps flocks). It is made unnamed in its folder (O_TMPFILE) and linked at its name; where the
// file system makes no unnamed files, under a temporary name of the engine's beside it, then
// linked or moved to its name: a run killed meanwhile leaves nothing at the name, at most a file
// that the engine's sweeps remove. The descriptor (read and write, closed on exec), or -1 with
// errno (EEXIST: the name is taken).
int makeWhole(const std::string& path, std::optional<mode_t> mode, std::optional<gid_t> group, bool locked);

// flock's answers of a file system that keeps no locks (some network shares).
bool offersNoLocks(int error);

// Whether this process may move and remove other accounts' files in a folder where only owners
// may (the sticky bit): it holds CAP_FOWNER, as root normally does.
bool overridesFileOwners();

// Why no file could be made in `folder` (the working folder when empty): a folder that is
// missing, is no folder or cannot be written; an empty code when one could. Nothing is created.
std::error_code unwritableFolder(const std::string& folder);

// Why no file could be written at `path`, in the system's words (an empty path or one that
// names a folder, a folder that is missing or cannot be written, a file that cannot be
// replaced); empty when one could. The places are looked at, nothing is created.
std::string unwritableReason(const std::string& path);

// An exclusive advisory lock on the file `path`, held while the object lives: the processes,
// and the threads, that lock one path take turns. The file is made when missing, with the mode
// bits and group of `model` (the file it locks for; without one, as the umask gives) whatever the
// umask and already locked when it appears at its name (makeWhole), so that every account that may
// write `model` may take the lock, also after a run killed while making it, and is removed by its
// holder when done. It waits for
// the lock; a file that cannot be opened or locked throws qel::exception naming it and the reason
// (a lock file that is there but cannot be opened is named as such), and a folder that cannot
// take the file (read-only) names the folder. A link at `path` is no lock file of the engine's:
// it is never followed nor removed, and refused naming it; so is a file there that is no regular
// file (a FIFO, a device), which is never waited on. On a file system that keeps no locks
// (flock: ENOLCK, EOPNOTSUPP, ENOSYS) no lock is held and no lock file left: `warning` then says
// so, naming the folder. Paths are locked as written: the lock of a file that several paths lead
// to is named after its resolved path (qel::resolvedPath).
class FileLock {
 public:
  FileLock(const std::string& path, const std::string& model);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Empty while the lock is held; otherwise why none could be (the folder and the reason).
  const std::string& warning() const { return unlocked_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string unlocked_;
};

}  // namespace qel::platform
