#pragma once
// Database creation from the CSPro fixtures in tests/data/cspro: the engine started quietly
// (the CSPro source registered), fixture texts with their folders filled in, dictionaries to
// create, and a walk of a created database record by record.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/db_walk.h"
#include "common/scratch_dir.h"
#include "common/session_run.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/engine.h"
#include "foundation/entity.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "foundation/variant.h"
#include "storage/classic_entity.h"
#include "storage/json_dictionary.h"
#include "storage/tsfx_dictionary.h"
#include "storage/variable_internal.h"
#include "tools/creation_info.h"

namespace creationtest {

namespace fs = std::filesystem;

inline const std::string kData = std::string(QEL_TEST_DATA_DIR) + "/cspro";

using qel::test::QuietConfig;

// The engine started for the test (CSPro source registered), a fresh output folder.
class Engine : public qel::test::Started {
 protected:
  qel::test::ScratchDir out{"qel_creation"};
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fixture text with "${DATA}" (the fixture folder) and "${OUT}" filled in.
inline std::string fixture(const std::string& file, const std::string& outFolder) {
  std::string text = readFile(kData + "/" + file);
  qel::replaceAll(text, "${DATA}", kData);
  qel::replaceAll(text, "${OUT}", outFolder);
  return text;
}

inline std::shared_ptr<TQelDictionaryTsfx> dictionary(const std::string& json) {
  auto dict = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dict, json, nullptr);
  return dict;
}

// The creation info of a JSON text, without a schema check of the caller's making.
inline std::shared_ptr<TQelDatabaseCreationInfo> info(const std::string& json) {
  return qel::parseCreationInfo(json, nullptr);
}

using qel::test::walk;

// The names of the files in a folder, sorted, with their sizes: what "left as it was" compares.
inline std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(fmt::format("{} {}", entry.path().filename().string(), fs::file_size(entry.path())));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace creationtest
