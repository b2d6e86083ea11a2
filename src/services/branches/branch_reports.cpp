/*
 * Computes three reports by walking libgit2 references: local branches by tip author, branches
 * whose tip is old, and the commits a branch has beyond its upstream. The first two share one loop
 * shape: next_branch yields a reference, branch_name reads it, unsuitable branches are skipped,
 * and the collected rows are sorted at the end. In those loops a failed iteration or name read
 * ends the report, while a tip that cannot be loaded drops just that branch. The third checks its
 * branch and upstream step by step, each failure having its own sentence, before it sets up a
 * commit walk. Overloads without `now` read the system clock, so the age arithmetic can be run
 * against a fixed time.
 */
#include "services/branches/branch_reports.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "services/branches/git_ops_internal.h"
#include "services/repository/git_service.h"
#include "services/repository/text_case.h"

namespace sarovel::services {

using namespace ops;
using detail::git_err;

namespace {

using BranchIterator = Owned<git_branch_iterator, git_branch_iterator_free>;
using Revwalk = Owned<git_revwalk, git_revwalk_free>;

// The fixed sentences of these reports: the text is the sentence alone, without the library's.
Err plain(std::string text) { return GitServiceError{GitServiceError::Kind::Git, std::move(text)}; }

std::string summary_or_empty(git_commit* c) { return utf8_or_empty(git_commit_summary(c)); }

// The next branch of an iteration, none at its end; a failure is the library's error.
Result<std::optional<std::pair<Reference, git_branch_t>>> next_branch(git_branch_iterator* it) {
  // Callers must tell three outcomes apart: an error, an empty optional at the end, and a pair
  // whose Reference takes ownership of `ref`.
  git_reference* ref = nullptr;
  git_branch_t kind = GIT_BRANCH_LOCAL;
  int rc = git_branch_next(&ref, &kind, it);
  if (rc == GIT_ITEROVER) {
    git_error_clear();
    return std::optional<std::pair<Reference, git_branch_t>>();
  }
  if (rc < 0) return git_err(rc);
  return std::optional<std::pair<Reference, git_branch_t>>(std::in_place, Reference(ref), kind);
}

// The branch's name when it is valid UTF-8, none when it is not; failing to read it at all is
// the library's error.
Result<std::optional<std::string>> branch_name(git_reference* ref) {
  const char* raw = nullptr;
  int rc = git_branch_name(&raw, ref);
  if (rc < 0) return git_err(rc);
  // A name that is not UTF-8 is no error, so callers can skip that branch and go on. A valid name
  // is copied, because `raw` belongs to the reference.
  if (!raw || !is_valid_utf8(raw)) return std::optional<std::string>();
  return std::optional<std::string>(raw);
}

// Upstream name and counts of a local branch. The counts are taken against the very reference
// git names as the upstream (a remote-tracking branch or, with remote ".", a local one), so
// they agree with the branch list and with `git branch -vv`.
void fill_upstream(git_repository* repo, git_reference* branch, const git_oid* tip,
                   models::AuthoredBranch& b) {
  // Fills `b` in stages and stops at the first failure, keeping what is already set: a branch
  // whose upstream cannot be peeled or counted still shows the upstream's name. Errors are cleared
  // here because none of them should fail the report.
  git_reference* up = nullptr;
  if (git_branch_upstream(&up, branch) < 0) {
    git_error_clear();
    return;
  }
  Reference upstream(up);
  auto name = branch_name(up);
  if (!name || !*name) {
    git_error_clear();
    return;
  }
  b.upstream = std::move(**name);
  git_object* obj = nullptr;
  // Peeling follows symbolic references through to a commit, so the count has a commit id even
  // where the upstream has no direct target.
  if (git_reference_peel(&obj, up, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return;
  }
  Object up_commit(obj);
  size_t ahead = 0, behind = 0;
  // Ahead counts commits reachable from `tip` but not from the upstream, behind the reverse: two
  // commits made locally and three fetched since they parted give 2 and 3.
  if (git_graph_ahead_behind(&ahead, &behind, repo, tip, git_object_id(obj)) < 0) {
    git_error_clear();
    return;
  }
  b.ahead = static_cast<uint32_t>(ahead);
  b.behind = static_cast<uint32_t>(behind);
}

}  // namespace

uint32_t days_inactive(int64_t now, int64_t commit_time) {
  // Integer division drops the part day: a difference of 172799 seconds gives 1 and 172800 gives
  // 2. Negative results become 0 on the next line.
  int64_t days = (now - commit_time) / 86400;
  if (days <= 0) return 0;
  // The cap keeps a very old or nonsensical commit time from wrapping round to a small number of
  // days in the cast.
  return days > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(days);
}

int64_t now_seconds_since_epoch() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

Result<std::vector<models::AuthoredBranch>> list_my_branches(git_repository* repo,
                                                             const std::string& author_email) {
  return list_my_branches(repo, author_email, now_seconds_since_epoch());
}

Result<std::vector<models::AuthoredBranch>> list_my_branches(git_repository* repo,
                                                             const std::string& author_email,
                                                             int64_t now) {
  git_branch_iterator* raw_it = nullptr;
  int rc = git_branch_iterator_new(&raw_it, repo, GIT_BRANCH_LOCAL);
  if (rc < 0) return git_err(rc);
  BranchIterator it(raw_it);
  // A NUL can come from the page but never out of a commit's author line.
  const bool can_match = author_email.find('\0') == std::string::npos;
  // Both sides of the comparison are lower-cased by the same function; the wanted address needs it
  // just once, before the loop.
  const std::string wanted = unicode_lower(author_email);

  std::vector<models::AuthoredBranch> out;
  for (;;) {
    auto next = next_branch(raw_it);
    if (!next) return next.take_error();
    if (!*next) break;
    // `ref` is borrowed from `next`, so it is valid until the end of this turn of the loop.
    git_reference* ref = (*next)->first.get();
    auto name = branch_name(ref);
    if (!name) return name.take_error();
    if (!*name) continue;
    git_object* obj = nullptr;
    if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) < 0) {
      git_error_clear();
      continue;
    }
    // The cast holds because the peel asked for a commit. `tip` now owns the object, and the
    // author signature and commit id read below point into it.
    Commit tip(reinterpret_cast<git_commit*>(obj));
    const git_signature* a = git_commit_author(tip.get());
    std::string email = unicode_lower(a ? utf8_or_empty(a->email) : std::string());
    // The check for a NUL sits here and not before the loop, so an address that cannot match still
    // reports listing errors and otherwise gives an empty list.
    if (!can_match || email != wanted) continue;

