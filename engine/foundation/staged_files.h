#pragma once
// Output files written under temporary names beside their final ones and moved into place
// together once everything is written, so that a failed or cancelled writer leaves the folders
// as they were and a reader never meets half a file. The one way the engine replaces files.
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class TQelStagedFiles {
 public:
  TQelStagedFiles() = default;
  // Removes every temporary that was not committed.
  ~TQelStagedFiles();
  TQelStagedFiles(const TQelStagedFiles&) = delete;
  TQelStagedFiles& operator=(const TQelStagedFiles&) = delete;

  // The temporary name to write `target` under ("<target>.<pid>.tmp", or "<target>.<pid>-<n>.tmp"
  // while another object of this process stages it too), removed first when a file of that name
  // is left over, as is every such temporary of a process that no longer runs (a tool that was
  // killed). Staging a target again gives its temporary again.
  std::string stage(const std::string& target);
  // Removes the temporary of a staged target and forgets the target: a commit leaves it as it is.
  void unstage(const std::string& target);
  // Takes over the staged targets of `other` (after its own), which then holds none.
  void adopt(TQelStagedFiles& other);
  // The temporary of a staged target; "" when it was not staged.
  std::string temporaryOf(const std::string& target) const;
  // Renames every temporary onto its target, in the order staged. Each file replaced before the
  // last is kept (as "<target>.<pid>.old") until all are in place: a rename that fails puts every
  // replaced file back, removes the new ones and throws qel::exception naming both files.
  void commit();
  // The same, without throwing: the reason the failed rename gives (empty when all are in
  // place), `failure` set to the whole text commit would throw.
  std::error_code tryCommit(std::string& failure);
  // Removes the temporaries now.
  void discard();

 private:
  std::vector<std::pair<std::string, std::string>> files_;  // (temporary, target)
};
