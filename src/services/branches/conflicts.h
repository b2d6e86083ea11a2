#pragma once
// The conflict editor's operations: read and write a conflicted work-tree file, stage it as
// resolved, and git's reuse of recorded resolutions (rerere) through the system git.
#include <string>
#include <vector>

#include "ipc/result.h"

struct git_repository;

namespace sarovel::services {

// The work-tree file's whole text as it stands, conflict markers and line endings unchanged.
// Each of these judges its path with guard_repo_path first; content that is not UTF-8 text (a
// binary file) is refused rather than altered.
Result<std::string> get_conflict_content(git_repository* repo, const std::string& path);
// Replaces an existing work-tree file's contents byte for byte; never creates a file.
Status write_conflict_resolution(git_repository* repo, const std::string& path,
                                 const std::string& content);
// Drops every index entry of the path and adds the work-tree file again.
Status mark_conflict_resolved(git_repository* repo, const std::string& path);

// Which sides of a conflicted path have the file: a modify/delete conflict lacks ours ("deleted
// by us", DU) or theirs ("deleted by them", UD). No conflict entries at all is an error.
struct ConflictSides {
  bool base = false;
  bool ours = false;
  bool theirs = false;
};
Result<ConflictSides> get_conflict_sides(git_repository* repo, const std::string& path);
// Resolves a conflicted path by deleting it, as `git rm` does: the work-tree file goes (when it
// is there) and every index entry of the path with it.
Status resolve_conflict_by_deletion(git_repository* repo, const std::string& path);

bool is_rerere_enabled(git_repository* repo);
Status set_rerere_enabled(git_repository* repo, bool enabled);

// `git rerere` in the folder; a failed run answers an empty text.
Result<std::string> run_rerere(const std::string& workdir);
// The conflicted paths (with an "ours" side, in index order) that `git rerere remaining` no
// longer lists: the ones rerere resolved from a recorded resolution.
Result<std::vector<std::string>> rerere_conflicted_files(const std::string& workdir);

}  // namespace sarovel::services
