// The search overlay's commands: one query over every repository the profile has open.
#include <string>
#include <vector>

#include "app/command_families.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "models/history.h"
#include "services/history/history_git.h"
#include "services/history/repo_search.h"
#include "services/repository/text_case.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace history = sarovel::services::history;

constexpr uint32_t kDefaultLimit = 50;
constexpr uint32_t kMaxLimit = 200;

std::size_t limit_of(Call& c) {
  auto asked = c.opt<uint32_t>("maxResults");
  return asked ? std::min(*asked, kMaxLimit) : kDefaultLimit;
}

void register_search_commands(sarovel::ipc::Registry& r) {
  r.sync("search_commits", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    std::string query(history::trim_unicode(c.arg<std::string>("query")));
    if (query.empty()) return sarovel::ipc::ok_raw_json("[]");
    auto repos = c.state<sarovel::db::Database>("db").get_open_repositories_by_profile(profile);
    if (!repos) return sarovel::ipc::fail(repos.error());
    auto found =
        history::search_commits(*repos, sarovel::services::unicode_lower(query), limit_of(c),
                                sarovel::git_executable::cached_system_git_path());
    if (!found) return sarovel::ipc::fail(found.error());
    return sarovel::ipc::ok(*found);
  });

  r.sync("search_branches", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    std::string query(history::trim_unicode(c.arg<std::string>("query")));
    if (query.empty()) return sarovel::ipc::ok_raw_json("[]");
    auto repos = c.state<sarovel::db::Database>("db").get_open_repositories_by_profile(profile);
    if (!repos) return sarovel::ipc::fail(repos.error());
    return sarovel::ipc::ok(
        history::search_branches(*repos, sarovel::services::unicode_lower(query)));
  });

  r.sync("search_file_contents", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("profileId");
    std::string query(history::trim_unicode(c.arg<std::string>("query")));
    if (query.empty()) return sarovel::ipc::ok_raw_json("[]");
    auto git = sarovel::git_executable::cached_system_git_path();
    if (!git) return sarovel::ipc::fail("Git is not available on this system");
    auto repos = c.state<sarovel::db::Database>("db").get_open_repositories_by_profile(profile);
    if (!repos) return sarovel::ipc::fail(repos.error());
    return sarovel::ipc::ok(history::search_file_contents(*repos, query, limit_of(c), *git));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_search_commands)
