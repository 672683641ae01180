#pragma once
// What the developer tools that open databases share: the engine started quietly (no log files,
// no plug-ins) and a main that checks the argument count and turns a failure into one line on
// standard error and exit status 1.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/config.h"
#include "foundation/engine.h"

namespace qeltool {

inline void startQuietEngine() {
  class Quiet : public TQelConfigImpl {
   public:
    Quiet() {
      logs_enabled_ = false;
      plugins_load_ = false;
    }
  };
  qel::init(std::make_shared<Quiet>());
}

// Runs `run(arguments)` when exactly `count` arguments follow the program name; `usage` is the
// line printed otherwise.
template <typename Run>
int toolMain(int argc, char** argv, int count, const char* name, const char* usage, Run&& run) {
  if (argc != count + 1) {
    fmt::print(stderr, "usage: {} {}\n", name, usage);
    return 1;
  }
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", name, e.what());
    return 1;
  }
}

}  // namespace qeltool
