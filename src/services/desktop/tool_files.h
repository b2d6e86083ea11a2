#pragma once
// The versions of one file that an external diff or merge tool is shown, read through libgit2
// (which starts no filter or hook program) and written to files of a private folder, so the
// tool can be started on them directly: git's difftool and mergetool would run whatever
// command the repository's configuration gives the tool's name.
//
// The file of the work tree itself is handed over as it is where the tool may change it (the
// right side of a work-tree diff, the result of a merge), so it must be a regular file whose
// folders stay inside the work tree.
#include <git2/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace sarovel::external_tools {

struct DiffFiles {
  std::string left;   // the older side
  std::string right;  // the newer side
};

struct MergeFiles {
  std::string base;    // the common ancestor (empty when there is none)
  std::string local;   // ours
  std::string remote;  // theirs
  std::string merged;  // the work-tree file the result goes to
};

// The page's path checked as one inside the work tree: relative, no ".." step, not inside
// ".git", no NUL. "Invalid file path: '{}'" otherwise.
Result<std::string> checked_tool_path(std::string_view path);

// A work-tree diff: the index against the work-tree file. `staged`: HEAD against the index.
// `commit` (any revision, not beginning with "-"): its first parent against it. A side that
// does not hold the file is an empty file.
Result<DiffFiles> prepare_diff_files(git_repository* repo, const std::string& rel,
                                     const std::optional<std::string>& commit, bool staged,
                                     const std::filesystem::path& folder);

// The three index stages of a conflicted file and the work-tree file itself.
Result<MergeFiles> prepare_merge_files(git_repository* repo, const std::string& rel,
                                       const std::filesystem::path& folder);

// A new private folder (0700) for one launch's files in the system's temporary folder. The
// tools outlive our request, so a launch's files stay; folders of earlier launches that are
// older than a day are removed here first.
Result<std::filesystem::path> new_launch_folder();

}  // namespace sarovel::external_tools
