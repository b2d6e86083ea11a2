// The assistant's features: each loads the settings first, then the repository row, and runs
// its one prompt on the blocking pool.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "models/ai.h"
#include "services/ai/ai_config.h"
#include "services/ai/ai_features.h"
#include "services/ai/decompose_commits.h"
#include "services/ai/pr_scan.h"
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
namespace ai = sarovel::ai;
namespace cmd = sarovel::commands;
namespace log = sarovel::command_log;
namespace models = sarovel::models;

// Settings, then the row, then `work(config, path)` on the blocking pool.
template <class F>
Outcome with_repo(Call& c, const std::string& repo_id, F&& work) {
  auto& db = c.state<Database>("db");
  auto config = ai::load_ai_config(db);
  if (!config) return ipc::fail(config.error());
  auto row = cmd::lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  return ipc::reply(c.blocking([&, path = row->path] { return work(*config, path); }));
}

void register_ai_features(ipc::Registry& r) {
  r.async("generate_commit_message", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    return with_repo(c, repo_id, [](const ai::AiConfig& cfg, const std::string& path) {
      return ai::generate_commit_message(cfg, path);
    });
  });

  r.async("explain_commit", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid = c.arg<std::string>("commitOid");
    return with_repo(c, repo_id, [&](const ai::AiConfig& cfg, const std::string& path) {
      return ai::explain_commit(cfg, path, oid);
    });
  });

  r.async("decompose_changes", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    return with_repo(c, repo_id, [](const ai::AiConfig& cfg, const std::string& path) {
      return ai::decompose_changes(cfg, path);
    });
  });

  r.async("generate_pr_description", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto base = c.arg<std::string>("baseBranch");
    auto head = c.arg<std::string>("headBranch");
    return with_repo(c, repo_id, [&](const ai::AiConfig& cfg, const std::string& path) {
      return ai::generate_pr_description(cfg, path, base, head);
    });
  });

  r.async("generate_branch_storyline", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto branch = c.arg<std::string>("branchName");
    auto base = c.arg<std::string>("baseBranch");
    return with_repo(c, repo_id, [&](const ai::AiConfig& cfg, const std::string& path) {
      return ai::generate_branch_storyline(cfg, path, branch, base);
    });
  });

  r.async("suggest_squash_plan", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto branch = c.arg<std::string>("branchName");
    return with_repo(c, repo_id, [&](const ai::AiConfig& cfg, const std::string& path) {
      return ai::suggest_squash_plan(cfg, path, branch);
    });
  });

  r.async("suggest_conflict_resolution", [](Call& c) -> Outcome {
    auto file = c.arg<std::string>("filePath");
    auto ours = c.arg<std::string>("oursContent");
    auto theirs = c.arg<std::string>("theirsContent");
    auto config = ai::load_ai_config(c.state<Database>("db"));
    if (!config) return ipc::fail(config.error());
    return ipc::reply(
        c.blocking([&] { return ai::suggest_conflict_resolution(*config, file, ours, theirs); }));
  });

  r.async("scan_pr_issues", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto source = c.arg<std::string>("sourceBranch");
    auto target = c.arg<std::string>("targetBranch");
    auto row = cmd::lookup_repository(c.state<Database>("db"), repo_id);
    if (!row) return ipc::fail(row.error());
    return ipc::reply(c.blocking([&, path = row->path]() -> Result<models::PrScanResult> {
      auto svc = GitService::open(path);
      if (!svc) return sarovel::err("Error opening repository: " + svc.error());
      return ai::scan_pr_issues(svc->raw(), source, target);
    }));
  });

  r.sync("execute_decomposed_commits", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto groups = c.arg<std::vector<models::DecomposeGroupInput>>("groups");
    auto& db = c.state<Database>("db");
    auto& undo = c.state<UndoService>("undoService");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto svc = cmd::open_as_profile(db, *row);
    if (!svc) return ipc::fail("Error opening repository: " + svc.error());
    auto key = cmd::find_signing_integration(db, row->profile_id);
    // The repository's commit hooks judge each commit as they judge git's own, before anything
    // is written: a refusal leaves everything as it was.
    ai::GroupJudge judge;
    if (sarovel::commit_hooks::judges_commits(*svc)) {
      judge = [&svc](const std::string& message,
                     git_index* staged) -> sarovel::Result<std::string> {
        auto index = sarovel::commit_hooks::HookIndex::write(*svc, staged);
        if (!index) return index.take_error();
        auto judged = sarovel::commit_hooks::before_commit(*svc, message, index->path());
        if (!judged) return judged;
        // What a pre-commit hook added to the index is committed, as git's commit takes it.
        if (auto s = index->read_into(staged); !s) return s.take_error();
        return judged;
      };
    }
    auto made =
        ai::execute_decomposed_commits(*svc, groups, key, cmd::default_commit_signer(), judge);
    if (!made) {
      auto id = log::log_command(&c.app(), "git commit", {"(decompose)"});
      log::log_command_error(&c.app(), id, made.error());
      return ipc::fail(made.error());
    }
    std::size_t n = 0;
    for (const auto& g : groups) {
      if (g.files.empty()) continue;
      std::vector<std::string> args;
      if (key) args.push_back("-S");
      args.push_back("-m");
      args.push_back(ai::group_message(g));
      auto id = log::log_command(&c.app(), "git commit", std::move(args));
      log::log_command_success(&c.app(), id);
      ++n;
    }
    for (std::size_t i = 0; i < made->ids.size(); ++i) sarovel::commit_hooks::after_commit(*svc);
    if (made->previous_head && !made->ids.empty())
      undo.push(cmd::reflog_undo_entry(
          "decompose", "Decomposed into " + std::to_string(made->ids.size()) + " commits",
          *made->previous_head, "mixed", repo_id, *row));
    return ipc::ok(made->ids);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_ai_features)
