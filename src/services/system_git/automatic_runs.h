#pragma once
// Git runs that the program starts by itself: the status of every open and refresh, rerere's
// look at conflicts, the URL a remote resolves to, the history reads (blame, file history,
// statistics, search), the LFS view, timed snapshots and the timed fetch. A repository is a folder
// someone may have handed us, and its own files can name programs that git would start on these
// runs: the file-system monitor (`core.fsmonitor`), hooks (`reference-transaction` fires even on
// reads that move a reference), and the filter and merge drivers that `.gitattributes` selects.
// These runs switch all of them off. Drivers that the user's own configuration defines (git-lfs in
// ~/.gitconfig, say) keep their programs; a driver the repository defines or redefines gets the
// user's value back, or nothing.
//
// Submodules count as the repository's own files too: git's status asks each populated
// submodule for its state with a git of its own, which reads the submodule's configuration. The
// "-c" options reach those runs through git's environment, so the submodules' drivers are
// switched off from here as well. They are found in the common git folder's `modules/` and
// through `.gitmodules`.
//
// Operations the user starts (commit, merge, push, pull, rebase) do not come through here and
// keep git's hooks.
#include <chrono>
#include <filesystem>

#include "ipc/result.h"
#include "services/system_git/git_executable.h"
#include "services/system_git/repository_pin.h"

struct git_repository;

namespace sarovel::git_executable {

// The options to put before the subcommand of a run in `repo` (an opened libgit2 repository):
// "-c core.fsmonitor=false -c core.hooksPath=/dev/null", then one "-c" per driver setting to
// take back. Fails when a configuration can't be read, or when it names a driver that "-c"
// can't address (a name holding "="): then the run must not happen at all.
Result<Args> automatic_run_options(git_repository* repo);

// run_git with those options in front of `args`; nothing starts when they can't be had.
Result<std::string> run_automatic_git(const std::string& git_path, git_repository* repo,
                                      const Args& args, const std::filesystem::path& work_dir,
                                      std::chrono::milliseconds timeout = kDefaultGitTimeout);

}  // namespace sarovel::git_executable
