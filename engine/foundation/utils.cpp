#include "foundation/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "foundation/exception.h"
#include "foundation/names.h"
#include "foundation/platform.h"
#include "foundation/staged_files.h"

namespace fs = std::filesystem;

namespace qel {

namespace {

using detail::asciiLower;

template <typename Iterator>
void listEntries(Iterator it, const std::string& extension, std::vector<std::string>& out) {
  for (const auto& entry : it) {
    const fs::path& p = entry.path();
    if ((extension.empty() && entry.is_regular_file()) || p.extension().string() == extension)
      out.push_back(p.string());
  }
}

}  // namespace

// --- paths and files ---

std::string dirnameOf(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string realPath(const std::string& base, const std::string& path) {
  // Dictionaries written elsewhere may name their files with "\" separators.
  std::string b = base, p = path;
  std::replace(b.begin(), b.end(), '\\', '/');
  std::replace(p.begin(), p.end(), '\\', '/');
  fs::path result(p);
  if (!result.is_absolute()) result = fs::path("/") / b / result;  // an absolute base replaces "/"
  std::string text = result.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string absolutePath(const std::string& path) {
  if (path.empty()) return path;
  return fs::absolute(fs::path(path)).string();
}

std::string dictionaryFilePath(const std::string& folder, const std::string& name) {
  if (name.empty() || folder.empty() || fs::path(name).is_absolute()) return name;
  const fs::path joined = fs::path(folder) / name;
  std::error_code ec;
  if (name.find('\\') != std::string::npos && !fs::exists(joined, ec)) {
    std::string portable = name;
    std::replace(portable.begin(), portable.end(), '\\', '/');
    const fs::path converted = (fs::path(folder) / portable).lexically_normal();
    if (fs::exists(converted, ec)) return converted.string();
  }
  return joined.string();
}

namespace {

// `path` relative to `folder` when it lies in it or below (both lexically normal); empty otherwise.
fs::path below(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return {};
  return relative;
}

// A folder without the trailing separator lexically_normal keeps ("/db/" gives "/db").
fs::path normalFolder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

}  // namespace

std::string recordedFilePath(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty() || !fs::path(path).is_absolute()) return path;
  const fs::path file = fs::path(path).lexically_normal();
  fs::path relative = below(normalFolder(folder), file);
  if (relative.empty()) {
    // Compared resolved, the file's own name kept: a link inside the folder is a name inside it.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    const fs::path parent = ec ? fs::path() : fs::weakly_canonical(file.parent_path(), ec);
    if (!ec) relative = below(normalFolder(base), parent / file.filename());
  }
  return relative.empty() ? path : relative.generic_string();
}

namespace {

// The element of `path` (absolute, links of its existing part resolved) that is a link to a
// file that does not exist yet, and the elements after it; an empty link when there is none.
std::pair<fs::path, fs::path> danglingLink(const fs::path& path) {
  std::error_code ec;
  fs::path prefix;
  auto element = path.begin();
  for (; element != path.end(); ++element) {
    prefix /= *element;
    if (!fs::exists(fs::status(prefix, ec))) break;
  }
  if (element == path.end() || !fs::is_symlink(fs::symlink_status(prefix, ec))) return {};
  fs::path rest;
  for (++element; element != path.end(); ++element) rest /= *element;
  return {prefix, rest};
}

}  // namespace

std::string resolvedPath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path current = fs::absolute(path, ec);
  if (ec) return fs::path(path).lexically_normal().string();
  // weakly_canonical stops at a link whose file does not exist yet: it is followed here, as the
  // system will follow it when the file is made (as many links as the system follows).
  for (int links = 0; links < 40; ++links) {
    const fs::path canonical = fs::weakly_canonical(current, ec);
    if (ec) break;
    if (fs::exists(canonical, ec)) return canonical.string();
    const auto [link, rest] = danglingLink(canonical);
    if (link.empty()) return canonical.string();
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return canonical.string();
    current = target.is_absolute() ? target : link.parent_path() / target;
    if (!rest.empty()) current /= rest;
  }
  return current.lexically_normal().string();
}

FileKey::FileKey(const std::string& file) : path(resolvedPath(file)), id(platform::fileIdentity(file)) {}

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return FileKey(a) == FileKey(b);
}

