#pragma once
// Path, text, time, whole-file and folder-listing helpers. Case operations fold the ASCII
// letters only; every other byte (UTF-8 included) passes unchanged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

class TQelStagedFiles;

namespace qel {

// --- paths and files ---

// The path without its last element, separators kept as written; "" for a bare file name.
std::string dirnameOf(const std::string& path);
// `path` made absolute against `base` ("/" separated, "." and ".." resolved; "\" is taken as a
// separator too). A relative base is taken from the root; an absolute path ignores the base.
std::string realPath(const std::string& base, const std::string& path);
// `path` made absolute against the working folder as it is now; an absolute path or "" unchanged.
// Dictionaries fix their folder with it when they are opened.
std::string absolutePath(const std::string& path);
// A file that a dictionary names: an absolute name as written; a relative one in the
// dictionary's folder only ("\" taken as a separator when only that form exists), never in the
// working folder. The path in the folder when no such file exists; the name itself when the
// dictionary has no folder.
std::string dictionaryFilePath(const std::string& folder, const std::string& name);
// The name under which a dictionary in `folder` records the file `path` (absolute), as
// dictionaryFilePath finds it again: relative to the folder when the file lies in it or below
// (also when either path reaches it through a link), so that a copied or moved folder reads its
// own file; otherwise `path` unchanged.
std::string recordedFilePath(const std::string& folder, const std::string& path);
// `path` made absolute against the working folder and resolved as the file it names will be:
// links followed (one whose file does not exist yet to where that file will be), "." and ".."
// removed; "" unchanged. Two paths of one file resolve alike, but for hard links and letter case.
std::string resolvedPath(const std::string& path);
// A path as the file it names, for comparing paths (relative ones in the working folder): its
// resolvedPath and, when the file exists, its device and inode. Two keys name one file when
// either agrees: links, hard links and letter case as the system sees them, and files that do
// not exist yet by where they will be.
struct FileKey {
  explicit FileKey(const std::string& path);
  bool operator==(const FileKey& other) const { return path == other.path || (id && id == other.id); }
  std::string path;                                 // resolvedPath
  std::optional<std::pair<uint64_t, uint64_t>> id;  // device, inode of an existing file
};
// Whether two paths name one file (FileKey); empty paths name no file.
bool sameFile(const std::string& a, const std::string& b);
// Whether a look at a file that failed with `error` found that there is none (ENOENT; ENOTDIR, a
// file on its way that is no folder). Any other failure (EIO, EACCES) is no answer: a writer never
// takes it for an absence.
bool noSuchFile(const std::error_code& error);
uint64_t fileSize(std::string path);
// The whole file; a CR right before an LF is dropped. "" when the file cannot be opened.
std::string readWholeTextFile(const std::string& path);
// The whole file, byte for byte; "" when the file cannot be opened.
std::string readWholeBinFile(const std::string& path);
// The same two, telling a failure from an empty file: false, with the system's reason, when
// the file cannot be opened or read (a folder, an I/O error; without `throughLinks`, a link);
// `text` is then empty.
bool tryReadWholeBinFile(const std::string& path, std::string& text, std::string& reason, bool throughLinks = true);
bool tryReadWholeTextFile(const std::string& path, std::string& text, std::string& reason);
// The same for a file of a database, opened as platform::RegularFile opens it: never waiting on
// what stands at its name, and refusing what is no regular file (a FIFO, a device, a folder:
// `reason` "is not a regular file"). A program or a selection read from a pipe is no such file.
bool tryReadDatabaseFile(const std::string& path, std::string& text, std::string& reason, bool throughLinks = true);
// Where the engine writes the file `target` (a resolvedPath: links followed): for a regular file,
// or none yet, a temporary staged in `staged` beside it (TQelStagedFiles::stage, with the
// permissions of the file it replaces), which staged.commit() moves onto it, so that a failure
// or a kill leaves an earlier file whole; for a device or a FIFO, `target` itself, written in
// place (nothing is ever put in its stead). A file made anew (none at `target` yet) takes the
// permissions and group of `modeOfNew` when it is given. A descriptor to write it through, the
// caller's to close; -1 with the system's `reason` when it cannot be opened (a folder) or
// looked at (a disk error: what is there is unknown).
int openOutput(TQelStagedFiles& staged, const std::string& target, std::string& reason,
               const std::string& modeOfNew = {});
// The same for a file of a database (a saved DEFINE's): anything at `target` that is no regular
// file (a FIFO, a device) is refused at once, never opened nor waited on: -1 with `reason` "is
// not a regular file".
int openDatabaseOutput(TQelStagedFiles& staged, const std::string& target, std::string& reason,
                       const std::string& modeOfNew = {});
// Writes `bytes` to the file `path` leads to (resolvedPath) through openOutput, so that a
// failure leaves an earlier file whole and a reader never meets half a file; an earlier file's
// permissions stay, and a link stays a link. The reason ("cannot be opened", "cannot be
// written: <the system's reason>", "cannot be replaced: ..."), or "" when written. The temporary
// is removed on failure, as are those that dead writers left beside the file.
std::string writeWholeFile(const std::string& path, std::string_view bytes);
// The same without the move: the file staged in `staged`, for the caller to commit (with others:
// all or none). A device is written in place. The reason, or "" when written.
std::string writeStaged(TQelStagedFiles& staged, const std::string& path, std::string_view bytes);
// The same for a file of the engine's own beside a database (its JSON text): staged at `path`
// itself (a link there is replaced, never followed; a folder refuses it), with the permissions
// and group of `modeOf` whatever the umask. The reason, or "" when written; a look at `path` or
// `modeOf` that fails otherwise than finding none, or a temporary that cannot be made, throws
// qel::exception, nothing written.
std::string writeOwnFile(TQelStagedFiles& staged, const std::string& path, std::string_view bytes,
                         const std::string& modeOf);
// Writes `bytes` through `fd` from where it stands, then closes it (a close that fails, as a
// full network share may, is a failed write). The reason as writeWholeFile gives it ("cannot be
// opened" for no descriptor, -1), or "".
std::string writeDescriptor(int fd, std::string_view bytes);
// Entries of `folder` (the whole tree when `recursive`) whose extension (".dll", case
// included) equals `extension`; an empty extension lists every regular file as well.
// A missing folder, or a path that is no folder, gives an empty list.
std::vector<std::string> getFilesInDir(const std::string& folder, const std::string& extension,
                                       const bool& recursive);
// One listing per extension, concatenated in order; an empty list lists for "".
std::vector<std::string> getFilesInDir(const std::string& folder,
                                       const std::vector<std::string>& extensions,
                                       const bool& recursive);

// --- text ---

// Splits at the LAST `separator`; without one, the whole text and "".
std::pair<std::string, std::string> separate(const std::string& text, char separator);
// Removes every leading and trailing `c`, in place; inner ones stay.
void remove(std::string& text, char c);
// Remove tab, LF, VT, FF, CR and space, in place.
std::string& trim(std::string& text);
std::string& trimLeft(std::string& text);
std::string& trimRight(std::string& text);
namespace detail {
inline bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
}  // namespace detail
// The same, as views into the text (inline: the interpreter's text instructions use them).
inline std::string_view trimLeftView(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && detail::isSpace(static_cast<unsigned char>(text[i]))) ++i;
  return text.substr(i);
}
inline std::string_view trimRightView(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && detail::isSpace(static_cast<unsigned char>(text[n - 1]))) --n;
  return text.substr(0, n);
}
inline std::string_view trimView(std::string_view text) { return trimLeftView(trimRightView(text)); }
// True when equal under ASCII case folding.
inline bool stricmp(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (detail::asciiLower(a[i]) != detail::asciiLower(b[i])) return false;
  return true;
}
std::string& toLower(std::string& text);
// Case folding of `length` bytes in place.
void toLower(char* text, size_t length);
void toUpper(char* text, size_t length);
std::string toLowerCopy(std::string text);
// Every occurrence, left to right, never searching inserted text; an empty search does nothing.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);
// The text without its first and last byte ("" when it has fewer than two); `unused` is ignored.
std::string eraseBounds(const std::string& text, int unused);
// True when the lower-cased name is a reserved word of VQL.
bool isReserved(const std::string& name);

// --- time ---

// Seconds since `start` on the monotonic clock.
double chronoDuration(std::chrono::steady_clock::time_point start);
// Seconds that one call of `fn` takes.
double measureTime(const std::function<void()>& fn);

}  // namespace qel
