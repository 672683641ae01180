// Staged files: which leftovers are the engine's own to remove and when their writer is dead,
// the permissions of the engine's files, what a commit record may change, what reaches the disk
// before a move, and commits that a kill at any step leaves old or new once recovered.
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs_faults.h"
#include "common/other_account.h"
#include "common/processes.h"
#include "common/scratch_dir.h"
#include "common/subprocess.h"
#include "common/thrown.h"
#include "foundation/exception.h"
#include "foundation/platform.h"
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
    qel::test::resetFsFaults();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A file outside the test's folder, beside it: "<folder><suffix>".
  std::string beside(const std::string& suffix) const { return dir_.string() + suffix; }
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
    for (const auto& [name, bytes] : files) {
      fs::create_directories(fs::path(path(name)).parent_path());
      if (bytes == "<folder>")
        fs::create_directories(path(name));
      else
        write(name, bytes);
    }
  }
  // Every file below the folder with its bytes, by its path there ("x/a"); "<folder>" for an
  // empty folder. Without `temporaries`, no ".tmp" file.
  Files tree(bool temporaries = true) const {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().lexically_relative(dir_).string();
      if (entry.is_directory() && fs::is_empty(entry.path()))
        files[name] = "<folder>";
      else if (!entry.is_directory() && (temporaries || !name.ends_with(".tmp")))
        files[name] = qel::readWholeBinFile(entry.path());
    }
    return files;
  }
  // The engine's files in the folder `folder` of the test's one, by name.
  std::vector<std::string> engineFiles(const std::string& folder = ".") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / folder))
      if (const std::string name = entry.path().filename().string(); name.find(".qel-") != std::string::npos)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The one engine file of `suffix` in the folder `folder` of the test's one.
  std::string engineFile(const std::string& suffix) const { return engineFile(".", suffix); }
  std::string engineFile(const std::string& folder, const std::string& suffix) const {
    for (const std::string& name : engineFiles(folder))
      if (name.ends_with(suffix)) return (fs::path(path(folder)) / name).lexically_normal().string();
    return "(none)";
  }
  fs::path dir_;
};

// Stages `target` in `staged` and writes `bytes` into its temporary, as the engine's writers do.
std::string put(TQelStagedFiles& staged, const std::string& target, const std::string& bytes,
                const std::string& modeOf = {}) {
  staged.stage(target, modeOf);
  return qel::writeDescriptor(staged.openedFor(target), bytes);
}

// This machine's host name and boot id as its names give them: "x.qel-<host>-<boot>-1.tmp".
std::pair<std::string, std::string> thisMachine() {
  const std::string name = TQelStagedFiles::nameFor("x", 1, ".tmp");
  const std::string middle = name.substr(6, name.size() - 12);
  return {middle.substr(0, middle.size() - 9), middle.substr(middle.size() - 8)};
}

}  // namespace

// Staging removes the engine's files that dead writers of this machine left in the folder, and
// nothing else. A writer is dead when no one holds the lock of its file, whatever its process
// number says (taken again by another process since, or a live writer's of another pid
// namespace); where the file system keeps no locks, when no process has its number. Another
// machine's files and names the engine never gives (a user's dated copy, a number alone, a
// counter of 1) stay.
TEST_F(Staged, OnlyTheEngineOwnDeadFilesAreRemoved) {
  const pid_t ended = qel::test::endedProcess();
  const pid_t running = ::getppid();
  const auto [host, boot] = thisMachine();
  const std::string otherBoot = boot == "00000000" ? "11111111" : "00000000";
  auto named = [](const std::string& host, const std::string& boot, pid_t pid) {
    return fmt::format("census.qxdb.qel-{}-{}-{}.tmp", host, boot, pid);
  };
  auto engine = [](const char* target, pid_t pid, const char* suffix) {
    return TQelStagedFiles::nameFor(target, pid, suffix);
  };
  struct Case {
    std::string name;
    bool held;                 // its lock is held, as its live writer holds it
    bool removed;              // where locks are kept
    bool removedWithoutLocks;  // where none are
  };
  const std::vector<Case> cases = {
      {engine("census.qxdb", ended, ".tmp"), false, true, true},
      {engine("census.qxdb", ended, "-2.tmp"), false, true, true},     // a second staging of one target
      {engine("census001.tsfx", ended, ".old"), false, true, true},    // a kept file that no record keeps
      {named(host, otherBoot, running), false, true, true},            // before the machine started again
      {engine("census.qxdb", ended, "-3.tmp"), true, false, true},     // a live writer of another pid namespace
      {engine("census.qxdb", running, ".tmp"), false, true, false},    // its number taken again since
      {engine("census.qxdb", running, "-2.tmp"), true, false, false},
      {engine("census.qxdb", ended, "-1.tmp"), false, false, false},   // the engine counts from 2
      {engine("census.qxdb", ended, "-02.tmp"), false, false, false},
      {named("elsewhere", boot, ended), false, false, false},
      {named(host + "x", boot, ended), false, false, false},
      {engine("census.qxdb", ended, ".tmp") + ".x", false, false, false},
      {"census.qxdb.20240101.old", false, false, false},
      {"census005.tsfx.20240101.old", false, false, false},
      {"census.qxdb.20240101.tmp", false, false, false},
      {fmt::format("census001.tsfx.{}.tmp", ended), false, false, false},
      {fmt::format("census.qxdb.{}.old", ended), false, false, false},
  };
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "where locks are kept" : "where no locks are kept");
    lay({});
    std::vector<std::unique_ptr<qel::test::HeldFile>> held;
    for (const auto& c : cases) {
      write(c.name, "left");
      if (c.held) held.push_back(std::make_unique<qel::test::HeldFile>(path(c.name)));
    }
    if (!locks) qel::test::failFlock(ENOLCK);
    TQelStagedFiles().stage(path("census.qxdb"));
    qel::test::resetFsFaults();
    for (const auto& c : cases)
      EXPECT_EQ(!fs::exists(path(c.name)), locks ? c.removed : c.removedWithoutLocks) << c.name;
  }
}

// Another account judges a writer by the locks it can take too; a file it cannot open to judge
// (another account's, private) stays.
TEST_F(Staged, AFileThatCannotBeOpenedToBeJudgedStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "no second account to judge the files";
  fs::permissions(dir_, fs::perms::all);  // the other account could remove them
  const pid_t ended = qel::test::endedProcess();
  struct Case {
    const char* suffix;
    fs::perms perms;
    bool held;
    bool removed;
  };
  const std::vector<Case> cases = {{".tmp", fs::perms(0600), false, false},
                                   {"-2.tmp", fs::perms(0644), false, true},
                                   {"-3.tmp", fs::perms(0644), true, false}};
  std::vector<std::unique_ptr<qel::test::HeldFile>> held;
  for (const auto& c : cases) {
    const std::string name = TQelStagedFiles::nameFor(path("db.qxdb"), ended, c.suffix);
    std::ofstream(name) << "left";
    fs::permissions(name, c.perms);
    if (c.held) held.push_back(std::make_unique<qel::test::HeldFile>(name));
  }
  EXPECT_EQ(qel::test::inAnotherAccount([&] {
              TQelStagedFiles staged;
              return staged.stage(path("db.qxdb")).empty() ? "no name" : "staged";
            }),
            "staged");
  for (const auto& c : cases)
    EXPECT_EQ(!fs::exists(TQelStagedFiles::nameFor(path("db.qxdb"), ended, c.suffix)), c.removed) << c.suffix;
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
    EXPECT_EQ(qel::writeDescriptor(staged.openedFor(path(c.name)), "new"), "");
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
  for (const char* name : {"a", "b", "c"}) put(staged, path(name), std::string("new ") + name);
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
                                                     put(staged, path(name), fresh.at(name));
                                                   staged.commit();
                                                 },
                                                 [&](int step) {
                                                   EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled,
                                                             "") << step;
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
  for (const char* name : {"a", "b"}) put(staged, path(name), "new");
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
  qel::writeDescriptor(first->openedFor(path("t")), "first");
  const std::string two = second.stage(path("t"));
  EXPECT_EQ(two, TQelStagedFiles::nameFor(path("t"), ::getpid(), "-2.tmp"));
  EXPECT_EQ(qel::readWholeBinFile(one), "first");
  qel::writeDescriptor(second.openedFor(path("t")), "second");
  second.commit();
  EXPECT_EQ(qel::readWholeBinFile(path("t")), "second");
  first->commit();
  EXPECT_EQ(contents(), (Files{{"t", "first"}}));
  // Both names are free again: the next staging takes the first.
  first.reset();
  EXPECT_EQ(TQelStagedFiles().stage(path("t")), one);
}

