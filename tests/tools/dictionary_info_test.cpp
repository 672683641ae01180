// qel_dictionary_info over the three forms of one generated census (classic dictionary,
// database descriptor, JSON dictionary): each entity with its variables below it, their types,
// widths, codes and value labels as the form holds them; a file it cannot read is one line on
// standard error and status 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>

#include "census_gen.h"
#include "census_parquet.h"
#include "common/small_census.h"
#include "common/subprocess.h"
#include "convert_fixtures.h"

using namespace tooltest;
using qel::test::runCommand;
using qel::test::shellQuote;

namespace {

qel::test::CommandResult dictionaryInfo(const fs::path& path) {
  return runCommand(shellQuote(QEL_DICTIONARY_INFO) + " " + shellQuote(path.string()) + " 2>&1");
}

TEST(DictionaryInfo, ListsTheVariablesOfEveryForm) {
  Folder dir("dictionary_info");
  const auto options = qel::test::smallCensus(19, 300);
  const auto classic = qelgen::writeClassic(options, dir.path / "classic");
  const auto parquet = qelgen::writeParquet(options, classic, dir.path / "parquet");
  for (const fs::path& path : {classic.dictionary, parquet.descriptor, parquet.json}) {
    SCOPED_TRACE(path.filename().string());
    const auto run = dictionaryInfo(path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string& out = run.output;
    // The person entity, then its first variable; widths are the form's own (none for a
    // number of the Parquet forms).
    EXPECT_TRUE(std::regex_search(out, std::regex("\n {10}PERSON - Person: [0-9]+ records, 8 variables\n"
                                                  " {12}\\. P_SEX integer, width (2|-), missing [-0-9]+, notapp "
                                                  "[-0-9]+, labels: 1 \"Male\"; 2 \"Female\"\n")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\\. P_LIT integer, width (2|-), missing 3, notapp 3, labels: 1 \"Literate\"; 2 \"Illiterate\"\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\\. P_INCOME integer, width (4|-), missing -2, notapp -1\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\\. P_OCC string, width 4, "))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("HH_EXTRA \\(virtual\\) - [^\n]*\n *\\. HH_TENURE integer"))) << out;
  }
  writeBytes(dir.path / "broken.qxdb", "QXDB not a descriptor");
  const auto broken = dictionaryInfo(dir.path / "broken.qxdb");
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.output.rfind("qel_dictionary_info: ", 0), 0u) << broken.output;
}

// A FIFO in place of a dictionary of any form is never waited on: one line names it as no
// regular file, and status 1.
TEST(DictionaryInfo, AFifoInPlaceOfTheDictionaryIsNamed) {
  Folder dir("dictionary_info_fifo");
  for (const char* name : {"census.dicx", "census.json", "census.qxdb"}) {
    SCOPED_TRACE(name);
    const fs::path fifo = dir.path / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto run = runCommand("timeout 20 " + shellQuote(QEL_DICTIONARY_INFO) + " " + shellQuote(fifo.string()) +
                                " 2>&1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("file [" + fifo.string() + "] cannot be read: is not a regular file\n"),
              std::string::npos)
        << run.output;
  }
}

}  // namespace
