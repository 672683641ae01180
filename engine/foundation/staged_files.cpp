#include "foundation/staged_files.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/exception.h"

namespace fs = std::filesystem;

namespace {

// This process's name for a file of `target`: "<target>.<pid><suffix>".
std::string ownName(const std::string& target, const char* suffix) {
  return fmt::format("{}.{}{}", target, ::getpid(), suffix);
}

// The temporaries that staged files of this process hold now: a second writer of one target in
// this process (another thread's) is given a name of its own, "<target>.<pid>-<n>.tmp", and
// never removes the first one's.
std::mutex liveMutex;
std::set<std::string> liveTemporaries;

std::string claimTemporary(const std::string& target) {
  const std::lock_guard<std::mutex> guard(liveMutex);
  std::string temporary = ownName(target, ".tmp");
  for (int n = 2; liveTemporaries.count(temporary) != 0; ++n)
    temporary = fmt::format("{}.{}-{}.tmp", target, ::getpid(), n);
  liveTemporaries.insert(temporary);
  return temporary;
}

void releaseTemporary(const std::string& temporary) {
  const std::lock_guard<std::mutex> guard(liveMutex);
  liveTemporaries.erase(temporary);
}

// The process whose id `digits` spells as this process writes ids (no sign, no leading zero,
// perhaps followed by "-<n>") is gone; false for any other text.
bool processGone(std::string digits) {
  if (const size_t dash = digits.find('-'); dash != std::string::npos) {
    if (dash + 1 == digits.size() || digits.find_first_not_of("0123456789", dash + 1) != std::string::npos) return false;
    digits.resize(dash);
  }
  if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const auto pid = static_cast<pid_t>(std::stol(digits));
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the plain files "<target>.<pid><suffix>" beside `target` whose process no longer
// runs: what a killed tool left. Files of a live process, and every other name, stay.
void removeAbandoned(const std::string& target, const std::string& suffix) {
  const fs::path path(target);
  const std::string prefix = path.filename().string() + ".";
  std::vector<fs::path> abandoned;
  std::error_code ec;
  for (fs::directory_iterator it(path.has_parent_path() ? path.parent_path() : fs::path("."), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::error_code kind;
    if (fs::is_regular_file(it->symlink_status(kind)) &&
        processGone(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
      abandoned.push_back(it->path());
  }
  for (const auto& file : abandoned) fs::remove(file, ec);
}

}  // namespace

TQelStagedFiles::~TQelStagedFiles() { discard(); }

std::string TQelStagedFiles::stage(const std::string& target) {
  if (std::string staged = temporaryOf(target); !staged.empty()) return staged;
  std::string temporary = claimTemporary(target);
  std::error_code ec;
  fs::remove(temporary, ec);
  removeAbandoned(target, ".tmp");
  files_.emplace_back(temporary, target);
  return temporary;
}

void TQelStagedFiles::unstage(const std::string& target) {
  for (auto it = files_.begin(); it != files_.end(); ++it)
    if (it->second == target) {
      std::error_code ec;
      fs::remove(it->first, ec);
      releaseTemporary(it->first);
      files_.erase(it);
      return;
    }
}

void TQelStagedFiles::adopt(TQelStagedFiles& other) {
  if (&other == this) return;
  files_.insert(files_.end(), other.files_.begin(), other.files_.end());
  other.files_.clear();
}

std::string TQelStagedFiles::temporaryOf(const std::string& target) const {
  for (const auto& [temporary, staged] : files_)
    if (staged == target) return temporary;
  return {};
}

void TQelStagedFiles::commit() {
  std::string failure;
  if (tryCommit(failure)) throw qel::exception(failure);
}

std::error_code TQelStagedFiles::tryCommit(std::string& failure) {
  struct Move {
    std::string target;
    std::string kept;     // the file it replaces, under its kept name; "" when there was none
    bool placed = false;  // the new file is at the target
  };
  std::vector<Move> moves;
  for (size_t i = 0; i < files_.size(); ++i) {
    const auto& [temporary, target] = files_[i];
    Move& move = moves.emplace_back(Move{target, {}, false});
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (fs::is_directory(status)) {
      ec = std::make_error_code(std::errc::is_a_directory);
    } else if (fs::exists(status) && i + 1 < files_.size()) {
      // A second link keeps the old file without a moment where the target is missing; a
      // file system without links has it renamed away. The last needs no copy: a rename that
      // fails leaves its target as it was.
      const std::string kept = ownName(target, ".old");
      fs::remove(kept, ec);
      fs::create_hard_link(target, kept, ec);
      if (ec) fs::rename(target, kept, ec);
      if (!ec) move.kept = kept;
    } else {
      ec.clear();
    }
    if (!ec) fs::rename(temporary, target, ec);
    if (!ec) {
      move.placed = true;
      continue;
    }
    // Every target as it was, newest first; what cannot be put back is named.
    failure = fmt::format("Can't move [{}] to [{}]: {}", temporary, target, ec.message());
    for (auto undo = moves.rbegin(); undo != moves.rend(); ++undo) {
      std::error_code back;
      if (!undo->kept.empty()) {
        fs::rename(undo->kept, undo->target, back);
        if (!back) fs::remove(undo->kept, back);  // still there when both named one file
      } else if (undo->placed) {
        fs::remove(undo->target, back);
      }
      if (back)
        failure += fmt::format("; [{}] could not be put back{}: {}", undo->target,
                               undo->kept.empty() ? "" : fmt::format(" from [{}]", undo->kept), back.message());
    }
    discard();
    return ec;
  }
  for (const auto& file : files_) releaseTemporary(file.first);
  files_.clear();
  for (const Move& move : moves) {
    std::error_code ec;
    if (!move.kept.empty()) fs::remove(move.kept, ec);
    removeAbandoned(move.target, ".old");  // a killed commit's, useless now that all are in place
  }
  return {};
}

void TQelStagedFiles::discard() {
  for (const auto& [temporary, target] : files_) {
    std::error_code ec;
    fs::remove(temporary, ec);
    releaseTemporary(temporary);
  }
  files_.clear();
}
