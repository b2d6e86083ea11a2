// Whole files between the work tree, the index and HEAD.
#include <functional>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Status;
namespace git_executable = sarovel::git_executable;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;

using sarovel::commands::run_logged;

// Registers commands that stage, unstage or discard whole files, each in a form for named paths
// and a form for the entire repository. A handler reads its arguments from the call and passes
// run_logged the repository id, the git command in words, an error lead and a callback. The
// callback is what reaches GitService, so the words and the method called must be kept in step by
// hand.
void register_staging(ipc::Registry& r) {
  r.sync("stage_files", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto paths = c.arg<std::vector<std::string>>("paths");
    // The list goes in twice: first as the arguments beside the command words, then as the value
    // the callback receives as `names`.
    return run_logged(c, repo_id, "git add", paths, "Error staging files: ", paths,
                      [](GitService& s, const auto& names) { return s.stage_files(names); });
  });
  r.sync("stage_all", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    // This form has no path list, so the callback takes the service alone. user_git() sits inside
    // the callback and is therefore looked up only when that runs.
    return run_logged(c, repo_id, "git add", {"-A"},
                      "Error staging all files: ",
                      [](GitService& s) { return s.stage_all(git_executable::user_git()); });
  });
  r.sync("unstage_files", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto paths = c.arg<std::vector<std::string>>("paths");
    return run_logged(c, repo_id, "git reset HEAD", paths, "Error unstaging files: ", paths,
                      [](GitService& s, const auto& names) { return s.unstage_files(names); });
  });
  r.sync("unstage_all", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    return run_logged(c, repo_id, "git reset", {},
                      "Error unstaging all files: ",
                      [](GitService& s) { return s.unstage_all(git_executable::user_git()); });
  });
  r.sync("discard_changes", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto paths = c.arg<std::vector<std::string>>("paths");
    return run_logged(c, repo_id, "git checkout --", paths, "Error discarding changes: ", paths,
                      [](GitService& s, const auto& names) { return s.discard_changes(names); });
  });
  r.sync("discard_all_changes", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    // Unlike the other two whole-repository commands, this one hands its service method no git
    // executable.
    return run_logged(c, repo_id, "git reset --hard HEAD", {}, "Error discarding all changes: ",
                      [](GitService& s) { return s.discard_all_changes(); });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_staging)
