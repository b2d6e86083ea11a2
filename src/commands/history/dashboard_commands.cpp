// The dashboard's cards: every open repository of a profile or of a collection, summarised
// side by side on the blocking pool and answered in the store's order.
#include <future>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "models/dashboard.h"
#include "services/history/status_summary.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::models::RepoStatusSummary;
namespace ipc = sarovel::ipc;
namespace history = sarovel::services::history;

// repo_status_summary_blocking: the row moves in, the card moves out.
RepoStatusSummary repo_status_summary_blocking(const sarovel::models::Repository& row) {
  // The cards skip the per-file permission diffs: they only count entries.
  return history::summarize_repo_status(row, [](const sarovel::services::GitService& svc) {
    return sarovel::commands::repo_status(svc, /*detect_mode_changes=*/false);
  });
}

Outcome collect_repo_summaries(Call& c, std::vector<sarovel::models::Repository> rows) {
  std::vector<std::future<RepoStatusSummary>> tasks;
  tasks.reserve(rows.size());
  for (auto& row : rows)
    tasks.push_back(
        c.start_blocking([row = std::move(row)] { return repo_status_summary_blocking(row); }));
  std::vector<RepoStatusSummary> cards;
  cards.reserve(tasks.size());
  for (auto& task : tasks) {
    if (!task.valid()) return ipc::fail("Task error: the blocking pool is shut down");
    try {
      cards.push_back(task.get());
    } catch (const std::exception& e) {
      return ipc::fail(std::string("Task error: ") + e.what());
    } catch (...) {
      return ipc::fail("Task error: task panicked");
    }
  }
  return ipc::ok(cards);
}

void register_dashboard_commands(sarovel::ipc::Registry& r) {
  r.async("get_all_repos_status", [](Call& c) -> Outcome {
    auto rows = c.state<sarovel::db::Database>("db").get_open_repositories_by_profile(
        c.arg<std::string>("profileId"));
    if (!rows) return ipc::fail(rows.error());
    return collect_repo_summaries(c, std::move(*rows));
  });
  r.async("get_collection_status", [](Call& c) -> Outcome {
    auto rows = c.state<sarovel::db::Database>("db").get_repositories_by_collection(
        c.arg<std::string>("collectionId"));
    if (!rows) return ipc::fail(rows.error());
    return collect_repo_summaries(c, std::move(*rows));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_dashboard_commands)
