#pragma once
// The repository's top-level .gitignore, the user's global excludes file, and the built-in
// templates. The ignore file is handled as bytes: adding a pattern or a template appends to
// what is there, so a file that is not UTF-8 keeps every byte. It is never read or written
// through a symbolic link (a cloned repository can point it anywhere, ~/.bashrc say), and every
// write goes to a temporary file renamed over the old one.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/repo_tools.h"

struct git_repository;

namespace sarovel::services {

const std::vector<models::GitignoreTemplate>& gitignore_templates();

// Unicode white space trimmed from both ends, except a blank that a backslash escapes at the
// end: git keeps "\ " as a space that belongs to the pattern.
std::string trim_ignore_pattern(std::string_view text);

// The global excludes file: core.excludesFile as git expands it (--path), else
// $XDG_CONFIG_HOME/git/ignore (or ~/.config/git/ignore), else ~/.gitignore_global when it
// exists; empty when none is known.
std::filesystem::path global_excludes_path();

models::GitignoreContent get_gitignore(const std::filesystem::path& repo_dir);
// Errors begin with "Failed to write .gitignore: ".
Status save_gitignore(const std::filesystem::path& repo_dir, const std::string& content);
Status add_gitignore_pattern(const std::filesystem::path& repo_dir, const std::string& pattern);
Status append_gitignore_template(const std::filesystem::path& repo_dir, const std::string& name);

// Whether git's ignore rules (every level) exclude `rel_path`; false when it cannot be told.
bool path_is_ignored(git_repository* repo, const std::string& rel_path);

}  // namespace sarovel::services