bool noSuchFile(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

uint64_t fileSize(std::string path) { return fs::file_size(path); }

namespace {

// Text mode: a line ending CR LF arrives as LF.
void dropCrBeforeLf(std::string& text) {
  auto out = text.begin();
  for (auto in = text.begin(); in != text.end(); ++in) {
    if (*in == '\r' && std::next(in) != text.end() && *std::next(in) == '\n') continue;
    *out++ = *in;
  }
  text.erase(out, text.end());
}

}  // namespace

std::string readWholeTextFile(const std::string& path) {
  std::string text = readWholeBinFile(path);
  dropCrBeforeLf(text);
  return text;
}

std::string readWholeBinFile(const std::string& path) {
  std::string text, reason;
  if (!tryReadWholeBinFile(path, text, reason)) return {};
  return text;
}

namespace {

// Reads `file` to its end into `text`; false, with the system's reason and `text` empty, when a
// read fails (a folder opens on POSIX systems; reading it fails with EISDIR).
bool readAll(int fd, std::string& text, std::string& reason) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      reason = std::strerror(errno);
      text.clear();
      return false;
    }
  }
}

}  // namespace

bool tryReadWholeBinFile(const std::string& path, std::string& text, std::string& reason, bool throughLinks) {
  text.clear();
  const TQelStagedFiles::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (throughLinks ? 0 : O_NOFOLLOW)));
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  return readAll(file.get(), text, reason);
}

bool tryReadDatabaseFile(const std::string& path, std::string& text, std::string& reason, bool throughLinks) {
  text.clear();
  const platform::RegularFile file(path, O_RDONLY | (throughLinks ? 0 : O_NOFOLLOW));
  if (!file) {
    reason = file.reason();
    return false;
  }
  return readAll(file.get(), text, reason);
}

std::string writeDescriptor(int fd, std::string_view bytes) {
  if (fd < 0) return "cannot be opened";
  int error = 0;
  for (size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      error = errno;
  }
  // A full disk may show only when the file is closed (network file systems).
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error == 0 ? "" : std::string("cannot be written: ") + std::strerror(error);
}

namespace {

// openOutput and openDatabaseOutput: a device or a FIFO at `target` is written in place when
// `inPlace`, else refused without being opened.
int openTarget(TQelStagedFiles& staged, const std::string& target, std::string& reason, const std::string& modeOfNew,
               bool inPlace) {
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  int fd = -1;
  if (ec && !noSuchFile(ec)) {
    errno = ec.value();  // what is there is unknown: nothing is put in its stead
  } else if (fs::is_directory(status)) {
    errno = EISDIR;
  } else if (fs::exists(status) && !fs::is_regular_file(status)) {
    // Opening a FIFO waits for a reader: a database's file never is one.
    if (!inPlace) {
      reason = "is not a regular file";
      return -1;
    }
    // A device or a FIFO is written where it is; renaming a file onto it would replace it.
    fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    staged.stage(target, fs::exists(status) ? std::string() : modeOfNew);
    fd = staged.openedFor(target);
  }
  if (fd < 0) reason = std::error_code(errno, std::generic_category()).message();
  return fd;
}

}  // namespace

int openOutput(TQelStagedFiles& staged, const std::string& target, std::string& reason,
               const std::string& modeOfNew) {
  return openTarget(staged, target, reason, modeOfNew, true);
}

int openDatabaseOutput(TQelStagedFiles& staged, const std::string& target, std::string& reason,
                       const std::string& modeOfNew) {
  return openTarget(staged, target, reason, modeOfNew, false);
}

std::string writeWholeFile(const std::string& path, std::string_view bytes) {
  TQelStagedFiles staged;  // removes the temporary however this ends
  if (std::string failed = writeStaged(staged, path, bytes); !failed.empty()) return failed;
  std::string failure;
  if (const std::error_code failed = staged.tryCommit(failure)) return "cannot be replaced: " + failed.message();
  return "";
}

