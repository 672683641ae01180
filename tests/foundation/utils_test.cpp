#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/processes.h"
#include "common/scratch_dir.h"
#include "common/subprocess.h"
#include "common/thrown.h"
#include "foundation/platform.h"
#include "foundation/staged_files.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;
using qel::test::endedProcess;
using qel::test::inAnotherAccount;

namespace {

// A fresh folder under the temp folder, removed at the end of the test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qel::test::freshDir("qel_utils"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
  void write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  fs::path dir_;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return sorted(names);
}

}  // namespace

TEST(TextUtils, Separate) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(qel::separate("person.age", '.'), P("person", "age"));
  EXPECT_EQ(qel::separate("noseparator", '.'), P("noseparator", ""));
  EXPECT_EQ(qel::separate("trailing.", '.'), P("trailing", ""));
  EXPECT_EQ(qel::separate("a.b.c", '.'), P("a.b", "c"));
  EXPECT_EQ(qel::separate("key=value=x", '='), P("key=value", "x"));
}

TEST(TextUtils, RemoveAndTrim) {
  const std::pair<std::string, std::string> removeCases[] = {
      {"\"abc\"", "abc"}, {"\"a\"b\"", "a\"b"}, {"\"\"\"", ""}, {"", ""}, {"abc", "abc"}, {"\"\"x", "x"}};
  for (auto [in, out] : removeCases) {
    qel::remove(in, '"');
    EXPECT_EQ(in, out);
  }

  std::string s = " \t\n\v\f\r";
  EXPECT_EQ(qel::trim(s), "");
  s = "\xa0x\xa0";  // no-break space and high bytes are not white space
  EXPECT_EQ(qel::trim(s), "\xa0x\xa0");
  s = "  a b  ";
  EXPECT_EQ(qel::trimLeft(s), "a b  ");
  s = "  a b  ";
  EXPECT_EQ(qel::trimRight(s), "  a b");
  s = "\r\n a \t";
  std::string& same = qel::trim(s);
  EXPECT_EQ(&same, &s);
  EXPECT_EQ(s, "a");
}

TEST(TextUtils, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(qel::stricmp("Census", "cENSUS"));
  EXPECT_TRUE(qel::stricmp("", ""));
  EXPECT_FALSE(qel::stricmp("abc", "ab"));
  EXPECT_FALSE(qel::stricmp("\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"));  // Été vs été
  EXPECT_FALSE(qel::stricmp("a", "a "));

  std::string s = "ÉTÉ Ab_Z";
  EXPECT_EQ(qel::toLower(s), "ÉtÉ ab_z");
  EXPECT_EQ(qel::toLowerCopy("XY"), "xy");
}

TEST(TextUtils, ReplaceAll) {
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"${A} and ${A}", "${A}", "1", "1 and 1"},
      {"abc", "", "x", "abc"},                   // empty search
      {"aaa", "a", "aa", "aaaaaa"},              // inserted text is not searched again
      {"abab", "ab", "", ""},
      {"xyz", "q", "r", "xyz"},
  };
  for (auto [text, search, repl, expected] : cases) {
    qel::replaceAll(text, search, repl);
    EXPECT_EQ(text, expected) << search;
  }
}

TEST(TextUtils, EraseBoundsAndReserved) {
  EXPECT_EQ(qel::eraseBounds("\"abc\"", 0), "abc");
  EXPECT_EQ(qel::eraseBounds("ab", 7), "");
  EXPECT_EQ(qel::eraseBounds("a", 0), "");
  EXPECT_EQ(qel::eraseBounds("", 0), "");

  EXPECT_TRUE(qel::isReserved("TABLE"));
  EXPECT_TRUE(qel::isReserved("table"));
  EXPECT_TRUE(qel::isReserved("QelCode"));
  EXPECT_FALSE(qel::isReserved("tables"));
  EXPECT_FALSE(qel::isReserved("tab"));
  EXPECT_FALSE(qel::isReserved(""));
}

