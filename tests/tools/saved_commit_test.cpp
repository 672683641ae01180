// qxprocess's commit of its saved files with the JSON text that names them: killed at each
// change and settled by the check or the next writer, with a file that vanished before it, and
// the JSON text as the engine's own file (its mode, a link at its name, one that cannot be read).
// Here among the tools, whose tests run natively only: a kill at every change of a run is too
// slow under memcheck.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs_faults.h"
#include "common/other_account.h"
#include "common/processes.h"
#include "common/saving_census.h"
#include "common/session_run.h"
#include "common/subprocess.h"
#include "foundation/dictionary_io.h"
#include "foundation/exception.h"
#include "foundation/utils.h"
#include "killed_commit.h"
#include "storage/database_files.h"
#include "tools/consolidate.h"
#include "tools/consistency.h"

namespace fs = std::filesystem;

namespace {

using Saves = std::vector<std::pair<std::string, std::string>>;  // a variable of PERSON, its file

class SavedCommit : public qel::test::SavingCensus {
 protected:
  SavedCommit() : SavingCensus("saved_commit", "tools_tmp") {}
  void TearDown() override {
    qel::test::resetFsFaults();
    SavingCensus::TearDown();
  }

  // A qxprocess run that saves `value` into each of `saves`, its files held for the JSON text,
  // which it then writes (`beforeText` called first): what that write reports.
  qel::TQelDictionaryWrite save(int value, const Saves& saves, const std::function<void()>& beforeText = {}) {
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    qel::holdSavedFiles(*dictionary);
    std::string program = "RUNDEF NOWEIGHT ";
    for (const auto& [name, into] : saves)
      program += fmt::format("DEFINE PERSON.{} AS P_SEX * 0 + {} MISSING 999 NOTAPP 998 SAVE \"{}\" ", name, value,
                             file(into));
    if (!run(*dictionary, program + "TABLE t FREQUENCY P_SEX").empty()) throw std::runtime_error("not written");
    if (beforeText) beforeText();
    return qel::writeModifiedDictionary(*dictionary, descriptor);
  }
  // Saves as save() does, the text written.
  void saved(int value, const Saves& saves) {
    if (std::string failure = save(value, saves).failure; !failure.empty()) throw std::runtime_error(failure);
  }
  // The tables of the variables `names` as a program over the database reads them.
  std::vector<qel::test::Cells> listed(const std::vector<std::string>& names) { return listed(names, descriptor); }
  // The same over the database of `other`, a descriptor.
  static std::vector<qel::test::Cells> listed(const std::vector<std::string>& names, const std::string& other) {
    std::string program = "RUNDEF NOWEIGHT";
    for (const std::string& name : names) program += fmt::format(" TABLE {0} FREQUENCY {0}", name);
    qel::test::ProgramRun read(qel::test::withListedSaves(other), program);
    std::vector<qel::test::Cells> cells;
    for (const std::string& name : names) cells.push_back(read.cells(name));
    return cells;
  }
  // The names of the engine's files in `folder` that end with `ending`.
  static std::vector<std::string> engineFiles(const fs::path& folder, const std::string& ending) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (const std::string name = entry.path().filename().string();
          name.find(".qel-") != std::string::npos && name.ends_with(ending))
        names.push_back(name);
    return names;
  }
};

