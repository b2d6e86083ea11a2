#pragma once
// Branch work on an opened repository: create, switch, rename, delete, upstreams and the
// comparison of two branches. Failures of the changing operations carry the sentence of
// ops::local_error (operation names "create branch", "checkout branch", "rename branch",
// "delete branch"); the upstream operations and the comparison answer libgit2's text or
// their own sentences.
#include <optional>
#include <string>

#include "ipc/result.h"
#include "models/merge.h"

struct git_repository;

namespace sarovel::services {

// A name git accepts for a local branch (and that can never pass for an option).
bool is_valid_branch_name(const std::string& name);
// A name git accepts for a remote.
bool is_valid_remote_name(const std::string& name);

// A new local branch at HEAD's commit; an existing branch of that name is never overwritten.
Status create_branch(git_repository* repo, const std::string& name);
// A new local branch at `source`: a local branch named by `source` without a leading
// "origin/", the remote-tracking branch `source`, "origin/" + that short name, the references
// refs/remotes/<source> and refs/heads/<short>, then any revision (commit id, tag, HEAD~2).
Status create_branch_from(git_repository* repo, const std::string& name, const std::string& source);
Status rename_branch(git_repository* repo, const std::string& old_name,
                     const std::string& new_name);
// The local branch's commit id, none when it has no direct target.
std::optional<std::string> local_branch_target(git_repository* repo, const std::string& name);
Status delete_local_branch(git_repository* repo, const std::string& name);

// A remote-tracking branch named as the side bar shows it: "<remote>/<branch>" when the first
// component is a configured remote, otherwise a branch of "origin" (with or without that prefix).
struct RemoteBranchRef {
  std::string remote;
  std::string branch;
  std::string ref_name;  // refs/remotes/<remote>/<branch>
  bool remote_configured = false;
};
// Fails with "Could not find the remote branch: {}" (the name as given) when the reference is
// missing.
Result<RemoteBranchRef> find_remote_branch(git_repository* repo, const std::string& name);
Status delete_reference(git_repository* repo, const std::string& ref_name);

// Switches to a local branch, a remote-tracking branch (through its local namesake), a full
// reference name, a tag or a commit (HEAD detached). The work tree and index are brought to the
// target's tree with the safe strategy before HEAD moves, and afterwards match HEAD: a local
// namesake of a remote-tracking branch is checked out at its own commit, fast-forwarded to the
// remote-tracking commit only when it is an ancestor of it.
Status checkout_branch(git_repository* repo, const std::string& name);

// Upstream "<remote>/<name>"; written straight into the configuration when the
// remote-tracking branch does not exist yet.
Status set_branch_upstream(git_repository* repo, const std::string& name,
                           const std::string& remote_name);
Result<models::UpstreamInfo> get_branch_upstream(git_repository* repo, const std::string& name);

// Commits on each side (base..compare and compare..base) and the file changes tip to tip.
Result<models::BranchComparison> compare_branches(git_repository* repo,
                                                  const std::string& base_branch,
                                                  const std::string& compare_branch);

}  // namespace sarovel::services
