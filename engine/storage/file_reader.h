#pragma once
// A read-only file with a buffer of our own: records are copied out of the buffer, and the
// file is read in large batches (pread), so a record costs a bounds check and a copy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qel {

// Whether a file can be read: `missing` when nothing is at the path (or a folder on the way is
// missing); otherwise `reason` says why it cannot be opened for reading ("is a folder", "is not a
// regular file", or the system's text, as "Permission denied"), and is empty when it can.
struct FileReadability {
  bool missing = false;
  std::string reason;
  bool readable() const { return !missing && reason.empty(); }
};
FileReadability readability(const std::string& path);

}  // namespace qel

class TQelFileReader {
 public:
  TQelFileReader() = default;
  ~TQelFileReader() { close(); }
  TQelFileReader(const TQelFileReader&) = delete;
  TQelFileReader& operator=(const TQelFileReader&) = delete;

  // False when the file cannot be opened; any file open before is closed first.
  bool open(const std::string& path, size_t bufferSize);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  uint64_t fileSize() const { return fileSize_; }

  // Copies up to `n` bytes; returns how many were copied (fewer only at the end of the file).
  size_t read(void* out, size_t n) {
    if (end_ - pos_ >= n) {
      std::memcpy(out, buffer_.get() + pos_, n);
      pos_ += n;
      return n;
    }
    return readSlow(static_cast<char*>(out), n);
  }

  // The next read starts at byte `offset` of the file.
  void seek(uint64_t offset);

 private:
  size_t readSlow(char* out, size_t n);
  bool refill();

  int fd_ = -1;
  uint64_t fileSize_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t pos_ = 0;           // next byte in the buffer
  size_t end_ = 0;           // bytes held in the buffer
  uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
};
