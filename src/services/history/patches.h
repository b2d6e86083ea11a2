#pragma once
// Commits as patch files in git's mail format, and patch files applied to a repository.
#include <string>
#include <vector>

#include "ipc/result.h"
#include "services/system_git/git_executable.h"

namespace sarovel::services::history {

// A revision the page names, resolved by git to a full commit id. A text that begins with "-"
// is refused before git sees it, so that it can never be taken for an option.
Result<std::string> resolve_commit(const std::string& git, const std::string& repo_dir,
                                   const std::string& revision);

// The patch of one commit, as `format-patch -1 --stdout` writes it.
Result<std::string> format_patch(const std::string& git, const std::string& repo_dir,
                                 const std::string& commit_id);

// One patch file per commit after `from_id` up to HEAD, written into `output_dir`; the paths
// git printed, trimmed, blank lines left out.
Result<std::vector<std::string>> format_patch_range(const std::string& git,
                                                    const std::string& repo_dir,
                                                    const std::string& from_id,
                                                    const std::string& output_dir);

// `am` the patch (a commit, with the committer identity `env` gives); when that fails, the
// application it started is aborted (an `am` the user had under way before is left alone) and
// the patch goes to the working tree with `apply`. The answer is git's output of `am`, or the
// sentence of the fallback.
Result<std::string> apply_patch(const std::string& git, const std::string& repo_dir,
                                const std::string& patch_path, const git_executable::EnvList& env);

inline constexpr const char* kAppliedToWorkTree =
    "Applied as working tree changes (not as a commit)";

}  // namespace sarovel::services::history
