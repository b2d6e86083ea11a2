// Stashes: creating, applying (whole or file by file), popping, dropping and renaming entries,
// and the list with each entry's changed files and per-file patches.
#include <git2.h>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/git_stash.h"
#include "services/repository/git_diff.h"
#include "services/repository/path_guard.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_config_file.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::Result;
using sarovel::Status;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace gx = sarovel::git_executable;
namespace models = sarovel::models;
using cmd::Logged;
using cmd::read_on_pool;

// Row, console entry, repository, one stash operation answered with null.
Outcome stash_run(Call& c, const std::string& repo_id, std::vector<std::string> args,
                  const std::string& lead, const std::function<Status(GitService&)>& op) {
  return cmd::with_logged_repo(c, repo_id, "git", std::move(args),
                               [&](Logged& entry, GitService& opened, const models::Repository&) {
                                 auto s = op(opened);
                                 if (!s) return entry.fail(lead + s.error());
                                 entry.success();
                                 return ipc::ok();
                               });
}

std::optional<std::string> git_for_local_work() {
  return sarovel::git_config::effective_git_path(sarovel::git_config::get_git_config());
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

void register_stash_commands(ipc::Registry& r) {
  r.sync("create_stash", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto message = c.opt<std::string>("message");
    std::vector<std::string> args = {"stash", "push"};
    if (message) {
      args.push_back("-m");
      args.push_back(*message);
    }
    auto out = stash_run(c, repo_id, std::move(args), "Error creating stash: ", [&](GitService& g) {
      return svc::save_stash(g.raw(), message);
    });
    return out.ok ? ipc::ok(true) : out;
  });
  r.sync("apply_stash", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto index = c.arg<uint64_t>("stashIndex");
    return stash_run(
        c, repo_id, {"stash", "apply", svc::stash_ref(index)},
        "Error applying stash: ", [&](GitService& g) { return svc::apply_stash(g.raw(), index); });
  });
  r.sync("pop_stash", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto index = c.arg<uint64_t>("stashIndex");
    return stash_run(c, repo_id, {"stash", "pop", svc::stash_ref(index)}, "Error popping stash: ",
                     [&](GitService& g) { return svc::pop_stash(g.raw(), index); });
  });
  r.sync("drop_stash", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto index = c.arg<uint64_t>("stashIndex");
    return stash_run(c, repo_id, {"stash", "drop", svc::stash_ref(index)}, "Error dropping stash: ",
                     [&](GitService& g) { return svc::drop_stash(g.raw(), index); });
  });
  r.sync("apply_stash_files", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto index = c.arg<uint64_t>("stashIndex");
    auto files = c.arg<std::vector<std::string>>("filePaths");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    if (files.empty()) return ipc::fail("No files selected");
    {
      // The files are written into the work tree: each must stay inside it, as staging's do.
      auto opened = GitService::open(row->path);
      if (!opened) return ipc::fail("Error opening repository: " + opened.error());
      auto names = svc::guard_repo_paths(opened->raw(), files, svc::PathReach::Entry);
      if (!names) return ipc::fail(names.error());
      files = std::move(*names);
    }
    const std::string ref = svc::stash_ref(index);
    Logged entry{c, log::log_command(&c.app(), "git", {"checkout", ref, "--", join(files, ", ")})};
    auto git = git_for_local_work();
    if (!git) return entry.fail("Git not found");
    // Literal paths: "[id].tsx" names that file only, never "i.tsx" beside it.
    gx::Args args = {"--literal-pathspecs", "checkout", ref, "--"};
    args.insert(args.end(), files.begin(), files.end());
    auto run = gx::run_git(*git, args, row->path);
    if (!run) return entry.fail("Error applying stash files: " + run.error());
    entry.success();
    return ipc::ok();
  });
  r.sync("rename_stash", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto index = c.arg<uint64_t>("stashIndex");
    auto message = c.arg<std::string>("newMessage");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    const std::string ref = svc::stash_ref(index);
    Logged entry{c, log::log_command(&c.app(), "git", {"stash", "rename", ref, message})};
    auto git = git_for_local_work();
    if (!git) return entry.fail("Git not found");
    // The entry the store writes into refs/stash's log is the profile's, as every reference move
    // made through the program is.
    gx::EnvList env;
    if (auto who = cmd::profile_identity(db, row->profile_id)) {
      env.emplace_back("GIT_COMMITTER_NAME", who->name);
      env.emplace_back("GIT_COMMITTER_EMAIL", who->email);
    }
    auto run_git = [&](const gx::Args& args) {
      return gx::run_git_with_env(*git, args, row->path, env);
    };
    auto id = run_git({"rev-parse", "--verify", "--end-of-options", ref});
    if (!id) return entry.fail("Failed to get stash ref: " + id.error());
    const std::string oid = trimmed(*id);
    auto top = run_git({"rev-parse", "--verify", "--end-of-options", "stash@{0}"});
    if (!top) return entry.fail("Failed to get stash ref: " + top.error());
    if (trimmed(*top) != oid) {
      // Stored first: a store that fails then leaves the entry where it was. The old entry has
      // moved one down by then.
      auto stored = run_git({"stash", "store", "-m", message, oid});
      if (!stored) return entry.fail("Failed to store renamed stash: " + stored.error());
      auto dropped = run_git({"stash", "drop", std::to_string(index + 1)});
      if (!dropped) return entry.fail("Failed to drop stash: " + dropped.error());
    } else {
      // The newest entry already names this commit, and git records no move of refs/stash to
      // where it already points: the entry goes first, and a failed store puts it back under
      // its old message.
      auto old_message = run_git({"log", "-g", "-n", "1", "--format=%gs", "refs/stash"});
      if (!old_message) return entry.fail("Failed to get stash ref: " + old_message.error());
      auto dropped = run_git({"stash", "drop", std::to_string(index)});
      if (!dropped) return entry.fail("Failed to drop stash: " + dropped.error());
      auto stored = run_git({"stash", "store", "-m", message, oid});
      if (!stored) {
        auto back = run_git({"stash", "store", "-m", trimmed(*old_message), oid});
        return entry.fail("Failed to store renamed stash: " + stored.error() + " (stash commit " +
                          oid + (back ? ")" : "; it could not be put back: " + back.error() + ")"));
      }
    }
    entry.success();
    return ipc::ok();
  });

  r.async("get_stashes", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    return read_on_pool<std::vector<models::StashInfo>>(
        c, repo_id, [](GitService& g) { return svc::list_stashes(g.raw()); },
        "Error getting stashes: ");
  });
  r.async("get_stash_diff", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto index = c.arg<uint64_t>("stashIndex");
    return read_on_pool<models::CommitDiff>(
        c, repo_id,
        [index](GitService& g) -> Result<models::CommitDiff> {
          auto id = svc::stash_commit_id(g.raw(), index);
          if (!id) return id.take_error();
          return svc::get_commit_diff(g, *id, false);
        },
        "Error getting stash diff: ");
  });
  r.async("get_stash_file_diff", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto index = c.arg<uint64_t>("stashIndex");
    auto path = c.arg<std::string>("filePath");
    auto ignore_ws = c.opt<bool>("ignoreWhitespace").value_or(false);
    // Read from the stash's commit: judged as a name, as every commit's file is.
    if (auto judged = svc::guard_repo_path(nullptr, path, svc::PathReach::Name); !judged)
      return ipc::fail(judged.error());
    return read_on_pool<models::FileDiff>(
        c, repo_id,
        [index, path, ignore_ws](GitService& g) -> Result<models::FileDiff> {
          auto id = svc::stash_commit_id(g.raw(), index);
          if (!id) return id.take_error();
          // One literal path, as apply_stash_files takes it.
          return svc::get_file_diff(g, *id, path, ignore_ws);
        },
        "Error getting stash file diff: ");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_stash_commands)
