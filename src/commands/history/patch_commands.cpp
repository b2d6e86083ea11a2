// Patches: a commit written to a file, the commits after one written into a folder, and a patch
// file applied as a commit or, failing that, to the working tree. They run the system git.
#include <fstream>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "ipc/errors.h"
#include "platform/atomic_file.h"
#include "services/history/patches.h"
#include "services/repository/path_guard.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_executable.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace history = sarovel::services::history;

std::string short_id(const std::string& id) { return id.substr(0, 7); }

void register_patch_commands(sarovel::ipc::Registry& r) {
  r.sync("create_patch", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto commit = c.arg<std::string>("commitOid");
    auto output = c.arg<std::string>("outputPath");
    auto& db = c.state<sarovel::db::Database>("db");
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return sarovel::ipc::fail(row.error());
    if (auto full = sarovel::services::guard_target_folder(output, "patch file"); !full)
      return sarovel::ipc::fail(full.error());
    sarovel::commands::Logged entry{
        c, sarovel::command_log::log_command(&c.app(), "git format-patch",
                                             {"-1", short_id(commit), "--stdout"})};
    auto git = sarovel::git_executable::cached_system_git_path();
    if (!git) return entry.fail("System git not found");
    auto id = history::resolve_commit(*git, row->path, commit);
    if (!id) return entry.fail("Error creating patch: " + id.error());
    auto patch = history::format_patch(*git, row->path, *id);
    if (!patch) return entry.fail("Error creating patch: " + patch.error());
    if (int e = sarovel::platform::write_file_whole(output, *patch); e != 0)
      return entry.fail("Error writing patch file: " + sarovel::io_error_text(e));
    entry.success();
    return sarovel::ipc::ok(output);
  });

  r.sync("create_patch_range", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto from = c.arg<std::string>("fromCommitOid");
    auto output_dir = c.arg<std::string>("outputDir");
    auto& db = c.state<sarovel::db::Database>("db");
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return sarovel::ipc::fail(row.error());
    // git would resolve a relative folder against the work tree and write the patches there.
    if (auto full = sarovel::services::guard_target_folder(output_dir, "patch folder"); !full)
      return sarovel::ipc::fail(full.error());
    sarovel::commands::Logged entry{
        c, sarovel::command_log::log_command(&c.app(), "git format-patch",
                                             {short_id(from) + "..HEAD", "-o", output_dir})};
    auto git = sarovel::git_executable::cached_system_git_path();
    if (!git) return entry.fail("System git not found");
    auto id = history::resolve_commit(*git, row->path, from);
    if (!id) return entry.fail("Error creating patch range: " + id.error());
    auto files = history::format_patch_range(*git, row->path, *id, output_dir);
    if (!files) return entry.fail("Error creating patch range: " + files.error());
    entry.success();
    return sarovel::ipc::ok(*files);
  });

  r.sync("apply_patch", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto patch = c.arg<std::string>("patchPath");
    auto& db = c.state<sarovel::db::Database>("db");
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return sarovel::ipc::fail(row.error());
    sarovel::commands::Logged entry{c,
                                    sarovel::command_log::log_command(&c.app(), "git am", {patch})};
    auto git = sarovel::git_executable::cached_system_git_path();
    if (!git) return entry.fail("System git not found");
    // The commit `am` makes carries the profile's identity, as every commit of the program does.
    sarovel::git_executable::EnvList env;
    if (auto who = sarovel::commands::get_profile_git_identity(db, row->profile_id)) {
      env = {{"GIT_COMMITTER_NAME", who->first}, {"GIT_COMMITTER_EMAIL", who->second}};
    }
    auto applied = history::apply_patch(*git, row->path, patch, env);
    if (!applied) return entry.fail(applied.error());
    entry.success();
    return sarovel::ipc::ok(*applied);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_patch_commands)
