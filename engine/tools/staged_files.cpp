/*
 * Keeps (temporary, target) pairs: stage hands out a pid-suffixed name to write under, commit
 * renames them in staging order, and discard, also run by the destructor, removes whatever was not
 * renamed.
 */
#include "tools/staged_files.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "foundation/exception.h"

namespace fs = std::filesystem;

TQelStagedFiles::~TQelStagedFiles() { discard(); }

std::string TQelStagedFiles::stage(const std::string& target) {
  // Staging a target again adds no second pair.
  if (std::string staged = temporaryOf(target); !staged.empty()) return staged;
  std::string temporary = fmt::format("{}.{}.tmp", target, ::getpid());
  std::error_code ec;
  fs::remove(temporary, ec);
  files_.emplace_back(temporary, target);
  return temporary;
}

std::string TQelStagedFiles::temporaryOf(const std::string& target) const {
  for (const auto& [temporary, staged] : files_)
    if (staged == target) return temporary;
  return {};
}

void TQelStagedFiles::commit() {
  while (!files_.empty()) {
    const auto [temporary, target] = files_.front();
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) throw qel::exception(fmt::format("Can't move [{}] to [{}]: {}", temporary, target, ec.message()));
    // Erased only after its rename, so a throw leaves just the unrenamed pairs for discard.
    files_.erase(files_.begin());
  }
}

void TQelStagedFiles::discard() {
  for (const auto& [temporary, target] : files_) {
    std::error_code ec;
    // Errors are ignored: a staged file may never have been written.
    fs::remove(temporary, ec);
  }
  files_.clear();
}
