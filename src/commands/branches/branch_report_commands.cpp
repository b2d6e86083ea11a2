// Branch reports: stale branches, the user's own branches and a branch's outgoing commits.
// All three only read the repository, on the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branches/branch_reports.h"

namespace {

using sarovel::Result;
using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace ipc = sarovel::ipc;
namespace cmd = sarovel::commands;
namespace svc = sarovel::services;
namespace models = sarovel::models;

constexpr uint32_t kDefaultStaleDays = 30;

using sarovel::commands::read_on_pool;

void register_branch_reports(ipc::Registry& r) {
  r.async("get_stale_branches", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto threshold = c.opt<uint32_t>("daysThreshold");
    const uint32_t days = threshold.value_or(kDefaultStaleDays);
    return read_on_pool<std::vector<models::StaleBranch>>(
        c, repo_id, [days](GitService& g) { return svc::get_stale_branches(g.raw(), days); },
        "Error getting stale branches: ");
  });
  r.async("get_my_branches", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto email = c.arg<std::string>("authorEmail");
    return read_on_pool<std::vector<models::AuthoredBranch>>(
        c, repo_id, [email](GitService& g) { return svc::list_my_branches(g.raw(), email); }, "");
  });
  r.async("get_outgoing_commits", [](Call& c) -> Outcome {
    c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto branch = c.arg<std::string>("branchName");
    return read_on_pool<std::vector<models::CommitSummary>>(
        c, repo_id, [branch](GitService& g) { return svc::get_outgoing_commits(g.raw(), branch); },
        "Error getting outgoing commits: ");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_branch_reports)