// qxprocess's commit of its held files with the JSON text that names them, the files in two
// folders, killed at any change: the check of the database, or the next write of its text,
// first finishes or undoes it, so that the text names what the files hold: the values of one
// run or of the other, never a mix. Nothing of the commit is left in either folder (but what a
// run killed before its first record leaves, as one killed while writing, for the next writer
// there to remove).
TEST_F(SavedCommit, AKilledCommitOfHeldFilesIsSettledFirst) {
  fs::create_directories(dir.path / "other");
  const Saves both = {{"A", "a.dat"}, {"B", "other/b.dat"}};
  const fs::path baseline = dir.path.string() + ".baseline";
  saved(1, both);
  fs::copy(dir.path, baseline, fs::copy_options::recursive);
  auto start = [&] {
    fs::remove_all(dir.path);
    fs::copy(baseline, dir.path, fs::copy_options::recursive);
  };
  const auto before = listed({"A", "B"});
  saved(2, both);
  const auto after = listed({"A", "B"});
  ASSERT_NE(before, after);
  for (const bool byCheck : {true, false}) {
    SCOPED_TRACE(byCheck ? "settled by the check" : "settled by the next write");
    const int steps = qel::test::killAtEveryStep(start, [&] { saved(2, both); }, [&](int step) {
      if (byCheck)
        qel::consistency(descriptor);
      else
        saved(3, {{"C", "c.dat"}});
      const auto now = listed({"A", "B"});
      EXPECT_TRUE(now == before || now == after) << "killed at change " << step;
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << step;
      EXPECT_EQ(engineFiles(dir.path, ""), std::vector<std::string>{}) << step;
      EXPECT_EQ(engineFiles(dir.path / "other", step > 1 ? "" : ".old"), std::vector<std::string>{}) << step;
    });
    EXPECT_GT(steps, 8);
  }
  fs::remove_all(baseline);
}

// Every file below `folder` with its bytes, by its path there, but the lock that a killed run
// leaves and its holder removes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() != ".lock")
      files[entry.path().lexically_relative(folder).string()] = qel::readWholeBinFile(entry.path().string());
  return files;
}

// qxprocess's commit of two saved files and the JSON text, killed between its moves, its folder
// then copied (as a backup is made, or moved onto another disk): the check of the copy settles
// it whole, both variables old or both new there, and leaves the original as it was, which its
// own check settles whole in turn.
TEST_F(SavedCommit, AKilledCommitInACopiedFolderIsSettledWhole) {
  const Saves both = {{"A1", "a1.dat"}, {"B1", "b1.dat"}};
  saved(1, both);
  const auto before = listed({"A1", "B1"});
  const fs::path copy = dir.path.string() + ".copy";
  std::vector<std::pair<const char*, std::string>> ways = {{"cp -a", "cp -a"}, {"cp -r", "cp -r"}};
  if (fs::is_directory("/dev/shm")) ways.push_back({"onto another file system", "cp -a"});
  for (const auto& [way, command] : ways) {
    SCOPED_TRACE(way);
    EXPECT_TRUE(qel::test::killedAtMove(2, [&] { saved(2, both); }));
    const fs::path to = std::string(way) == "onto another file system" ? fs::path("/dev/shm") / copy.filename() : copy;
    fs::remove_all(to);
    ASSERT_EQ(qel::test::runCommand(fmt::format("{} {} {}", command, qel::test::shellQuote(dir.path.string()),
                                                qel::test::shellQuote(to.string())))
                  .exitCode,
              0);
    const auto original = snapshot(dir.path);
    const std::string descriptorThere = (to / fs::path(descriptor).filename()).string();
    EXPECT_EQ(tooltest::checked(descriptorThere), "no inconsistencies found");
    const auto there = listed({"A1", "B1"}, descriptorThere);
    EXPECT_EQ(there[0] == before[0], there[1] == before[1]);
    EXPECT_EQ(engineFiles(to, ""), std::vector<std::string>{});
    EXPECT_TRUE(snapshot(dir.path) == original);
    EXPECT_EQ(tooltest::checked(descriptor), "no inconsistencies found");
    const auto here = listed({"A1", "B1"});
    EXPECT_EQ(here[0] == before[0], here[1] == before[1]);
    fs::remove_all(to);
    saved(1, both);
  }
}