    models::AuthoredBranch b;
    b.name = std::move(**name);
    // git_branch_is_head can also return a negative error code; comparing with 1 treats that as
    // not head, and the next line clears the error.
    b.is_head = git_branch_is_head(ref) == 1;
    git_error_clear();
    const git_oid* tip_id = git_commit_id(tip.get());
    fill_upstream(repo, ref, tip_id, b);
    b.last_commit_oid = oid_hex(tip_id);
    b.last_commit_short_oid = b.last_commit_oid.substr(0, 7);
    b.last_commit_message = summary_or_empty(tip.get());
    b.last_commit_timestamp = git_commit_time(tip.get());
    b.author = a ? utf8_or_empty(a->name) : std::string();
    // The row carries the lower-cased address, not the spelling in the commit.
    b.email = std::move(email);
    b.days_inactive = days_inactive(now, b.last_commit_timestamp);
    out.push_back(std::move(b));
  }
  // The head branch goes first whatever its age, and the rest follow by falling timestamp. Being
  // stable, the sort keeps branches with equal timestamps in iteration order.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (x.is_head != y.is_head) return x.is_head;
    return x.last_commit_timestamp > y.last_commit_timestamp;
  });
  return out;
}

Result<std::vector<models::StaleBranch>> get_stale_branches(git_repository* repo,
                                                            uint32_t days_threshold) {
  return get_stale_branches(repo, days_threshold, now_seconds_since_epoch());
}

