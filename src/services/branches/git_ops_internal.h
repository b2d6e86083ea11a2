#pragma once
// Helpers shared by the branch, merge and conflict operations; not for other code.
#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "ipc/errors.h"
#include "ipc/result.h"
#include "models/merge.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services::ops {

// The last libgit2 failure of a local operation as the user reads it. The choice is made from
// the error's class and the operating system's error number, never from the message text,
// which quotes branch, tag and file names of the user's choosing: only a refused file access
// becomes the permission sentence; everything else keeps libgit2's message, class and code.
// Call it right after the failing libgit2 call, so that errno is still the failure's.
Err local_error(int rc, std::string_view operation);

// One of the operations' own sentences.
inline Err sentence(std::string text) { return GitServiceError::other(std::move(text)); }

using Reference = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Index = Owned<git_index, git_index_free>;

// HEAD's commit; a failure is the operation's error.
Result<Commit> head_commit(git_repository* repo, std::string_view operation);
// The summary line, author and time of a commit, as the branch reports show it.
models::CommitSummary commit_summary(const git_commit* c);
// The summaries of what a prepared walk gives, in its order. A commit that cannot be read is
// passed over; a walk that cannot go on ends the list with what it gave so far.
std::vector<models::CommitSummary> walk_summaries(git_repository* repo, git_revwalk* walk);
// HEAD's shorthand, "HEAD" when HEAD cannot be read or its shorthand is not UTF-8.
std::string head_display_name(git_repository* repo);

// A test may stop the process halfway through a checkout (platform/kill_point.h, moment `name`).
void arm_checkout_kill_point(git_checkout_options& opts, const char* name);

// Checks out `tree` with the safe strategy: files with uncommitted changes that the switch
// would change make it fail (their paths are collected in `blocked`), other changes stay.
int safe_checkout(git_repository* repo, const git_object* tree, std::vector<std::string>* blocked,
                  const git_tree* baseline = nullptr);

}  // namespace sarovel::services::ops
