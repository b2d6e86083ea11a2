#pragma once
// Merges on an opened repository: merge a revision into HEAD, commit a stopped merge, abort
// one, and predict a merge in memory.
#include <git2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "ipc/result.h"
#include "models/merge.h"

struct git_repository;
struct git_index;

namespace sarovel::services {

// True when the merge is complete (also when there was nothing to merge), false when it
// stopped with conflicts: the merge state stays and MERGE_MSG lists the conflicted files.
// A fast-forward makes a two-parent merge commit, but only after the incoming tree has been
// checked out safely: local changes that it would overwrite refuse the merge and nothing moves.
// Messages and conflict markers are git's for the same name; commits are made with
// commit_signature, so without an identity anything but "up to date" is refused untouched.
//
// `judge`, when given, is asked about a merge that will make its commit before anything changes,
// as git's merge runs the commit hooks: `merged` is the index the commit is made from. It answers
// the message to commit, or a refusal, which leaves the repository as it was.
//
// `message`, when it holds more than white space and comments, is the merge commit's message in
// place of git's default (with git's clean-up), as `git merge -m` takes one; a merge that stops
// with conflicts keeps it in MERGE_MSG for the commit that ends it.
using MergeJudge =
    std::function<Result<std::string>(const std::string& message, git_index* merged)>;
Result<bool> merge_branch(git_repository* repo, const std::string& name,
                          const MergeJudge& judge = {},
                          const std::optional<std::string>& message = std::nullopt);
// The index as the merge commit (HEAD, then MERGE_HEAD); refused when no merge is in progress
// or there is no identity. The message (given, else MERGE_MSG) gets git's default clean-up.
Result<std::string> commit_merge(git_repository* repo, const std::optional<std::string>& message);
// Throws the merge away like `git reset --merge`: only what the merge put in the index and
// work tree goes back to HEAD; the user's unrelated uncommitted edits stay.
Status abort_merge(git_repository* repo);

// libgit2's merge of `heads` into HEAD (its return code), with what git's merge does to a
// submodule the merge drops: the entry leaves the index, the folder stays with its files and
// .git (only an empty one goes). libgit2 alone keeps the entry, and so the submodule in the
// merge commit.
int merge_into_head(git_repository* repo, const git_annotated_commit** heads, size_t count,
                    const git_merge_options* merge_opts, const git_checkout_options* checkout_opts);
// A fast-forward's safe checkout of `tree` (its return code: GIT_ECONFLICT for local changes
// in the way), leaving a submodule's folder as git's checkout leaves it.
int fast_forward_checkout(git_repository* repo, const git_object* tree);

// What merging `incoming` (a reference name) into HEAD would do to each file; writes nothing.
Result<models::MergePrediction> preview_merge(git_repository* repo, const std::string& incoming);

}  // namespace sarovel::services
