#pragma once
// The repository service: one opened libgit2 repository, used by one command for one
// operation and dropped. Every operation answers its value or the text form of a
// GitServiceError; operations that change the repository pass libgit2 failures through
// map_git_error so that the user reads one fixed sentence.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/errors.h"
#include "ipc/result.h"
#include "models/working_tree.h"

struct git_repository;

namespace sarovel::services {

// Initialises libgit2 once for the process (it parses the CA bundle, so never per call).
void ensure_libgit2();

// Turns a libgit2 failure (message, class, code) of the named operation into the fixed sentence
// of the first matching row, or keeps it as a library error.
GitServiceError map_git_error(std::string_view message, int klass, int code,
                              std::string_view operation);

// Text as every reply shows it: each ill-formed UTF-8 sequence replaced by U+FFFD, exactly as the
// JSON writer repairs it (json::repair_utf8), so that a name the page sends back is this form.
std::string path_to_string(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// A text that libgit2 hands out, or empty when there is none or it is not valid UTF-8.
std::string utf8_or_empty(const char* s);

// Signs a commit's text with a key: the ASCII-armoured detached signature, or the text form of
// the signing error.
using CommitSigner =
    std::function<Result<std::string>(const std::string& commit_text, const std::string& key_id)>;

class GitService {
 public:
  // A plain open of a work tree or a git folder; parent folders are not searched.
  static Result<GitService> open(const std::string& path);

  GitService(GitService&& other) noexcept : repo_(other.repo_) { other.repo_ = nullptr; }
  GitService& operator=(GitService&& other) noexcept;
  GitService(const GitService&) = delete;
  GitService& operator=(const GitService&) = delete;
  ~GitService();

  git_repository* raw() const { return repo_; }

  std::string repository_name() const;
  std::optional<std::string> origin_url() const;
  // The work tree folder with a trailing slash, none for a bare repository.
  std::optional<std::string> workdir() const;
  // HEAD's commit id, none when HEAD leads to no commit.
  std::optional<std::string> read_previous_head() const;

  // Status through libgit2 with its default options.
  Result<models::RepoStatus> get_status(bool detect_mode_changes) const;
  // The same record built from `git status --porcelain=v2 -z` output (see git_service_status.cpp).
  Result<models::RepoStatus> status_from_porcelain(std::string_view porcelain,
                                                   bool detect_mode_changes) const;
  // Whether a hard reset to `commit_oid` could lose work: tracked changes, or untracked files
  // that the target commit would overwrite.
  Result<bool> has_work_a_hard_reset_would_lose(const std::string& commit_oid) const;

  Status stage_files(const std::vector<std::string>& paths);
  Status unstage_files(const std::vector<std::string>& paths);
  Status discard_changes(const std::vector<std::string>& paths);
  Status discard_all_changes();

  // A run of the user's git: its arguments, the folder it runs in and the variables added to
  // its environment; standard output, or git's refusal as the error. How git is found and run
  // belongs to the system_git domain, which gives one (`git_executable::user_git`); this frame
  // only says what to run on its repository.
  using UserGit = std::function<Result<std::string>(
      const std::vector<std::string>& args, const std::filesystem::path& work_dir,
      const std::vector<std::pair<std::string, std::string>>& env)>;

  // Every change of the work tree into the index (new, modified and deleted files; ignored
  // files left out), as `git add -A` does it. With `git`, that git runs it on this repository
  // with the repository's own rules (attributes, filters, submodules), as on the command
  // line; libgit2 takes several times as long on a large tree. Without (an empty runner),
  // libgit2 does it.
  Status stage_all(const UserGit& git);
  // The index back to HEAD's tree, the work tree untouched, as `git reset -q` does it; the
  // same choice of runner. Fails without a HEAD commit.
  Status unstage_all(const UserGit& git);

  Result<std::string> create_commit(const std::string& message,
                                    const std::optional<std::string>& key_id,
                                    const std::optional<std::string>& author_name,
                                    const std::optional<std::string>& author_email,
                                    const CommitSigner& signer);
  Result<std::string> amend_commit(const std::string& message,
                                   const std::optional<std::string>& key_id,
                                   const std::optional<std::string>& author_name,
                                   const std::optional<std::string>& author_email,
                                   const CommitSigner& signer);
  Result<std::string> edit_commit_message(const std::string& message);
  Status delete_head_commit();
  Status reset_to_commit(const std::string& commit_oid, const std::string& mode);
  Result<std::optional<std::string>> get_commit_parent(const std::string& commit_oid) const;
  Result<models::HeadCommitInfo> get_head_commit() const;

 private:
  explicit GitService(git_repository* repo) : repo_(repo) {}
  void finish_status(models::RepoStatus& status) const;
  bool mode_only_change(const std::string& path, bool staged_side) const;
  Status run_user_git(const UserGit& git, const std::vector<std::string>& args);
  git_repository* repo_ = nullptr;
};

// Splits a commit message into the subject line and the body shown by the commit editor: the
// lines after the first, without the one blank line that separates them; none when empty.
models::HeadCommitInfo split_commit_message(std::string oid, std::string_view message);

}  // namespace sarovel::services