// A commit whose files lie in two folders, killed before any of its changes: a writer that
// stages beside its files in the other folder before anyone recovers removes nothing the commit
// needs (nor does a second staging of one of its files), and once recover() has run on its last
// target, both folders hold the old files or the new ones, and nothing else, whether or not
// anyone wrote in the other folder meanwhile. (Killed before its first record, it leaves its
// temporaries there as any writer killed while writing, for the next writer there to remove.)
TEST_F(Staged, ACommitAcrossFoldersIsRecoveredInEachFolder) {
  const Files old = {{"x/a", "old a"}, {"x/b", "old b"}, {"y/c", "old c"}};
  const Files fresh = {{"x/a", "new a"}, {"x/b", "new b"}, {"y/c", "new c"}};
  for (const bool besides : {true, false}) {
    SCOPED_TRACE(besides ? "a writer in the other folder meanwhile" : "no writer in the other folder");
    const int steps = qel::test::killAtEveryStep([&] { lay(old); },
                                                 [&] {
                                                   TQelStagedFiles holder;  // holds the first name of x/b
                                                   if (besides) holder.stage(path("x/b"));
                                                   TQelStagedFiles staged;
                                                   for (const char* name : {"x/a", "x/b", "y/c"})
                                                     put(staged, path(name), fresh.at(name));
                                                   staged.commit();
                                                 },
                                                 [&](int step) {
                                                   if (besides) TQelStagedFiles().stage(path("x/later"));
                                                   EXPECT_EQ(TQelStagedFiles::recover(path("y/c"), false).unsettled,
                                                             "") << step;
                                                   const Files now = tree(besides || step > 1);
                                                   if (now != fresh) {
                                                     EXPECT_EQ(now, old) << step;
                                                   }
                                                 });
    EXPECT_GT(steps, 8);
  }
}

// A recovery killed at any step of its own settling leaves what the next one settles: a commit
// across two folders killed at any step (one that fails too, a folder where its last file goes)
// ends old or new in both, with nothing else, however often its recoveries are cut short.
TEST_F(Staged, ARecoveryKilledAtAnyStepIsSettledByTheNext) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a commit that fails" : "a commit");
    const Files old = {{"x/a", "old a"}, {"x/b", "old b"}, {"y/c", failing ? "<folder>" : "old c"}};
    const Files fresh = {{"x/a", "new a"}, {"x/b", "new b"}, {"y/c", "new c"}};
    auto commit = [&] {
      TQelStagedFiles staged;
      for (const char* name : {"x/a", "x/b", "y/c"}) put(staged, path(name), fresh.at(name));
      staged.commit();
    };
    auto recover = [&] { return TQelStagedFiles::recover(path("y/c"), false).unsettled; };
    int cuts = 0;
    for (int step = 1;; ++step) {
      lay(old);
      if (!qel::test::killedAtStep(step, commit)) break;
      for (int cut = 1;; ++cut, ++cuts) {
        lay(old);
        qel::test::killedAtStep(step, commit);
        const bool killed = qel::test::killedAtStep(cut, recover);
        EXPECT_EQ(recover(), "") << step << "/" << cut;
        const Files now = tree(step > 1);  // killed before its first record: a writer's temporaries
        EXPECT_TRUE(now == old || (!failing && now == fresh)) << step << "/" << cut;
        if (!killed) break;
      }
    }
    EXPECT_GT(cuts, 20);
  }
}

// A commit moves only the files its writers wrote: a temporary that is gone, or whose name
// another file or a link took meanwhile, fails the commit, naming it, and every replaced file is
// put back. Writers write the file staged, never what its name leads to.
TEST_F(Staged, ATemporaryThatIsNoLongerTheFileStagedFailsTheCommit) {
  const std::string secret = beside(".private");
  auto link = [&](const std::string& temporary) {
    fs::create_symlink(secret, path("link"));
    fs::rename(path("link"), temporary);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> meddle;
    bool beforeWriting = false;
  };
  const std::vector<Case> cases = {
      {"removed", [](const std::string& temporary) { fs::remove(temporary); }},
      {"another file there", [](const std::string& temporary) {
         fs::remove(temporary);
         std::ofstream(temporary) << "another";
       }},
      {"a link moved there", link},
      {"a link moved there before it is written", link, true},
  };
  for (const bool alone : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, alone ? "alone" : "with another file"));
      lay({{"a", "old a"}, {"b", "old b"}});
      std::ofstream(secret) << "secret";
      TQelStagedFiles staged;
      const std::string temporary = staged.stage(path("a"));
      if (c.beforeWriting) c.meddle(temporary);
      EXPECT_EQ(qel::writeDescriptor(staged.openedFor(path("a")), "new a"), "");
      if (!c.beforeWriting) c.meddle(temporary);
      if (!alone) put(staged, path("b"), "new b");
      const std::string error = qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); });
      EXPECT_TRUE(error.starts_with(fmt::format("Can't move [{}] to [{}]: ", temporary, path("a")))) << error;
      EXPECT_EQ(qel::readWholeBinFile(path("a")), "old a");
      EXPECT_EQ(qel::readWholeBinFile(path("b")), "old b");
      EXPECT_EQ(qel::readWholeBinFile(secret), "secret");
      // Only what the test put at the temporary's name is left.
      const auto left = engineFiles();
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{fs::path(temporary).filename().string()});
    }
  fs::remove(secret);
}

// The engine never writes through a link at one of its names (another member of a shared folder
// may plant one at the names it will give next): its files are made anew, each under the next
// name that is free.
TEST_F(Staged, EngineFilesAreNeverMadeThroughALink) {
  const std::string secret = beside(".private");
  std::ofstream(secret) << "secret";
  lay({{"a", "old a"}, {"b", "old b"}});
  for (const char* target : {"a", "b"})
    for (const char* counter : {"", "-2", "-3", "-4"})
      for (const char* suffix : {".tmp", ".commit"})
        fs::create_symlink(secret, TQelStagedFiles::nameFor(path(target), ::getpid(), counter + std::string(suffix)));
  TQelStagedFiles staged;
  put(staged, path("a"), "new a");
  put(staged, path("b"), "new b");
  staged.commit();
  EXPECT_EQ(qel::readWholeBinFile(secret), "secret");
  EXPECT_EQ(qel::readWholeBinFile(path("a")), "new a");
  EXPECT_EQ(qel::readWholeBinFile(path("b")), "new b");
  fs::remove(secret);
}

// The engine's own files of a database take the permissions and group of the file they belong
// to, whatever the umask of the run: a file staged after another (the JSON text after its
// descriptor), and a commit's record after its last target, so that every member of the group
// reads them.
TEST_F(Staged, EngineFilesAreAsOpenAsTheFileTheyBelongTo) {
  write("census.qxdb", "descriptor");
  fs::create_directory(path("sub"));
  fs::permissions(path("census.qxdb"), fs::perms(0664));
  // Root may give any group; another account its own.
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
  ASSERT_EQ(::chown(path("census.qxdb").c_str(), static_cast<uid_t>(-1), group), 0);
  std::map<std::string, struct stat> records;  // by folder, as the first move finds them
  TQelStagedFiles::beforeChange = [&](const std::string& step, const std::string&) {
    for (const char* folder : {".", "sub"})
      for (const std::string& name : engineFiles(folder))
        if (step == "move" && name.ends_with(".commit") && !records.count(folder))
          ::stat((dir_ / folder / name).c_str(), &records[folder]);
  };
  const mode_t mask = ::umask(077);
  TQelStagedFiles staged;
  put(staged, path("sub/c.dat"), "values");
  put(staged, path("a.dat"), "values");
  put(staged, path("census.qxdb.json"), "text", path("census.qxdb"));
  staged.commit();
  ::umask(mask);
  struct stat text {};
  ASSERT_EQ(::stat(path("census.qxdb.json").c_str(), &text), 0);
  EXPECT_EQ(text.st_mode & 0777, 0664u);
  EXPECT_EQ(text.st_gid, group);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& [folder, record] : records) {
    EXPECT_EQ(record.st_mode & 0777, 0664u) << folder;
    EXPECT_EQ(record.st_gid, group) << folder;
  }
  EXPECT_EQ(fs::status(path("a.dat")).permissions(), fs::perms(0600));  // a file of its own: the umask's
}

