#pragma once
// Dashboard cards: one summary per stored repository, never an error (a folder that has gone
// or is no longer a repository gives the inaccessible card).
#include <functional>

#include "ipc/result.h"
#include "models/dashboard.h"
#include "models/store.h"
#include "models/working_tree.h"
#include "services/repository/git_service.h"

namespace sarovel::services::history {

// How a card reads the working-tree status; the commands pass the system-git fast path.
using StatusReader = std::function<Result<models::RepoStatus>(const GitService&)>;

models::RepoStatusSummary inaccessible_repo_summary(const models::Repository& row);

// The first rule that holds: conflict, diverged, uncommitted, unpushed, behind, clean.
std::string status_type_of(uint32_t conflict_count, uint32_t ahead, uint32_t behind,
                           bool has_changes);

models::RepoStatusSummary summarize_repo_status(const models::Repository& row,
                                                const StatusReader& read_status);

}  // namespace sarovel::services::history
