#include "console.h"

#include <cstdio>

#include <fmt/format.h>

namespace {
int32_t _ch_item = 0;  // spinner position, 0 to 7
}  // namespace

void config_console() {
  // Text is written as the engine's UTF-8 bytes, which POSIX consoles take as they are: only
  // the buffering needs setting.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool __sp_callback(void*, int32_t expected, int32_t elapsed, int32_t percent, void*) {
  static constexpr char kSpinner[] = "|/-\\|/-\\";
  const char ch = kSpinner[_ch_item];
  _ch_item = (_ch_item + 1) % 8;
  fmt::print("\r[{}] percent: {}%, time_expected: {}ms, time_elapsed: {}ms", ch, percent, expected, elapsed);
  std::fflush(stdout);
  return false;
}