std::string writeStaged(TQelStagedFiles& staged, const std::string& path, std::string_view bytes) {
  std::string reason;
  const int fd = openOutput(staged, resolvedPath(path), reason);
  if (fd >= 0) return writeDescriptor(fd, bytes);  // staged with the permissions of the file it replaces
  const std::string folder = std::make_error_code(std::errc::is_a_directory).message();
  return reason == folder ? "cannot be replaced: " + reason : "cannot be opened";
}

std::string writeOwnFile(TQelStagedFiles& staged, const std::string& path, std::string_view bytes,
                         const std::string& modeOf) {
  // What stands there, and the file it takes after, unknown: nothing is staged in its stead.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec && !noSuchFile(ec)) throw exception("the file there cannot be read (" + ec.message() + ")");
  if (!modeOf.empty()) {
    (void)fs::status(modeOf, ec);
    if (ec && !noSuchFile(ec)) throw exception("the file [" + modeOf + "] cannot be read (" + ec.message() + ")");
  }
  if (fs::is_directory(status))
    return "cannot be replaced: " + std::make_error_code(std::errc::is_a_directory).message();
  staged.stage(path, modeOf);
  const int fd = staged.openedFor(path);
  // No temporary (its folder refused it, a look at what it takes after failed): the database
  // could not be written in this turn, nothing is.
  if (fd < 0) throw exception("the file cannot be staged beside it (" + std::string(std::strerror(errno)) + ")");
  return writeDescriptor(fd, bytes);
}

bool tryReadWholeTextFile(const std::string& path, std::string& text, std::string& reason) {
  if (!tryReadWholeBinFile(path, text, reason)) return false;
  dropCrBeforeLf(text);
  return true;
}

std::vector<std::string> getFilesInDir(const std::string& folder, const std::string& extension,
                                       const bool& recursive) {
  std::vector<std::string> files;
  if (!fs::is_directory(folder)) return files;
  if (recursive)
    listEntries(fs::recursive_directory_iterator(folder), extension, files);
  else
    listEntries(fs::directory_iterator(folder), extension, files);
  return files;
}

std::vector<std::string> getFilesInDir(const std::string& folder,
                                       const std::vector<std::string>& extensions,
                                       const bool& recursive) {
  if (extensions.empty()) return getFilesInDir(folder, std::string(), recursive);
  std::vector<std::string> files;
  for (const auto& ext : extensions) {
    auto some = getFilesInDir(folder, ext, recursive);
    files.insert(files.end(), some.begin(), some.end());
  }
  return files;
}

// --- text ---

std::pair<std::string, std::string> separate(const std::string& text, char separator) {
  auto pos = text.rfind(separator);
  if (pos == std::string::npos) return {text, std::string()};
  return {text.substr(0, pos), text.substr(pos + 1)};
}

void remove(std::string& text, char c) {
  auto first = text.find_first_not_of(c);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(c) + 1);
  text.erase(0, first);
}

std::string& trimLeft(std::string& text) {
  text.erase(0, text.size() - trimLeftView(text).size());
  return text;
}

std::string& trimRight(std::string& text) {
  text.resize(trimRightView(text).size());
  return text;
}

std::string& trim(std::string& text) { return trimLeft(trimRight(text)); }

void toLower(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) text[i] = asciiLower(text[i]);
}

void toUpper(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - ('a' - 'A'));
}

std::string& toLower(std::string& text) {
  toLower(text.data(), text.size());
  return text;
}

std::string toLowerCopy(std::string text) { return std::move(toLower(text)); }

void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  if (search.empty()) return;
  for (auto pos = text.find(search); pos != std::string::npos;
       pos = text.find(search, pos + replacement.size())) {
    text.replace(pos, search.size(), replacement);
  }
}

std::string eraseBounds(const std::string& text, int) {
  if (text.size() < 2) return {};
  return text.substr(1, text.size() - 2);
}

bool isReserved(const std::string& name) {
  std::string lower = toLowerCopy(name);
  for (const auto& word : reservedWords())
    if (word == lower) return true;
  return false;
}

// --- time ---

double chronoDuration(std::chrono::steady_clock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<double>(ns.count()) / 1000000000.0;
}

double measureTime(const std::function<void()>& fn) {
  if (!fn) throw std::bad_function_call();
  auto start = std::chrono::steady_clock::now();
  fn();
  return chronoDuration(start);
}

}  // namespace qel
