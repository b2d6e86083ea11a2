#include "services/history/patches.h"

#include <filesystem>

#include "services/history/history_git.h"
#include "services/system_git/repository_pin.h"

namespace sarovel::services::history {

namespace ge = git_executable;

Result<std::string> resolve_commit(const std::string& git, const std::string& repo_dir,
                                   const std::string& revision) {
  if (revision.empty() || revision.front() == '-') return err("Invalid revision: " + revision);
  if (auto s = ge::refuse_non_repository(repo_dir); !s) return s.take_error();
  auto out = ge::run_git(
      git, {"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{commit}"},
      repo_dir);
  if (!out) return err("Invalid revision: " + revision);
  auto lines = non_empty_trimmed_lines(*out);
  if (lines.size() != 1 || !is_hex_id(lines[0])) return err("Invalid revision: " + revision);
  return lines[0];
}

Result<std::string> format_patch(const std::string& git, const std::string& repo_dir,
                                 const std::string& commit_id) {
  return ge::run_git(git, {"format-patch", "-1", "--stdout", commit_id, "--"}, repo_dir);
}

Result<std::vector<std::string>> format_patch_range(const std::string& git,
                                                    const std::string& repo_dir,
                                                    const std::string& from_id,
                                                    const std::string& output_dir) {
  auto out =
      ge::run_git(git, {"format-patch", "-o", output_dir, from_id + "..HEAD", "--"}, repo_dir);
  if (!out) return out.take_error();
  return non_empty_trimmed_lines(*out);
}

Result<std::string> apply_patch(const std::string& git, const std::string& repo_dir,
                                const std::string& patch_path, const ge::EnvList& env) {
  // An `am` session that was open before this one is the user's: it must survive our abort.
  bool session_before = false;
  if (auto dir = ge::run_git(git, {"rev-parse", "--git-path", "rebase-apply"}, repo_dir)) {
    auto lines = non_empty_trimmed_lines(*dir);
    if (!lines.empty()) {
      std::filesystem::path p(lines[0]);
      if (p.is_relative()) p = std::filesystem::path(repo_dir) / p;
      std::error_code ec;
      session_before = std::filesystem::exists(p, ec);
    }
  }
  if (!session_before) {
    auto am = ge::run_git_with_env(git, {"am", "--", patch_path}, repo_dir, env);
    if (am) return am;
    (void)ge::run_git(git, {"am", "--abort"}, repo_dir);
  }
  auto applied = ge::run_git(git, {"apply", "--", patch_path}, repo_dir);
  if (!applied) return err("Failed to apply patch: " + applied.error());
  return std::string(kAppliedToWorkTree);
}

}  // namespace sarovel::services::history
