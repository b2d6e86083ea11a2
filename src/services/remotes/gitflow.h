#pragma once
// The git-flow branching model, in process: its configuration under "gitflow.*" in the
// repository's git configuration, the state of a repository, and the start and finish of
// feature, release and hotfix branches with their merges, tags and deletions.
#include <optional>
#include <string>

#include "ipc/result.h"
#include "models/repo_tools.h"

struct git_repository;

namespace sarovel::services {

// The defaults (initialized false) unless both branch keys can be read.
Result<models::GitFlowConfig> read_gitflow_config(git_repository* repo);
std::string gitflow_branch_type(const std::string& name, const models::GitFlowConfig& cfg);

// Writes the seven keys and creates develop at master when it is missing; HEAD stays.
Status init_gitflow(git_repository* repo, const models::GitFlowConfig& cfg);
Result<models::GitFlowStatus> gitflow_status(git_repository* repo);

// A local branch `name` at the local branch `base`, checked out.
Status create_gitflow_branch(git_repository* repo, const std::string& name,
                             const std::string& base);

// A finish merges commits written from the index: staged or unstaged edits of tracked files
// would end up in them (or block a checkout half-way), so they refuse the finish first.
Status refuse_uncommitted_changes(git_repository* repo);

Status finish_feature(git_repository* repo, const models::GitFlowConfig& cfg,
                      const std::string& name);

enum class FlowKind { Release, Hotfix };
Status finish_release_or_hotfix(git_repository* repo, const models::GitFlowConfig& cfg,
                                FlowKind kind, const std::string& version,
                                const std::optional<std::string>& tag_message);

}  // namespace sarovel::services
