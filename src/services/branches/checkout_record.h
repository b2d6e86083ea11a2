#pragma once
// An in-process checkout writes the work tree file by file and moves HEAD only at the end: a
// process killed in between leaves HEAD on the old commit and any number of files of the new
// one, which then read as the user's own changes and block every later checkout. So each such
// checkout is written down first, in `<git folder>/sarovel-checkout` beside git's own state
// files (written whole to a temporary file and renamed), and the note goes once HEAD names the
// target. A note that no checkout of this process is writing is an interrupted checkout, which
// can be finished or undone: only the files that differ between the two commits are touched,
// and only while each still holds one side's version.
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/checkout.h"

namespace sarovel::services {

struct CheckoutPlan {
  git_oid previous{};         // HEAD's commit before
  std::string previous_head;  // the branch HEAD named before; empty when detached
  git_oid target{};           // the commit whose tree is checked out
  std::string target_head;    // the branch HEAD names afterwards; empty: detached at `target`
  // target_head's commit before, when the operation also moves that branch to `target`
  std::optional<git_oid> ref_before;
  // set when the checkout is the first half of a merge: afterwards a commit of `target`'s tree
  // with the parents `previous` and `target` is made on HEAD with this message
  std::optional<std::string> merge_message;
};

// The plan of a checkout of `target` from where HEAD is now; none when HEAD has no commit (there
// is nothing a kill could leave half-done that git would not show as it is).
std::optional<CheckoutPlan> plan_checkout(git_repository* repo, const git_oid* target,
                                          std::string target_head);

// The plan of the checkout that begins a merge of `incoming` into the branch HEAD names.
std::optional<CheckoutPlan> plan_merge_checkout(git_repository* repo, const git_oid* incoming,
                                                const std::string& message);

// Held for the length of one checkout. begin() writes the note (and refuses while an
// interrupted one is left); done() removes it once the work tree and HEAD agree again. A holder
// that goes without done() leaves the note: the work tree may already be partly changed.
class RecordedCheckout {
 public:
  static Result<RecordedCheckout> begin(git_repository* repo, std::optional<CheckoutPlan> plan);
  RecordedCheckout(RecordedCheckout&& o) noexcept
      : git_dir_(std::move(o.git_dir_)), active_(o.active_) {
    o.active_ = false;
  }
  RecordedCheckout& operator=(RecordedCheckout&&) = delete;
  RecordedCheckout(const RecordedCheckout&) = delete;
  RecordedCheckout& operator=(const RecordedCheckout&) = delete;
  ~RecordedCheckout();
  void done();

 private:
  explicit RecordedCheckout(std::string git_dir, bool active)
      : git_dir_(std::move(git_dir)), active_(active) {}
  std::string git_dir_;
  bool active_ = false;
};

// The interrupted checkout of the repository, if one is left.
Result<std::optional<models::InterruptedCheckout>> interrupted_checkout(git_repository* repo);
// The refusal of an operation that moves HEAD while one is left.
Status refuse_while_checkout_interrupted(git_repository* repo);
// Brings the files that differ to the target, moves HEAD (and the branch, or makes the merge
// commit) as the checkout would have, and removes the note.
Status finish_interrupted_checkout(git_repository* repo);
// Brings those files back to the commit HEAD named before, puts HEAD back there when it had
// already moved, and removes the note.
Status undo_interrupted_checkout(git_repository* repo);

// Whether every folder on the way to `path` (relative to the work tree `wd`, which ends in "/")
// is a real folder: a symbolic link among them would lead a read or a removal out of it.
bool leads_inside(const std::string& wd, const std::string& path);

// What the work tree holds at `path` (relative to the work tree) as a blob id, read through
// the repository's filters; none when there is no file (a folder in its place counts as none).
Result<std::optional<git_oid>> work_tree_blob(git_repository* repo, const std::string& path);
bool same_blob(const std::optional<git_oid>& a, const std::optional<git_oid>& b);
// Whether the work tree's regular file at `path` holds a beginning of `blob`, as checked out or
// as stored, and less than all of it (an empty file included): what a write of that blob in
// place leaves when it is stopped. False for no blob.
bool torn_copy_of(git_repository* repo, const std::string& path,
                  const std::optional<git_oid>& blob);
// For an operation (merge, cherry-pick, revert) killed while its checkout wrote the work tree,
// before its index was written: every file whose work-tree content is exactly the version
// `result` (the operation's merged index) gives it, or a cut copy of it, and not HEAD's, goes
// back to HEAD's version.
// Any other content is the user's and stays; conflicted entries of `result` are passed over.
Status restore_files_written_from(git_repository* repo, git_commit* head, git_index* result);

// Writes `tree`'s version of exactly `paths` into the work tree and the index, removing those it
// lacks; nothing else is looked at. No paths, nothing done.
Status check_out_paths(git_repository* repo, git_tree* tree, std::vector<std::string> paths);

}  // namespace sarovel::services