TEST(TimeUtils, MeasureTime) {
  double secs = qel::measureTime([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  EXPECT_GE(secs, 0.019);
  EXPECT_LT(secs, 5.0);
  EXPECT_GE(qel::chronoDuration(std::chrono::steady_clock::now() - std::chrono::seconds(2)), 2.0);
  std::function<void()> empty;
  EXPECT_THROW(qel::measureTime(empty), std::bad_function_call);
}

TEST(PathUtils, DirnameOf) {
  EXPECT_EQ(qel::dirnameOf("/data/census.dicx"), "/data");
  EXPECT_EQ(qel::dirnameOf("data/census.dicx"), "data");
  EXPECT_EQ(qel::dirnameOf("census.dicx"), "");
  EXPECT_EQ(qel::dirnameOf("/data/sub/"), "/data/sub");
}

TEST(PathUtils, RealPath) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/data/db", "census/p.dat", "/data/db/census/p.dat"},
      {"/data/db", "/abs/p.dat", "/abs/p.dat"},          // absolute path ignores the base
      {"data/db", "p.dat", "/data/db/p.dat"},            // relative base from the root
      {"", "p.dat", "/p.dat"},
      {"/data/db/", "./x/../p.dat", "/data/db/p.dat"},
      {"/data//db", "..//..//..//p.dat", "/p.dat"},
      {"/data/db", "sub/", "/data/db/sub"},
      {"C:\\data\\db", "sub\\p.dat", "/C:/data/db/sub/p.dat"},  // backslashes separate too
      {"/data\\db", "..\\q.dat", "/data/q.dat"},
  };
  for (const auto& [base, path, expected] : cases) EXPECT_EQ(qel::realPath(base, path), expected) << base << " + " << path;

  // No fixed-size buffer: long results come out whole.
  std::string longName(400, 'n');
  std::string result = qel::realPath("/base", longName + "/" + longName);
  EXPECT_EQ(result, "/base/" + longName + "/" + longName);
}

// Paths compare as the files they are or will be: a link whose file does not exist yet by where
// it leads (through a chain, a relative target, a linked folder), so that writing through it and
// writing the file itself are one file before either exists as well as after.
TEST_F(TempDir, SameFileAsTheFilesPathsWillBe) {
  write("real/existing.csv", "x");
  fs::create_symlink("real", path("folder"));                      // a linked folder
  fs::create_symlink("a.csv", path("real/al.csv"));                // dangling, relative target
  fs::create_symlink(path("real/al.csv"), path("chain.csv"));      // a link to that link
  fs::create_symlink("../real/b.csv", path("folder/bl.csv"));      // dangling, through the folder link
  fs::create_symlink("loop2", path("loop1"));
  fs::create_symlink("loop1", path("loop2"));
  fs::create_hard_link(path("real/existing.csv"), path("hard.csv"));
  const std::string real = fs::canonical(dir_ / "real").string();
  EXPECT_EQ(qel::resolvedPath(path("real/al.csv")), real + "/a.csv");
  EXPECT_EQ(qel::resolvedPath(path("chain.csv")), real + "/a.csv");
  EXPECT_EQ(qel::resolvedPath(path("folder/al.csv")), real + "/a.csv");
  EXPECT_EQ(qel::resolvedPath(path("real/bl.csv")), real + "/b.csv");
  EXPECT_FALSE(qel::resolvedPath(path("loop1")).empty());  // a loop ends

  const std::tuple<std::string, std::string, bool> cases[] = {
      {"real/a.csv", "real/al.csv", true},
      {"real/a.csv", "chain.csv", true},
      {"folder/./a.csv", "chain.csv", true},
      {"real/b.csv", "folder/bl.csv", true},
      {"real/existing.csv", "hard.csv", true},
      {"real/existing.csv", "folder/existing.csv", true},
      {"real/a.csv", "real/b.csv", false},
      {"real/a.csv", "real/a.csv.lock", false},
      {"loop1", "loop2", false},
  };
  for (const auto& [a, b, same] : cases) {
    EXPECT_EQ(qel::sameFile(path(a), path(b)), same) << a << " " << b;
    EXPECT_EQ(qel::FileKey(path(a)) == qel::FileKey(path(b)), same) << a << " " << b;
  }
  EXPECT_FALSE(qel::sameFile("", ""));
}

