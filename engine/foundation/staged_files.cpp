#include "foundation/staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/commit_record.h"
#include "foundation/commit_recovery.h"
#include "foundation/exception.h"
#include "foundation/own_files.h"

using namespace qel::staging;

std::function<void(const std::string&, const std::string&)> TQelStagedFiles::beforeChange;

TQelStagedFiles::Descriptor& TQelStagedFiles::Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int TQelStagedFiles::Descriptor::release() { return std::exchange(fd_, -1); }

void TQelStagedFiles::Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string TQelStagedFiles::nameFor(const std::string& target, pid_t pid, const std::string& suffix) {
  return named(target, idOf(pid), 0, suffix.c_str());
}

TQelStagedFiles::~TQelStagedFiles() { discard(); }

const TQelStagedFiles::Staged* TQelStagedFiles::find(const std::string& target) const {
  for (const Staged& file : files_)
    if (file.target == target) return &file;
  return nullptr;
}

std::string TQelStagedFiles::stage(const std::string& target, const std::string& modeOf) {
  if (const Staged* staged = find(target)) return staged->temporary;
  sweep(folderOf(target));
  // Made with the permissions and group of the file it takes after (its owner writes it until the
  // commit gives it that file's permissions exactly), so readable by no one else when that file
  // is not; with the umask's for a file of its own.
  struct stat like {};
  const int looked = ::stat((modeOf.empty() ? target : modeOf).c_str(), &like) == 0 ? 0 : errno;
  const bool inherits = looked == 0 && S_ISREG(like.st_mode);
  Staged file;
  file.target = target;
  const std::string id = idOf(::getpid());
  if (looked != 0 && looked != ENOENT && looked != ENOTDIR && looked != ELOOP) {
    // A look that failed (a disk error) is no file to take after: nothing is made, and its
    // writer fails naming it.
    file.temporary = named(target, id, 0, kTemporary);
    file.error = looked;
    files_.push_back(std::move(file));
    return files_.back().temporary;
  }
  std::optional<mode_t> mode;
  std::optional<gid_t> group;
  if (inherits) {
    mode = (like.st_mode & 0777) | S_IWUSR;
    group = like.st_gid;  // where the account is not of that group, the folder's stays
  }
  for (int counter = 0;; counter = nextCounter(counter)) {
    file.temporary = named(target, id, counter, kTemporary);
    file.counter = counter;
    file.file = makeHeld(file.temporary, mode, group);
    if (file.file || errno != EEXIST || counter >= kMostNames) break;
  }
  if (!file.file)
    file.error = errno;  // its writer says why it cannot be made
  else if (inherits && (like.st_mode & S_IWUSR) == 0)
    file.mode = static_cast<int>(like.st_mode & 0777);
  files_.push_back(std::move(file));
  return files_.back().temporary;
}

int TQelStagedFiles::openedFor(const std::string& target) const {
  const int fd = writtenFor(target);
  if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int TQelStagedFiles::writtenFor(const std::string& target) const {
  const Staged* file = find(target);
  if (!file || !file->file) {
    errno = file ? file->error : ENOENT;
    return -1;
  }
  const int fd = ::fcntl(file->file.get(), F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void TQelStagedFiles::adopt(TQelStagedFiles& other) {
  if (&other == this) return;
  for (Staged& file : other.files_) files_.push_back(std::move(file));
  other.files_.clear();
}

std::string TQelStagedFiles::temporaryOf(const std::string& target) const {
  const Staged* file = find(target);
  return file ? file->temporary : std::string();
}

void TQelStagedFiles::commit() {
  std::string failure;
  if (tryCommit(failure)) throw qel::unwritten_exception(0, {failure});
}

std::error_code TQelStagedFiles::tryCommit(std::string& failure) {
  if (files_.empty()) return {};
  auto failed = [this](int error) {
    discard();
    return std::error_code(error, std::generic_category());
  };
  // Each file on the disk as its writer left it before any name changes: a flush that fails is
  // a file that was not written.
  std::vector<Move> moves;
  for (Staged& file : files_) {
    Move& move = moves.emplace_back(Move{file.target, file.counter});
    if (file.file && file.mode >= 0) ::fchmod(file.file.get(), static_cast<mode_t>(file.mode));
    int error = file.file ? 0 : file.error;
    if (error == 0 && (::fdatasync(file.file.get()) != 0 || ::fstat(file.file.get(), &move.staged) != 0))
      error = errno;
    if (error != 0) {
      failure = fmt::format("Can't write [{}]: {}", file.temporary, reasonOf(error));
      return failed(error);
    }
  }
  const std::string id = idOf(::getpid());
  std::vector<Record> commit;
  if (const int error = planOf(moves, id, commit, failure)) return failed(error);
  // One file moves at once; several are recorded first, so that a writer killed between their
  // moves leaves what the next one needs to finish or undo them.
  if (moves.size() == 1) {
    commit.front().alone = true;
    int error = forward(commit.front(), failure);
    if (error == 0) error = flushFolders(commit, failure);
    if (error != 0) return failed(error);
  } else {
    Made made;
    int error = writeRecords(commit, made, failure);
    if (error != 0) {
      dropMade(made, true);
      return failed(error);
    }
    for (const Record& record : commit)
      if ((error = forward(record, failure)) != 0) break;
    // The new names on the disk before the kept files go.
    if (error == 0) error = flushFolders(commit, failure);
    if (error != 0) {
      (void)markRecord(commit.back(), "undo");  // alive, it undoes all the same
      const bool back = undo(commit, failure);
      discard();
      if (back) removeRecords(commit);  // else they tell a later run what to put back
      dropMade(made, false);
      return std::error_code(error, std::generic_category());
    }
    finish(commit);
    dropMade(made, false);
  }
  for (Staged& file : files_) letGo(file.file);
  files_.clear();
  return {};
}

void TQelStagedFiles::discard() {
  for (Staged& file : files_) {
    if (file.file && identityOf(file.temporary) == identityOf(file.file.get())) {
      announce("remove", file.temporary);
      ::unlink(file.temporary.c_str());
    }
    letGo(file.file);
  }
  files_.clear();
}


TQelStagedFiles::Recovery TQelStagedFiles::recover(const std::string& target, bool locked) {
  return qel::staging::recover(target, locked);
}

std::vector<std::string> TQelStagedFiles::recordsLeft(const std::string& folder) {
  return qel::staging::recordsLeft(folder);
}
