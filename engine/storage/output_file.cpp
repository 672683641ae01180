/*
 * Implements an Arrow output stream over a raw POSIX descriptor that keeps the system's message
 * for its first error in failure_. Once that is set, every Write, Flush and Close returns the same
 * IOError, and throwFailure turns it into qel::unwrittenFile. stagedOutput builds one over the
 * descriptor of a staged temporary, never reopening it by name.
 */
#include "storage/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "foundation/staged_files.h"

TQelOutputFile::TQelOutputFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // A failed open is recorded, not thrown; the first Write, Flush or Close reports it.
  if (fd_ < 0) (void)failed(errno);
}

TQelOutputFile::TQelOutputFile(int fd, const std::string& shown) : path_(shown), fd_(fd) {
  if (fd_ < 0) (void)failed(errno);
}

TQelOutputFile::~TQelOutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

arrow::Status TQelOutputFile::failed(int error) {
  // Only the first error is kept, so a later EBADF or close error never hides the original cause,
  // such as ENOSPC.
  if (failure_.empty()) failure_ = std::error_code(error, std::generic_category()).message();
  return refused();
}

arrow::Status TQelOutputFile::refused() const {
  return arrow::Status::IOError("file [", path_, "] cannot be written: ", failure_);
}

arrow::Status TQelOutputFile::Write(const void* data, int64_t nbytes) {
  if (!failure_.empty()) return refused();
  if (fd_ < 0) return failed(EBADF);
  for (const auto* bytes = static_cast<const char*>(data); nbytes > 0;) {
    const ssize_t n = ::write(fd_, bytes, static_cast<size_t>(nbytes));
    // A write interrupted by a signal is retried. A short write advances the pointer and loops for
    // the rest, so 10 bytes written of 25 leaves 15 for the next pass.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    bytes += n;
    nbytes -= n;
    // position_ counts the bytes accepted so far, which is what Tell reports.
    position_ += n;
  }
  return arrow::Status::OK();
}

arrow::Status TQelOutputFile::Flush() { return failure_.empty() ? arrow::Status::OK() : refused(); }

arrow::Status TQelOutputFile::Close() {
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor whatever close answers: it is never closed twice.
    if (::close(fd) != 0 && errno != EINTR) return failed(errno);
  }
  return failure_.empty() ? arrow::Status::OK() : refused();
}

void TQelOutputFile::throwFailure(const std::string& file) const {
  if (!failure_.empty()) throw qel::unwrittenFile(file, failure_);
}

namespace qel {

std::shared_ptr<TQelOutputFile> stagedOutput(TQelStagedFiles& staged, const std::string& target) {
  staged.stage(target);
  const int fd = staged.openedFor(target);
  return std::make_shared<TQelOutputFile>(fd, target);
}

unwritten_exception unwrittenFile(const std::string& file, const std::string& reason) {
  return unwritten_exception(0, {fmt::format("Can't write file [{}]: {}", file, reason)});
}

}  // namespace qel
