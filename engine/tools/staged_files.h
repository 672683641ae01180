#pragma once
// Output files written under temporary names beside their final ones and moved into place
// together once everything is written, so that a failed or cancelled tool leaves the folders
// as they were.
#include <string>
#include <utility>
#include <vector>

class TQelStagedFiles {
 public:
  TQelStagedFiles() = default;
  // Removes every temporary that was not committed.
  ~TQelStagedFiles();
  TQelStagedFiles(const TQelStagedFiles&) = delete;
  TQelStagedFiles& operator=(const TQelStagedFiles&) = delete;

  // The temporary name to write `target` under ("<target>.<pid>.tmp"), removed first when a
  // file of that name is left over. Staging a target again gives its temporary again.
  std::string stage(const std::string& target);
  // The temporary of a staged target; "" when it was not staged.
  std::string temporaryOf(const std::string& target) const;
  // Renames every temporary onto its target, in the order staged; a rename that fails throws
  // qel::exception naming both files (the ones before it stay renamed).
  void commit();
  // Removes the temporaries now.
  void discard();

 private:
  std::vector<std::pair<std::string, std::string>> files_;  // (temporary, target)
};