Result<std::vector<models::StaleBranch>> get_stale_branches(git_repository* repo,
                                                            uint32_t days_threshold, int64_t now) {
  // Without a readable HEAD (an unborn branch) nothing is current and nothing is merged.
  std::optional<std::string> head_short;
  std::optional<git_oid> head_id;
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    Reference h(head);
    // On a detached HEAD the short name is "HEAD", so the local branches stay eligible, while the
    // commit id still allows the merged check.
    if (const char* s = git_reference_shorthand(head)) head_short = s;
    // The id is copied because it points into the reference, which `h` frees at the end of this
    // block.
    if (const git_oid* id = git_reference_target(head)) head_id = *id;
  } else {
    git_error_clear();
  }

  git_branch_iterator* raw_it = nullptr;
  int rc = git_branch_iterator_new(&raw_it, repo, GIT_BRANCH_ALL);
  if (rc < 0) return git_err(rc);
  BranchIterator it(raw_it);

  std::vector<models::StaleBranch> out;
  for (;;) {
    auto next = next_branch(raw_it);
    if (!next) return next.take_error();
    if (!*next) break;
    git_reference* ref = (*next)->first.get();
    const bool is_remote = (*next)->second == GIT_BRANCH_REMOTE;
    auto name = branch_name(ref);
    if (!name) return name.take_error();
    if (!*name) continue;
    const std::string& n = **name;
    if (is_remote && n.ends_with("/HEAD")) continue;
    // Only the local branch is excluded: if HEAD is on main, origin/main can still be reported as
    // stale.
    if (!is_remote && head_short && n == *head_short) continue;
    const git_oid* target = git_reference_target(ref);
    // A symbolic reference has no direct target and is skipped here, whereas list_my_branches
    // peels it to its commit.
    if (!target) continue;
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo, target) < 0) {
      git_error_clear();
      continue;
    }
    Commit tip(raw_commit);
    const int64_t when = git_commit_time(raw_commit);
    const uint32_t days = days_inactive(now, when);
    // The threshold is inclusive: with 30, a tip 29 days old is skipped and one 30 days old is
    // kept. With 0 the age excludes nothing, not even a tip dated in the future.
    if (days < days_threshold) continue;

    models::StaleBranch b;
    b.name = n;
    b.is_remote = is_remote;
    b.last_commit_oid = oid_hex(target);
    b.last_commit_short_oid = b.last_commit_oid.substr(0, 7);
    b.last_commit_timestamp = when;
    b.last_commit_message = summary_or_empty(raw_commit);
    const git_signature* a = git_commit_author(raw_commit);
    b.author = a ? utf8_or_empty(a->name) : std::string();
    b.email = a ? utf8_or_empty(a->email) : std::string();
    b.days_inactive = days;
    // A commit does not descend from itself: a tip at HEAD's own commit is not counted merged.
    if (head_id) {
      // The result is 1, 0 or a negative error. An error counts as not merged and does not drop
      // the branch.
      int d = git_graph_descendant_of(repo, &*head_id, target);
      if (d < 0) git_error_clear();
      b.is_merged = d == 1;
    }
    out.push_back(std::move(b));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    return x.last_commit_timestamp < y.last_commit_timestamp;
  });
  return out;
}

Result<std::vector<models::CommitSummary>> get_outgoing_commits(git_repository* repo,
                                                                const std::string& branch_name) {
  git_reference* resolved = nullptr;
  // This lookup accepts any short reference name, so it settles which message the caller sees: an
  // unknown name fails here, while origin/main or a tag resolves and then fails at the local
  // branch lookup.
  if (git_reference_dwim(&resolved, repo, branch_name.c_str()) < 0) {
    git_error_clear();
    return plain("Could not resolve branch '" + branch_name + "'");
  }
  Reference resolved_ref(resolved);
  git_object* resolved_obj = nullptr;
  if (git_reference_peel(&resolved_obj, resolved, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return plain("Could not get branch commit");
  }
  Object resolved_commit(resolved_obj);

  git_reference* local = nullptr;
  if (git_branch_lookup(&local, repo, branch_name.c_str(), GIT_BRANCH_LOCAL) < 0) {
    git_error_clear();
    return plain("Could not find local branch '" + branch_name + "'");
  }
  Reference local_ref(local);
  // Short-name rules prefer a tag to a branch of the same name; the walk starts from the
  // branch itself, whose upstream it is measured against.
  git_object* tip_obj = nullptr;
  if (git_reference_peel(&tip_obj, local, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return plain("Could not get branch commit");
  }
  Object tip(tip_obj);

  git_reference* up = nullptr;
  // A branch with no upstream configured and one whose configured upstream reference is gone both
  // end with this message.
  if (git_branch_upstream(&up, local) < 0) {
    git_error_clear();
    return plain("No upstream tracking branch configured");
  }
  Reference upstream(up);
  git_object* up_obj = nullptr;
  if (git_reference_peel(&up_obj, up, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return plain("Could not get upstream commit");
  }
  Object up_commit(up_obj);

  git_revwalk* w = nullptr;
  int rc = git_revwalk_new(&w, repo);
  if (rc < 0) return git_err(rc);
  Revwalk walk(w);
  // Pushing the branch tip and hiding the upstream leaves what `git log upstream..branch` would
  // list: if the tip is A-B-C-D and the upstream is at B, the walk gives C and D. An up-to-date
  // branch gives nothing.
  rc = git_revwalk_push(w, git_object_id(tip_obj));
  if (rc < 0) return git_err(rc);
  rc = git_revwalk_hide(w, git_object_id(up_obj));
  if (rc < 0) return git_err(rc);

  // `walk` still owns the walker during this call and frees it once the result has been built.
  return walk_summaries(repo, w);
}

}  // namespace sarovel::services
