#pragma once
// The engine's own files beside the files it replaces (temporaries, kept files, commit records):
// their names, what a name names, who holds them, and the few file operations that staging, the
// commit records and their recovery share. Internal to TQelStagedFiles and its two halves
// (commit_record.h, commit_recovery.h).
#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/staged_files.h"

namespace qel::staging {

namespace fs = std::filesystem;
using Fd = TQelStagedFiles::Descriptor;

inline constexpr const char* kTemporary = ".tmp";
inline constexpr const char* kKept = ".old";
inline constexpr const char* kRecord = ".commit";
inline constexpr int kMostNames = 1000;  // "-<n>" tried for a name before giving up

// Calls TQelStagedFiles::beforeChange, when a test set it.
void announce(const char* step, const std::string& path);

// --- names ---

// "<boot>-<pid>": the process of this machine that wrote a file.
std::string idOf(pid_t pid);
// "<target>.qel-<host>-<id>[-<counter>]<suffix>".
std::string named(const std::string& target, const std::string& id, int counter, const char* suffix);
// The counter after `counter`: none (0), then 2, 3, ...
inline int nextCounter(int counter) { return counter == 0 ? 2 : counter + 1; }
// A counter of the engine's names: none (0), or 2 on.
inline bool validCounter(int counter) { return counter == 0 || counter > 1; }

// A file name of this machine's engine: the target's name, the writer's id, the counter and the
// suffix.
struct Trace {
  std::string target;
  std::string id;
  int counter = 0;
  std::string suffix;
};
std::optional<Trace> traceOf(const std::string& name);

// A file name alone: what a record may name as a target.
bool plainName(const std::string& name);

// --- looks ---

// A file's device and inode: what a name names, and what a record says its files were.
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const Identity&) const = default;
};
Identity identityOf(const struct stat& info);
// What the name `path` itself names (a link is not its file); none when nothing is there, or when
// the look fails (only where either means the same: removing what is surely not there).
std::optional<Identity> identityOf(const std::string& path);
std::optional<Identity> identityOf(int fd);

// What the name `path` itself names, into `identity` (none when nothing is there): 0, or the
// system's error when the look itself failed (a look that fails is no absence).
int look(const std::string& path, std::optional<Identity>& identity, struct stat* found = nullptr);

// A folder as only its making sets it: device, inode and birth (0 where none is kept). Another
// folder at the same place (a copy, a folder moved to another file system) has another.
struct Place {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t born = 0;
  bool same(const Place& other) const {
    return device == other.device && inode == other.inode && (born == 0 || other.born == 0 || born == other.born);
  }
};
// The place of the folder `folder` into `place`: 0, or the system's error.
int placeOfFolder(const fs::path& folder, Place& place);

fs::path folderOf(const std::string& path);
// `path` absolute and without "." or "..".
std::string absoluteOf(const std::string& path);
// `path` in its folder as the system finds it (links and ".." resolved): records name each other
// from such folders, so that a "../" there leads where it led their writer.
std::string placeOf(const std::string& path);
// `folder` is `within` or below it (both as placeOf gives them).
bool isWithin(const fs::path& folder, const fs::path& within);

std::string reasonOf(int error);

// --- reads and writes ---

int writeAll(int fd, std::string_view bytes);
// The whole file into `text`: 0, or the system's error.
int readAll(int fd, std::string& text);
// Puts the names of `folder` on the disk: 0, or the system's error (none where folders cannot
// be flushed: EINVAL).
int flushFolder(const fs::path& folder);

// --- who holds a file ---

// Makes the file `path` anew (exclusively, never through a link), appearing at its name already
// with `mode` and `group` (none: the umask's, the folder's) and locked, so that a writer killed
// meanwhile leaves nothing another member cannot open; made again when a writer that judged it
// took it for a dead writer's and removed it. The descriptor, held, or none with errno (EEXIST:
// the name is taken).
Fd makeHeld(const std::string& path, std::optional<mode_t> mode, std::optional<gid_t> group);
// Closes a held file.
void letGo(Fd& fd);

// What is known of the writer of a file of this machine's engine.
enum class Writer {
  gone,      // the file is gone
  ours,      // this process holds it
  holding,   // another holds its lock
  running,   // no locks are kept there, and a process of its number runs
  unopened,  // it cannot be looked at, opened or read to be judged (another account's): it stays
  dead,      // its lock was free, and is held now
};
// Judges the file `path`, an engine name of process `id`, opening it into `fd` (locked when dead);
// errno says why when it is unopened.
Writer judge(const std::string& path, const std::string& id, Fd& fd);
// Removes the file `path` of process `id` when its writer is dead (or `anyway` when it is only a
// process of its number that runs), holding its lock, and only while the name still names the
// file judged.
void removeDead(const std::string& path, const std::string& id, bool announced, bool anyway = false);

}  // namespace qel::staging
