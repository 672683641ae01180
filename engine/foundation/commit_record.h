#pragma once
// Commit records: what a commit of several files writes before its first move, so that the next
// writer finishes or undoes it whole when its writer is killed. One record in each folder the
// commit changes; the main one, beside its last target, names the others and says how far the
// commit went. Their text, reading, planning and writing; their recovery is commit_recovery.h.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/own_files.h"

namespace qel::staging {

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
  std::optional<Identity> at;       // the file it was written as or read from: only that is removed
  std::string id;                   // of its writer
  int version = 0;                  // of its text: 4 this one's; 1 to 3 earlier ones'; 0 none read
  std::string token;                // the commit's own, in each of its records; "" before version 4
  std::optional<Place> place;       // its folder's when it was written; none before version 4
  std::string main;                 // in another folder's record: the main one; "" in the main one
  std::vector<std::string> others;  // in the main one: the other folders' records
  std::vector<Entry> entries;
  bool whole = false;               // written to its end
  bool begun = false;               // the main one: all the records are written, the moves may begin
  bool undo = false;                // the main one: the commit is being undone
  bool done = false;                // the main one: every move is made or undone, what is left goes
  bool alone = false;               // one file, committed without records or kept files
  std::string refused;              // why it is not followed: it names what it may not change
  uid_t owner = 0;                  // as read: the account that wrote it
  mode_t mode = 0600;               // as written: its permissions and group, those of its last target
  gid_t group = static_cast<gid_t>(-1);

  // Names each file it keeps and that file's identity (version 3 on).
  bool exact() const { return version >= 3; }
  fs::path folder() const { return fs::path(path).parent_path(); }
  std::string target(const Entry& entry) const { return (folder() / entry.name).string(); }
  std::string temporary(const Entry& entry) const { return named(target(entry), id, entry.counter, kTemporary); }
  std::string kept(const Entry& entry) const { return named(target(entry), id, entry.keptCounter, kKept); }
};

// "commit record [<record>] is not followed: it names [<named>], which it may not change".
std::string notFollowed(const std::string& record, const std::string& named);
// Marks `record` not followed, naming what it may not change (the first such thing only).
void refuse(Record& record, const std::string& named);

// The record at `path` of process `id`, read through `fd` into `record` (not whole when it reads
// as no record): 0, or the system's error when it could not be read.
int readRecord(int fd, const std::string& path, const std::string& id, Record& record);

// A file a live commit moves: its target, the counter of its names, and its temporary as staged.
struct Move {
  std::string target;
  int counter = 0;
  struct stat staged {};
};

// The records of a commit of `moves` by process `id`, into `commit`: one for each folder, in the
// order the folders come, the main one (of the last target's folder) last. Each replaced file is
// to be kept under a name free now (from its temporary's counter on). A move the system would
// refuse (a folder this process may not write, another account's file in a folder where only
// owners replace files) is refused here, before anything is made. 0, or the error with `failure`
// naming the file that could not be looked at or moved.
int planOf(const std::vector<Move>& moves, const std::string& id, std::vector<Record>& commit, std::string& failure);

// The records a live commit made, each held until it ends.
using Made = std::vector<std::pair<std::string, Fd>>;
// Writes the records of `commit` (the main one first, so that a recovery finds every folder it
// changes), each taking the identity it is written as, then marks the main one begun. 0, or the
// error with `failure` naming the record.
int writeRecords(std::vector<Record>& commit, Made& made, std::string& failure);
// Removes the records a failed commit made (`remove`), while they are its own, and lets them go.
void dropMade(Made& made, bool remove);

// Adds `mark` ("undo", "done") to the main record `record`, flushed before anything else
// changes: 0, or the system's error (EEXIST: another file stands at its name now). Never waits on
// what stands at its name.
int markRecord(const Record& record, const char* mark);

}  // namespace qel::staging
