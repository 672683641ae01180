/*
 * Opens the file through platform::RegularFile, reads its size with fstat and maps the whole file
 * read-only and private, so the mapping outlives the descriptor closed on return. The destructor
 * unmaps it. An empty file is never mapped, because mmap refuses a zero length.
 */
#include "storage/mapped_file.h"

#include <cerrno>
#include <system_error>

#include <sys/mman.h>
#include <sys/stat.h>

#include "foundation/platform.h"

TQelMappedFile::TQelMappedFile(const std::string& path) : TQelMappedFile(qel::platform::RegularFile(path)) {}

TQelMappedFile::TQelMappedFile(qel::platform::RegularFile file) {
  // The mapping keeps the file: the descriptor is closed with `file` on return.
  if (!file) throw std::system_error(file.error() ? file.error() : EINVAL, std::generic_category(), file.path());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), file.path());
  size_ = static_cast<size_t>(info.st_size);
  if (size_ == 0) return;
  void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (view == MAP_FAILED) throw std::system_error(errno, std::generic_category(), file.path());
  data_ = view;
}

TQelMappedFile::~TQelMappedFile() {
  if (data_) ::munmap(data_, size_);
}