// Where the file system makes unnamed files, and where it makes none (NFS): each file the engine
// makes for a database (the lock file, a temporary, a commit record) appears at its name already
// with its final mode and group, so that no step at which a writer can be killed shows it
// otherwise.
TEST_F(Staged, EngineFilesAppearWithTheirFinalModeAndGroup) {
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();  // root may give any group
  const std::string descriptor = path("census.qxdb"), text = path("census.qxdb.json");
  const std::vector<std::string> watched = {path("census.qxdb.lock"),
                                            TQelStagedFiles::nameFor(path("a.dat"), ::getpid(), ".tmp"),
                                            TQelStagedFiles::nameFor(text, ::getpid(), ".tmp"),
                                            TQelStagedFiles::nameFor(text, ::getpid(), ".commit")};
  for (const int unnamed : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(unnamed == 0 ? "unnamed files" : "no unnamed files");
    lay({{"census.qxdb", "descriptor"}, {"a.dat", "old"}});
    for (const std::string& file : {descriptor, path("a.dat")}) {
      fs::permissions(file, fs::perms(0664));
      ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), group), 0);
    }
    std::set<std::string> seen, wrong;
    auto look = [&](const char*) {
      for (const std::string& file : watched)
        if (struct stat info {}; ::lstat(file.c_str(), &info) == 0) {
          seen.insert(file);
          if ((info.st_mode & 07777) != 0664 || info.st_gid != group) wrong.insert(file);
        }
    };
    qel::test::failUnnamedFiles(unnamed);
    qel::test::beforeFileStep(look);
    qel::test::beforeFlock([&] { look("flock"); });
    const mode_t mask = ::umask(077);
    {
      const qel::platform::FileLock lock(path("census.qxdb.lock"), descriptor);
      TQelStagedFiles staged;
      put(staged, path("a.dat"), "new");
      put(staged, text, "text", descriptor);
      TQelStagedFiles::beforeChange = [&](const std::string&, const std::string&) { look("change"); };
      staged.commit();
      TQelStagedFiles::beforeChange = nullptr;
    }
    ::umask(mask);
    qel::test::resetFsFaults();
    EXPECT_EQ(seen, std::set<std::string>(watched.begin(), watched.end()));
    EXPECT_EQ(wrong, std::set<std::string>{});
    EXPECT_EQ(contents(), (Files{{"census.qxdb", "descriptor"}, {"a.dat", "new"}, {"census.qxdb.json", "text"}}));
  }
}

// A writer of a group's shared folder (setgid) whose umask lets no one else in, killed at any
// step of making its lock file, a temporary or a commit record, leaves nothing another member
// cannot open: the next member takes the lock, settles what was left and writes, at once.
TEST_F(Staged, AWriterKilledWhileMakingItsFilesLocksNoMemberOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "no accounts to share a folder";
  const qel::test::Account killed{4301, 4300}, next{4302, 4300};
  const std::string descriptor = path("census.qxdb"), text = path("census.qxdb.json");
  auto save = [&](const std::string& value) {
    const qel::platform::FileLock lock(path("census.qxdb.lock"), descriptor);
    const TQelStagedFiles::Recovery recovery = TQelStagedFiles::recover(text, true);
    if (!recovery.unsettled.empty()) throw qel::exception(recovery.unsettled);
    TQelStagedFiles staged;
    put(staged, path("a.dat"), value);
    put(staged, text, value, descriptor);
    staged.commit();
  };
  for (const int unnamed : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(unnamed == 0 ? "unnamed files" : "no unnamed files");
    int step = 1;
    for (;; ++step) {
      lay({{"census.qxdb", "descriptor"}, {"a.dat", "old"}});
      for (const fs::path& file : {dir_, fs::path(descriptor), fs::path(path("a.dat"))})
        ASSERT_EQ(::chown(file.c_str(), 0, 4300), 0);
      ::chmod(dir_.c_str(), 02775);
      for (const std::string& file : {descriptor, path("a.dat")}) ::chmod(file.c_str(), 0664);
      const std::string run = qel::test::inAccount(killed, [&] {
        ::umask(077);
        qel::test::failUnnamedFiles(unnamed);
        int seen = 0;
        auto stop = [&] {
          if (++seen == step) ::_exit(9);
        };
        qel::test::beforeFileStep([&](const char*) { stop(); });
        qel::test::beforeFlock(stop);
        return qel::test::thrown([&] { save("killed"); });
      });
      if (run != "(child failed)") {
        EXPECT_EQ(run, "(nothing thrown)");
        break;
      }
      SCOPED_TRACE(fmt::format("killed at step {}", step));
      EXPECT_EQ(qel::test::inAccount(next, [&] {
                  ::umask(077);
                  return qel::test::thrown([&] { save("next"); });
                }),
                "(nothing thrown)");
      EXPECT_EQ(qel::readWholeBinFile(text), "next");
    }
    EXPECT_GT(step, 8);
  }
}

// A commit that may not make every one of its moves makes none: in a folder of one account where
// only owners move or remove files (sticky, shared with a group), another member's commit that
// would replace that account's files is refused before any record or kept link is made, naming
// the file, the folder left as it was; as is root's without CAP_FOWNER. Its own new files it may
// add, and root with CAP_FOWNER may replace any.
TEST_F(Staged, ACommitThatMayNotMakeAMoveMakesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "no accounts to share a folder";
  const qel::test::Account owner{4311, 4310}, member{4313, 4310};
  auto withoutFowner = [](const std::function<std::string()>& run) {
    return qel::test::inChildProcess([&] {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
      ::syscall(SYS_capget, &header, data);
      data[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
      if (::syscall(SYS_capset, &header, data) != 0 || qel::platform::overridesFileOwners()) ::_exit(1);
      return run();
    });
  };
  struct Case {
    const char* who;
    std::vector<std::string> targets;
    bool refused;
  };
  const std::vector<Case> cases = {{"member", {"a", "b"}, true},
                                   {"member", {"b"}, true},
                                   {"member", {"c", "d"}, false},
                                   {"root without CAP_FOWNER", {"a", "b"}, true},
                                   {"root", {"a", "b"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}, {} file(s) from {}", c.who, c.targets.size(), c.targets.front()));
    lay({{"a", "old a"}, {"b", "old b"}});
    for (const fs::path& file : {dir_, fs::path(path("a")), fs::path(path("b"))})
      ASSERT_EQ(::chown(file.c_str(), owner.user, owner.group), 0);
    ::chmod(dir_.c_str(), 03775);
    for (const char* name : {"a", "b"}) ::chmod(path(name).c_str(), 0664);
    const Files before = contents();
    // What the commit throws, its first temporary named "<temporary>".
    auto commit = [&] {
      std::string text = qel::test::thrown([&] {
        TQelStagedFiles staged;
        for (const std::string& target : c.targets) put(staged, path(target), "new");
        staged.commit();
      });
      const std::string temporary = TQelStagedFiles::nameFor(path(c.targets.front()), ::getpid(), ".tmp");
      if (const size_t at = text.find(temporary); at != std::string::npos)
        text.replace(at, temporary.size(), "<temporary>");
      return text;
    };
    const std::string who(c.who);
    const std::string result = who == "member" ? qel::test::inAccount(member, commit)
                               : who == "root" ? commit()
                                               : withoutFowner(commit);
    if (c.refused) {
      EXPECT_EQ(result,
                fmt::format("Can't move [<temporary>] to [{}]: Operation not permitted", path(c.targets.front())));
      EXPECT_EQ(contents(), before);
    } else {
      EXPECT_EQ(result, "(nothing thrown)");
      for (const std::string& target : c.targets) EXPECT_EQ(qel::readWholeBinFile(path(target)), "new");
      EXPECT_EQ(engineFiles(), std::vector<std::string>{});
    }
  }
}

// A commit record that cannot be read (another account's, private) is never removed: the
// recovery says so, naming it, and every file of its writer stays for the one who can.
TEST_F(Staged, ARecordThatCannotBeReadStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "no second account to read the record";
  lay({{"a", "old a"}, {"b", "old b"}});
  fs::permissions(dir_, fs::perms::all);
  EXPECT_TRUE(qel::test::killedWhen([](const std::string& step, const std::string&) { return step == "move"; }, [&] {
    TQelStagedFiles staged;
    put(staged, path("a"), "new a");
    put(staged, path("b"), "new b");
    staged.commit();
  }));
  const std::string record = engineFile(".commit");
  fs::permissions(record, fs::perms(0600));
  const auto left = engineFiles();
  EXPECT_EQ(qel::test::inAnotherAccount([&] { return TQelStagedFiles::recover(path("b"), true).unsettled; }),
            fmt::format("commit record [{}] cannot be read: Permission denied", record));
  EXPECT_EQ(engineFiles(), left);
  EXPECT_EQ(TQelStagedFiles::recover(path("b"), true).unsettled, "");
  EXPECT_EQ(contents(), (Files{{"a", "new a"}, {"b", "new b"}}));
}

// A writer is judged by what it holds, never by its process number: a commit killed whose number
// another process took since is settled; one whose record a live writer holds (of another pid
// namespace, say) is left alone, but by a caller that holds the lock its commits take turns
// through, when no commit ending with that target can be in progress.
TEST_F(Staged, ACommitIsJudgedByItsLocksNotItsNumber) {
  const Files old = {{"a", "old a"}, {"b", "old b"}, {"c", "old c"}};
  const Files fresh = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}};
  auto killed = [&] {  // at its second move: part old, part new
    lay(old);
    pid_t child = 0;
    EXPECT_TRUE(qel::test::killedAtMove(2, [&] {
      TQelStagedFiles staged;
      for (const char* name : {"a", "b", "c"}) put(staged, path(name), fresh.at(name));
      staged.commit();
    }, &child));
    return child;
  };
  auto settled = [&] {
    EXPECT_EQ(engineFiles(), std::vector<std::string>{});
    const Files now = contents();
    EXPECT_TRUE(now == old || now == fresh);
  };
  const std::string dead = fmt::format("-{}.", killed()), live = fmt::format("-{}.", ::getppid());
  for (const std::string& name : engineFiles()) {
    std::string renamed = name;
    renamed.replace(renamed.find(dead), dead.size(), live);
    fs::rename(path(name), path(renamed));
  }
  EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled, "");
  settled();

  killed();
  const Files before = contents();
  {
    const qel::test::HeldFile held(engineFile(".commit"));
    EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled, "");
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(TQelStagedFiles::recover(path("c"), true).unsettled, "");
  }
  settled();
}

