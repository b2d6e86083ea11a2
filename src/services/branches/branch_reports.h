#pragma once
// Read-only reports on the branches of an opened repository: the local branches whose tip a
// given author wrote, the branches whose tip has not moved for some days, and the commits of a
// local branch that its upstream lacks.
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/merge.h"

struct git_repository;

namespace sarovel::services {

// Whole days from a commit time to `now` (both seconds since the epoch), rounded down; 0 for a
// commit dated after `now`.
uint32_t days_inactive(int64_t now, int64_t commit_time);

// Seconds since the epoch on the system clock; 0 when the clock reads before the epoch.
int64_t now_seconds_since_epoch();

// Local branches whose tip's author e-mail equals `author_email` in Unicode lower case: the
// branch HEAD is on first, then the newest tip first. Fails with the library's error when the
// branches cannot be listed or a name cannot be read; upstream trouble only leaves the upstream
// out or the counts at 0.
Result<std::vector<models::AuthoredBranch>> list_my_branches(git_repository* repo,
                                                             const std::string& author_email);
Result<std::vector<models::AuthoredBranch>> list_my_branches(git_repository* repo,
                                                             const std::string& author_email,
                                                             int64_t now);

// Local and remote-tracking branches at least `days_threshold` days old, oldest tip first;
// never the current branch or a remote's HEAD. `is_merged` says HEAD's commit descends from the
// tip. Fails like list_my_branches; a repository without HEAD is no failure.
Result<std::vector<models::StaleBranch>> get_stale_branches(git_repository* repo,
                                                            uint32_t days_threshold);
Result<std::vector<models::StaleBranch>> get_stale_branches(git_repository* repo,
                                                            uint32_t days_threshold, int64_t now);

// The commits of the local branch `branch_name` that its upstream lacks, in libgit2's walk
// order. Fails with "Could not resolve branch '{}'", "Could not get branch commit", "Could not
// find local branch '{}'", "No upstream tracking branch configured", "Could not get upstream
// commit", or the library's error when the walk cannot be set up.
Result<std::vector<models::CommitSummary>> get_outgoing_commits(git_repository* repo,
                                                                const std::string& branch_name);

}  // namespace sarovel::services
