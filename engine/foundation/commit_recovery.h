#pragma once
// The moves of a commit and their recovery: a live commit moves its files and, when a move fails,
// puts them back; a killed one is settled by the next writer from its records, finished or undone
// whole, or left as it is and reported when what it names cannot all be found as it recorded.
#include <string>
#include <vector>

#include "foundation/commit_record.h"
#include "foundation/staged_files.h"

namespace qel::staging {

// Moves each temporary of `record` onto its target, in order, the file it replaces kept first
// under the name the record gives it. 0, or the error with `failure` naming the files.
int forward(const Record& record, std::string& failure);
// Flushes the folders of `commit` after its moves; 0, or the error with `failure` naming the
// folder.
int flushFolders(const std::vector<Record>& commit, std::string& failure);
// Puts back every file of `commit` (its own kept files only) and removes the new ones its moves
// made, newest first. False when something stays, added to `failure`.
bool undo(const std::vector<Record>& commit, std::string& failure);
// The commit is done: its main record marked so when there are several, then its kept files go,
// then the records.
void finish(const std::vector<Record>& commit);
// The commit is undone: its main record marked so when there are several, then the records go.
void removeRecords(const std::vector<Record>& commit);

// Removes the engine's files in `folder` that dead writers of this machine left (only writer
// `only`'s when given), but those a recovery needs: a whole record, and what its writer left
// beside it. Nothing goes where the folder, or a file of a writer, cannot be looked at.
void sweep(const fs::path& folder, const std::string& only = {});

// See TQelStagedFiles::recover and TQelStagedFiles::recordsLeft.
TQelStagedFiles::Recovery recover(const std::string& target, bool locked);
std::vector<std::string> recordsLeft(const std::string& folder);

}  // namespace qel::staging