// A commit record moves or removes only what its writer staged, kept or moved in the record's
// own folder: a record that names a file elsewhere (planted, or one of the previous version's
// across folders) is left as it is and reported; a file of the folder that is not the one the
// record says its move made stays; another folder's record is followed only there.
TEST_F(Staged, ARecordChangesOnlyWhatItsOwnMovesMade) {
  const pid_t ended = qel::test::endedProcess();
  const std::string victim = path("other/victim"), kept = path("db/kept");
  const std::string record = TQelStagedFiles::nameFor(path("db/census.qxdb"), ended, ".commit");
  const std::string otherRecord = TQelStagedFiles::nameFor(victim, ended, ".commit");
  auto fields = [](std::initializer_list<std::string> all) {
    std::string text;
    for (const std::string& field : all) text += field + '\0';
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string other;  // the record planted beside the victim
    std::string named;  // what the record is reported for naming; "" when it is followed
  };
  const std::vector<Case> cases = {
      {"a previous record naming a file elsewhere",
       fields({"qel-commit", "n" + victim, "kcensus.qxdb", "end", "undo"}), "", victim},
      {"a record naming a file elsewhere",
       fields({"qel-commit-2", "n1:1:0:../other/victim", "k1:2:0:census.qxdb", "end", "begun", "undo"}), "",
       "../other/victim"},
      {"a record naming a file of its folder its move did not make",
       fields({"qel-commit-2", "n1:1:0:kept", "k1:2:0:census.qxdb", "end", "begun", "undo"}), "", ""},
      {"a record naming another folder's record",
       fields({"qel-commit-2", "r" + otherRecord, "k1:2:0:census.qxdb", "end", "begun", "undo"}),
       fields({"qel-commit-2", "m" + record, "n1:1:0:victim", "end"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay({{"db/census.qxdb", "descriptor"}, {"db/kept", "kept"}, {"other/victim", "victim"}});
    std::ofstream(record, std::ios::binary) << c.text;
    if (!c.other.empty()) std::ofstream(otherRecord, std::ios::binary) << c.other;
    const TQelStagedFiles::Recovery recovery = TQelStagedFiles::recover(path("db/census.qxdb"), true);
    EXPECT_EQ(recovery.unsettled, "");
    EXPECT_EQ(qel::readWholeBinFile(victim), "victim");
    EXPECT_EQ(qel::readWholeBinFile(kept), "kept");
    EXPECT_EQ(qel::readWholeBinFile(path("db/census.qxdb")), "descriptor");
    if (c.named.empty()) {
      EXPECT_EQ(recovery.ignored, std::vector<std::string>{});
      EXPECT_EQ(engineFiles("db"), std::vector<std::string>{});
      EXPECT_EQ(engineFiles("other"), std::vector<std::string>{});
    } else {
      EXPECT_EQ(recovery.ignored,
                std::vector<std::string>{fmt::format(
                    "commit record [{}] is not followed: it names [{}], which it may not change", record, c.named)});
      EXPECT_TRUE(fs::exists(record));
    }
  }
}

// Each file is on the disk before its name changes: every temporary is flushed before its move,
// the records and their folders before the first move, and every folder after the moves.
TEST_F(Staged, FilesAreFlushedBeforeTheyMove) {
  lay({{"a", "old a"}, {"y/c", "old c"}});
  std::vector<std::string> events;
  qel::test::failFlush([&](const std::string& flushed) {
    events.push_back("flush " + flushed);
    return 0;
  });
  qel::test::beforeRename([&](const char* from, const char*) { events.push_back(std::string("move ") + from); });
  TQelStagedFiles staged;
  for (const char* name : {"a", "b", "y/c"}) put(staged, path(name), "new");
  std::vector<std::string> records;
  TQelStagedFiles::beforeChange = [&](const std::string& step, const std::string& changed) {
    if (step == "record" && std::find(records.begin(), records.end(), changed) == records.end())
      records.push_back(changed);
  };
  staged.commit();
  qel::test::resetFsFaults();
  auto at = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  auto last = [&](const std::string& event) {
    return events.rend() - std::find(events.rbegin(), events.rend(), event) - 1;
  };
  const auto firstMove = std::find_if(events.begin(), events.end(),
                                      [](const std::string& event) { return event.starts_with("move "); }) -
                         events.begin();
  const auto lastMove = events.rend() - std::find_if(events.rbegin(), events.rend(), [](const std::string& event) {
                          return event.starts_with("move ");
                        }) - 1;
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& record : records) {
    EXPECT_LT(at("flush " + record), firstMove) << record;
    EXPECT_LT(at("flush " + fs::path(record).parent_path().string()), firstMove) << record;
  }
  for (const auto& event : events) {
    if (event.starts_with("move ")) {
      EXPECT_LT(at("flush " + event.substr(5)), at(event)) << event;
    }
  }
  for (const std::string& folder : {dir_.string(), path("y")}) EXPECT_GT(last("flush " + folder), lastMove) << folder;
}

// A flush that fails is a write that failed: the commit throws, naming the file or folder, and
// the earlier files stay as they were, or are put back.
TEST_F(Staged, AFailedFlushIsAFailedWrite) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& flushed, bool moved)> fails;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"a temporary", [&](const std::string& flushed, bool) { return flushed.ends_with(".tmp"); },
       "Can't write [" + TQelStagedFiles::nameFor(path("a"), ::getpid(), ".tmp") + "]: Input/output error"},
      {"the record", [&](const std::string& flushed, bool) { return flushed.ends_with(".commit"); },
       "Can't write [" + TQelStagedFiles::nameFor(path("b"), ::getpid(), ".commit") + "]: Input/output error"},
      {"the folder after the moves", [&](const std::string& flushed, bool moved) { return moved && flushed == dir_; },
       "Can't write folder [" + dir_.string() + "]: Input/output error"},
  };
  const Files old = {{"a", "old a"}, {"b", "old b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay(old);
    bool moved = false;
    qel::test::beforeRename([&](const char*, const char*) { moved = true; });
    qel::test::failFlush([&](const std::string& flushed) { return c.fails(flushed, moved) ? EIO : 0; });
    TQelStagedFiles staged;
    put(staged, path("a"), "new a");
    put(staged, path("b"), "new b");
    EXPECT_EQ(qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); }), c.named);
    qel::test::resetFsFaults();
    EXPECT_EQ(contents(), old);
  }
}