// A file in the dictionary's folder or below is recorded relative to it, however either path
// reaches it; any other file keeps its absolute path.
TEST_F(TempDir, RecordedFilePath) {
  write("db/census.qxdb", "");
  fs::create_symlink("db", path("dblink"));
  const std::string db = path("db");
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {db, db + "/a1.dat", "a1.dat"},
      {db + "/", db + "/sub/./a1.dat", "sub/a1.dat"},
      {db, db + "/sub/../a1.dat", "a1.dat"},
      {path("dblink"), db + "/a1.dat", "a1.dat"},        // the folder through a link
      {db, path("dblink/a1.dat"), "a1.dat"},             // the file through one
      {db, path("db2/a1.dat"), path("db2/a1.dat")},      // a folder whose name begins alike
      {db, path("a1.dat"), path("a1.dat")},              // above the folder
      {db, db, db},
      {"", db + "/a1.dat", db + "/a1.dat"},
      {db, "a1.dat", "a1.dat"},                          // already relative
  };
  for (const auto& [folder, file, recorded] : cases) {
    EXPECT_EQ(qel::recordedFilePath(folder, file), recorded) << folder << " " << file;
    if (!folder.empty() && fs::path(file).is_absolute()) {
      EXPECT_TRUE(qel::sameFile(qel::dictionaryFilePath(folder, recorded), file)) << file;
    }
  }
}

TEST_F(TempDir, ReadWholeFiles) {
  write("crlf.txt", "a\r\nb\rc\r\n\r");
  EXPECT_EQ(qel::readWholeBinFile(path("crlf.txt")), "a\r\nb\rc\r\n\r");
  EXPECT_EQ(qel::readWholeTextFile(path("crlf.txt")), "a\nb\rc\n\r");
  std::string binary("\0\x01\xff\n", 4);
  write("bin", binary);
  EXPECT_EQ(qel::readWholeBinFile(path("bin")), binary);
  EXPECT_EQ(qel::fileSize(path("bin")), 4u);
  EXPECT_EQ(qel::readWholeTextFile(path("missing")), "");
  EXPECT_EQ(qel::readWholeBinFile(path("missing")), "");
  EXPECT_THROW(qel::fileSize(path("missing")), fs::filesystem_error);
}

