#pragma once
// System calls of the test process that a test can make fail or stop at: the test executable
// defines flock, rename, close, fsync, fdatasync, stat, lstat, statx, open, fchmod, fchown, link,
// linkat and renameat2 itself, and the engine's library (and Arrow's), which calls them, reaches
// these first. Each passes the call on to the C library unless a test asked otherwise. Set a hook
// before the threads that meet it start, and clear it (reset) when they are done.
#include <cstdint>
#include <functional>
#include <string>

namespace qel::test {

// flock fails with `error` (ENOLCK, EOPNOTSUPP: a file system that keeps no locks); 0 undoes it.
void failFlock(int error);
// Called on the calling thread before each flock that asks for an exclusive lock.
void beforeFlock(std::function<void()> hook);
// Called on the calling thread before each rename, with both paths.
void beforeRename(std::function<void(const char* from, const char* to)> hook);
// The next close of a descriptor of a file with something written in it (not empty), whose path
// begins with `prefix`, fails with `error` (EIO: a file system that reports a lost write, or a
// full disk, only when the file is closed). The descriptor is released all the same, as Linux
// releases it. Once; later closes are passed on.
void failCloseOf(const std::string& prefix, int error);
// Called before each rename: a non-zero error makes it fail with that errno, unmade.
void failRename(std::function<int(const char* from, const char* to)> hook);
// Called before each fsync and fdatasync with the path of the file or folder flushed: a
// non-zero error makes it fail with that errno.
void failFlush(std::function<int(const std::string& path)> hook);
// Called before each stat, lstat and statx (std::filesystem's looks too) with the path looked
// at: a non-zero error makes it fail with that errno (EIO: a disk or a network share that fails).
void failLook(std::function<int(const std::string& path)> hook);
// statx answers without a birth time (STATX_BTIME cleared), as a file system that keeps none
// (ext2 with 128-byte inodes, several network shares); false undoes it.
void hideBirthTimes(bool hidden);
// statx answers `inode` as every file's inode number, as a file system that gave a freed number
// to the next file made; 0 undoes it.
void answerInodeNumber(uint64_t inode);
// Each open of an unnamed file (O_TMPFILE) fails with `error` (EOPNOTSUPP: a file system that
// makes none, as NFS); 0 undoes it.
void failUnnamedFiles(int error);
// Called on the calling thread before each fchmod, fchown, link, linkat and renameat2, with the
// call's name: the steps that finish a file and give it its name.
void beforeFileStep(std::function<void(const char* call)> hook);
// Every call passed on again.
void resetFsFaults();

}  // namespace qel::test