// A failed commit whose replaced files cannot all be put back keeps its record: the next
// recovery puts them back.
TEST_F(Staged, AFailedCommitThatCannotBePutBackKeepsItsRecord) {
  const Files old = {{"a", "old a"}, {"b", "old b"}, {"c", "<folder>"}};
  lay(old);
  bool once = true;
  qel::test::failRename([&](const char* from, const char* to) {
    return std::string(from).ends_with(".old") && to == path("a") && std::exchange(once, false) ? EIO : 0;
  });
  TQelStagedFiles staged;
  for (const char* name : {"a", "b", "c"}) put(staged, path(name), std::string("new ") + name);
  EXPECT_EQ(qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); }),
            fmt::format("Can't move [{}] to [{}]: Is a directory; [{}] could not be put back from [{}]: "
                        "Input/output error",
                        TQelStagedFiles::nameFor(path("c"), ::getpid(), ".tmp"), path("c"), path("a"),
                        TQelStagedFiles::nameFor(path("a"), ::getpid(), ".old")));
  qel::test::resetFsFaults();
  EXPECT_EQ(qel::readWholeBinFile(path("a")), "new a");
  EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled, "");
  EXPECT_EQ(contents(), old);
}

// A recovery that cannot finish a commit undoes it, marking its record first: killed while it
// undoes, the next recovery undoes it too, never finishing what the first gave up.
TEST_F(Staged, ARecoveryKilledWhileUndoingIsUndoneByTheNext) {
  const Files old = {{"a", "old a"}, {"b", "old b"}, {"c", "old c"}};
  lay(old);
  EXPECT_TRUE(qel::test::killedAtMove(2, [&] {
    TQelStagedFiles staged;
    for (const char* name : {"a", "b", "c"}) put(staged, path(name), std::string("new ") + name);
    staged.commit();
  }));
  // The first recovery's move of c fails (once), and it is killed as it puts the first file back.
  EXPECT_TRUE(qel::test::killedWhen([](const std::string& step, const std::string&) { return step == "restore"; }, [&] {
    bool once = true;
    qel::test::failRename(
        [&](const char*, const char* to) { return to == path("c") && std::exchange(once, false) ? EIO : 0; });
    TQelStagedFiles::recover(path("c"), false);
  }));
  EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled, "");
  EXPECT_EQ(contents(), old);
}

// The engine's own file of a database (its JSON text) is made at its own name: a link there is
// replaced, never written through, and what it leads to stays as it was.
TEST_F(Staged, AnEngineFileReplacesALinkAtItsName) {
  const std::string secret = beside(".private");
  std::ofstream(secret) << "secret";
  fs::create_symlink(secret, path("census.qxdb.json"));
  TQelStagedFiles staged;
  EXPECT_EQ(qel::writeOwnFile(staged, path("census.qxdb.json"), "text", {}), "");
  staged.commit();
  EXPECT_FALSE(fs::is_symlink(path("census.qxdb.json")));
  EXPECT_EQ(qel::readWholeBinFile(path("census.qxdb.json")), "text");
  EXPECT_EQ(qel::readWholeBinFile(secret), "secret");
  fs::remove(secret);
}

// A replaced file is kept under a name made for it as it is kept, never under one that is taken
// (a link or a folder planted at the names that a run of a known number would give it): when the
// commit fails, only the file the commit kept is put back, and what was planted stays as it was.
TEST_F(Staged, AReplacedFileIsKeptUnderAFreeNameAndOnlyItIsPutBack) {
  const std::string victim = beside(".victim");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  const std::vector<Case> cases = {
      {"a link", [&](const std::string& at) { fs::create_symlink(victim, at); }},
      {"a dangling link", [&](const std::string& at) { fs::create_symlink(victim + ".none", at); }},
      {"a folder", [](const std::string& at) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay({{"a1.dat", "old a1"}, {"census.qxdb.json", "old text"}});
    std::ofstream(victim) << "victim";
    std::vector<std::string> planted;
    for (const char* counter : {"", "-2", "-3"})
      c.plant(planted.emplace_back(TQelStagedFiles::nameFor(path("a1.dat"), ::getpid(), counter + std::string(".old"))));
    qel::test::failRename([&](const char* from, const char* to) {
      return std::string(from).ends_with(".tmp") && to == path("census.qxdb.json") ? EIO : 0;
    });
    {
      TQelStagedFiles staged;
      put(staged, path("a1.dat"), "new a1");
      put(staged, path("census.qxdb.json"), "new text");
      EXPECT_TRUE(qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); }).ends_with(
          "Input/output error"));
    }
    qel::test::resetFsFaults();
    EXPECT_FALSE(fs::is_symlink(path("a1.dat")));
    EXPECT_EQ(qel::readWholeBinFile(path("a1.dat")), "old a1");
    EXPECT_EQ(qel::readWholeBinFile(path("census.qxdb.json")), "old text");
    for (const std::string& name : planted) EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << name;
    // The next save writes the file at its own name, not through anything planted.
    TQelStagedFiles next;
    put(next, path("a1.dat"), "newer a1");
    put(next, path("census.qxdb.json"), "newer text");
    next.commit();
    EXPECT_FALSE(fs::is_symlink(path("a1.dat")));
    EXPECT_EQ(qel::readWholeBinFile(path("a1.dat")), "newer a1");
    EXPECT_EQ(qel::readWholeBinFile(victim), "victim");
    fs::remove(victim);
  }
}

// Records name each other relative to their folders: a database folder moved (or reached
// through another path) after a commit across it and a folder below it was killed is settled
// whole where it now stands, old or new in both folders, with nothing of the commit left.
TEST_F(Staged, AMovedFolderSettlesItsKilledCommitWhole) {
  const Files old = {{"db/a1", "old a1"}, {"db/sub/c2", "old c2"}};
  const Files fresh = {{"moved/a1", "new a1"}, {"moved/sub/c2", "new c2"}};
  for (const int at : {1, 2}) {
    SCOPED_TRACE(fmt::format("killed at move {}", at));
    lay(old);
    EXPECT_TRUE(qel::test::killedAtMove(at, [&] {
      TQelStagedFiles staged;
      put(staged, path("db/sub/c2"), "new c2");
      put(staged, path("db/a1"), "new a1");
      staged.commit();
    }));
    fs::rename(path("db"), path("moved"));
    EXPECT_EQ(TQelStagedFiles::recover(path("moved/a1"), false).unsettled, "");
    const Files now = tree();
    EXPECT_TRUE(now == fresh || now == Files({{"moved/a1", "old a1"}, {"moved/sub/c2", "old c2"}}));
    EXPECT_EQ(TQelStagedFiles::recordsLeft(path("moved")), std::vector<std::string>{});
  }
}