// A look at the record of a killed commit that fails (a disk error) is no absence: the check
// reports the commit, and every writer of the database (a qxprocess save, a host save, a
// consolidation) stops with a file it could not write (status 4) naming the record, all with the
// database as it was; once the disk answers, the next one settles it whole.
TEST_F(SavedCommit, AFailedLookAtARecordStopsEveryWriter) {
  const Saves both = {{"A1", "a1.dat"}, {"B1", "b1.dat"}};
  saved(1, both);
  const auto before = listed({"A1", "B1"});
  auto host = qel::readDictionary(descriptor, nullptr, true);
  const std::vector<std::pair<std::string, std::function<std::string()>>> writers = {
      {"the check", [&] { return tooltest::checkedWithFindings(descriptor); }},
      {"a qxprocess save", [&] { return save(3, {{"C1", "c1.dat"}}).failure; }},
      {"a host save", [&] { return qel::saveDictionary(host, ""), std::string("saved"); }},
      {"a consolidation",
       [&] { return qel::consolidate(descriptor, "", TQelToolProgress()), std::string("consolidated"); }},
  };
  for (const auto& [what, write] : writers) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(qel::test::killedAtMove(2, [&] { saved(2, both); }));
    const std::vector<std::string> records = engineFiles(dir.path, ".commit");
    ASSERT_EQ(records.size(), 1u);
    const std::string record = file(records[0]);
    const auto files = snapshot(dir.path);
    qel::test::failLook([&](const std::string& path) { return path == record ? EIO : 0; });
    std::string outcome;
    try {
      outcome = write();
    } catch (const std::exception& error) {
      outcome = fmt::format("{} {}", static_cast<int>(qel::exitStatusOf(error)), error.what());
    }
    qel::test::resetFsFaults();
    EXPECT_NE(outcome.find("[" + record + "]"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("Input/output error"), std::string::npos) << outcome;
    EXPECT_TRUE(outcome.starts_with(what == "the check" ? "errors found" : what == "a qxprocess save" ? "cannot be written" : "4 "))
        << outcome;
    EXPECT_TRUE(snapshot(dir.path) == files);
    EXPECT_EQ(tooltest::checked(descriptor), "no inconsistencies found");
    const auto now = listed({"A1", "B1"});
    EXPECT_EQ(now[0] == before[0], now[1] == before[1]);
    saved(1, both);
  }
}

// A commit of a saved file in the database's folder and one in a folder elsewhere (saved by its
// whole path), killed between its moves, the database's folder then moved: the check where it now
// stands finds the other folder's part where it was and settles the commit whole, both variables
// old or both new, with nothing of it left in either folder.
TEST_F(SavedCommit, AKilledCommitWithAFileElsewhereIsSettledWholeAfterItsFolderMoved) {
  const fs::path elsewhere = dir.path.string() + ".elsewhere";
  fs::create_directories(elsewhere);
  const Saves both = {{"A1", "a1.dat"}, {"C2", (elsewhere / "c2.dat").string()}};
  saved(1, both);
  const auto before = listed({"A1", "C2"});
  const fs::path deeper = dir.path.string() + ".deeper", moved = deeper / dir.path.filename();
  const std::string descriptorThere = (moved / fs::path(descriptor).filename()).string();
  for (const int at : {1, 2}) {
    SCOPED_TRACE(fmt::format("killed at move {}", at));
    EXPECT_TRUE(qel::test::killedAtMove(at, [&] { saved(2, both); }));
    fs::create_directories(deeper);
    fs::rename(dir.path, moved);
    EXPECT_EQ(tooltest::checked(descriptorThere), "no inconsistencies found");
    const auto now = listed({"A1", "C2"}, descriptorThere);
    EXPECT_EQ(now[0] == before[0], now[1] == before[1]);
    EXPECT_EQ(engineFiles(moved, ""), std::vector<std::string>{});
    EXPECT_EQ(engineFiles(elsewhere, ""), std::vector<std::string>{});
    fs::rename(moved, dir.path);
    saved(1, both);
  }
  fs::remove_all(deeper);
  fs::remove_all(elsewhere);
}

// A run whose staged file vanished while it waited for the database's lock places nothing: the
// text is not written (a file it could not write, status 4) and its variables keep the values the
// run before saved.
TEST_F(SavedCommit, ASaveWhoseStagedFileVanishedPlacesNothing) {
  const Saves both = {{"A1", "a1.dat"}, {"B1", "b1.dat"}};
  saved(2, both);
  const auto before = listed({"A1", "B1"});
  const std::string text = qel::readWholeBinFile(descriptor + ".json");
  const qel::TQelDictionaryWrite written = save(5, {{"A1", "a1.dat"}}, [&] {
    qel::test::beforeFlock([&] {  // waiting for the lock
      for (const std::string& name : engineFiles(dir.path, ".tmp"))
        if (name.starts_with("a1.dat.")) fs::remove(dir.path / name);
    });
  });
  qel::test::resetFsFaults();
  EXPECT_TRUE(written.failure.starts_with("cannot be replaced: Can't move [" + file("a1.dat") + ".qel-"));
  EXPECT_TRUE(written.failure.ends_with("] to [" + file("a1.dat") + "]: No such file or directory"))
      << written.failure;
  EXPECT_EQ(written.unwritten.size(), 1u);
  EXPECT_EQ(qel::readWholeBinFile(descriptor + ".json"), text);
  EXPECT_EQ(listed({"A1", "B1"}), before);
  EXPECT_EQ(engineFiles(dir.path, ""), std::vector<std::string>{});
}

