#include "common/fs_faults.h"

#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

std::atomic<int> flockError{0};
std::function<void()> flockHook;
std::function<void(const char*, const char*)> renameHook;

template <typename Function>
Function* next(const char* name) {
  static_assert(sizeof(Function*) == sizeof(void*));
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace qel::test {

void failFlock(int error) { flockError = error; }
void beforeFlock(std::function<void()> hook) { flockHook = std::move(hook); }
void beforeRename(std::function<void(const char*, const char*)> hook) { renameHook = std::move(hook); }
void resetFsFaults() {
  flockError = 0;
  flockHook = nullptr;
  renameHook = nullptr;
}

}  // namespace qel::test

extern "C" int flock(int fd, int operation) noexcept {
  static auto* real = next<int(int, int)>("flock");
  if ((operation & LOCK_EX) != 0 && flockHook) flockHook();
  if (const int error = flockError.load()) {
    errno = error;
    return -1;
  }
  return real(fd, operation);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto* real = next<int(const char*, const char*)>("rename");
  if (renameHook) renameHook(from, to);
  return real(from, to);
}
