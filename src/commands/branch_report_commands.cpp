// Branch reports: stale branches, the user's own branches and a branch's outgoing commits.
// All three only read the repository, on the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "services/branch_reports.h"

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

// Row look-up here, then the opening and the one operation on the blocking pool. A failure of
// the operation is answered as `error_lead` followed by its text.
template <class T>
Outcome read_on_pool(Call& c, const std::string& repo_id, std::function<Result<T>(GitService&)> op,
                     std::string error_lead) {
  auto& db = c.state<Database>("db");
  auto row = cmd::lookup_repository(db, repo_id);
  if (!row) return ipc::fail(row.error());
  auto body = c.blocking([path = row->path, op = std::move(op),
                          error_lead = std::move(error_lead)]() -> Result<std::string> {
    auto opened = GitService::open(path);
    if (!opened) return sarovel::err("Error opening repository: " + opened.error());
    auto r = op(*opened);
    if (!r) return sarovel::err(error_lead + r.error());
    return sarovel::json::to_json(*r);
  });
  if (!body) return ipc::fail(body.error());
  return ipc::ok_raw_json(std::move(body).value());
}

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
