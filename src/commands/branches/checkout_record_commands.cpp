// A checkout that a killed process left half-done: what it was, and finishing it or going back.
#include <string>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/ai/decompose_commits.h"
#include "services/branches/checkout_record.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;

void register_checkout_record(ipc::Registry& r) {
  r.sync("get_interrupted_checkout", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo = cmd::open_repository(db, c.arg<std::string>("repoId"));
    if (!repo) return ipc::fail(repo.error());
    // The page asks this as it shows a repository: a commit split that a killed process left
    // with its index written moves its branch the rest of the way before anything reads it.
    if (auto split = sarovel::ai::settle_interrupted_split(repo->raw()); !split)
      return ipc::fail(split.error());
    auto found = svc::interrupted_checkout(repo->raw());
    if (!found) return ipc::fail("Error reading the interrupted checkout: " + found.error());
    if (!*found) return ipc::ok();
    return ipc::ok(**found);
  });

  // `action`: "finish" brings the checkout to its target, "back" returns to where HEAD was.
  r.sync("resolve_interrupted_checkout", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto action = c.arg<std::string>("action");
    if (action != "finish" && action != "back")
      return ipc::fail("Unknown action '" + action + "': use \"finish\" or \"back\"");
    const bool finish = action == "finish";
    return cmd::with_logged_repo(
        c, repo_id, "git checkout", {finish ? "--finish-interrupted" : "--back-from-interrupted"},
        [&](cmd::Logged& entry, svc::GitService& repo,
            const sarovel::models::Repository&) -> Outcome {
          auto done = finish ? svc::finish_interrupted_checkout(repo.raw())
                             : svc::undo_interrupted_checkout(repo.raw());
          if (!done)
            return entry.fail(std::string(finish ? "Error finishing the checkout: "
                                                 : "Error going back from the checkout: ") +
                              done.error());
          entry.success();
          return ipc::ok(true);
        });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_checkout_record)
