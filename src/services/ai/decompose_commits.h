#pragma once
// Makes one commit per group of changed files, all or nothing. Every group's tree is the tree of
// the one before plus its own paths as the work tree holds them; the commits are written first,
// the branch moves once (only if it still points where it did), and only then do the committed
// paths' index entries follow. Nothing else of the index or the work tree is touched, so a
// failure anywhere leaves the repository exactly as it was.
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/ai.h"
#include "services/repository/git_service.h"

namespace sarovel::ai {

struct DecomposedCommits {
  std::vector<std::string> ids;              // the new commits, in order
  std::optional<std::string> previous_head;  // HEAD's commit before, none on an unborn branch
};

// The commit message of a group: its message, and its description after a blank line when it has
// one.
std::string group_message(const models::DecomposeGroupInput& group);

// `svc` has the identity of its profile adopted; `key_id` set means every commit is signed by
// `signer`.
Result<DecomposedCommits> execute_decomposed_commits(
    services::GitService& svc, const std::vector<models::DecomposeGroupInput>& groups,
    const std::optional<std::string>& key_id, const services::CommitSigner& signer);

}  // namespace sarovel::ai
