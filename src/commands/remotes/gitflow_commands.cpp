// Git-flow: initialise, read its configuration and state, and start and finish feature, release
// and hotfix branches. All of it runs in process; commits, merges and tags are written with the
// repository's profile identity.
#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/checkout_record.h"
#include "services/remotes/gitflow.h"
#include "services/system_git/command_log.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::GitFlowConfig;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace log = sarovel::command_log;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;

enum class Kind { Feature, Release, Hotfix };

struct Opened {
  std::optional<GitService> repo;
  GitFlowConfig cfg;
  std::optional<Outcome> answer;
};

// Row, opening as the profile, configuration; `need_init` refuses a repository without git-flow.
Opened open_flow(Call& c, const char* not_initialized) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, c.arg<std::string>("repoId"));
  if (!row) return {std::nullopt, {}, ipc::fail(row.error())};
  auto repo = cmd::open_as_profile(db, *row);
  if (!repo) return {std::nullopt, {}, ipc::fail("Error opening repository: " + repo.error())};
  auto cfg = svc::read_gitflow_config(repo->raw());
  if (!cfg) return {std::nullopt, {}, ipc::fail(cfg.error())};
  if (not_initialized && !cfg->initialized) return {std::nullopt, {}, ipc::fail(not_initialized)};
  return {std::move(*repo), *cfg, std::nullopt};
}

const char* word(Kind k) {
  return k == Kind::Feature ? "feature" : k == Kind::Release ? "release" : "hotfix";
}

void start(ipc::Registry& r, const char* name, Kind kind) {
  r.sync(name, [kind](Call& c) -> Outcome {
    const char* key = kind == Kind::Feature ? "name" : "version";
    auto value = c.arg<std::string>(key);
    auto o = open_flow(c, kind == Kind::Feature
                              ? "Git-flow is not initialized. Please initialize it first."
                              : "Git-flow is not initialized.");
    if (o.answer) return *o.answer;
    const auto& cfg = o.cfg;
    std::string prefix = kind == Kind::Feature   ? cfg.feature_prefix
                         : kind == Kind::Release ? cfg.release_prefix
                                                 : cfg.hotfix_prefix;
    std::string base = kind == Kind::Hotfix ? cfg.master_branch : cfg.develop_branch;
    std::string branch = prefix + value;
    cmd::Logged entry{
        c, log::log_command(&c.app(), std::string("git flow ") + word(kind) + " start", {value})};
    auto done = svc::create_gitflow_branch(o.repo->raw(), branch, base);
    if (!done) return entry.fail(done.error());
    entry.success();
    return ipc::ok(branch);
  });
}

void finish(ipc::Registry& r, const char* name, Kind kind) {
  r.sync(name, [kind](Call& c) -> Outcome {
    const char* key = kind == Kind::Feature ? "name" : "version";
    auto value = c.arg<std::string>(key);
    std::optional<std::string> message;
    if (kind != Kind::Feature) message = c.opt<std::string>("tagMessage");
    auto o = open_flow(c, "Git-flow is not initialized.");
    if (o.answer) return *o.answer;
    cmd::Logged entry{
        c, log::log_command(&c.app(), std::string("git flow ") + word(kind) + " finish", {value})};
    // A checkout left half-done reads as uncommitted changes; it is named for what it is.
    if (auto left = svc::refuse_while_checkout_interrupted(o.repo->raw()); !left)
      return entry.fail(left.error());
    if (auto clean = svc::refuse_uncommitted_changes(o.repo->raw()); !clean)
      return entry.fail(clean.error());
    auto done = kind == Kind::Feature
                    ? svc::finish_feature(o.repo->raw(), o.cfg, value)
                    : svc::finish_release_or_hotfix(
                          o.repo->raw(), o.cfg,
                          kind == Kind::Release ? svc::FlowKind::Release : svc::FlowKind::Hotfix,
                          value, message);
    if (!done) return entry.fail(done.error());
    entry.success();
    return ipc::ok(o.cfg.develop_branch);
  });
}

void register_gitflow(ipc::Registry& r) {
  r.sync("init_gitflow", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto cfg = c.arg<GitFlowConfig>("config");
    auto row = cmd::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    cmd::Logged entry{c, log::log_command(&c.app(), "git flow init", {})};
    auto repo = GitService::open(row->path);
    if (!repo) return entry.fail("Error opening repository: " + repo.error());
    auto done = svc::init_gitflow(repo->raw(), cfg);
    if (!done) return entry.fail(done.error());
    entry.success();
    cfg.initialized = true;
    return ipc::ok(cfg);
  });

  r.sync("get_gitflow_config", [](Call& c) -> Outcome {
    auto o = open_flow(c, nullptr);
    if (o.answer) return *o.answer;
    return ipc::ok(o.cfg);
  });

  r.sync("get_gitflow_status", [](Call& c) -> Outcome {
    auto o = open_flow(c, nullptr);
    if (o.answer) return *o.answer;
    auto st = svc::gitflow_status(o.repo->raw());
    if (!st) return ipc::fail(st.error());
    return ipc::ok(*st);
  });

  start(r, "gitflow_start_feature", Kind::Feature);
  start(r, "gitflow_start_release", Kind::Release);
  start(r, "gitflow_start_hotfix", Kind::Hotfix);
  finish(r, "gitflow_finish_feature", Kind::Feature);
  finish(r, "gitflow_finish_release", Kind::Release);
  finish(r, "gitflow_finish_hotfix", Kind::Hotfix);
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_gitflow)