// A commit killed at any step, its folder then copied (file by file, with its links kept, or
// onto another file system): where none of its files has the identity its records hold, the
// copy is judged by the names of its writer's files and settled whole, old or new, with nothing
// of the commit left in it; the original stays as it was, and is settled whole in its turn.
TEST_F(Staged, ACopiedFolderIsSettledWholeAndItsOriginalLeftAlone) {
  const Files old = {{"a", "old a"}, {"b", "old b"}, {"c", "old c"}};
  const Files fresh = {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}};
  const fs::path copy = beside(".copy"), elsewhere = fs::path("/dev/shm") / dir_.filename();
  struct Way {
    const char* name;
    fs::path to;
    std::string command;  // "" to copy file by file
  };
  std::vector<Way> ways = {{"file by file", copy, ""}, {"cp -a", copy, "cp -a"}};
  if (fs::is_directory("/dev/shm")) ways.push_back({"onto another file system", elsewhere, "cp -r"});
  for (const Way& way : ways) {
    const int steps = qel::test::killAtEveryStep([&] { lay(old); },
                                                 [&] {
                                                   TQelStagedFiles staged;
                                                   for (const char* name : {"a", "b", "c"})
                                                     put(staged, path(name), fresh.at(name));
                                                   staged.commit();
                                                 },
                                                 [&](int step) {
      SCOPED_TRACE(fmt::format("{}, killed at change {}", way.name, step));
      fs::remove_all(way.to);
      if (way.command.empty())
        fs::copy(dir_, way.to, fs::copy_options::recursive);
      else
        ASSERT_EQ(qel::test::runCommand(fmt::format("{} {} {}", way.command, qel::test::shellQuote(dir_.string()),
                                                    qel::test::shellQuote(way.to.string())))
                      .exitCode,
                  0);
      const Files original = tree();
      EXPECT_EQ(TQelStagedFiles::recover((way.to / "c").string(), false).unsettled, "");
      Files copied;
      for (const auto& entry : fs::directory_iterator(way.to))
        copied[entry.path().filename().string()] = qel::readWholeBinFile(entry.path().string());
      EXPECT_TRUE(copied == old || copied == fresh) << ::testing::PrintToString(copied);
      EXPECT_EQ(tree(), original);
      EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled, "");
      EXPECT_TRUE(contents() == old || contents() == fresh);
    });
    EXPECT_GT(steps, 8);
    fs::remove_all(way.to);
  }
}

// A commit across the database's folder and a folder elsewhere names that folder's record by its
// whole path: killed, its database folder then moved, it is settled whole where it now stands
// (whatever a writer in the other folder did meanwhile); the database folder copied instead, the
// copy's part cannot be told apart from the original's in the other folder: the copy is left as
// it is and reported, and the original settled whole.
TEST_F(Staged, ACommitWithAFileElsewhereIsSettledWholeAfterItsFolderMoved) {
  const Files old = {{"db/a1", "old a1"}, {"db/json", "old json"}, {"other/c2", "old c2"}};
  auto killedAt = [&](int at) {
    lay(old);
    EXPECT_TRUE(qel::test::killedAtMove(at, [&] {
      TQelStagedFiles staged;
      put(staged, path("db/a1"), "new a1");
      put(staged, path("other/c2"), "new c2");
      put(staged, path("db/json"), "new json");
      staged.commit();
    }));
  };
  auto whole = [&](const std::string& db) {
    const Files now = tree();
    EXPECT_TRUE(now == Files({{db + "/a1", "old a1"}, {db + "/json", "old json"}, {"other/c2", "old c2"}}) ||
                now == Files({{db + "/a1", "new a1"}, {db + "/json", "new json"}, {"other/c2", "new c2"}}))
        << ::testing::PrintToString(now);
  };
  for (const int at : {1, 2, 3}) {
    SCOPED_TRACE(fmt::format("killed at move {}", at));
    killedAt(at);
    TQelStagedFiles().stage(path("other/later"));  // a writer in the other folder sweeps it
    fs::create_directories(path("deeper"));
    fs::rename(path("db"), path("deeper/db"));
    EXPECT_EQ(TQelStagedFiles::recover(path("deeper/db/json"), false).unsettled, "");
    whole("deeper/db");
  }
  killedAt(2);
  ASSERT_EQ(qel::test::runCommand("cp -a " + qel::test::shellQuote(path("db")) + " " +
                                  qel::test::shellQuote(path("copy")))
                .exitCode,
            0);
  const Files before = tree();
  const std::string record = engineFile("db", ".commit");
  const std::string copied = (fs::path(path("copy")) / fs::path(record).filename()).string();
  EXPECT_EQ(TQelStagedFiles::recover(path("copy/json"), false).unsettled,
            fmt::format("commit record [{}] stays: [{}] is a copy of the folder it was written in, and [{}] is not",
                        copied, path("copy"), path("other")));
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(TQelStagedFiles::recover(path("db/json"), false).unsettled, "");
  fs::remove_all(path("copy"));
  whole("db");
}

// A look that fails (a disk error) is no absence: a killed commit across two folders whose
// recovery meets a failed look at any one of the files or folders it names, or at a record, is
// left as it is, the writer told why (once it is settled whole, only a record it could not
// remove stays, and says so); the recovery after it settles it whole.
TEST_F(Staged, AFailedLookLeavesAKilledCommitAsItIs) {
  const Files old = {{"a", "old a"}, {"sub/b", "old b"}, {"c", "old c"}};
  const Files fresh = {{"a", "new a"}, {"sub/b", "new b"}, {"c", "new c"}};
  int failed = 0;
  for (int at = 1;; ++at) {
    SCOPED_TRACE(fmt::format("look {} fails", at));
    lay(old);
    ASSERT_TRUE(qel::test::killedAtMove(2, [&] {
      TQelStagedFiles staged;
      for (const char* name : {"a", "sub/b", "c"}) put(staged, path(name), fresh.at(name));
      staged.commit();
    }));
    const Files before = tree();
    int looks = 0;
    qel::test::failLook([&](const std::string& looked) {
      return looked.starts_with(dir_.string()) && ++looks == at ? EIO : 0;
    });
    const TQelStagedFiles::Recovery recovery = TQelStagedFiles::recover(path("c"), false);
    qel::test::resetFsFaults();
    if (looks < at) break;  // every look was made
    if (!recovery.unsettled.empty()) {
      ++failed;
      EXPECT_NE(recovery.unsettled.find("Input/output error"), std::string::npos) << recovery.unsettled;
      // Nothing changed; or, the commit settled whole, a record it could not remove stays.
      Files files = tree();
      std::erase_if(files, [](const auto& file) { return file.first.ends_with(".commit"); });
      EXPECT_TRUE(tree() == before || files == old || files == fresh) << recovery.unsettled;
      EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled, "");
    }
    const Files now = tree();
    EXPECT_TRUE(now == old || now == fresh) << ::testing::PrintToString(now);
  }
  EXPECT_GT(failed, 5);
}

// A commit of account a across a shared folder of its group and a folder of its own that no one
// else may look into: killed, the group's other account b cannot look at the record there, so
// its recovery changes nothing and says why, naming that record; a's own recovery settles the
// commit whole.
TEST_F(Staged, ARecordAnotherAccountCannotLookAtLeavesTheCommitAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "no accounts to switch to";
  static constexpr gid_t group = 4321;
  constexpr uid_t a = 4322, b = 4323;
  auto as = [](uid_t account, const std::function<std::string()>& run) {
    return qel::test::inChildProcess([&] {
      if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(account) != 0) ::_exit(1);
      ::umask(002);
      return run();
    });
  };
  lay({{"a1", "old a1"}, {"json", "old json"}, {"mine/c2", "old c2"}});
  for (const fs::path& folder : {dir_, fs::path(path("mine"))})
    for (const auto& entry : fs::recursive_directory_iterator(folder)) ::chown(entry.path().c_str(), a, group);
  ::chown(dir_.c_str(), 0, group);
  ::chown(path("mine").c_str(), a, group);
  fs::permissions(dir_, fs::perms(02775));
  fs::permissions(path("mine"), fs::perms(0700));
  EXPECT_EQ(as(a, [&] {
              return qel::test::killedWhen([](const std::string& step, const std::string&) { return step == "move"; },
                                           [&] {
                                             TQelStagedFiles staged;
                                             put(staged, path("mine/c2"), "new c2");
                                             put(staged, path("a1"), "new a1");
                                             put(staged, path("json"), "new json");
                                             staged.commit();
                                           })
                         ? "killed"
                         : "ran to its end";
            }),
            "killed");
  const Files before = tree();
  const std::string record = engineFile("mine", ".commit");
  EXPECT_EQ(as(b, [&] { return TQelStagedFiles::recover(path("json"), true).unsettled; }),
            fmt::format("commit record [{}] cannot be read: Permission denied", record));
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(as(a, [&] { return TQelStagedFiles::recover(path("json"), true).unsettled; }), "");
  const Files now = tree();
  EXPECT_TRUE(now == Files({{"a1", "old a1"}, {"json", "old json"}, {"mine/c2", "old c2"}}) ||
              now == Files({{"a1", "new a1"}, {"json", "new json"}, {"mine/c2", "new c2"}}))
      << ::testing::PrintToString(now);
}

