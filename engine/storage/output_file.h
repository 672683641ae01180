#pragma once
// The file the engine's Parquet writers write through: it keeps, in the system's words, why the
// file could not be written (not opened, a full disk, a close that reports a lost write), so that
// the writer's caller tells a file it could not write (qel::unwritten_exception) from its own
// faults and names the reason. Included only where files are written: it brings Arrow's stream
// interface.
#include <cstdint>
#include <memory>
#include <string>

#include <arrow/io/interfaces.h>
#include <arrow/result.h>

#include "foundation/exception.h"

class TQelStagedFiles;

class TQelOutputFile final : public arrow::io::OutputStream {
 public:
  // Opens `path` to write it from the start, emptied (made when missing). One that does not open
  // fails at the first write, as every later call does, with its reason kept.
  explicit TQelOutputFile(const std::string& path);
  // Writes through the open descriptor `fd`, which it takes and closes; `shown` names the file in
  // its failures. A descriptor of -1 fails as a file that did not open, with errno's reason.
  TQelOutputFile(int fd, const std::string& shown);
  ~TQelOutputFile() override;  // closes a file left open, unchecked: its writer failed already
  TQelOutputFile(const TQelOutputFile&) = delete;
  TQelOutputFile& operator=(const TQelOutputFile&) = delete;

  arrow::Status Write(const void* data, int64_t nbytes) override;
  using arrow::io::OutputStream::Write;
  arrow::Status Flush() override;  // nothing is buffered here
  arrow::Result<int64_t> Tell() const override { return position_; }
  // Closes the file and checks the close: the one place where some file systems report a lost
  // write. A file that failed before stays failed.
  arrow::Status Close() override;
  bool closed() const override { return fd_ < 0; }

  // The system's reason for the first failure ("No space left on device"); "" while none.
  const std::string& failure() const { return failure_; }
  // Throws that failure, when there is one, as the file `file` not written (qel::unwrittenFile):
  // for a writer's catch, before it throws on what it caught, which the failure caused.
  void throwFailure(const std::string& file) const;

 private:
  arrow::Status failed(int error);  // notes the first failure's reason
  arrow::Status refused() const;    // the first failure, as a status

  std::string path_;
  int fd_ = -1;
  int64_t position_ = 0;
  std::string failure_;
};

namespace qel {

// The temporary of `target` in `staged` (staged now when it holds none), emptied, written
// through a descriptor of its own (TQelStagedFiles::openedFor), never through its name.
std::shared_ptr<TQelOutputFile> stagedOutput(TQelStagedFiles& staged, const std::string& target);

// A file the engine could not write (not opened, a full disk, a failed close), for the system's
// `reason`: a file the run could not write (status 4), "Can't write file [{file}]: {reason}".
unwritten_exception unwrittenFile(const std::string& file, const std::string& reason);

}  // namespace qel
