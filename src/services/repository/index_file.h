#pragma once
// The repository's index file and its lock, as git treats them: a damaged index is an error
// that names the file and how to rebuild it, never a status that reads as if every file were
// deleted; `<git folder>/index.lock` means another process owns the index, so nothing that
// reads or writes the index goes on while it exists, and the error says where the lock is and
// how long it has been there.
#include <git2.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"

struct git_repository;

namespace sarovel::services {

// `<git folder>/index` and `<git folder>/index.lock` (a linked worktree has its own).
std::string index_path(git_repository* repo);
std::string index_lock_path(git_repository* repo);

// Ok when the index can be read as git reads it, or when there is none yet; otherwise the
// sentence naming the file, what is wrong with it and how to rebuild it. The entries are
// walked and the checksum verified once per version of the file.
Status check_index_file(git_repository* repo);
// What the check finds of an index's format beyond its entries: the shared index a split
// index names (40 hex digits; empty when it is not split), and whether it is a sparse index.
// libgit2 reads neither kind.
struct IndexShape {
  std::string shared_index;
  bool sparse = false;
};

// The entries of an index file as it holds them, in its order: their stat data, ids and flags,
// and their paths, each ended by a NUL in `names` at `offsets[i]` (the entries' `path` is left
// for the caller to point there).
struct IndexListing {
  std::string names;
  std::vector<size_t> offsets;
  std::vector<git_index_entry> entries;
};

// The same check over the bytes of an index file at `path` (no cache); with `listing`, the
// entries it walked. This is the one reading of an index file's entries outside libgit2.
Status check_index_bytes(std::string_view bytes, const std::string& path, IndexShape* shape = nullptr,
                         IndexListing* listing = nullptr);

// The index file at `path` read whole and checked, its entries listed and its trailing
// checksum given out.
Status list_index_file(const std::string& path, IndexShape& shape, IndexListing& listing, std::string& checksum);

// Whether the repository's index is one that git reads and libgit2 does not (split, sparse).
bool index_needs_git(git_repository* repo);

// Before an operation writes the index through libgit2: an index that libgit2 does not read is
// first written again by git as a plain one, holding the same entries (git splits or narrows
// it again on its own later writes where the settings ask for that). Nothing for any other
// index. A read never calls this: it leaves the user's index as it is.
Status plain_index_for_write(git_repository* repo);

// "12 minutes ago" and the like.
std::string age_phrase(std::chrono::seconds age);
// The refusal for a lock file that exists, with its path and age; none when it is not there.
std::optional<std::string> index_lock_refusal(const std::string& lock_path);
// The same for a repository: ok when its index is not locked. Writes call it before they
// touch anything, because libgit2 finds the lock only when it writes the index at the end,
// after a checkout has already changed the work tree.
Status refuse_while_index_locked(git_repository* repo);

// The index lock held by this process for the length of one commit: made the way git makes
// it, so that git and libgit2 wait for this commit and this commit for them. Removed when the
// holder goes.
class IndexLock {
 public:
  static Result<IndexLock> take(git_repository* repo);
  IndexLock(IndexLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  IndexLock& operator=(IndexLock&&) = delete;
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  ~IndexLock();

 private:
  explicit IndexLock(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// A lock younger than this may belong to a git process that is still at work; removal waits.
inline constexpr std::chrono::seconds kFreshIndexLock{60};

// Removes exactly `<git folder>/index.lock` once the user has said that no git is running:
// true when it was removed, false when there was none. Refused for a lock younger than
// kFreshIndexLock and for anything that is not a plain file.
Result<bool> remove_index_lock(git_repository* repo);

}  // namespace sarovel::services