// A recovery makes no move or removal that the account which wrote the record could not have
// made itself: in a folder where only owners move or remove files (the sticky bit), a record of
// another account that names a target it does not own is left as it is and reported; one that
// names only that account's own files is settled.
TEST_F(Staged, ARecordIsFollowedOnlyAsFarAsItsWriterCouldGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "no second account to write the record";
  const pid_t ended = qel::test::endedProcess();
  struct Case {
    const char* target;
    bool theirs;  // the target is the record's writer's own
  };
  for (const Case& c : {Case{"census.qxdb", false}, Case{"theirs.qxdb", true}}) {
    SCOPED_TRACE(c.target);
    lay({});
    fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
    const std::string target = path(c.target);
    const std::string temporary = TQelStagedFiles::nameFor(target, ended, ".tmp");
    const std::string record = TQelStagedFiles::nameFor(target, ended, ".commit");
    if (!c.theirs) write(c.target, "mine");
    EXPECT_EQ(qel::test::inAnotherAccount([&] {
                if (c.theirs) std::ofstream(target) << "mine";
                std::ofstream(temporary) << "planted";
                struct stat info {};
                ::stat(temporary.c_str(), &info);
                std::string text;
                for (const std::string& field : {std::string("qel-commit-2"),
                                                 fmt::format("k{}:{}:0:{}", info.st_dev, info.st_ino, c.target),
                                                 std::string("end"), std::string("begun")})
                  text += field + '\0';
                std::ofstream(record, std::ios::binary) << text;
                return std::string("planted");
              }),
              "planted");
    const TQelStagedFiles::Recovery recovery = TQelStagedFiles::recover(target, true);
    EXPECT_EQ(recovery.unsettled, "");
    if (c.theirs) {
      EXPECT_EQ(recovery.ignored, std::vector<std::string>{});
      EXPECT_EQ(qel::readWholeBinFile(target), "planted");
      EXPECT_EQ(engineFiles(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(recovery.ignored,
                std::vector<std::string>{fmt::format(
                    "commit record [{}] is not followed: it names [{}], which it may not change", record, target)});
      EXPECT_EQ(qel::readWholeBinFile(target), "mine");
      EXPECT_TRUE(fs::exists(record));
      EXPECT_EQ(TQelStagedFiles::recordsLeft(dir_.string()), recovery.ignored);
    }
  }
}

// What flushing answers decides a commit as it should: a file system that flushes no folders
// (EINVAL) commits normally, one file or several; a failed flush of a lone file's folder after
// its move fails the commit; a "begun" mark that cannot be flushed fails a commit across folders
// before anything moves.
TEST_F(Staged, WhatAFlushAnswersDecidesTheCommit) {
  const std::string main = TQelStagedFiles::nameFor(path("y/c"), ::getpid(), ".commit");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::function<int(const std::string& flushed, bool moved)> fails;
    std::string thrown;
  };
  int mainFlushes = 0;
  const std::vector<Case> cases = {
      {"no folder flushes, one file", {"a"},
       [](const std::string& flushed, bool) { return fs::is_directory(flushed) ? EINVAL : 0; }, "(nothing thrown)"},
      {"no folder flushes, several files", {"a", "y/c"},
       [](const std::string& flushed, bool) { return fs::is_directory(flushed) ? EINVAL : 0; }, "(nothing thrown)"},
      {"a lone file's folder after its move", {"a"},
       [&](const std::string& flushed, bool moved) { return moved && flushed == dir_ ? EIO : 0; },
       "Can't write folder [" + dir_.string() + "]: Input/output error"},
      {"the begun mark", {"a", "y/c"},
       [&](const std::string& flushed, bool) { return flushed == main && ++mainFlushes == 2 ? EIO : 0; },
       "Can't write [" + main + "]: Input/output error"},
  };
  const Files old = {{"a", "old a"}, {"y/c", "old c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay(old);
    bool moved = false;
    qel::test::beforeRename([&](const char*, const char*) { moved = true; });
    qel::test::failFlush([&](const std::string& flushed) { return c.fails(flushed, moved); });
    TQelStagedFiles staged;
    Files expected = old;
    for (const std::string& name : c.files) put(staged, path(name), expected[name] = "new " + name);
    EXPECT_EQ(qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); }), c.thrown);
    qel::test::resetFsFaults();
    if (c.thrown.starts_with("Can't write [")) {
      EXPECT_FALSE(moved);
      expected = old;
    }
    EXPECT_EQ(tree(), expected);
  }
}

// A look at a target that fails (a disk error) is no absence: staging it, or committing it,
// fails naming the file, and the file there stays as it was.
TEST_F(Staged, ALookThatFailsIsAFailedWrite) {
  const std::string temporary = TQelStagedFiles::nameFor(path("a"), ::getpid(), ".tmp");
  for (const bool staging : {true, false}) {
    SCOPED_TRACE(staging ? "at staging" : "at the commit");
    lay({{"a", "old a"}, {"b", "old b"}});
    auto fail = [&] { qel::test::failLook([&](const std::string& looked) { return looked == path("a") ? EIO : 0; }); };
    TQelStagedFiles staged;
    if (staging) fail();
    put(staged, path("a"), "new a");
    put(staged, path("b"), "new b");
    if (!staging) fail();
    EXPECT_EQ(qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); }),
              staging ? fmt::format("Can't write [{}]: Input/output error", temporary)
                      : fmt::format("Can't write [{}]: it cannot be looked at: Input/output error", path("a")));
    qel::test::resetFsFaults();
    EXPECT_EQ(contents(), (Files{{"a", "old a"}, {"b", "old b"}}));
  }
}

// A target named through a link and ".." is the file the system finds at that name ("l/../a",
// where l leads to x/y, is x/a): a commit moves it there, alone or with another file, and one
// killed at any step is settled there; the files of the same names beside the link stay.
TEST_F(Staged, ATargetThroughALinkAndDotDotIsCommittedWhereItLies) {
  const Files old = {{"x/a", "old a"}, {"x/b", "old b"}, {"x/y", "<folder>"}, {"a", "top a"}, {"b", "top b"}};
  auto start = [&] {
    lay(old);
    fs::create_symlink("x/y", path("l"));
  };
  auto commit = [&](const std::vector<std::string>& names) {
    TQelStagedFiles staged;
    for (const std::string& name : names) put(staged, path("l/../" + name), "new " + name);
    staged.commit();
  };
  auto files = [&] {
    Files now;
    for (const char* name : {"x/a", "x/b", "a", "b"}) now[name] = qel::readWholeBinFile(path(name));
    return now;
  };
  const Files before = {{"x/a", "old a"}, {"x/b", "old b"}, {"a", "top a"}, {"b", "top b"}};
  Files after = before;
  for (const std::vector<std::string>& names : {std::vector<std::string>{"a"}, std::vector<std::string>{"a", "b"}}) {
    SCOPED_TRACE(names.size() == 1 ? "alone" : "with another file");
    start();
    commit(names);
    for (const std::string& name : names) after["x/" + name] = "new " + name;
    EXPECT_EQ(files(), after);
  }
  const int steps = qel::test::killAtEveryStep(start, [&] { commit({"a", "b"}); }, [&](int step) {
    EXPECT_EQ(TQelStagedFiles::recover(path("l/../b"), false).unsettled, "") << step;
    const Files now = files();
    EXPECT_TRUE(now == before || now == after) << step;
  });
  EXPECT_GT(steps, 4);
}

