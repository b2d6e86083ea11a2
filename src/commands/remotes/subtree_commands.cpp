// Subtrees: add, pull, push and split through `git subtree`, and the list that the history
// records. Prefixes must stay inside the work tree; no value from the page may pass for an
// option (git subtree takes no "--" before its operands).
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/remotes/page_values.h"
#include "services/remotes/subtrees.h"
#include "services/system_git/automatic_runs.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace gx = sarovel::git_executable;

Outcome run_subtree(Call& c, const char* lead, const std::vector<Status>& checks,
                    const gx::Args& args) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, c.arg<std::string>("repoId"));
  if (!row) return ipc::fail(row.error());
  auto git = gx::cached_system_git_path();
  if (!git) return ipc::fail("System git not found");
  for (const auto& check : checks)
    if (!check) return ipc::fail(lead + check.error());
  // git subtree writes commits (add, pull, split's joins): they carry the profile's identity,
  // as every commit the program makes does; without a complete one git's own applies.
  gx::EnvList env;
  if (auto who = cmd::profile_identity(db, row->profile_id); who && svc::is_complete(*who))
    env = {{"GIT_AUTHOR_NAME", who->name},
           {"GIT_AUTHOR_EMAIL", who->email},
           {"GIT_COMMITTER_NAME", who->name},
           {"GIT_COMMITTER_EMAIL", who->email}};
  auto out = gx::run_git_with_env(*git, args, row->path, env);
  if (!out) return ipc::fail(lead + out.error());
  return ipc::ok(*out);
}

std::vector<Status> remote_checks(const std::string& prefix, const std::string& url,
                                  const std::string& ref) {
  return {svc::check_inner_path("Subtree prefix", prefix),
          svc::refuse_option_like("Repository URL", url),
          svc::refuse_line_break("Repository URL", url), svc::refuse_option_like("Reference", ref),
          svc::refuse_line_break("Reference", ref)};
}

// Add and pull write the prefix's files into the work tree: the prefix is judged on disk too.
std::vector<Status> writing_checks(Call& c, const std::string& prefix, const std::string& url,
                                   const std::string& ref) {
  auto checks = remote_checks(prefix, url, ref);
  if (auto row = cmd::lookup_repository(c.state<Database>("db"), c.arg<std::string>("repoId")))
    checks.push_back(svc::check_inner_folder(row->path, prefix));
  return checks;
}

void register_subtrees(ipc::Registry& r) {
  r.sync("subtree_add", [](Call& c) -> Outcome {
    auto prefix = c.arg<std::string>("prefix");
    auto url = c.arg<std::string>("remoteUrl");
    auto ref = c.arg<std::string>("remoteRef");
    bool squash = c.arg<bool>("squash");
    gx::Args args{"subtree", "add", "--prefix", prefix, url, ref};
    if (squash) args.emplace_back("--squash");
    return run_subtree(c, "Subtree add failed: ", writing_checks(c, prefix, url, ref), args);
  });

  r.sync("subtree_pull", [](Call& c) -> Outcome {
    auto prefix = c.arg<std::string>("prefix");
    auto url = c.arg<std::string>("remoteUrl");
    auto ref = c.arg<std::string>("remoteRef");
    bool squash = c.arg<bool>("squash");
    gx::Args args{"subtree", "pull", "--prefix", prefix, url, ref};
    if (squash) args.emplace_back("--squash");
    return run_subtree(c, "Subtree pull failed: ", writing_checks(c, prefix, url, ref), args);
  });

  r.sync("subtree_push", [](Call& c) -> Outcome {
    auto prefix = c.arg<std::string>("prefix");
    auto url = c.arg<std::string>("remoteUrl");
    auto ref = c.arg<std::string>("remoteRef");
    return run_subtree(c, "Subtree push failed: ", remote_checks(prefix, url, ref),
                       {"subtree", "push", "--prefix", prefix, url, ref});
  });

  r.sync("subtree_split", [](Call& c) -> Outcome {
    auto prefix = c.arg<std::string>("prefix");
    auto branch = c.opt<std::string>("branchName");
    std::vector<Status> checks{svc::check_inner_path("Subtree prefix", prefix)};
    gx::Args args{"subtree", "split", "--prefix", prefix};
    if (branch) {
      checks.push_back(svc::refuse_option_like("Branch name", *branch));
      checks.push_back(svc::refuse_line_break("Branch name", *branch));
      args.insert(args.end(), {"--branch", *branch});
    }
    return run_subtree(c, "Subtree split failed: ", checks, args);
  });

  r.sync("list_subtrees", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto row = cmd::lookup_repository(db, c.arg<std::string>("repoId"));
    if (!row) return ipc::fail(row.error());
    auto git = gx::cached_system_git_path();
    if (!git) return ipc::fail("System git not found");
    auto repo = GitService::open(row->path);
    if (!repo) return ipc::ok(std::vector<sarovel::models::SubtreeInfo>{});
    // One pass, newest first: each prefix takes the first commit that names exactly it.
    auto log = gx::run_automatic_git(*git, repo->raw(),
                                     {"log", "--all", "--grep=git-subtree-dir:", "--format=%B%x1e"},
                                     row->path);
    if (!log) return ipc::ok(std::vector<sarovel::models::SubtreeInfo>{});
    return ipc::ok(svc::parse_subtree_log(*log, row->path));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_subtrees)