// The JSON text is as open as the descriptor (its permissions and group), whatever the umask of
// the run that writes it, so that the next member of the group reads it.
TEST_F(SavedCommit, TheJsonTextIsAsOpenAsTheDescriptor) {
  fs::permissions(descriptor, fs::perms(0664));
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();  // root may give any group
  ASSERT_EQ(::chown(descriptor.c_str(), static_cast<uid_t>(-1), group), 0);
  const mode_t mask = ::umask(077);
  saved(1, {{"A", "a.dat"}});
  saved(2, {{"B", "b.dat"}});
  ::umask(mask);
  struct stat text {};
  ASSERT_EQ(::stat((descriptor + ".json").c_str(), &text), 0);
  EXPECT_EQ(text.st_mode & 0777, 0664u);
  EXPECT_EQ(text.st_gid, group);
}

// A saved file made anew is as open as the descriptor (its permissions and group), whatever the
// umask of the run, so that another member of the group may consolidate it, also one written
// again with a code that no value takes in place of its assumed one; one that replaces a file
// keeps that file's permissions. The same whether a host's run places it or qxprocess holds it
// for the JSON text.
TEST_F(SavedCommit, ANewSavedFileIsAsOpenAsTheDescriptor) {
  fs::permissions(descriptor, fs::perms(0664));
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();  // root may give any group
  ASSERT_EQ(::chown(descriptor.c_str(), static_cast<uid_t>(-1), group), 0);
  std::ofstream(file("kept.dat")) << "old";
  fs::permissions(file("kept.dat"), fs::perms(0640));
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return std::pair<mode_t, gid_t>(info.st_mode & 0777, info.st_gid);
  };
  const mode_t mask = ::umask(077);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "placed by the run");
    const std::string name = held ? "Held" : "Placed";
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    if (held) qel::holdSavedFiles(*dictionary);
    EXPECT_EQ(run(*dictionary, fmt::format("RUNDEF NOWEIGHT DEFINE PERSON.{0} AS P_SEX SAVE \"{1}\" "
                                           "DEFINE PERSON.K{0} AS P_SEX SAVE \"{2}\" "
                                           "DEFINE PERSON.R{0} AS P_AGE - 1 SAVE \"{3}\" TABLE t FREQUENCY P_SEX",
                                           name, file(name + ".dat"), file("kept.dat"), file("R" + name + ".dat"))),
              std::vector<std::string>{});
    if (held) {
      EXPECT_EQ(qel::writeModifiedDictionary(*dictionary, descriptor).failure, "");
    }
    EXPECT_EQ(modeOf(file(name + ".dat")), (std::pair<mode_t, gid_t>(0664, group)));
    EXPECT_EQ(modeOf(file("R" + name + ".dat")), (std::pair<mode_t, gid_t>(0664, group)));
    EXPECT_EQ(modeOf(file("kept.dat")).first, 0640u);
  }
  ::umask(mask);
}

