#include "commands/history/read_fingerprint.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <array>
#include <cstdlib>
#include <string>

#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/command_table.h"
#include "services/history/graph_cache.h"
#include "services/repository/git_service.h"

namespace sarovel::commands {

namespace {

// Reads of committed history only: HEAD and the references say everything they read.
constexpr std::array<std::string_view, 5> kHistoryOnly = {
    "get_file_blame", "get_repo_stats", "get_file_history", "get_file_ownership", "get_repository_authors"};

}  // namespace

std::optional<uint64_t> history_read_fingerprint(ipc::ManagedState& state, std::string_view command,
                                                 const json::Value& payload) {
  bool known = false;
  for (auto name : kHistoryOnly) known = known || name == command;
  if (!known || !payload.is_object()) return std::nullopt;
  auto id = payload.find(ipc::kRepositoryArgument);
  if (id == payload.end() || !id->is_string()) return std::nullopt;
  auto db = state.get<db::Database>("db");
  if (!db) return std::nullopt;
  auto row = lookup_repository(*db, id->get<std::string>());
  if (!row) return std::nullopt;
  // This runs before the command opens anything, so it may be the process's first use of the
  // library: its per-thread error state does not exist before the library is set up.
  services::ensure_libgit2();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, row->path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  uint64_t fingerprint = services::compute_history_fingerprint(repo, true);
  // Whether replacement refs apply is also git's environment and the repository's setting.
  auto mix = [&fingerprint](std::string_view text) {
    for (unsigned char c : text) fingerprint = (fingerprint ^ c) * 1099511628211ull;
    fingerprint = (fingerprint ^ 0xffu) * 1099511628211ull;
  };
  for (const char* name : {"GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE"}) {
    const char* value = std::getenv(name);
    mix(value ? std::string("=") + value : std::string());
  }
  git_config* config = nullptr;
  int use_replace = 1;
  if (git_repository_config_snapshot(&config, repo) == 0) {
    if (git_config_get_bool(&use_replace, config, "core.useReplaceRefs") < 0) use_replace = 1;
    git_config_free(config);
  }
  git_error_clear();
  mix(use_replace ? "replace" : "no replace");
  git_repository_free(repo);
  return fingerprint;
}

void keep_long_reads(ipc::Dispatcher& dispatcher, ipc::ManagedState& state) {
  dispatcher.set_read_fingerprint([&state](std::string_view command, const json::Value& payload) {
    return history_read_fingerprint(state, command, payload);
  });
}

}  // namespace sarovel::commands
