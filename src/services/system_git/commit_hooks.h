#pragma once
// The hooks `git commit` runs, run around the commits the program makes itself, so a hook the
// user installed judges those commits too. git runs them (`git hook run`), which applies
// core.hooksPath and the executable rule exactly as for its own commits.
#include <optional>
#include <string>

#include "ipc/result.h"
#include "services/repository/git_service.h"

struct git_index;

namespace sarovel::commit_hooks {

// True when the repository's hooks folder holds an executable hook of that name.
bool has_hook(const services::GitService& repo, const std::string& name);

// pre-commit, prepare-commit-msg and commit-msg, in git's order. The message to commit (a hook
// may have rewritten it), or the failing hook's output as the error. Without any of the three,
// nothing runs and the message comes back unchanged.
Result<std::string> before_commit(const services::GitService& repo, const std::string& message,
                                  bool amend);

// The same for a commit made from another index than the repository's (GIT_INDEX_FILE).
Result<std::string> before_commit(const services::GitService& repo, const std::string& message,
                                  const std::string& index_file);

// The hooks of `git commit --amend --only -m` (a new message for the head commit, nothing else):
// shown an index of the head's tree, the one committed.
Result<std::string> before_reword(const services::GitService& repo, const std::string& message);

// post-commit; its outcome changes nothing.
void after_commit(const services::GitService& repo);

// The hooks `git merge` runs before its merge commit: pre-merge-commit, prepare-commit-msg (with
// the source "merge") and commit-msg, shown `index_file` as the merged index. The message to
// commit, or the failing hook's output as the error.
Result<std::string> before_merge_commit(const services::GitService& repo,
                                        const std::string& message, const std::string& index_file);
// post-merge, after a merge that made its commit; its outcome changes nothing.
void after_merge(const services::GitService& repo);

// Whether the repository has any hook that judges a commit (a merge commit with `merge`).
bool judges_commits(const services::GitService& repo, bool merge = false);

// An index file written for the hooks to see, in the repository's own folder as git writes the
// index of a partial commit; removed when it goes.
class HookIndex {
 public:
  static Result<HookIndex> write(const services::GitService& repo, git_index* entries);
  HookIndex(HookIndex&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  HookIndex& operator=(HookIndex&&) = delete;
  ~HookIndex();
  const std::string& path() const { return path_; }
  // The file's entries as the hooks left it (a pre-commit hook may `git add`), put in place of
  // those of `entries`.
  Status read_into(git_index* entries) const;

 private:
  explicit HookIndex(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace sarovel::commit_hooks
