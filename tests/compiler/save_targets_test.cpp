// The files a program's SAVE clauses claim, compared with the open database's files and with
// each other while other runs replace them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/scratch_dir.h"
#include "compiler/save_targets.h"
#include "compiler_support.h"

namespace {

namespace fs = std::filesystem;
using S = std::vector<std::string>;

// Other runs replace the database's JSON text and the files they save while a program is
// compiled, and a replaced file's number goes to the next new file (here the old file is moved to
// another name, which keeps its number). A SAVE is refused by what the files are when it is
// claimed: not for a number that a database file or an earlier SAVE's file had before, but
// still for a file that is one of them now (a hard link).
TEST(SaveTargets, FilesAreComparedAsTheyAreWhenClaimed) {
  qel::test::ScratchDir dir{"save_targets"};
  auto dictionary = vqlc::testDictionary();
  dictionary->setFileName(dir / "census.qxdb");
  for (const char* file : {"census.qxdb", "census.qxdb.json", "a.dat"}) std::ofstream(dir / file) << file;
  vqlc::ParserFixture fixture(dictionary.get(), "");
  int owners[5];
  auto claim = [&](int owner, const std::string& file) {
    return fixture.parser.saveTargets().claim(fixture.parser, nullptr, dir / file, &owners[owner],
                                              "o" + std::to_string(owner));
  };
  ASSERT_TRUE(claim(0, "a.dat"));  // lists the database's files

  fs::rename(dir / "census.qxdb.json", dir / "same.dat");
  std::ofstream(dir / "census.qxdb.json") << "a new text";
  fs::rename(dir / "a.dat", dir / "b.dat");
  std::ofstream(dir / "a.dat") << "a new file";
  EXPECT_TRUE(claim(1, "same.dat"));
  EXPECT_TRUE(claim(2, "b.dat"));
  EXPECT_EQ(vqlc::lines(fixture.errors), S{});

  fs::create_hard_link(dir / "census.qxdb", dir / "hard.qxdb");
  fs::create_hard_link(dir / "b.dat", dir / "hard.dat");
  EXPECT_FALSE(claim(3, "hard.qxdb"));
  EXPECT_FALSE(claim(4, "hard.dat"));
  EXPECT_EQ(vqlc::lines(fixture.errors),
            (S{"SE_1024 0:0 line 0:0 the SAVE file [" + dir / "hard.qxdb" +
                   "] is the dictionary file of the open database",
               "SE_1023 0:0 line 0:0 the SAVE file [" + dir / "hard.dat" +
                   "] of [o4] is already the SAVE file of [o2]"}));
}

}  // namespace