// A target is replaced only once the file the commit found there is kept. A commit killed before
// its first keep is settled without replacing a file that came at its target's name since, or
// taking a file that came at the kept name for the one it keeps; a commit whose kept name is
// taken as it keeps fails. Either way the files at the targets' names stay as they are.
TEST_F(Staged, ATargetIsReplacedOnlyOnceItsOwnFileIsKept) {
  // A file made beside and moved there: never the inode of the one it replaces.
  auto came = [&](const std::string& at) {
    std::ofstream(path("came")) << "came";
    fs::rename(path("came"), at);
  };
  auto commit = [&] {
    TQelStagedFiles staged;
    put(staged, path("a"), "new a");
    put(staged, path("b"), "new b");
    staged.commit();
  };
  struct Case {
    const char* name;
    bool killed;                                  // else the commit fails as it keeps
    std::function<std::string(pid_t)> meddledAt;  // the name a file comes at, given the writer
    const char* a;                                // what stays at a
  };
  const std::vector<Case> cases = {
      {"a file came at the target", true, [&](pid_t) { return path("a"); }, "came"},
      {"a file came at the kept name", true,
       [&](pid_t writer) { return TQelStagedFiles::nameFor(path("a"), writer, ".old"); }, "old a"},
      {"the kept name taken as it is kept", false,
       [&](pid_t writer) { return TQelStagedFiles::nameFor(path("a"), writer, ".old"); }, "old a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay({{"a", "old a"}, {"b", "old b"}});
    if (c.killed) {
      pid_t writer = 0;
      ASSERT_TRUE(qel::test::killedWhen([](const std::string& step, const std::string&) { return step == "keep"; },
                                        commit, &writer));
      came(c.meddledAt(writer));
      TQelStagedFiles::recover(path("b"), false);
    } else {
      TQelStagedFiles::beforeChange = [&](const std::string& step, const std::string& changed) {
        if (step == "keep" && changed == c.meddledAt(::getpid())) came(changed);
      };
      EXPECT_NE(qel::test::thrown<qel::unwritten_exception>(commit), "(nothing thrown)");
      TQelStagedFiles::beforeChange = nullptr;
    }
    EXPECT_EQ(qel::readWholeBinFile(path("a")), c.a);
    EXPECT_EQ(qel::readWholeBinFile(path("b")), "old b");
  }
}

// An undo changes nothing on a guess: a target whose look fails as its commit is undone stays as
// it is, named as not put back, and its record stays; the next recovery puts it back.
TEST_F(Staged, AnUndoWhoseLookAtATargetFailsLeavesItAsItIs) {
  const Files old = {{"a", "old a"}, {"b", "old b"}, {"c", "old c"}};
  lay(old);
  bool undoing = false;
  qel::test::failRename([&](const char* from, const char* to) {
    if (to != path("c") || !std::string(from).ends_with(".tmp")) return 0;
    undoing = true;
    return EIO;
  });
  qel::test::failLook([&](const std::string& looked) { return undoing && looked == path("a") ? EIO : 0; });
  TQelStagedFiles staged;
  for (const char* name : {"a", "b", "c"}) put(staged, path(name), std::string("new ") + name);
  const std::string failure = qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); });
  qel::test::resetFsFaults();
  EXPECT_TRUE(failure.starts_with(fmt::format("Can't move [{}] to [{}]: Input/output error",
                                              TQelStagedFiles::nameFor(path("c"), ::getpid(), ".tmp"), path("c"))))
      << failure;
  EXPECT_NE(failure.find(fmt::format("[{}] could not be put back", path("a"))), std::string::npos) << failure;
  EXPECT_EQ(qel::readWholeBinFile(path("a")), "new a");
  EXPECT_EQ(TQelStagedFiles::recover(path("c"), false).unsettled, "");
  EXPECT_EQ(contents(), old);
}

// A commit that fails marks its record "undo" before its first change back, and flushes the mark
// first, so that a power cut then leaves what the next recovery follows; the mark never waits on
// what stands at the record's name (a FIFO put there), and the files are put back all the same.
TEST_F(Staged, TheUndoMarkIsFlushedFirstAndNeverWaits) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO at the record's name" : "the record");
    lay({{"a", "old a"}, {"b", "old b"}, {"c", "<folder>"}});  // the move of c fails
    const std::string outcome = qel::test::inChildProcess([&] {
      ::alarm(30);  // a mark that waits ends here, the child failed
      const std::string record = TQelStagedFiles::nameFor(path("c"), ::getpid(), ".commit");
      std::vector<std::string> events;
      bool moved = false;
      TQelStagedFiles::beforeChange = [&](const std::string& step, const std::string& changed) {
        moved = moved || step == "move";
        if (moved && fifo && step == "record") {
          fs::remove(changed);
          ::mkfifo(changed.c_str(), 0600);
        }
        events.push_back(step + " " + changed);
      };
      qel::test::failFlush([&](const std::string& flushed) {
        events.push_back("flush " + flushed);
        return 0;
      });
      TQelStagedFiles staged;
      for (const char* name : {"a", "b", "c"}) put(staged, path(name), "new");
      const std::string failure = qel::test::thrown<qel::unwritten_exception>([&] { staged.commit(); });
      const auto restored = std::find_if(events.begin(), events.end(),
                                         [](const std::string& event) { return event.starts_with("restore "); });
      const auto mark = std::find(std::make_reverse_iterator(restored), events.rend(), "record " + record).base();
      const auto marked = std::find(mark, restored, "flush " + record);
      return fmt::format("{} | {} | {} | {}", qel::readWholeBinFile(path("a")), qel::readWholeBinFile(path("b")),
                         failure.starts_with("Can't move") ? "failed" : failure,
                         fifo || marked != restored ? "marked first" : "not flushed before the restore");
    });
    EXPECT_EQ(outcome, "old a | old b | failed | marked first");
  }
}

// A killed commit is settled only as far as the account that wrote it could have gone itself:
// one whose records two accounts wrote is not followed, nor one in a shared folder with the
// sticky bit where a look at a file it names fails (what it would change is unknown); another
// member's commit in a folder without the sticky bit, which lets every member move any file, is
// settled. One not followed changes nothing, and is reported.
TEST_F(Staged, AKilledCommitIsFollowedOnlyAsFarAsItsWritersCouldGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "no second account to write the commit";
  constexpr uid_t kOther = 65534;  // the account inAnotherAccount runs in
  auto killedAtSecondMove = [&](const std::vector<std::string>& names) {
    return qel::test::killedAtMove(2, [&] {
      TQelStagedFiles staged;
      for (const std::string& name : names) put(staged, path(name), "new " + name);
      staged.commit();
    });
  };
  struct Case {
    const char* name;
    std::vector<std::string> files;  // committed in this order
    std::function<void()> killed;    // lays them and kills their commit
    std::string failing;             // every look at this file fails while it is recovered
    bool settled;
  };
  const std::vector<Case> cases = {
      {"records of two accounts", {"x/a", "y/c"},
       [&] {
         lay({{"x/a", "old x/a"}, {"y/c", "old y/c"}});
         ASSERT_TRUE(killedAtSecondMove({"x/a", "y/c"}));
         for (const std::string& name : engineFiles("x")) {
           if (name.ends_with(".commit")) {
             ASSERT_EQ(::chown((dir_ / "x" / name).c_str(), kOther, -1), 0);
           }
         }
       },
       "", false},
      {"another member's commit without the sticky bit", {"a", "b"},
       [&] {
         lay({{"a", "old a"}, {"b", "old b"}});  // the tests' account's files
         fs::permissions(dir_, fs::perms::all);
         EXPECT_EQ(qel::test::inAnotherAccount([&] { return killedAtSecondMove({"a", "b"}) ? "killed" : "ran"; }),
                   "killed");
       },
       "", true},
      {"a look that fails in a shared folder with the sticky bit", {"a", "b"},
       [&] {
         lay({});
         fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
         EXPECT_EQ(qel::test::inAnotherAccount([&] {
                     for (const char* name : {"a", "b"}) std::ofstream(path(name)) << "old " << name;
                     return killedAtSecondMove({"a", "b"}) ? "killed" : "ran";
                   }),
                   "killed");
       },
       "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.killed();
    const Files before = tree();
    qel::test::failLook(
        [&](const std::string& looked) { return !c.failing.empty() && looked == path(c.failing) ? EIO : 0; });
    const TQelStagedFiles::Recovery recovery = TQelStagedFiles::recover(path(c.files.back()), true);
    qel::test::resetFsFaults();
    if (c.settled) {
      EXPECT_EQ(recovery.unsettled, "");
      EXPECT_EQ(recovery.ignored, std::vector<std::string>{});
      Files old, fresh;
      for (const std::string& name : c.files) {
        old[name] = "old " + name;
        fresh[name] = "new " + name;
      }
      EXPECT_TRUE(tree() == old || tree() == fresh);
    } else {
      EXPECT_FALSE(recovery.unsettled.empty() && recovery.ignored.empty());
      EXPECT_EQ(tree(), before);
    }
  }
}
