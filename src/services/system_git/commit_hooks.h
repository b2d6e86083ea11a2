#pragma once
// The hooks `git commit` runs, run around the commits the program makes itself, so a hook the
// user installed judges those commits too. git runs them (`git hook run`), which applies
// core.hooksPath and the executable rule exactly as for its own commits.
#include <optional>
#include <string>

#include "ipc/result.h"
#include "services/repository/git_service.h"

namespace sarovel::commit_hooks {

// True when the repository's hooks folder holds an executable hook of that name.
bool has_hook(const services::GitService& repo, const std::string& name);

// pre-commit, prepare-commit-msg and commit-msg, in git's order. The message to commit (a hook
// may have rewritten it), or the failing hook's output as the error. Without any of the three,
// nothing runs and the message comes back unchanged.
Result<std::string> before_commit(const services::GitService& repo, const std::string& message,
                                  bool amend);

// post-commit; its outcome changes nothing.
void after_commit(const services::GitService& repo);

}  // namespace sarovel::commit_hooks