// The checked reads tell an empty file from one that cannot be read.
TEST_F(TempDir, TryReadWholeFiles) {
  write("crlf.txt", "a\r\nb");
  write("empty", "");
  fs::create_directories(path("folder"));
  std::string text = "stale", reason;
  EXPECT_TRUE(qel::tryReadWholeTextFile(path("crlf.txt"), text, reason));
  EXPECT_EQ(text, "a\nb");
  EXPECT_TRUE(qel::tryReadWholeBinFile(path("empty"), text, reason));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(qel::tryReadWholeTextFile(path("folder"), text, reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_FALSE(qel::tryReadWholeBinFile(path("missing"), text, reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(text, "");
  EXPECT_EQ(qel::readWholeBinFile(path("folder")), "");
}

// A database's file is read only when it is a regular file: a FIFO (which would wait for a
// writer), a device (which may never end) and a folder are refused at once, as is a link when
// links are not followed.
TEST_F(TempDir, DatabaseFilesAreRegularFiles) {
  write("file", "bytes");
  fs::create_directories(path("folder"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink(path("file"), path("link"));
  const struct {
    std::string path;
    bool throughLinks;
    const char* reason;  // "" for read
  } cases[] = {
      {path("file"), true, ""},
      {path("link"), true, ""},
      {path("link"), false, "Too many levels of symbolic links"},
      {path("fifo"), true, "is not a regular file"},
      {"/dev/zero", true, "is not a regular file"},
      {path("folder"), true, "is not a regular file"},
      {path("missing"), true, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = "stale", reason;
    EXPECT_EQ(qel::tryReadDatabaseFile(c.path, text, reason, c.throughLinks), !*c.reason);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(text, *c.reason ? "" : "bytes");
  }
}

// A whole file replaces the file its path leads to in one move: a link stays a link, the file
// keeps its permissions, the temporaries that dead writers left beside it go (those a writer
// holds stay), and a failure says why and leaves nothing behind.
TEST_F(TempDir, WriteWholeFile) {
  write("real/file.txt", "old");
  fs::permissions(path("real/file.txt"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(path("links"));
  fs::create_symlink(path("real/file.txt"), path("links/file.txt"));
  const std::string left = TQelStagedFiles::nameFor("file.txt", endedProcess(), ".tmp");
  const std::string running = TQelStagedFiles::nameFor("file.txt", ::getppid(), ".tmp");
  write("real/" + left, "left");
  write("real/" + running, "running");
  const qel::test::HeldFile held(path("real/" + running));

  EXPECT_EQ(qel::writeWholeFile(path("links/file.txt"), "new"), "");
  EXPECT_TRUE(fs::is_symlink(path("links/file.txt")));
  EXPECT_EQ(qel::readWholeBinFile(path("real/file.txt")), "new");
  EXPECT_EQ(fs::status(path("real/file.txt")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(listing(path("real")), sorted({"file.txt", running}));

  // A write that fails (a full disk; here a limit on the size of files) says why, and the file
  // keeps what it held.
  EXPECT_EQ(qel::test::inChildProcess([&] {
              qel::test::limitFileSize(2);
              return qel::writeWholeFile(path("real/file.txt"), "too long");
            }),
            "cannot be written: File too large");
  EXPECT_EQ(qel::readWholeBinFile(path("real/file.txt")), "new");
  EXPECT_EQ(listing(path("real")), sorted({"file.txt", running}));

  fs::create_directories(path("folder.txt"));
  EXPECT_EQ(qel::writeWholeFile(path("folder.txt"), "x"), "cannot be replaced: Is a directory");
  EXPECT_EQ(qel::writeWholeFile(path("missing/x.txt"), "x"), "cannot be opened");
  EXPECT_EQ(listing(dir_.string()), sorted({"folder.txt", "links", "real"}));
}

// A lock file that cannot be made says why: the folder that cannot be written, not the absence
// of a lock file that another account could have left.
TEST_F(TempDir, FileLockInAFolderThatCannotBeWritten) {
  fs::create_directories(path("shut"));
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(path("shut"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string lock = path("shut/db.qxdb.lock");
  EXPECT_EQ(inAnotherAccount([&] {
              return qel::test::thrown([&] { qel::platform::FileLock taken(lock, path("shut/db.qxdb")); });
            }),
            "folder [" + path("shut") + "] cannot be written: Permission denied");
  fs::permissions(path("shut"), fs::perms::owner_all);
}

// A waiter whose holder removed the lock file on leaving holds the lock only once it has the
// file that the path names then: holding the removed one, it would share the lock with the next
// taker, who makes the file afresh.
TEST_F(TempDir, FileLockIsHeldOnTheFileItsPathNames) {
  const std::string lock = path("db.qxdb.lock");
  const std::string model = path("db.qxdb");
  std::optional<qel::platform::FileLock> first(std::in_place, lock, model);
  std::atomic<bool> taken{false}, done{false};
  std::thread waiter([&] {
    const qel::platform::FileLock second(lock, model);
    taken = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(qel::test::someoneWaitsFor(lock));
  first.reset();  // removes the file, then lets the waiter in
  while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "the waiter holds a file no path names";
  if (fd >= 0) {
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "a third taker is let in";
    ::close(fd);
  }
  done = true;
  waiter.join();
}

// A lock file takes the mode bits and group of the file it locks for, whatever the umask of
// the account that makes it: one that a killed run of another account left behind (here under
// umask 077) still lets every account that may use the database take its turn. One that cannot be
// opened is named as such, not as a folder that cannot be written.
TEST_F(TempDir, FileLockIsAsOpenAsItsFile) {
  const std::string model = path("db.qxdb");
  const std::string lock = path("db.qxdb.lock");
  write("db.qxdb", "descriptor");
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(model, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write | fs::perms::others_read);
  // Root gives the file any group; another account one of its own.
  const gid_t group = ::geteuid() == 0 ? 100 : ::getgid();
  ASSERT_EQ(::chown(model.c_str(), static_cast<uid_t>(-1), group), 0);
  EXPECT_EQ(qel::test::inChildProcess([&] {
              ::umask(077);
              new qel::platform::FileLock(lock, model);  // never released: a killed run's
              struct stat info {};
              ::stat(lock.c_str(), &info);
              return fmt::format("{:o} {}", info.st_mode & 07777, info.st_gid);
            }),
            fmt::format("664 {}", group));
  EXPECT_EQ(inAnotherAccount([&] { return qel::test::thrown([&] { qel::platform::FileLock taken(lock, model); }); }),
            "(nothing thrown)");
  EXPECT_FALSE(fs::exists(lock));  // removed by the account that took it last
  if (::geteuid() != 0) return;  // the other account is this one: it opens its own lock file
  write("db.qxdb.lock", "");
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(inAnotherAccount([&] { return qel::test::thrown([&] { qel::platform::FileLock taken(lock, model); }); }),
            "lock file [" + lock + "] cannot be opened: Permission denied");
}

// A link at a lock file's name is none of the engine's lock files: taking the lock ends at once
// naming it (never spinning between making the file, which is there, and opening it, which is
// not), and neither the link nor the file it leads to is touched.
TEST_F(TempDir, FileLockRefusesALinkAtItsName) {
  const std::string lock = path("db.qxdb.lock");
  write("other.txt", "kept");
  for (const std::string& to : {path("missing"), path("other.txt")}) {
    SCOPED_TRACE(to);
    fs::remove(lock);
    fs::create_symlink(to, lock);
    EXPECT_EQ(qel::test::inChildProcess([&] {
                ::alarm(10);  // a spin ends the child, and fails the test
                return qel::test::thrown([&] { qel::platform::FileLock taken(lock, path("db.qxdb")); });
              }),
              "lock file [" + lock + "] is a link, not a lock file of the engine's: it is neither followed nor removed");
    EXPECT_TRUE(fs::is_symlink(lock));
    EXPECT_EQ(fs::read_symlink(lock), to);
  }
  EXPECT_FALSE(fs::exists(path("missing")));
  EXPECT_EQ(listing(dir_.string()), sorted({"db.qxdb.lock", "other.txt"}));
  std::ifstream kept(path("other.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

TEST_F(TempDir, GetFilesInDir) {
  write("a.dll", "");
  write("b.DLL", "");
  write("c.txt", "");
  write("noext", "");
  write(".hidden", "");
  write("sub/d.dll", "");
  write("sub/e.txt", "");
  fs::create_directories(path("plain"));
  fs::create_directories(path("odd.dll"));
  fs::create_directory_symlink(path("sub"), path("link"));

  EXPECT_EQ(qel::getFilesInDir(dir_.string(), ".dll", false), (std::vector<std::string>{path("a.dll"), path("odd.dll")}))
      << "exact, case-sensitive extension; folders with that ending too";
  EXPECT_EQ(sorted(qel::getFilesInDir(dir_.string(), ".dll", true)),
            sorted({path("a.dll"), path("odd.dll"), path("sub/d.dll")}))
      << "links to folders are not followed";
  EXPECT_EQ(sorted(qel::getFilesInDir(dir_.string(), "", false)),
            sorted({path("a.dll"), path("b.DLL"), path("c.txt"), path("noext"), path(".hidden"), path("plain"),
                    path("sub"), path("link")}))
      << "every file plus the entries without an extension";
  EXPECT_EQ(sorted(qel::getFilesInDir(dir_.string(), std::vector<std::string>{".txt", ".dll", ".txt"}, false)),
            sorted({path("c.txt"), path("c.txt"), path("a.dll"), path("odd.dll")}));
  EXPECT_EQ(qel::getFilesInDir(dir_.string(), std::vector<std::string>{}, false).size(), 8u);

  EXPECT_TRUE(qel::getFilesInDir(path("nowhere"), "", true).empty());
  EXPECT_TRUE(qel::getFilesInDir(path("c.txt"), "", false).empty());
}
