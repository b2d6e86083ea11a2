#pragma once
// The hook scripts of a repository: listing, reading, writing, switching on and off, deleting.
// A hook that is off is the same file with ".disabled" added. Nothing here runs a hook: git
// does that inside the runs that start it.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/hooks.h"
#include "services/repository/git_service.h"

namespace sarovel::hooks {

// The hook names the commands accept, alphabetical.
inline constexpr std::array<std::string_view, 26> KNOWN_HOOKS = {
    "applypatch-msg",     "commit-msg",    "fsmonitor-watchman",    "p4-changelist",
    "p4-post-changelist", "p4-pre-submit", "p4-prepare-changelist", "post-applypatch",
    "post-checkout",      "post-commit",   "post-index-change",     "post-merge",
    "post-receive",       "post-rewrite",  "post-update",           "pre-applypatch",
    "pre-auto-gc",        "pre-commit",    "pre-merge-commit",      "pre-push",
    "pre-rebase",         "pre-receive",   "prepare-commit-msg",    "push-to-checkout",
    "sendemail-validate", "update"};

bool is_known_hook(std::string_view name);

// The folder git runs this repository's hooks from: core.hooksPath (a leading "~/" is the
// home folder, a relative value is taken from where git runs hooks: the top of the work tree,
// or the git folder of a bare repository), else the hooks folder of the common git folder, which
// linked worktrees share with the main one.
std::filesystem::path resolve_hooks_dir(const services::GitService& repo);

models::HooksStatus get_hooks_status(const services::GitService& repo);
// The hook's text; with the work tree given, a hook under it (core.hooksPath=.husky) must really
// lie in it.
Result<std::string> get_hook_content(const std::filesystem::path& dir, std::string_view name,
                                     const std::optional<std::filesystem::path>& work_tree = {});
Result<void> save_hook(const std::filesystem::path& dir, std::string_view name,
                       std::string_view content);
Result<void> toggle_hook(const std::filesystem::path& dir, std::string_view name, bool enabled);
Result<void> delete_hook(const std::filesystem::path& dir, std::string_view name);

std::vector<models::HookTemplate> hook_templates();

}  // namespace sarovel::hooks
