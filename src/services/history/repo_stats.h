#pragma once
// Who works on a repository: per-author commit and line counts, commits per week and the most
// changed files; and per file, who changed it how often, its bus factor and risk.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/result.h"
#include "models/history.h"

namespace sarovel::services::history {

// The newest `max_commits` commits from HEAD (merges counted, but adding no lines or files).
// They are read in process on several threads (git reads them one after another), each
// comparing trees and files straight from the pack maps; `git` reads them (with
// `--no-renames`) only when the commit index cannot be made. An unborn HEAD is an error.
Result<models::RepoStats> collect_repo_stats(git_repository* repo, uint32_t max_commits,
                                             const std::optional<std::string>& git);

// The newest `max_commits` non-merge commits from HEAD, folded per file and author e-mail.
Result<models::FileOwnershipReport> get_file_ownership(git_repository* repo, uint32_t max_commits,
                                                       const std::optional<std::string>& git);

}  // namespace sarovel::services::history
