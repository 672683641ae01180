#pragma once
// A read-only memory mapping of a whole file (POSIX mmap), released with the object.
#include <cstddef>
#include <string>

namespace qel::platform {
class RegularFile;
}

class TQelMappedFile {
 public:
  // Maps the whole file, opened as platform::RegularFile opens it: a FIFO or a device at `path`
  // is never waited on. Throws std::system_error when it cannot be opened or mapped, EINVAL for
  // what is no regular file. An empty file opens without a mapping (data() null, size() 0).
  explicit TQelMappedFile(const std::string& path);
  // The same for a file opened so; its descriptor is closed once mapped.
  explicit TQelMappedFile(qel::platform::RegularFile file);
  ~TQelMappedFile();
  TQelMappedFile(const TQelMappedFile&) = delete;
  TQelMappedFile& operator=(const TQelMappedFile&) = delete;

  const void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};
