#pragma once
// The branch side bar's list: local branches with upstreams and ahead/behind counts, the
// remote-tracking branches and the current branch's name.
#include "ipc/result.h"
#include "models/branches.h"

struct git_repository;

namespace sarovel::services {

// Fails with the library's error text when a branch iteration cannot start or advance or a
// branch name cannot be read.
Result<models::BranchList> list_branches(git_repository* repo);

}  // namespace sarovel::services