// A look that fails otherwise than finding no file (a disk or a network share reporting an
// error) is no answer: a run whose look at the JSON text, or at the descriptor it builds the
// text on, fails writes nothing (the write fails, naming the file: status 4), and the text keeps
// the variables that runs before saved there.
TEST_F(SavedCommit, ALookThatFailsWritesNothing) {
  saved(1, {{"QX", "qx.dat"}});
  const std::string text = qel::readWholeBinFile(descriptor + ".json");
  const auto before = listed({"QX"});
  const std::string name = fs::path(descriptor).filename().string();
  const struct {
    std::string failing;  // the file whose every look fails
    std::string failure;
  } cases[] = {
      {name + ".json", "cannot be written: the file there cannot be read (Input/output error)"},
      {name, "cannot be written: the file [" + descriptor + "] cannot be read (Input/output error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    const qel::TQelDictionaryWrite written = save(2, {{"A1", "a1.dat"}}, [&] {
      qel::test::failLook([&](const std::string& path) { return path.ends_with("/" + c.failing) ? EIO : 0; });
    });
    qel::test::resetFsFaults();
    EXPECT_EQ(written.failure, c.failure);
    EXPECT_EQ(written.unwritten.size(), 1u);
    EXPECT_TRUE(qel::readWholeBinFile(descriptor + ".json") == text);
    EXPECT_FALSE(fs::exists(file("a1.dat")));
    EXPECT_EQ(listed({"QX"}), before);
    EXPECT_EQ(engineFiles(dir.path, ""), std::vector<std::string>{});
  }
}

// Each single look at the JSON text or at the descriptor that fails, wherever the write makes it,
// leaves the write whole or undone: the text naming the new variable and its file in place, with
// what an earlier run saved into the text and what a host saved into the descriptor after the
// run opened it, or the text as it was and no file.
TEST_F(SavedCommit, EachSingleLookThatFailsWritesAllOrNothing) {
  saved(1, {{"QX", "qx.dat"}});
  const std::string text = qel::readWholeBinFile(descriptor + ".json");
  const std::string stored = qel::readWholeBinFile(descriptor);
  const std::string name = fs::path(descriptor).filename().string();
  for (const std::string& failing : {name + ".json", name}) {
    int refused = 0;
    for (int at = 1;; ++at) {
      SCOPED_TRACE(fmt::format("{}, look {}", failing, at));
      std::ofstream(descriptor + ".json", std::ios::binary) << text;
      std::ofstream(descriptor, std::ios::binary) << stored;
      fs::remove(file("a1.dat"));
      int looks = 0;
      const qel::TQelDictionaryWrite written = save(2, {{"A1", "a1.dat"}}, [&] {
        auto host = qel::readDictionary(descriptor, nullptr, true);
        ASSERT_EQ(run(*host, "RUNDEF NOWEIGHT DEFINE PERSON.HV AS P_SEX SAVE \"" + file("hv.dat") +
                                 "\" TABLE t FREQUENCY P_SEX"),
                  std::vector<std::string>{});
        qel::saveDictionary(host, "");
        qel::test::failLook(
            [&](const std::string& path) { return path.ends_with("/" + failing) && ++looks == at ? EIO : 0; });
      });
      qel::test::resetFsFaults();
      if (looks < at) break;  // no look failed: every one was made
      if (written.failure.empty()) {
        EXPECT_TRUE(fs::exists(file("a1.dat")));
        EXPECT_EQ(listed({"A1"}).size(), 1u);
        auto listing = qel::readDictionary(descriptor + ".json", nullptr, true);
        for (const char* variable : {"PERSON.QX", "PERSON.HV", "PERSON.A1"})
          EXPECT_NE(listing->findVariable(variable), nullptr) << variable;
      } else {
        ++refused;
        EXPECT_EQ(qel::readWholeBinFile(descriptor + ".json"), text) << written.failure;
        EXPECT_FALSE(fs::exists(file("a1.dat"))) << written.failure;
      }
      EXPECT_EQ(engineFiles(dir.path, ""), std::vector<std::string>{});
    }
    EXPECT_GT(refused, 0);
  }
}

