#pragma once
// The files that make up an open database, each with what it is to the database (the files a
// program's SAVE must never write over); the two files beside its dictionary file that its
// writers share: the JSON text of a modified dictionary and the lock they take turns through;
// and the files of saved variables that runs write, moved into place in such a turn.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/names.h"
#include "foundation/staged_files.h"
#include "storage/json_dictionary.h"

class TQelDictionary;
class TQelVariable;

struct TQelDatabaseFile {
  std::string path;  // as the database finds it (a relative name in the dictionary's folder)
  std::string role;  // "the data file of entity [PERSON]"
};

// The file its writer moved into place: its values are the writer's as long as the file at that
// path still is this one. Every save moves a new file there, which its identity and its birth
// tell from this one (a file system gives a freed inode number again); a change of its metadata
// (chmod, chown, another hard link) changes neither. Where no birth time is kept, the mark in the
// saved file's footer tells them apart (TQelSavedFiles::Placed).
struct TQelFileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t born = 0;  // birth time, nanoseconds; 0 where the file system keeps none
  bool operator==(const TQelFileStamp&) const = default;
};

// The files that the saved DEFINEs of one dictionary's runs wrote (TQelDictionaryTsfx keeps it).
class TQelSavedFiles {
 public:
  // A finished file that waits to be placed with the dictionary's JSON text.
  struct Held {
    std::unique_ptr<TQelStagedFiles> staged;  // its temporary
    std::string target;                       // where the values go (links followed)
    TQelVariable* variable;                   // the saved variable that reads them; its entity owns it
    std::string mark;                         // the mark its writer put in its footer (qel::newSaveMark)
  };
  // A file placed: the run's values while the file at `file` is this one.
  struct Placed {
    std::string file;
    TQelFileStamp stamp;
    std::string mark;  // the mark in its footer: without a birth time, what tells it from a later save
  };

  // Runs keep their finished files here instead of placing each when it ends; the write of the
  // JSON text (qel::writeModifiedDictionary) places them in its own turn on the lock, so that
  // the text and the files never disagree. qxprocess holds them.
  bool holding = false;
  std::vector<Held> held;
  // The files placed, by the full name of their variable ("PERSON.X").
  std::map<std::string, Placed, qel::CaseInsensitiveComparator> placed;
  // The saved variables the dictionary held when it was opened (from its descriptor).
  std::set<std::string, qel::CaseInsensitiveComparator> opened;
};

namespace qel {

// The file at `path` now (links followed); none when there is none. A look that fails otherwise
// (a disk error, a folder on the way that cannot be searched) throws qel::exception naming the
// file: a writer never takes it for an absence.
std::optional<TQelFileStamp> stampOf(const std::string& path);

// What a write of the JSON text did.
struct TQelDictionaryWrite {
  std::string failure;                   // why the text was not written ("cannot be written: ..."); "" when it was
  std::vector<TQelDroppedSave> dropped;  // saved variables the text no longer lists
  std::vector<std::string> warnings;     // no file locks in the folder; a stored text kept aside
  std::vector<std::string> unwritten;    // held saved files not placed, each naming its file and why
};

// The dictionary file, the JSON text and the lock file beside it, the data files (a Parquet
// database's entity files; a classic one's pointer files and variable files) and the files of
// saved variables. A file the dictionary does not name (none yet, or no file name) is left out.
std::vector<TQelDatabaseFile> databaseFiles(TQelDictionary& dictionary);

// The JSON text that records a modified dictionary beside the file its dictionary file leads to
// (a link followed, as for the lock): "census.qxdb" gives "census.qxdb.json". `openedPath`
// stands in for a dictionary without a file name (a JSON one).
std::string modifiedDictionaryPath(const TQelDictionary& dictionary, const std::string& openedPath);
// The lock file that the writers of a dictionary file's descriptor and JSON text hold while they
// read, merge and write, and the database tools while they rewrite the database: "census.qxdb"
// gives "census.qxdb.lock" beside the file itself, so that every path that leads to it (a link,
// another spelling) takes one lock; its name is in lower case, so that "Census.qxdb" takes it
// too (a converted database's data files are named in lower case). It lasts as long as a write.
std::string dictionaryLockPath(const std::string& dictionaryFile);
// Finishes or undoes what killed runs left of a commit that ends with the dictionary file (the
// file its name leads to, after which a tool's records are named) or with its JSON text
// (qxprocess's saved files and the text), before its writer reads or writes
// (TQelStagedFiles::recover); callers hold dictionaryLockPath, `locked` when it is a lock indeed
// (not where the file system keeps none). "" when nothing stays; else what does,
// naming the files and why. The records left as they are, since they name what they may not
// change, are added to `ignored`.
std::string settleKilledCommits(const std::string& dictionaryFile, bool locked,
                                std::vector<std::string>* ignored = nullptr);

// Moves the finished file of the saved variable `variable` of `dictionary` into place: its
// values lie in the temporary of `target` that `staged` holds, whose footer carries `mark`.
// Under the lock of the dictionary's file (without one where the file system keeps none), unless
// that lock cannot be taken (a link at its name), or a record of the database that this move
// would leave naming another variable in `target` (its descriptor or JSON text) does so, or
// cannot be looked at or read: then nothing moves. While the dictionary's saved files are held,
// it joins them instead (`variable` must then be the one its entity holds). The reason the file
// is not placed, the temporary removed and an earlier file kept; "" when it is placed or held.
std::string placeSavedFile(TQelDictionary& dictionary, TQelStagedFiles& staged, const std::string& target,
                           TQelVariable& variable, const std::string& mark);
// From now on the saved files of the runs on `dictionary` (a Parquet-based one) are held for
// writeModifiedDictionary, which places them with the JSON text that names them.
void holdSavedFiles(TQelDictionary& dictionary);
// What `dictionary` knows of its saved variables now: those read at opening and not saved since,
// and those its runs placed that were saved over since (another file at their path; where the
// file system keeps no birth time, one whose footer lacks the mark of their save). A look at, or
// a read of, one of those files that fails throws qel::exception naming it.
TQelSavedOwnership savedOwnership(TQelDictionary& dictionary);

// Writes the dictionary's JSON text at modifiedDictionaryPath, whole or not at all, under the
// lock (without one, with a warning, where the file system keeps no locks): the held saved
// files are moved into place with it, in one commit, except those that the descriptor names for
// another variable (unwritten, their variables taken out of their entities). The text is the
// descriptor's dictionary as stored now, with the saved variables that the text already there
// lists and the dictionary's own saved variables (mergeSavedVariables: those of runs that saved
// into the same database before stay, those whose file was saved over are left out and listed);
// without a descriptor that reads, the text already there is its base. A stored text that is no
// JSON dictionary is kept aside as "<text>.unreadable" (with a warning) rather than written over,
// and one that cannot be read (a look at it, or at the descriptor or a saved file it judges, that
// fails otherwise than finding none) is not written (`failure`). The text is the engine's own
// file, with the descriptor's permissions and group, replacing whatever stands at its name (a
// link is never followed). A text that cannot be written (`failure`) stays as it was; where the
// text itself cannot be written (a full disk, a folder at its name), the held files are then
// placed each on its own, as a host's run places them (placeSavedFile); where the database could
// not be read (its lock, a look or a read that failed), none is.
TQelDictionaryWrite writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath);

}  // namespace qel
