// The README's example of database creation runs as written: its files are taken from the
// section "Database creation", written into a folder of their own, and created by the calls of
// its C++ block.
#include <regex>

#include <gtest/gtest.h>

#include "creation_helpers.h"
#include "foundation/dataset.h"
#include "foundation/dictionary_io.h"
#include "tools/create_dictionary.h"
#include "tools/creation_info.h"

using creationtest::Engine;
namespace fs = std::filesystem;

namespace {

// The section of the README under `heading`, up to the next heading of its level.
std::string section(const std::string& text, const std::string& heading) {
  const size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const size_t end = text.find("\n## ", start + heading.size() + 2);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Goes into a folder, back out at the end.
struct InFolder {
  explicit InFolder(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() {
    std::error_code ec;
    fs::current_path(previous, ec);
  }
  fs::path previous;
};

}  // namespace

TEST_F(Engine, ReadmeCreationExampleRuns) {
  const std::string readme = section(creationtest::readFile(std::string(QEL_SOURCE_DIR) + "/README.md"),
                                     "## Database creation");
  ASSERT_FALSE(readme.empty());
  // The blocks whose opening line names a file.
  const std::regex fileBlock(R"(\n```\w+ (\S+)\n([\s\S]*?)\n```\n)");
  std::vector<std::string> files;
  for (std::sregex_iterator it(readme.begin(), readme.end(), fileBlock), end; it != end; ++it) {
    std::ofstream(out / (*it)[1].str(), std::ios::binary) << (*it)[2].str() << "\n";
    files.push_back((*it)[1].str());
  }
  EXPECT_EQ(files, (std::vector<std::string>{"survey.dcf", "survey.dat", "survey.json", "survey_info.json"}));
  // The C++ block is the code below.
  const std::string code =
      "auto dictionary = qel::readDictionary(\"survey.json\", nullptr, true);\n"
      "auto info = qel::readCreationInfo(\"survey_info.json\", nullptr);\n"
      "auto report = qel::createDictionary(dictionary, info, {}, nullptr);  // out/survey.qxdb\n";
  EXPECT_NE(readme.find("```cpp\n" + code + "```\n"), std::string::npos);

  InFolder here(out.path);
  fs::create_directory("out");
  auto dictionary = qel::readDictionary("survey.json", nullptr, true);
  auto info = qel::readCreationInfo("survey_info.json", nullptr);
  auto report = qel::createDictionary(dictionary, info, {}, nullptr);  // out/survey.qxdb

  const std::vector<std::string> expected = {
      "HOUSEHOLD 1 001 | 001/0 3/0", "MEMBER 1 0011 | 1/0 34/0", "MEMBER 2 0012 | 2/0 31/0",
      "HOUSEHOLD 2 002 | 002/0 1/0", "MEMBER 3 0023 | 1/0 70/0",
  };
  EXPECT_EQ(creationtest::walk(qel::readDictionary("out/survey.qxdb", nullptr, true)), expected);
  EXPECT_EQ(report->recCount(), 1 + 3 + 3);  // SURVEY; HOUSEHOLD and its 2 variables; MEMBER and its 2
}
