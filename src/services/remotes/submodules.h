#pragma once
// Submodules of an opened repository, read in process: their list with the state of each, the
// one that `git submodule add` just made, and initialisation into `.git/config`. Adding,
// updating, syncing and de-initialising run the system git (see the submodule commands).
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/repo_tools.h"

struct git_repository;

namespace sarovel::services {

// Every submodule that libgit2 enumerates (a name it finds unsafe is skipped), ascending by
// name, each with its state. A submodule is dirty when its work tree has a change that `git
// status` would show: ignored files never count, and the scan stops at the first change.
Result<std::vector<models::SubmoduleInfo>> list_submodules(git_repository* repo);

// The submodule just added at `path` (looked up by name, then by path), without its status:
// "clean" as added. Error texts are the ones the add command puts after its lead.
Result<models::SubmoduleInfo> added_submodule_info(git_repository* repo, const std::string& path);

// Copies the submodule's entries from `.gitmodules` into `.git/config` where none are set.
// A URL that git would read as an option is refused and nothing is written.
Status init_submodule(git_repository* repo, const std::string& name);

}  // namespace sarovel::services
