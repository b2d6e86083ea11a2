// Merging into the current branch, finishing or abandoning a stopped merge, and predicting one.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "platform/bounded_file.h"
#include "services/branches/git_merge.h"
#include "services/system_git/command_log.h"
#include "services/system_git/commit_hooks.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
using sarovel::services::UndoService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;

using sarovel::commands::Logged;

void register_merge(ipc::Registry& r) {
  r.sync("merge_branch", [](Call& c) -> Outcome {
    auto& undo = c.state<UndoService>("undoService");
    auto repo_id = c.arg<std::string>("repoId");
    auto name = c.arg<std::string>("branchName");
    // the message the user wrote in the merge preview, else git's default
    auto message = c.opt<std::string>("message");
    return cmd::with_logged_repo(
        c, repo_id, "git", {"merge", name},
        [&](Logged& entry, sarovel::services::GitService& repo,
            const sarovel::models::Repository& row) -> Outcome {
          auto previous = repo.read_previous_head();
          // The repository's hooks judge the merge commit as they judge `git merge`'s, before
          // anything changes: a refusal leaves the repository as it was.
          svc::MergeJudge judge;
          if (sarovel::commit_hooks::judges_commits(repo, /*merge=*/true)) {
            judge = [&repo](const std::string& message,
                            git_index* merged) -> sarovel::Result<std::string> {
              auto index = sarovel::commit_hooks::HookIndex::write(repo, merged);
              if (!index) return index.take_error();
              return sarovel::commit_hooks::before_merge_commit(repo, message, index->path());
            };
          }
          auto merged = svc::merge_branch(repo.raw(), name, judge, message);
          if (!merged) return entry.fail("Error merging: " + merged.error());
          if (!*merged) {
            log::log_command_error(&c.app(), entry.id,
                                   "Merge with conflicts - requires manual resolution");
            return ipc::ok(false);
          }
          log::log_command_success(&c.app(), entry.id);
          sarovel::commit_hooks::after_merge(repo);
          if (previous)
            undo.push(cmd::reflog_undo_entry("merge", "Merge branch " + name, *previous, "hard",
                                             repo_id, row));
          return ipc::ok(true);
        });
  });
  r.sync("commit_merge", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto message = c.arg<std::string>("message");
    return cmd::with_logged_repo(
        c, repo_id, "git", {"commit", "-m", message},
        [&](Logged& entry, sarovel::services::GitService& repo,
            const sarovel::models::Repository&) -> Outcome {
          // The commit hooks judge a merge commit as git's own; without a message of the page's,
          // the one git prepared for the merge is what they see.
          std::optional<std::string> chosen =
              message.empty() ? std::nullopt : std::optional<std::string>(message);
          if (sarovel::commit_hooks::has_hook(repo, "pre-commit") ||
              sarovel::commit_hooks::has_hook(repo, "commit-msg") ||
              sarovel::commit_hooks::has_hook(repo, "prepare-commit-msg")) {
            std::string text = message;
            if (text.empty()) {
              auto read = sarovel::platform::read_bounded_file(
                  std::filesystem::path(git_repository_path(repo.raw())) / "MERGE_MSG");
              if (read) text = std::move(read).value();
              while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            }
            auto judged = sarovel::commit_hooks::before_commit(repo, text, false);
            if (!judged) return entry.fail("Error committing merge: " + judged.error());
            if (*judged != text) chosen = *judged;
          }
          auto made = svc::commit_merge(repo.raw(), chosen);
          if (!made) return entry.fail("Error committing merge: " + made.error());
          log::log_command_success(&c.app(), entry.id);
          sarovel::commit_hooks::after_commit(repo);
          return ipc::ok(*made);
        });
  });
  r.sync("abort_merge", [](Call& c) -> Outcome {
    return cmd::with_logged_repo_as_is(
        c, c.arg<std::string>("repoId"), "git", {"merge", "--abort"},
        [&](Logged& entry, GitService& repo, const sarovel::models::Repository&) {
          auto s = svc::abort_merge(repo.raw());
          if (!s) return entry.fail("Error aborting merge: " + s.error());
          entry.success();
          return ipc::ok();
        });
  });
  r.async("predict_merge_conflicts", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto incoming = c.arg<std::string>("incomingBranch");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto path = row->path;
    auto body = c.blocking([path, incoming]() -> Result<std::string> {
      auto repo = GitService::open(path);
      if (!repo) return sarovel::err("Error opening repository: " + repo.error());
      auto p = svc::preview_merge(repo->raw(), incoming);
      if (!p) return sarovel::err("Error predicting merge conflicts: " + p.error());
      return sarovel::json::to_json(*p);
    });
    if (!body) return ipc::fail(body.error());
    return ipc::ok_raw_json(std::move(body).value());
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_merge)
