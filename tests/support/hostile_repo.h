#pragma once
// A repository whose own files name programs for git to start, each of which appends a line
// to a mark file outside the repository when it runs: the file-system monitor, every hook
// (in core.hooksPath or in .git/hooks), filter drivers (clean/smudge and a long-running
// process) and a merge driver selected by .gitattributes, diff drivers, an external diff, the
// commands of difftool and mergetool for "meld", and an ssh command. Two submodules (one
// whose git folder is in .git/modules, one with a .git folder of its own) define filter
// drivers of their own in their own configuration.
//
// Everything is built with git first and the configuration is armed last, so the fixture's
// own runs set off nothing. After that the test must not run git in it without switching
// those programs off itself.
#include <filesystem>
#include <string>

#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace sarovel::test {

class HostileRepo {
 public:
  enum class Hooks { InHooksPath, InGitDir };
  struct Options {
    Hooks hooks = Hooks::InHooksPath;
    // A merge of "side" stopped on a conflict in c.txt, whose resolution rerere has recorded
    // from an earlier run of the same merge; without it the repository is clean on "main".
    bool merge_in_progress = true;
  };

  HostileRepo() : HostileRepo(Options{}) {}
  explicit HostileRepo(Options options);

  const std::filesystem::path& path() const { return repo_.path(); }
  GitRepo& repo() { return repo_; }
  // The commit "main" points to.
  const std::string& head() const { return head_; }

  // The lines the repository's programs wrote, in order: "fsmonitor", "hook <name>",
  // "filter-clean", "merge-driver", "difftool", ...; empty when none ran.
  std::string marks() const;
  void clear_marks() const;

  // Moves the modification time of every tracked file that has a driver (here and in the
  // submodules), so that git reads their content again instead of trusting the index.
  void touch_tracked() const;

 private:
  TempDir marks_dir_;
  GitRepo repo_;
  GitRepo module_source_;
  std::string head_;
};

}  // namespace sarovel::test
