/*
 * Builds one status card for a stored repository by combining three reads: HEAD, the working-tree
 * status and the distance to the upstream branch. If the folder cannot be found or opened, the
 * card carries just the row's identity and is marked inaccessible. Otherwise each read fills its
 * own fields, and a read that fails leaves them as constructed without stopping the others. The
 * status word is chosen last, since it depends on the counts gathered before it.
 */
#include "services/history/status_summary.h"

#include <git2.h>
#include <sys/stat.h>

#include <memory>

namespace sarovel::services::history {

namespace {

// Frees a libgit2 handle on every return path. Copying is deleted because two owners of one
// pointer would free it twice.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) Free(p);
  }
};
using Ref = Owned<git_reference, git_reference_free>;
using Commit = Owned<git_commit, git_commit_free>;

// The lead byte gives the sequence length, then each following byte must have the form 10xxxxxx.
// For C3 A9, C3 >> 5 is 6, so n is 2, and A9 >> 6 is 2, so it passes.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // Rejects a stray continuation byte and a sequence cut off by the end; the loop below relies
    // on this to stay in bounds.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

void read_head(git_repository* repo, models::RepoStatusSummary& card) {
  Ref head;
  if (git_repository_head(&head.p, repo) != 0) return;
  if (const char* name = git_reference_shorthand(head.p)) card.current_branch = name;
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, head.p, GIT_OBJECT_COMMIT) == 0) {
    auto* commit = reinterpret_cast<git_commit*>(peeled);
    // The summary belongs to the commit, so it is copied before the object is freed.
    if (const char* summary = git_commit_summary(commit)) {
      std::string text(summary);
      if (valid_utf8(text)) card.last_commit_message = std::move(text);
    }
    card.last_commit_timestamp = static_cast<int64_t>(git_commit_time(commit));
    git_object_free(peeled);
  }
}

// A detached HEAD or a branch without an upstream leaves both counts untouched.
void read_upstream_distance(git_repository* repo, models::RepoStatusSummary& card) {
  Ref head;
  if (git_repository_head(&head.p, repo) != 0 || !git_reference_is_branch(head.p)) return;
  Ref local, upstream;
  if (git_branch_lookup(&local.p, repo, git_reference_shorthand(head.p), GIT_BRANCH_LOCAL) != 0)
    return;
  if (git_branch_upstream(&upstream.p, local.p) != 0) return;
  const git_oid* mine = git_reference_target(local.p);
  const git_oid* theirs = git_reference_target(upstream.p);
  // A symbolic reference has no direct target, so either pointer may be null.
  if (!mine || !theirs) return;
  size_t ahead = 0, behind = 0;
  if (git_graph_ahead_behind(&ahead, &behind, repo, mine, theirs) != 0) return;
  card.ahead = static_cast<uint32_t>(ahead);
  card.behind = static_cast<uint32_t>(behind);
}

}  // namespace

models::RepoStatusSummary inaccessible_repo_summary(const models::Repository& row) {
  models::RepoStatusSummary card;
  card.repo_id = row.id;
  card.repo_name = row.name;
  card.repo_path = row.path;
  card.status_type = "unknown";
  card.accessible = false;
  return card;
}

// With no conflicts, 2 ahead, 1 behind and local changes, the result is "diverged": that test
// comes before the one for changes.
std::string status_type_of(uint32_t conflict_count, uint32_t ahead, uint32_t behind,
                           bool has_changes) {
  if (conflict_count > 0) return "conflict";
  if (ahead > 0 && behind > 0) return "diverged";
  if (has_changes) return "uncommitted";
  if (ahead > 0) return "unpushed";
  if (behind > 0) return "behind";
  return "clean";
}

models::RepoStatusSummary summarize_repo_status(const models::Repository& row,
                                                const StatusReader& read_status) {
  struct stat st {};
  if (::stat(row.path.c_str(), &st) != 0) return inaccessible_repo_summary(row);
  auto svc = GitService::open(row.path);
  if (!svc) return inaccessible_repo_summary(row);

  models::RepoStatusSummary card;
  card.repo_id = row.id;
  card.repo_name = row.name;
  card.repo_path = row.path;
  read_head(svc->raw(), card);

  // A failed status read still yields an accessible card.
  if (auto status = read_status(*svc)) {
    card.has_changes = status->has_changes;
    card.staged_count = status->staged_count;
    card.unstaged_count = status->unstaged_count;
    card.untracked_count = status->untracked_count;
    if (status->merge_state) {
      card.is_merging = status->merge_state->is_merging;
      card.is_rebasing = status->merge_state->is_rebasing;
      card.conflict_count = static_cast<uint32_t>(status->merge_state->conflicted_files.size());
    }
  }
  card.has_conflicts = card.conflict_count != 0;
  read_upstream_distance(svc->raw(), card);
  card.status_type = status_type_of(card.conflict_count, card.ahead, card.behind, card.has_changes);
  card.accessible = true;
  return card;
}

}  // namespace sarovel::services::history
