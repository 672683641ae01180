#pragma once
// A scratch folder for tests that write databases: under the test build tree, with the engine's
// default configuration and error texts installed.
#include <filesystem>
#include <string>

#include "common/scratch_dir.h"
#include "foundation/config.h"
#include "foundation/error_codes.h"

namespace qel::test {

// A fresh folder `<test build>/<group>/<name>_...`, removed with the object.
struct EngineScratchDir : ScratchDir {
  EngineScratchDir(const std::string& name, const std::string& group)
      : ScratchDir(name, std::filesystem::path(QEL_TEST_BINARY_DIR) / group) {
    qel::init_error_table();
    qel_set_config(nullptr);
  }
};

}  // namespace qel::test
