// The statistics and ownership panels' commands: who committed how much, and who owns each file.
#include <string>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "ipc/dispatcher.h"
#include "models/history.h"
#include "services/history/repo_stats.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::GitService;
namespace history = sarovel::services::history;

constexpr uint32_t kStatsLimit = 2000;
constexpr uint32_t kOwnershipLimit = 1000;

void register_stats_commands(sarovel::ipc::Registry& r) {
  r.async("get_repo_stats", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    uint32_t max = c.opt<uint32_t>("maxCommits").value_or(kStatsLimit);
    return sarovel::commands::read_on_pool<sarovel::models::RepoStats>(
        c, repo_id,
        [max](GitService& s) {
          return history::collect_repo_stats(s.raw(), max,
                                             sarovel::git_executable::cached_system_git_path());
        },
        "Error collecting repository stats: ");
  });

  r.async("get_file_ownership", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    uint32_t max = c.opt<uint32_t>("maxCommits").value_or(kOwnershipLimit);
    return sarovel::commands::read_on_pool<sarovel::models::FileOwnershipReport>(
        c, repo_id,
        [max](GitService& s) {
          return history::get_file_ownership(s.raw(), max,
                                             sarovel::git_executable::cached_system_git_path());
        },
        "Error analyzing file ownership: ");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_stats_commands)
