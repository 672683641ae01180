// Staged files: which leftovers are the engine's own to remove, the permissions of a file while
// it is written, and commits that a kill at any step leaves old or new once recovered.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/processes.h"
#include "common/scratch_dir.h"
#include "common/thrown.h"
#include "foundation/exception.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

class Staged : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qel::test::freshDir("qel_staged"); }
  void TearDown() override {
    TQelStagedFiles::beforeChange = nullptr;
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // Every entry of the folder with its bytes ("<folder>" for a folder).
  Files contents() const {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          entry.is_directory() ? "<folder>" : std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  void lay(const Files& files) const {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, bytes] : files)
      if (bytes == "<folder>") fs::create_directory(path(name));
      else write(name, bytes);
  }
  fs::path dir_;
};

// This machine's host name and boot id as its names give them: "x.qel-<host>-<boot>-1.tmp".
std::pair<std::string, std::string> thisMachine() {
  const std::string name = TQelStagedFiles::nameFor("x", 1, ".tmp");
  const std::string middle = name.substr(6, name.size() - 12);
  return {middle.substr(0, middle.size() - 9), middle.substr(middle.size() - 8)};
}

}  // namespace

// Staging removes the engine's files that dead processes of this machine left in the folder,
// and nothing else: not a live process's, not another machine's, not a name that says no
// machine (a user's dated copy, a number alone).
TEST_F(Staged, OnlyTheEngineOwnDeadFilesAreRemoved) {
  const pid_t ended = qel::test::endedProcess();
  const pid_t running = ::getppid();
  const auto [host, boot] = thisMachine();
  const std::string otherBoot = boot == "00000000" ? "11111111" : "00000000";
  auto named = [](const std::string& host, const std::string& boot, pid_t pid) {
    return fmt::format("census.qxdb.qel-{}-{}-{}.tmp", host, boot, pid);
  };
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {TQelStagedFiles::nameFor("census.qxdb", ended, ".tmp"), true},
      {TQelStagedFiles::nameFor("census.qxdb", ended, "-2.tmp"), true},   // a second staging of one target
      {TQelStagedFiles::nameFor("census001.tsfx", ended, ".old"), true},  // of another file
      {named(host, otherBoot, running), true},                             // before the machine started again
      {TQelStagedFiles::nameFor("census.qxdb", running, ".tmp"), false},
      {TQelStagedFiles::nameFor("census.qxdb", running, "-2.tmp"), false},
      {TQelStagedFiles::nameFor("census.qxdb", ended, "-02.tmp"), false},
      {named("elsewhere", boot, ended), false},
      {named(host + "x", boot, ended), false},
      {TQelStagedFiles::nameFor("census.qxdb", ended, ".tmp") + ".x", false},
      {"census.qxdb.20240101.old", false},
      {"census005.tsfx.20240101.old", false},
      {"census.qxdb.20240101.tmp", false},
      {fmt::format("census001.tsfx.{}.tmp", ended), false},
      {fmt::format("census.qxdb.{}.old", ended), false},
  };
  for (const auto& c : cases) write(c.name, "left");
  TQelStagedFiles staged;
  staged.stage(path("census.qxdb"));
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(path(c.name)), c.removed) << c.name;
}

// A process of another account runs, though this account may not signal it (EPERM): its files
// stay.
TEST_F(Staged, AProcessOfAnotherAccountIsNotTakenForDead) {
  // Seen from "nobody", the tests' own process when they run as root; else init.
  const pid_t other = ::geteuid() == 0 ? ::getpid() : 1;
  struct stat init {};
  if (other == 1 && (::stat("/proc/1", &init) != 0 || init.st_uid == ::geteuid()))
    GTEST_SKIP() << "no process of another account";
  fs::permissions(dir_, fs::perms::all);  // the other account could remove it
  const std::string left = TQelStagedFiles::nameFor(path("db.qxdb"), other, ".tmp");
  write(fs::path(left).filename().string(), "left");
  EXPECT_EQ(qel::test::inAnotherAccount([&] {
              TQelStagedFiles staged;
              return staged.stage(path("db.qxdb")).empty() ? "no name" : "staged";
            }),
            "staged");
  EXPECT_TRUE(fs::exists(left));
}

// A staged file is made at once no more readable than the file it replaces (its owner may write
// it), and the commit gives it that file's permissions exactly; a new file gets the usual ones.
TEST_F(Staged, TemporaryHasTheTargetsPermissions) {
  using P = fs::perms;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const P usual = static_cast<P>(0666 & ~mask);
  struct Case {
    const char* name;
    std::optional<P> before;
    P staged;
    P after;
  };
  const std::vector<Case> cases = {{"private", P(0600), P(0600), P(0600)},
                                   {"shared", P(0664), P(0664), P(0664)},
                                   {"readonly", P(0444), P(0644), P(0444)},
                                   {"new", std::nullopt, usual, usual}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) {
      write(c.name, "old");
      fs::permissions(path(c.name), *c.before);
    }
    TQelStagedFiles staged;
    const std::string temporary = staged.stage(path(c.name));
    EXPECT_EQ(fs::status(temporary).permissions(), c.staged);
    EXPECT_EQ(qel::writeFileInPlace(temporary, "new"), "");
    staged.commit();
    EXPECT_EQ(fs::status(path(c.name)).permissions(), c.after);
    EXPECT_EQ(qel::readWholeBinFile(path(c.name)), "new");
  }
}

