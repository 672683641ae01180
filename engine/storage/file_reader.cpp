/*
 * Reads a file through one buffered window fetched with pread at absolute offsets, and tells
 * beforehand whether a path can be read. open takes a descriptor only for a regular file, seek
 * moves inside the window or marks a new start, refill fetches the next window, and readSlow
 * copies across refills.
 */
#include "storage/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/platform.h"

namespace qel {

FileReadability readability(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // An absent path gives true with no reason; any other failed look gives false with the error
    // text.
    if (errno == ENOENT || errno == ENOTDIR) return {true, {}};
    return {false, std::strerror(errno)};
  }
  if (S_ISDIR(info.st_mode)) return {false, "is a folder"};
  // Not opened: opening a pipe would wait for a writer.
  if (!S_ISREG(info.st_mode)) return {false, "is not a regular file"};
  if (const platform::RegularFile file(path); !file) return {false, file.reason()};
  return {};
}

}  // namespace qel

bool TQelFileReader::open(const std::string& path, size_t bufferSize) {
  close();
  qel::platform::RegularFile file(path);  // never waits on a FIFO or a device at its name
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return false;
  fd_ = file.release();
  fileSize_ = static_cast<uint64_t>(info.st_size);
  buffer_.reset(new char[bufferSize]);
  capacity_ = bufferSize;
  pos_ = end_ = 0;
  bufferStart_ = 0;
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return true;
}

void TQelFileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.reset();  // a dictionary has many variables: no buffer while closed
  capacity_ = 0;
  pos_ = end_ = 0;
  bufferStart_ = 0;
  fileSize_ = 0;
}

void TQelFileReader::seek(uint64_t offset) {
  // A window at 100 holding 50 bytes keeps offsets 100 through 150 buffered; any other offset
  // empties it.
  if (offset >= bufferStart_ && offset <= bufferStart_ + end_) {
    pos_ = static_cast<size_t>(offset - bufferStart_);
    return;
  }
  bufferStart_ = offset;
  pos_ = end_ = 0;
}

bool TQelFileReader::refill() {
  if (fd_ < 0) return false;
  // After a seek that emptied the window, end_ is 0, so the read starts at the sought offset.
  bufferStart_ += end_;
  pos_ = end_ = 0;
  while (true) {
    ssize_t got = ::pread(fd_, buffer_.get(), capacity_, static_cast<off_t>(bufferStart_));
    if (got < 0 && errno == EINTR) continue;
    // End of file or a read error both end the read with false.
    if (got <= 0) return false;
    end_ = static_cast<size_t>(got);
    return true;
  }
}

size_t TQelFileReader::readSlow(char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !refill()) break;
    size_t take = std::min(n - done, end_ - pos_);
    std::memcpy(out + done, buffer_.get() + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}
