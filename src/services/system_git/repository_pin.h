#pragma once
// Every git run on a repository names that repository outright (GIT_DIR, and GIT_WORK_TREE when
// it has a work tree). Left to itself, git searches upwards from its working folder: a stored
// repository whose `.git` went missing would then be taken for whatever repository holds its
// folder, and a stash, patch or reset meant for one repository would act on another. A folder
// that is no longer a repository is refused before git starts.
//
// Variables of our own environment that would point git elsewhere (a program started from a
// hook inherits GIT_DIR, GIT_INDEX_FILE and the like) are taken out; a caller's own settings
// (a private index, say) are applied after the pin and still hold.
//
// Runs meant to work outside any repository (a clone into a new folder, the version of an
// installed program, the user's global settings) are not pinned.
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/result.h"
#include "platform/process.h"

struct git_repository;

namespace sarovel::git_executable {

struct RepositoryPin {
  std::string git_dir;
  std::optional<std::string> work_tree;  // none for a bare repository
};

// The repository at `folder` itself (its work tree, or its git folder for a bare one); no
// parent folder is searched. "Not a git repository: <folder>" when there is none.
Result<RepositoryPin> pin_for_folder(const std::filesystem::path& folder);

// The repository an opened handle names.
RepositoryPin pin_for(git_repository* repo);

// The run pinned to the repository at `folder` (its working folder), or refused. A folder that
// does not exist is left to the run itself, which can't start there.
Status pin_run(platform::ProcessOptions& options, const std::filesystem::path& folder);

// The refusal pin_run gives for `folder`, for a caller that reads git's failure as an answer of
// its own ("Invalid revision", "no bisect"): the folder is judged before any of its runs.
Status refuse_non_repository(const std::filesystem::path& folder);

// The pin put into a run's environment.
void apply_pin(platform::ProcessOptions& options, const RepositoryPin& pin);

}  // namespace sarovel::git_executable
