#pragma once
// Output files written under temporary names beside their final ones and moved into place
// together once everything is written, so that a failed, cancelled or killed writer leaves the
// folders as they were (or, killed while moving, as the next writer finishes them) and a reader
// never meets half a file. The one way the engine replaces files.
//
// The engine's own files carry the machine and process that wrote them:
// "<target>.qel-<host>-<boot>-<pid>.tmp" (a temporary), ".old" (a replaced file kept until all
// are in place) and ".commit" (the record of a commit of several files, beside its last target,
// and a copy beside the last one of each other folder), <host> being the host name and <boot>
// the first 8 digits of the boot id. A target that two objects of one process stage at once
// (two threads saving into one file) gets "-<n>" after the process id from the second on. Only
// those of this machine whose process no longer runs are ever removed; every other name stays.
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

class TQelStagedFiles {
 public:
  TQelStagedFiles() = default;
  // Removes every temporary that was not committed.
  ~TQelStagedFiles();
  TQelStagedFiles(const TQelStagedFiles&) = delete;
  TQelStagedFiles& operator=(const TQelStagedFiles&) = delete;

  // The temporary to write `target` under, made empty now with the permissions of the file it
  // replaces (the owner may write it until the commit), so that no one else may read it
  // meanwhile; the writer opens it truncating. The engine's files that dead processes of this
  // machine left in its folder go first, but those of a commit record (recover settles them).
  // Staging a target again gives its temporary again.
  std::string stage(const std::string& target);
  // Takes over the staged targets of `other` (after its own), which then holds none: files
  // staged apart, committed together.
  void adopt(TQelStagedFiles& other);
  // The temporary of a staged target; "" when it was not staged.
  std::string temporaryOf(const std::string& target) const;
  // Moves every temporary onto its target, in the order staged. Several files are first listed
  // in a commit record beside the last target, and each file replaced before the last is kept
  // (linked as "<target>....old") until all are in place: a move that fails puts every replaced
  // file back, removes the new ones and throws qel::unwritten_exception naming both files; a
  // process killed on the way leaves the record, which recover() settles.
  void commit();
  // The same, without throwing: the reason the failed move gives (empty when all are in place),
  // `failure` set to the whole text commit would throw.
  std::error_code tryCommit(std::string& failure);
  // Removes the temporaries now.
  void discard();

  // Finishes what a killed process of this machine left of a commit whose last target is
  // `target`, or undoes it when a move cannot be made, then removes its files. Callers hold the
  // lock that the writers of `target` take turns through. "" when nothing is left; else what
  // stays, naming the files.
  static std::string recover(const std::string& target);
  // This machine's name for a file of `target` that process `pid` writes: "<target>.qel-<host>-
  // <boot>-<pid><suffix>", the suffix ".tmp", ".old" or ".commit".
  static std::string nameFor(const std::string& target, pid_t pid, const std::string& suffix);

  // For tests: called before each change a commit or a recovery makes to the folders, with what
  // it is ("record", "keep", "move", "restore", "remove") and the path it changes.
  static std::function<void(const std::string& step, const std::string& path)> beforeChange;

 private:
  struct Staged {
    std::string temporary;
    std::string target;
    int mode = -1;     // the permissions the file gets at the commit; -1 when staged with them
    int counter = 0;   // the "-<n>" of its names; 0 for none
  };
  std::vector<Staged> files_;
};
