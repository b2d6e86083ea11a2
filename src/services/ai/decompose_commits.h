#pragma once
// Makes one commit per group of changed files, all or nothing. Every group's tree is the tree of
// the one before plus its own paths as the work tree holds them; the commits are written first,
// the branch moves once (only if it still points where it did), and only then do the committed
// paths' index entries follow. Nothing else of the index or the work tree is touched, so a
// failure anywhere leaves the repository exactly as it was.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/ai.h"
#include "services/repository/git_service.h"

struct git_index;

namespace sarovel::ai {

struct DecomposedCommits {
  std::vector<std::string> ids;              // the new commits, in order
  std::optional<std::string> previous_head;  // HEAD's commit before, none on an unborn branch
};

// The commit message of a group: its message, and its description after a blank line when it has
// one.
std::string group_message(const models::DecomposeGroupInput& group);

// Asked about each group's commit before anything is written, as the repository's commit hooks
// judge a commit: `staged` is the tree of the commit before with the group's paths staged (what
// the group would stage had the groups before it been committed). Answers the message to
// commit, or a refusal, which ends the work with nothing changed. The judge may change `staged`
// (a pre-commit hook that stages more): the commit takes it as it is afterwards.
using GroupJudge =
    std::function<Result<std::string>(const std::string& message, git_index* staged)>;

// `svc` has the identity of its profile adopted; `key_id` set means every commit is signed by
// `signer`. The commits are built first; then the committed paths' index entries are written,
// and only then does the branch move.
Result<DecomposedCommits> execute_decomposed_commits(
    services::GitService& svc, const std::vector<models::DecomposeGroupInput>& groups,
    const std::optional<std::string>& key_id, const services::CommitSigner& signer,
    const GroupJudge& judge = {});

// A split that a killed process left with its index written and its branch not yet moved is
// finished (the branch moved to the split's last commit): true when it was. A note of a split
// that never wrote its index, or whose branch has moved since, is dropped.
Result<bool> finish_interrupted_split(git_repository* repo);

// The same, for a command about to read or commit from the index (the status, a commit, the
// page's question about interrupted work): its failure said as that.
Status settle_interrupted_split(git_repository* repo);

}  // namespace sarovel::ai
