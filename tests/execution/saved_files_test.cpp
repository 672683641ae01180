// Saved DEFINE files: written beside their file and moved into place whole in the database's
// turn on its lock, so that runs that are cancelled, or that save into one file at once, leave
// every file whole and every record of the database naming what its file holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs_faults.h"
#include "common/saving_census.h"
#include "common/session_run.h"
#include "common/thrown.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"
#include "storage/database_files.h"

namespace fs = std::filesystem;

namespace {

class SavedFiles : public qel::test::SavingCensus {
 protected:
  SavedFiles() : SavingCensus("saved_files", "execution_tmp") {}
  void TearDown() override {
    qel::test::resetFsFaults();
    SavingCensus::TearDown();
  }

  // A program that saves PERSON.`name`, `value` for every person, into `file`.
  std::string saving(const std::string& name, int value, const std::string& into) const {
    return fmt::format("RUNDEF NOWEIGHT DEFINE PERSON.{} AS P_SEX * 0 + {} MISSING 999 NOTAPP 998 SAVE \"{}\" "
                       "TABLE t FREQUENCY P_SEX",
                       name, value, file(into));
  }
  // The values a program over the descriptor reads from `variable`.
  std::set<std::string> valuesOf(const std::string& variable) const {
    qel::test::ProgramRun read(descriptor, "RUNDEF NOWEIGHT TABLE t FREQUENCY " + variable);
    std::set<std::string> values;
    for (const auto& [key, count] : read.cells("t")) values.insert(key);
    return values;
  }
  // The warning for a variable left out of `where` since `holder` was saved into "same.dat" (as
  // the dictionary records a file in its folder).
  static std::string dropped(const std::string& variable, const std::string& where, const std::string& holder) {
    return fmt::format("saved variable [{}] is left out of {}: its file [same.dat] now holds [{}]", variable, where,
                       holder);
  }
};

// Two hosts save into one file, then their descriptors: the file holds the values saved last,
// and the descriptor names that variable, whichever host saves its descriptor last; the other
// learns that its variable was left out.
TEST_F(SavedFiles, HostsSavingIntoOneFileLeaveTheDescriptorNamingWhatItHolds) {
  auto first = qel::readDictionary(descriptor, nullptr, true);
  auto second = qel::readDictionary(descriptor, nullptr, true);
  EXPECT_EQ(run(*first, saving("Q1", 10, "same.dat")), std::vector<std::string>{});
  EXPECT_EQ(run(*second, saving("Q2", 20, "same.dat")), std::vector<std::string>{});
  EXPECT_EQ(qel::saveDictionary(second, ""), std::vector<std::string>{});
  EXPECT_EQ(qel::saveDictionary(first, ""),
            std::vector<std::string>{dropped("PERSON.Q1", "descriptor [" + descriptor + "]", "PERSON.Q2")});
  auto reread = qel::readDictionary(descriptor, nullptr, true);
  EXPECT_EQ(reread->findVariable("PERSON.Q1"), nullptr);
  EXPECT_EQ(valuesOf("Q2"), std::set<std::string>{"20"});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A host's file saved over twice since its run is no longer its own, though the second save may
// have been given the number the first file had (file systems give a freed inode number again):
// the host's descriptor leaves its variable out.
TEST_F(SavedFiles, AFileSavedOverTwiceIsNoLongerTheHosts) {
  auto first = qel::readDictionary(descriptor, nullptr, true);
  auto second = qel::readDictionary(descriptor, nullptr, true);
  auto third = qel::readDictionary(descriptor, nullptr, true);
  EXPECT_EQ(run(*first, saving("Q1", 10, "same.dat")), std::vector<std::string>{});
  EXPECT_EQ(run(*second, saving("Q2", 20, "same.dat")), std::vector<std::string>{});
  EXPECT_EQ(run(*third, saving("Q3", 30, "same.dat")), std::vector<std::string>{});
  qel::saveDictionary(third, "");
  EXPECT_EQ(qel::saveDictionary(first, ""),
            std::vector<std::string>{dropped("PERSON.Q1", "descriptor [" + descriptor + "]", "PERSON.Q3")});
  EXPECT_EQ(valuesOf("Q3"), std::set<std::string>{"30"});
}

// qxprocess holds its saved files for the JSON text: they move into place with it, in one turn
// on the lock, so the text written last names what the file holds, whatever order the runs
// ended in.
TEST_F(SavedFiles, RunsThatHoldTheirFilesPlaceThemWithTheJsonText) {
  auto first = qel::readDictionary(descriptor, nullptr, true);
  auto second = qel::readDictionary(descriptor, nullptr, true);
  qel::holdSavedFiles(*first);
  qel::holdSavedFiles(*second);
  EXPECT_EQ(run(*first, saving("Q1", 10, "same.dat")), std::vector<std::string>{});
  EXPECT_EQ(run(*second, saving("Q2", 20, "same.dat")), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(file("same.dat")));  // held until the text is written
  EXPECT_TRUE(qel::writeModifiedDictionary(*second, descriptor).dropped.empty());
  const qel::TQelDictionaryWrite written = qel::writeModifiedDictionary(*first, descriptor);
  ASSERT_EQ(written.dropped.size(), 1u);
  EXPECT_EQ(written.dropped[0].text("the text"), dropped("PERSON.Q2", "the text", "PERSON.Q1"));
  auto text = qel::readDictionary(descriptor + ".json", nullptr, true);
  EXPECT_NE(text->findVariable("PERSON.Q1"), nullptr);
  EXPECT_EQ(text->findVariable("PERSON.Q2"), nullptr);
  // The first run's values are the file's: its descriptor, saved now, reads them.
  qel::saveDictionary(first, "");
  EXPECT_EQ(valuesOf("Q1"), std::set<std::string>{"10"});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A JSON text that cannot be written (a folder in its place, a label that JSON cannot hold; a
// full disk alike) does not cost the run its saved files: each is placed on its own, as a host's
// run places it.
TEST_F(SavedFiles, HeldFilesArePlacedWhenTheirTextCannotBeWritten) {
  const struct {
    const char* name;
    std::function<void(TQelDictionary&)> spoil, mend;
    std::string failure;  // how it begins
  } cases[] = {
      {"a folder at the text's name", [&](TQelDictionary&) { fs::create_directories(descriptor + ".json"); },
       [&](TQelDictionary&) { fs::remove(descriptor + ".json"); }, "cannot be replaced: Is a directory"},
      {"a label that is not UTF-8", [](TQelDictionary& d) { d.findVariable("PERSON.P_SEX")->setLabel("Sexo \xe9"); },
       [](TQelDictionary& d) { d.findVariable("PERSON.P_SEX")->setLabel("P_SEX"); },
       "cannot be written: [json.exception.type_error.316] "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("Q{}", ++n);
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    qel::holdSavedFiles(*dictionary);
    EXPECT_EQ(run(*dictionary, saving(name, 10, name + ".dat")), std::vector<std::string>{});
    c.spoil(*dictionary);
    const qel::TQelDictionaryWrite written = qel::writeModifiedDictionary(*dictionary, descriptor);
    EXPECT_TRUE(written.failure.starts_with(c.failure)) << written.failure;
    EXPECT_EQ(written.unwritten, std::vector<std::string>{});
    c.mend(*dictionary);
    qel::saveDictionary(dictionary, "");
    EXPECT_EQ(valuesOf(name), std::set<std::string>{"10"});
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// The move of the JSON text failing (here a folder put in its way as it moves) fails the saved
// files held with it: each is named as not written, its earlier file (none here) is kept, and
// its variable leaves the dictionary, which no text lists.
TEST_F(SavedFiles, HeldFilesFailWithTheMoveOfTheirText) {
  auto dictionary = qel::readDictionary(descriptor, nullptr, true);
  qel::holdSavedFiles(*dictionary);
  EXPECT_EQ(run(*dictionary, saving("Q", 10, "q.dat")), std::vector<std::string>{});
  EXPECT_EQ(run(*dictionary, saving("R", 20, "r.dat")), std::vector<std::string>{});
  const std::string text = descriptor + ".json";
  qel::test::beforeRename([&](const char*, const char* to) {
    if (fs::path(to).filename() == fs::path(text).filename()) fs::create_directory(to);
  });
  const qel::TQelDictionaryWrite written = qel::writeModifiedDictionary(*dictionary, descriptor);
  qel::test::resetFsFaults();
  EXPECT_EQ(written.failure, "cannot be replaced: Is a directory");
  auto unwritten = [&](const char* name, const char* variable) {
    return fmt::format("the file [{}] of saved variable [{}] was not written: the text that names it was not written",
                       file(name), variable);
  };
  EXPECT_EQ(written.unwritten, (std::vector<std::string>{unwritten("q.dat", "PERSON.Q"), unwritten("r.dat", "PERSON.R")}));
  for (const char* name : {"PERSON.Q", "PERSON.R"}) EXPECT_EQ(dictionary->findVariable(name), nullptr) << name;
  EXPECT_FALSE(fs::exists(file("q.dat")));
  EXPECT_FALSE(fs::exists(file("r.dat")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A name in another letter case is the same variable: a save into the file that the descriptor
// lists for PERSON.q is PERSON.Q's to make, and the descriptor and the JSON text then list one of
// the two, the one saved last.
TEST_F(SavedFiles, ANameInAnotherLetterCaseIsOneVariable) {
  auto first = qel::readDictionary(descriptor, nullptr, true);  // opened before q was saved
  auto second = qel::readDictionary(descriptor, nullptr, true);
  EXPECT_EQ(run(*second, saving("q", 20, "same.dat")), std::vector<std::string>{});
  qel::saveDictionary(second, "");
  EXPECT_TRUE(qel::writeModifiedDictionary(*second, descriptor).failure.empty());
  EXPECT_EQ(run(*first, saving("Q", 10, "same.dat")), std::vector<std::string>{});
  EXPECT_EQ(qel::saveDictionary(first, ""), std::vector<std::string>{});
  const qel::TQelDictionaryWrite written = qel::writeModifiedDictionary(*first, descriptor);
  EXPECT_TRUE(written.failure.empty()) << written.failure;
  for (const std::string& record : {descriptor, descriptor + ".json"}) {
    auto reread = qel::readDictionary(record, nullptr, true);
    std::vector<std::string> named;
    for (TQelVariable* variable : reread->findEntity("PERSON")->variables())
      if (qel::stricmp(variable->name(), "q")) named.push_back(variable->name());
    EXPECT_EQ(named, std::vector<std::string>{"Q"}) << record;
  }
  EXPECT_EQ(valuesOf("Q"), std::set<std::string>{"10"});
}

// A save into a file that the descriptor names for another variable would leave it naming the
// wrong values: the file is not written (the run says so, naming it) and keeps its values.
TEST_F(SavedFiles, ASaveIntoTheFileOfAnotherStoredVariableIsRefused) {
  auto first = qel::readDictionary(descriptor, nullptr, true);
  auto second = qel::readDictionary(descriptor, nullptr, true);  // opened before Q2 was saved
  EXPECT_EQ(run(*second, saving("Q2", 20, "same.dat")), std::vector<std::string>{});
  qel::saveDictionary(second, "");
  EXPECT_EQ(run(*first, saving("Q1", 10, "same.dat")),
            std::vector<std::string>{fmt::format("the file [{}] of saved variable [PERSON.Q1] was not written: it is "
                                                 "the file of saved variable [PERSON.Q2] in [{}]",
                                                 file("same.dat"), descriptor)});
  EXPECT_EQ(first->findVariable("PERSON.Q1"), nullptr);
  EXPECT_EQ(valuesOf("Q2"), std::set<std::string>{"20"});
}

// A SAVE into a link writes the file the link leads to and keeps the link, whether the host's
// run places the file or qxprocess holds it for the JSON text.
TEST_F(SavedFiles, ASaveIntoALinkWritesTheFileItLeadsTo) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "placed by the run");
    const std::string name = held ? "Held" : "Placed";
    const std::string target = file(name + ".dat"), link = file(name + "-link.dat");
    std::ofstream(target) << "old";
    fs::create_symlink(target, link);
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    if (held) qel::holdSavedFiles(*dictionary);
    EXPECT_EQ(run(*dictionary, saving(name, 10, name + "-link.dat")), std::vector<std::string>{});
    if (held) {
      EXPECT_TRUE(qel::writeModifiedDictionary(*dictionary, descriptor).unwritten.empty());
    }
    qel::saveDictionary(dictionary, "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(qel::readWholeBinFile(target), "old");
    EXPECT_EQ(valuesOf(name), std::set<std::string>{"10"});
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Threads of one host, each with its own dictionary of one database, saving one variable into
// one file at once (a new one each round: the descriptor names the last): the file is always
// whole, and the descriptor reads it.
TEST_F(SavedFiles, ThreadsOfOneHostSavingIntoOneFile) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> failures(4);
    std::vector<std::shared_ptr<TQelDictionary>> hosts;  // all opened before any saves
    for (int i = 0; i < 4; ++i) hosts.push_back(qel::readDictionary(descriptor, nullptr, true));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        failures[static_cast<size_t>(i)] = qel::test::thrown([&] {
          const auto& dictionary = hosts[static_cast<size_t>(i)];
          const std::string into = fmt::format("same{}.dat", round);
          if (!run(*dictionary, saving(fmt::format("X{}", round), i, into)).empty())
            throw std::runtime_error("not written");
          qel::saveDictionary(dictionary, "");
        });
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<std::string>(4, "(nothing thrown)"));
    EXPECT_EQ(valuesOf(fmt::format("X{}", round)).size(), 1u);
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A run that is cancelled (or killed) before its end keeps the file an earlier run saved, as it
// was, and leaves no temporary.
TEST_F(SavedFiles, ACancelledRunKeepsTheFileSavedBefore) {
  auto first = qel::readDictionary(descriptor, nullptr, true);
  EXPECT_EQ(run(*first, saving("Q", 10, "kept.dat")), std::vector<std::string>{});
  const std::string before = qel::readWholeBinFile(file("kept.dat"));
  auto second = qel::readDictionary(descriptor, nullptr, true);
  EXPECT_THROW(run(*second, saving("Q", 20, "kept.dat"), [](void*, int32_t, int32_t, int32_t, void*) { return true; }),
               qel::cancelled_exception);
  EXPECT_EQ(qel::readWholeBinFile(file("kept.dat")), before);
  EXPECT_EQ(second->findVariable("PERSON.Q"), nullptr);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A saved file whose close fails (a file system that reports a lost write, or a full disk, only
// then) is a file not written, whichever writer closes it: the one of the values, or the one that
// writes them again with a code no valid value takes. The run names the file and the reason, the
// variable does not join its entity, and the file saved there before stays as it was.
TEST_F(SavedFiles, AFileWhoseCloseFailsKeepsTheOneBefore) {
  const std::string kept = file("kept.dat");
  const std::string first = TQelStagedFiles::nameFor(kept, ::getpid(), ".tmp");
  const struct {
    const char* what;
    std::string program;
    std::string failing;  // the temporary whose close fails
    std::string failure;
  } cases[] = {
      {"values", saving("Q", 20, "kept.dat"), first,
       "the file [" + kept + "] of saved variable [PERSON.Q] was not written: Input/output error"},
      {"written again with a new code",
       "RUNDEF NOWEIGHT DEFINE PERSON.Q AS P_AGE - 1 SAVE \"" + kept + "\" TABLE t FREQUENCY P_SEX",
       first.substr(0, first.size() - 4) + "-2.tmp",
       "DEFINE [PERSON.Q] is not added to entity [PERSON]: the file [" + kept + "] cannot be written: Input/output "
       "error"},
  };
  auto earlier = qel::readDictionary(descriptor, nullptr, true);
  ASSERT_EQ(run(*earlier, saving("Q", 10, "kept.dat")), std::vector<std::string>{});
  const std::string before = qel::readWholeBinFile(kept);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    qel::test::failCloseOf(c.failing, EIO);
    EXPECT_EQ(run(*dictionary, c.program), std::vector<std::string>{c.failure});
    qel::test::resetFsFaults();
    EXPECT_EQ(dictionary->findVariable("PERSON.Q"), nullptr);
    EXPECT_EQ(qel::readWholeBinFile(kept), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A saved file is the host's as long as it is the file its run placed: a change of its metadata
// (a chmod, as `chmod -R g+w` makes when a folder is opened to a group; a chown; another hard
// link), a moment after the move, leaves its variable in the host's descriptor, also where the
// file system keeps no birth time.
TEST_F(SavedFiles, AChangeOfASavedFilesMetadataLeavesItTheHosts) {
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();  // root may give any group
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"chmod g+w",
       [](const std::string& path) { fs::permissions(path, fs::perms::group_write, fs::perm_options::add); }},
      {"chown", [&](const std::string& path) { EXPECT_EQ(::chown(path.c_str(), ::geteuid(), group), 0); }},
      {"another hard link", [](const std::string& path) { fs::create_hard_link(path, path + ".link"); }},
  };
  int n = 0;
  for (const bool born : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, born ? "with birth times" : "without birth times"));
      qel::test::hideBirthTimes(!born);
      const std::string name = fmt::format("HC{}", ++n);
      auto host = qel::readDictionary(descriptor, nullptr, true);
      ASSERT_EQ(run(*host, saving(name, 10, name + ".dat")), std::vector<std::string>{});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later change time than the move's
      c.change(file(name + ".dat"));
      EXPECT_EQ(qel::saveDictionary(host, ""), std::vector<std::string>{});
      EXPECT_EQ(valuesOf(name), std::set<std::string>{"10"});
    }
}

// Where the file system keeps no birth time, a later save into the host's file that was given
// its inode number again (file systems give a freed number to the next file made) is not the
// host's file: the host's descriptor leaves that variable out, as when any run saved over it.
// The host's own file, written again before it was placed (its values took their assumed code),
// is still its own.
TEST_F(SavedFiles, WithoutBirthTimesASaveGivenTheHostsInodeNumberIsNotTheHosts) {
  qel::test::hideBirthTimes(true);
  qel::test::answerInodeNumber(4242);
  auto host = qel::readDictionary(descriptor, nullptr, true);
  ASSERT_EQ(run(*host, fmt::format("RUNDEF NOWEIGHT DEFINE PERSON.HR AS P_SEX * 0 - 1 SAVE \"{}\" "
                                   "DEFINE PERSON.HC AS P_SEX * 0 + 11 MISSING 999 NOTAPP 998 SAVE \"{}\" "
                                   "TABLE t FREQUENCY P_SEX",
                                   file("hr.dat"), file("qz.dat"))),
            std::vector<std::string>{});
  auto other = qel::readDictionary(descriptor, nullptr, true);
  ASSERT_EQ(run(*other, saving("QZ", 3, "qz.dat")), std::vector<std::string>{});
  EXPECT_EQ(qel::saveDictionary(host, ""),
            std::vector<std::string>{"saved variable [PERSON.HC] is left out of descriptor [" + descriptor +
                                     "]: its file [qz.dat] was saved over since"});
  EXPECT_EQ(qel::readDictionary(descriptor, nullptr, true)->findVariable("PERSON.HC"), nullptr);
  EXPECT_EQ(valuesOf("HR"), std::set<std::string>{"-1"});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A look that fails otherwise than finding no file (a disk or a network share reporting an
// error) is no answer, never an absence: a host whose look at its own saved file fails does not
// save its descriptor over (it throws, naming the file), and a run whose look at the JSON text
// fails does not place its file (it says so, naming the text). Nothing is written.
TEST_F(SavedFiles, ALookThatFailsWritesNothing) {
  auto host = qel::readDictionary(descriptor, nullptr, true);
  ASSERT_EQ(run(*host, saving("HC", 10, "hc.dat")), std::vector<std::string>{});
  const std::string stored = qel::readWholeBinFile(descriptor);
  auto failing = [](const std::string& name) {
    qel::test::failLook([name](const std::string& path) { return path.ends_with("/" + name) ? EIO : 0; });
  };
  failing("hc.dat");
  EXPECT_EQ(qel::test::thrown<qel::unwritten_exception>([&] { qel::saveDictionary(host, ""); }),
            "the file [" + file("hc.dat") + "] cannot be read (Input/output error)");
  qel::test::resetFsFaults();
  EXPECT_TRUE(qel::readWholeBinFile(descriptor) == stored);

  failing(fs::path(descriptor).filename().string() + ".json");
  EXPECT_EQ(run(*host, saving("HD", 20, "hd.dat")),
            std::vector<std::string>{"the file [" + file("hd.dat") + "] of saved variable [PERSON.HD] was not written: "
                                     "the file [" + descriptor + ".json] cannot be read (Input/output error)"});
  qel::test::resetFsFaults();
  EXPECT_EQ(host->findVariable("PERSON.HD"), nullptr);
  EXPECT_FALSE(fs::exists(file("hd.dat")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A look at a SAVE's file that fails otherwise than finding none (a disk error) is no absence:
// the run says the file was not written, naming it, and the file saved there before stays as it
// was, with nothing left beside it.
TEST_F(SavedFiles, ASaveWhoseLookAtItsFileFailsReplacesNothing) {
  const struct {
    const char* what;
    std::string name;
    std::string program;
    std::string failure;
  } cases[] = {
      {"a table", "t.csv", "RUNDEF NOWEIGHT TABLE t FREQUENCY P_SEX SAVE \"" + file("t.csv") + "\"",
       "the file [" + file("t.csv") + "] of output [t] was not written: Can't open file [" + file("t.csv") +
           "] to write"},
      {"a saved DEFINE", "q.dat", saving("Q", 10, "q.dat"),
       "the file [" + file("q.dat") + "] of saved variable [PERSON.Q] was not written: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file(c.name)) << "saved before";
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    qel::test::failLook([&](const std::string& path) { return path == file(c.name) ? EIO : 0; });
    EXPECT_EQ(run(*dictionary, c.program), std::vector<std::string>{c.failure});
    qel::test::resetFsFaults();
    EXPECT_EQ(qel::readWholeBinFile(file(c.name)), "saved before");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A host's saved file whose folder became a file since (a look at it finds none: ENOTDIR) is no
// longer the host's: its descriptor is saved without that variable, and a warning says so.
TEST_F(SavedFiles, AHostWhoseSavedFilesFolderBecameAFileLeavesItsVariableOut) {
  fs::create_directories(file("sub"));
  auto host = qel::readDictionary(descriptor, nullptr, true);
  ASSERT_EQ(run(*host, saving("HS", 10, "sub/hs.dat")), std::vector<std::string>{});
  fs::remove_all(file("sub"));
  std::ofstream(file("sub")) << "a file";
  EXPECT_EQ(qel::saveDictionary(host, ""),
            std::vector<std::string>{"saved variable [PERSON.HS] is left out of descriptor [" + descriptor +
                                     "]: its file [sub/hs.dat] was saved over since"});
  EXPECT_EQ(qel::readDictionary(descriptor, nullptr, true)->findVariable("PERSON.HS"), nullptr);
}

// A writer that cannot take the database's lock (a link at its name, leading to a file or to
// none) places nothing, whether a host's run places its file or qxprocess holds it for the JSON
// text: each says why, naming the lock (qxprocess, for the text); the file saved before keeps its
// bytes, what the link leads to stays as it was, and no temporary is left.
TEST_F(SavedFiles, NoLockNoMove) {
  auto earlier = qel::readDictionary(descriptor, nullptr, true);
  ASSERT_EQ(run(*earlier, saving("A1", 10, "a1.dat")), std::vector<std::string>{});
  const std::string before = qel::readWholeBinFile(file("a1.dat"));
  const std::string lock = descriptor + ".lock", elsewhere = dir.path.string() + ".elsewhere";
  const std::string refused = "lock file [" + lock + "] is a link, not a lock file of the engine's: it is neither "
                              "followed nor removed";
  auto unwritten = [&](const std::string& reason) {
    return "the file [" + file("a1.dat") + "] of saved variable [PERSON.A1] was not written: " + reason;
  };
  for (const bool dangling : {true, false})
    for (const bool held : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", dangling ? "a dangling link" : "a link to a file",
                               held ? "held" : "placed by the run"));
      fs::remove(elsewhere);
      if (!dangling) std::ofstream(elsewhere) << "private";
      fs::remove(lock);
      fs::create_symlink(elsewhere, lock);
      auto dictionary = qel::readDictionary(descriptor, nullptr, true);
      if (held) qel::holdSavedFiles(*dictionary);
      const std::vector<std::string> failures = run(*dictionary, saving("A1", 20, "a1.dat"));
      if (held) {
        EXPECT_EQ(failures, std::vector<std::string>{});
        const qel::TQelDictionaryWrite written = qel::writeModifiedDictionary(*dictionary, descriptor);
        EXPECT_EQ(written.failure, "cannot be written: " + refused);
        EXPECT_EQ(written.unwritten, std::vector<std::string>{unwritten("the text that names it was not written")});
      } else {
        EXPECT_EQ(failures, std::vector<std::string>{unwritten(refused)});
      }
      EXPECT_TRUE(qel::readWholeBinFile(file("a1.dat")) == before);
      EXPECT_TRUE(fs::is_symlink(lock));
      EXPECT_EQ(qel::readWholeBinFile(elsewhere), dangling ? "" : "private");
      EXPECT_EQ(leftovers(), std::vector<std::string>{fs::path(lock).filename().string()});
    }
  fs::remove(elsewhere);
}

}  // namespace