// What the run may not read of the database stops its write: a descriptor another member keeps
// private, or a folder it may not look through for what killed runs left there. The text is not
// written (the failure names the file or the folder), and no saved file is placed.
TEST_F(SavedCommit, WhatTheRunMayNotReadStopsItsWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "no second account to run the save";
  constexpr uid_t kOther = 65534;  // the account inAnotherAccount runs in
  saved(1, {{"QX", "qx.dat"}});
  const std::string text = qel::readWholeBinFile(descriptor + ".json");
  struct Case {
    const char* name;
    std::function<void()> shut;        // by the tests' account, before the run
    std::function<void()> shutOpened;  // by the other account, once its run opened the database
    std::string named;                 // in the write's failure
    std::function<void()> open;        // as it was again
  };
  const std::vector<Case> cases = {
      {"a private descriptor",
       [&] {
         fs::permissions(dir.path, fs::perms::all);
         ASSERT_EQ(::chown(descriptor.c_str(), kOther, static_cast<gid_t>(-1)), 0);
       },
       [&] { fs::permissions(descriptor, fs::perms::owner_write); },
       "the file [" + descriptor + "] cannot be read (Permission denied)",
       [&] {
         ASSERT_EQ(::chown(descriptor.c_str(), 0, static_cast<gid_t>(-1)), 0);
         fs::permissions(descriptor, fs::perms(0644));
       }},
      {"a folder that cannot be looked through", [&] { fs::permissions(dir.path, fs::perms(0333)); }, [] {},
       "folder [" + dir.path.string() + "] cannot be looked through: Permission denied",
       [&] { fs::permissions(dir.path, fs::perms(0755)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.shut();
    const std::string failure =
        qel::test::inAnotherAccount([&] { return save(2, {{"A1", "a1.dat"}}, c.shutOpened).failure; });
    c.open();
    EXPECT_TRUE(failure.starts_with("cannot be written: ") && failure.find(c.named) != std::string::npos) << failure;
    EXPECT_EQ(qel::readWholeBinFile(descriptor + ".json"), text);
    EXPECT_FALSE(fs::exists(file("a1.dat")));
    EXPECT_EQ(engineFiles(dir.path, ""), std::vector<std::string>{});
  }
}

// A link at the JSON text's name is no stored text, whether it leads to a file elsewhere, to none
// or to itself: qxprocess replaces it by the text, never writing nor reading through it, and a
// host's run places its saved file as where no text is. What a link leads to stays as it was.
TEST_F(SavedCommit, ALinkAtTheJsonTextIsReplacedNotWrittenThrough) {
  const std::string text = descriptor + ".json", elsewhere = dir.path.string() + ".elsewhere";
  const struct {
    const char* name;
    std::string leadsTo;
  } cases[] = {{"a link to a file elsewhere", elsewhere}, {"a dangling link", elsewhere + ".none"},
               {"a link that loops", text}};
  for (const bool held : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, held ? "held by qxprocess" : "placed by a host's run"));
      std::ofstream(elsewhere) << "private";
      fs::remove(text);
      fs::create_symlink(c.leadsTo, text);
      if (held) {
        saved(1, {{"A", "a.dat"}});
        EXPECT_FALSE(fs::is_symlink(text));
        EXPECT_EQ(listed({"A"}).size(), 1u);
      } else {
        fs::remove(file("h.dat"));
        auto host = qel::readDictionary(descriptor, nullptr, true);
        EXPECT_EQ(run(*host, "RUNDEF NOWEIGHT DEFINE PERSON.H AS P_SEX SAVE \"" + file("h.dat") +
                                 "\" TABLE t FREQUENCY P_SEX"),
                  std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(file("h.dat")));
        EXPECT_TRUE(fs::is_symlink(text));
      }
      EXPECT_EQ(qel::readWholeBinFile(elsewhere), "private");
    }
  fs::remove(elsewhere);
}

// A JSON text that the run cannot read (another member's, private) is not damaged: it is neither
// written over nor kept aside, and the write is refused, naming why.
TEST_F(SavedCommit, AJsonTextThatCannotBeReadIsNotWrittenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "no second account to read the text";
  saved(1, {{"A", "a.dat"}});
  const std::string text = qel::readWholeBinFile(descriptor + ".json");
  fs::permissions(descriptor + ".json", fs::perms(0600));
  fs::permissions(dir.path, fs::perms::all);
  EXPECT_EQ(qel::test::inAnotherAccount([&] { return save(2, {{"B", "b.dat"}}).failure; }),
            "cannot be written: the file there cannot be read (Permission denied)");
  EXPECT_EQ(qel::readWholeBinFile(descriptor + ".json"), text);
  EXPECT_FALSE(fs::exists(descriptor + ".json.unreadable"));
}

}  // namespace
