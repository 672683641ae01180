#pragma once
// Output files written under temporary names beside their final ones and moved into place
// together once everything is written, so that a failed, cancelled or killed writer leaves the
// folders as they were (or, killed while moving, as the next writer finishes them) and a reader
// never meets half a file. The one way the engine replaces files.
//
// The engine's own files carry the machine and process that wrote them:
// "<target>.qel-<host>-<boot>-<pid>.tmp" (a temporary), ".old" (a replaced file kept until all
// are in place) and ".commit" (the record of a commit of several files: one beside the last
// target of each folder), <host> being the host name and <boot> the first 8 digits of the boot
// id. A name already taken (two threads saving into one file, a process of another pid
// namespace with the same number) gets "-<n>" after the process id, n from 2 on.
//
// A writer is alive while it holds what it made: an exclusive flock on each of its temporaries
// and records, from their making to the end of its commit, which the kernel drops when it dies,
// whatever its process number or namespace. Another writer takes a file of this host for a dead
// writer's only when it can take that lock itself (where the file system keeps no flocks: when
// no process of its number runs), and removes it while holding it. A file that cannot be opened
// to be judged stays, as does every other name.
//
// This class is the one door writers use; behind it own_files.h keeps the names and who holds
// them, commit_record.h the records, and commit_recovery.h the moves and their recovery.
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

  // The temporary to write `target` under, made now exclusively (never through a link) and
  // locked, appearing at its name already with the permissions and group of `modeOf` (the file it
  // replaces when empty; the umask's when there is none), readable by no one else meanwhile when
  // that file is not. The engine's files that dead writers left in its folder go first, but those
  // a commit record keeps (recover settles them). Staging a target again gives its temporary
  // again. Where the look at `modeOf` fails (other than finding none), nothing is made: its
  // writer fails.
  std::string stage(const std::string& target, const std::string& modeOf = {});
  // A new descriptor of the temporary of `target`, emptied and at its start, for its writer to
  // write and close (a close that fails is a failed write); -1 with errno when it is not staged
  // or could not be made.
  int openedFor(const std::string& target) const;
  // The same, as written (not emptied), to read it.
  int writtenFor(const std::string& target) const;
  // Takes over the staged targets of `other` (after its own), which then holds none: files
  // staged apart, committed together.
  void adopt(TQelStagedFiles& other);
  // The temporary of a staged target; "" when it was not staged.
  std::string temporaryOf(const std::string& target) const;
  // Flushes every temporary to the disk, then moves each onto its target, in the order staged,
  // and flushes their folders. Several files are first listed in commit records (flushed before
  // the first move), and each file replaced is kept (linked as "<target>....old") until all are
  // in place and flushed: a flush or move that fails, or a temporary that is no longer the file
  // staged, puts every replaced file back, removes the new ones and throws
  // qel::unwritten_exception naming the file; a process killed on the way leaves the records,
  // which recover() settles. A move the system would refuse (a folder this process may not write,
  // another account's file in a folder where only owners replace files) fails it before any
  // record or kept file is made.
  void commit();
  // The same, without throwing: the reason (empty when all are in place), `failure` set to the
  // whole text commit would throw.
  std::error_code tryCommit(std::string& failure);
  // Removes the temporaries now.
  void discard();

  // What a recovery left.
  struct Recovery {
    std::string unsettled;             // what stays for a writer not to go past (a record that
                                       // cannot be read, a move that cannot be undone); "" for none
    std::vector<std::string> ignored;  // records that name what they may not change, each named
  };
  // Finishes what a dead writer of this machine left of a commit whose last target is `target`,
  // or undoes it when it had not begun or a move cannot be made, then removes its files; a
  // commit across folders is settled in each through that folder's own record. It is settled
  // whole or not at all: only when every record, temporary and kept file it names is found as
  // the records hold it (by identity; in a copy of all its folders, by its writer's names); a
  // look that fails, a record that is gone once the moves began, folders copied apart, leave it
  // as it is, in `unsettled`. A record moves or removes only files of its own folder: the
  // temporaries and kept files of its writer and the targets its own moves made (known by the
  // identities it holds); one that names anything else is not followed. `locked`: the caller
  // holds the lock that the writers of `target` take turns through, so that no commit ending
  // with it is in progress whatever its records' locks say.
  static Recovery recover(const std::string& target, bool locked);
  // What stays in `folder` and below of dead writers' commits of this machine once the commits
  // there were settled: each record named, with why it stays (it cannot be read, it is not
  // followed, its commit cannot be settled); a folder that cannot be looked through is named too.
  static std::vector<std::string> recordsLeft(const std::string& folder);
  // This machine's name for a file of `target` that process `pid` writes: "<target>.qel-<host>-
  // <boot>-<pid><suffix>", the suffix ".tmp", ".old" or ".commit".
  static std::string nameFor(const std::string& target, pid_t pid, const std::string& suffix);

  // For tests: called before each change a commit or a recovery makes to the folders, with what
  // it is ("record", "keep", "move", "restore", "remove") and the path it changes.
  static std::function<void(const std::string& step, const std::string& path)> beforeChange;

  // A file descriptor, closed with its owner.
  class Descriptor {
   public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset();

   private:
    int fd_ = -1;
  };

 private:
  struct Staged {
    std::string temporary;
    std::string target;
    Descriptor file;  // the temporary as made, locked; none when it could not be made
    int error = 0;    // why it could not be
    int mode = -1;    // the permissions the file gets at the commit; -1 when staged with them
    int counter = 0;  // the "-<n>" of its names; 0 for none
  };
  const Staged* find(const std::string& target) const;
  std::vector<Staged> files_;
};
