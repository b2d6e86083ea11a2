#pragma once
// The repository's index file and its lock, as git treats them: a damaged index is an error
// that names the file and how to rebuild it, never a status that reads as if every file were
// deleted; `<git folder>/index.lock` means another process owns the index, so nothing that
// reads or writes the index goes on while it exists, and the error says where the lock is and
// how long it has been there.
#include <git2.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <future>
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
// The same for the repository whose git folder is `git_dir` (as libgit2 gives it, ending in a
// slash), for a thread that does not hold the repository's handle.
Status check_index_in(const std::string& git_dir);
// check_index_file on a thread of its own, for a caller that meanwhile runs git over the same
// index (which git only reads): on a large index the check takes a good part of git's time.
// A version already found sound, or no index at all, is answered without a thread.
class IndexCheck {
 public:
  explicit IndexCheck(git_repository* repo);
  IndexCheck(const IndexCheck&) = delete;
  IndexCheck& operator=(const IndexCheck&) = delete;
  ~IndexCheck();
  // The check's answer, once it is done.
  Status result();

 private:
  std::optional<Status> done_;
  std::future<Status> pending_;
};

// What the check finds of an index's format beyond its entries: the shared index a split
// index names (40 hex digits; empty when it is not split), and whether it is a sparse index.
// libgit2 reads neither kind.
struct IndexShape {
  std::string shared_index;
  bool sparse = false;
};

// One entry as a walk over an index file meets it: where its fixed part starts in the file,
// its flags, and its whole name. In a version 4 index the names are stored as changes to the
// name before, so there `name` is valid only during the visit.
struct IndexEntryRef {
  size_t at = 0;
  uint16_t flags = 0;
  std::string_view name;
};

// The check over the bytes of an index file at `path` (no cache), calling `visit(context, e)`
// for each entry it walks, in the file's order. This is the one reading of an index file's
// entries outside libgit2. Without `verify_checksum` the trailing checksum is not computed (for
// a version already found sound); every size, offset and count is bounded all the same.
Status walk_index_bytes(std::string_view bytes, const std::string& path, bool verify_checksum,
                        IndexShape* shape, void (*visit)(void*, const IndexEntryRef&),
                        void* context);
// Whether an index file's trailing checksum is that of the bytes before it (an all-zero trailer,
// which git writes with index.skipHash, counts as matching); false for a file too short to hold
// one.
bool index_checksum_matches(std::string_view bytes);
template <class Visit>
Status walk_index_bytes(std::string_view bytes, const std::string& path, bool verify_checksum,
                        IndexShape* shape, Visit& visit) {
  return walk_index_bytes(
      bytes, path, verify_checksum, shape,
      [](void* c, const IndexEntryRef& e) { (*static_cast<Visit*>(c))(e); }, &visit);
}

// The same check, entries unvisited.
Status check_index_bytes(std::string_view bytes, const std::string& path,
                         IndexShape* shape = nullptr);

// The stat data, id, mode and flags of the entry a walk met at `at` in these same bytes (its
// `path` is left for the caller).
git_index_entry index_entry_at(std::string_view bytes, size_t at);

// A file mapped for reading, with its stat when it was opened. git never rewrites an index in
// place: it writes a new file beside it and renames it over the old one, so the version mapped
// here stays whole while it is read, whatever git does meanwhile.
class MappedFile {
 public:
  // None when the file is not there (`error` 0) or cannot be read (`error` its errno).
  static std::optional<MappedFile> open(const std::string& path, int& error);
  MappedFile(MappedFile&& o) noexcept : data_(o.data_), st_(o.st_) { o.data_ = nullptr; }
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const {
    return {static_cast<const char*>(data_), data_ ? static_cast<size_t>(st_.st_size) : 0};
  }
  const struct stat& stat() const { return st_; }

 private:
  MappedFile(void* data, const struct stat& st) : data_(data), st_(st) {}
  void* data_;
  struct stat st_;
};

// The names of the submodule entries (gitlinks) in the index of the repository whose git folder
// is `git_dir`; none when the file alone can't tell (a split or sparse index, one that does not
// read). The entries are walked once per version, without the checksum.
std::optional<std::vector<std::string>> index_gitlinks(const std::string& git_dir);

// Whether the index file at `path`, with this stat, is a version check_index_file found sound
// (a plain one: neither split nor sparse, or one whose shared index read as well).
bool index_known_sound(const std::string& path, const struct stat& st);
// Tells check_index_file that the plain index at `path` with this stat was walked whole and
// its checksum verified: it need not be read again.
void remember_sound_index(const std::string& path, const struct stat& st);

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