// A reader finds every replaced file at every step of a commit: the old one is kept as a second
// link, never moved away before the new one takes its place.
TEST_F(Staged, ReplacedFilesAreNeverMissing) {
  lay({{"a", "old a"}, {"b", "old b"}, {"c", "old c"}});
  TQelStagedFiles staged;
  for (const char* name : {"a", "b", "c"}) qel::writeFileInPlace(staged.stage(path(name)), std::string("new ") + name);
  std::vector<std::string> missing;
  TQelStagedFiles::beforeChange = [&](const std::string& step, const std::string&) {
    for (const char* name : {"a", "b", "c"})
      if (!fs::exists(path(name))) missing.push_back(step + ": " + name);
  };
  staged.commit();
  EXPECT_EQ(missing, std::vector<std::string>{});
  EXPECT_EQ(contents(), (Files{{"a", "new a"}, {"b", "new b"}, {"c", "new c"}}));
}

// Three files replaced and one added in one commit, killed before any of its changes: once
// recover() has run on its last target, the folder holds the old files or the new ones, and
// nothing else. A commit that fails (a folder where its last file goes) is undone, however far
// its undoing went when it was killed.
TEST_F(Staged, KilledAtAnyStepTheFilesAreOldOrNewOnceRecovered) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a commit that fails" : "a commit");
    const Files old = {{"a", "old a"}, {"b", "old b"}, {"c", failing ? "<folder>" : "old c"}};
    const Files fresh = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"d", "new d"}};
    const int steps = qel::test::killAtEveryStep([&] { lay(old); },
                                                 [&] {
                                                   TQelStagedFiles staged;
                                                   for (const char* name : {"a", "d", "b", "c"})
                                                     qel::writeFileInPlace(staged.stage(path(name)), fresh.at(name));
                                                   staged.commit();
                                                 },
                                                 [&](int step) {
                                                   EXPECT_EQ(TQelStagedFiles::recover(path("c")), "") << step;
                                                   const Files now = contents();
                                                   if (failing || now != fresh) {
                                                     EXPECT_EQ(now, old) << step;
                                                   }
                                                 });
    EXPECT_GT(steps, 6);
  }
}

// A commit that cannot move a file is the output's failure, named with its reason.
TEST_F(Staged, AFailedMoveIsAnUnwrittenFile) {
  fs::create_directory(path("b"));
  TQelStagedFiles staged;
  for (const char* name : {"a", "b"}) qel::writeFileInPlace(staged.stage(path(name)), "new");
  try {
    staged.commit();
    ADD_FAILURE() << "committed";
  } catch (const qel::exception& error) {
    EXPECT_EQ(qel::exitStatusOf(error), qel::ES_UNWRITTEN);
    EXPECT_EQ(error.what(), fmt::format("Can't move [{}] to [{}]: Is a directory",
                                        TQelStagedFiles::nameFor(path("b"), ::getpid(), ".tmp"), path("b")));
  }
  EXPECT_EQ(contents(), (Files{{"b", "<folder>"}}));
}

// Two objects of one process that stage one target at once (two threads saving into one file)
// write temporaries of their own: neither removes nor takes the other's, and each commit moves
// its own whole file.
TEST_F(Staged, TwoStagingsOfOneTargetInOneProcessKeepApart) {
  write("t", "old");
  auto first = std::make_unique<TQelStagedFiles>();
  TQelStagedFiles second;
  const std::string one = first->stage(path("t"));
  qel::writeFileInPlace(one, "first");
  const std::string two = second.stage(path("t"));
  EXPECT_EQ(two, TQelStagedFiles::nameFor(path("t"), ::getpid(), "-2.tmp"));
  EXPECT_EQ(qel::readWholeBinFile(one), "first");
  qel::writeFileInPlace(two, "second");
  second.commit();
  EXPECT_EQ(qel::readWholeBinFile(path("t")), "second");
  first->commit();
  EXPECT_EQ(contents(), (Files{{"t", "first"}}));
  // Both names are free again: the next staging takes the first.
  first.reset();
  EXPECT_EQ(TQelStagedFiles().stage(path("t")), one);
}

// A commit whose files lie in two folders, one of them staged under a second name, killed
// before any of its changes: a writer that stages beside its files in the other folder before
// anyone recovers removes nothing the commit needs, and once recover() has run on its last
// target, both folders hold the old files or the new ones, and nothing else.
TEST_F(Staged, ACommitAcrossFoldersIsRecoveredWhateverIsStagedBesideItsFiles) {
  const Files old = {{"x/a", "old a"}, {"x/b", "old b"}, {"y/c", "old c"}};
  const Files fresh = {{"x/a", "new a"}, {"x/b", "new b"}, {"y/c", "new c"}};
  auto layTree = [&](const Files& files) {
    fs::remove_all(dir_);
    for (const char* folder : {"x", "y"}) fs::create_directories(dir_ / folder);
    for (const auto& [name, bytes] : files) write(name, bytes);
  };
  auto tree = [&] {
    Files files;
    for (const char* folder : {"x", "y"})
      for (const auto& entry : fs::directory_iterator(dir_ / folder))
        files[std::string(folder) + "/" + entry.path().filename().string()] = qel::readWholeBinFile(entry.path());
    return files;
  };
  const int steps = qel::test::killAtEveryStep([&] { layTree(old); },
                                               [&] {
                                                 TQelStagedFiles holder;  // holds the first name of x/b
                                                 holder.stage(path("x/b"));
                                                 TQelStagedFiles staged;
                                                 for (const char* name : {"x/a", "x/b", "y/c"})
                                                   qel::writeFileInPlace(staged.stage(path(name)), fresh.at(name));
                                                 staged.commit();
                                               },
                                               [&](int step) {
                                                 TQelStagedFiles().stage(path("x/later"));
                                                 EXPECT_EQ(TQelStagedFiles::recover(path("y/c")), "") << step;
                                                 const Files now = tree();
                                                 if (now != fresh) {
                                                   EXPECT_EQ(now, old) << step;
                                                 }
                                               });
  EXPECT_GT(steps, 6);
}
