#pragma once
// Which commits changed a file: its history with line counts, the history of a range of its
// lines, the ids of the commits that changed it across renames, and the authors of a history.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/history.h"

namespace sarovel::services::history {

// The commits from HEAD, newest first, that hold `file_path` and differ in it from their first
// parent (a root commit that holds it counts), with the lines added and removed there; at most
// `max_commits`. Renames are not followed. Read in process: each commit's entry for the path
// against its first parent's, from the pack files, with the commit-graph file's changed-path
// filters when it has them. Grafts, a shallow history, replacement refs or a path not plainly
// spelled leave the walk to `git` when there is one, else to libgit2's reads.
Result<models::FileHistory> get_file_history(git_repository* repo, const std::string& file_path,
                                             uint32_t max_commits,
                                             const std::optional<std::string>& git);

// The commits that changed lines `start_line`..`end_line` (either order) of `file_path`, as
// `git log -L` finds them; the counts are the added and removed lines of its hunks. Needs
// the system git.
Result<models::LineRangeHistory> get_file_history_for_range(git_repository* repo,
                                                            const std::string& file_path,
                                                            uint32_t start_line, uint32_t end_line,
                                                            std::optional<uint32_t> max_commits,
                                                            const std::optional<std::string>& git);

// The ids of the commits that changed `file_path`, newest first, following renames.
Result<std::vector<std::string>> get_commits_for_file(git_repository* repo,
                                                      const std::string& file_path,
                                                      uint32_t max_commits, const std::string& git);

// The distinct authors of the newest `max_commits` commits from HEAD, in the order of their
// newest commit; one author is one name and e-mail apart from letter case. No HEAD: none. Read
// in process; `git` only when the commit index cannot be made.
Result<std::vector<models::RepoAuthor>> get_repository_authors(
    git_repository* repo, uint32_t max_commits, const std::optional<std::string>& git);

}  // namespace sarovel::services::history
