// Commit and file diffs of the history views, a commit's file list, and file content at a
// commit.
#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/bounded_file.h"
#include "services/history/pack_reader.h"
#include "services/repository/git_diff.h"
#include "services/repository/git_diff_internal.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/object_damage.h"
#include "services/repository/path_guard.h"

namespace sarovel::services {

using detail::git_err;

namespace diffs {

// The options hold pointers into this object: pathspec.strings points at ptr_, which points into
// path_. The path is therefore copied into a member first, and the object has to stay in place
// until the diff call that uses it has returned.
PathOptions::PathOptions(const std::string& path, bool ignore_whitespace) : path_(path) {
  git_diff_options_init(&opts_, GIT_DIFF_OPTIONS_VERSION);
  ptr_ = path_.data();
  opts_.pathspec.strings = &ptr_;
  opts_.pathspec.count = 1;
  // The path is taken literally, so a file really named "a*.txt" selects itself and not every name
  // the pattern would fit.
  opts_.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  if (ignore_whitespace) opts_.flags |= GIT_DIFF_IGNORE_WHITESPACE;
  // libgit2 compares sizes before it loads a side: a larger one is neither read nor diffed.
  opts_.max_size = static_cast<git_off_t>(kDiffBound.bytes);
}

namespace {
bool same_path(const char* p, const std::string& path) { return p && path == p; }

// Either side may carry the name: a deleted file is found by its old path, an added one by its new
// path.
bool matches(const git_diff_delta* d, const std::string& path) {
  return same_path(d->new_file.path, path) || same_path(d->old_file.path, path);
}

// Counts newlines, plus one for a last line that lacks its newline: "a\n" gives 1, "a\nb" gives 1
// + 1 = 2, and empty data gives 0. The sum is kept in 64 bits and clamped, so that it cannot wrap.
uint32_t lines_in(const char* data, size_t size) {
  uint64_t n = static_cast<uint64_t>(std::count(data, data + size, '\n'));
  if (size > 0 && data[size - 1] != '\n') ++n;
  return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

// One side's line count, measured before libgit2 diffs it: xdiff keeps a record of every line of
// both sides, so a side of many short lines would take far more memory than its bytes. A blob
// past the byte bound is not read (and not counted); a work-tree file is counted in chunks.
struct SideCount {
  // True when the side exceeds the byte bound or the line bound; a side exactly at a bound is
  // still diffed.
  bool past = false;
  // Empty when the side was not counted, which is not the same as a count of 0.
  std::optional<uint32_t> lines;
};

// Tries the pack reader first and libgit2 second. When neither can read the blob, the result is
// "not past" with no count, so the caller goes on to the real diff and the failure is reported
// from there.
SideCount count_blob(git_repository* repo, const git_diff_file& f) {
  SideCount out;
  // A zero id means that this side has no object, and a submodule entry names a commit of another
  // repository. Neither has a blob to look up here, so both count as 0 lines.
  if (git_oid_is_zero(&f.id) || f.mode == GIT_FILEMODE_COMMIT) {
    out.lines = 0;
    return out;
  }
  // A packed blob through the lock-free pack reader (a long delta chain costs most of a small
  // diff), and libgit2's patch after it through the same map, where the chain's pages are
  // already in; anything the reader does not hold goes to libgit2.
  if (const char* common = git_repository_commondir(repo)) {
    // The common folder is used because linked work trees share one object store. The string
    // joined here relies on that folder ending with a slash.
    if (auto packs = PackSet::cached(std::string(common) + "objects/"); packs && !packs->empty()) {
      PackSet::attach(packs, repo);
      RawOid id;
      std::memcpy(id.b.data(), f.id.id, sizeof id.b);
      uint64_t claimed = 0;
      int type = 0;
      std::string data;
      if (packs->header(id, claimed, type) && type == GIT_OBJECT_BLOB) {
        // The size in the header is enough to refuse the blob, so an oversized one is turned away
        // before any of its content is unpacked.
        if (claimed > kDiffBound.bytes) {
          out.past = true;
          return out;
        }
        // A failed read does not end the count: control falls through to the libgit2 lookup below.
        if (packs->read(id, data, type) && type == GIT_OBJECT_BLOB) {
          out.lines = lines_in(data.data(), data.size());
          out.past = *out.lines > kDiffBound.lines;
          return out;
        }
      }
    }
  }
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) return out;
  Owned<git_odb, git_odb_free> owned(odb);
  size_t size = 0;
  git_object_t type;
  // The same order as above: size from the header first, content only when the size is within the
  // bound, since git_blob_lookup loads the whole blob.
  if (git_odb_read_header(&size, &type, odb, &f.id) < 0) return out;
  if (size > kDiffBound.bytes) {
    out.past = true;
    return out;
  }
  git_blob* b = nullptr;
  if (git_blob_lookup(&b, repo, &f.id) < 0) return out;
  Owned<git_blob, git_blob_free> blob(b);
  out.lines = lines_in(static_cast<const char*>(git_blob_rawcontent(b)),
                       static_cast<size_t>(git_blob_rawsize(b)));
  out.past = *out.lines > kDiffBound.lines;
  return out;
}

// Uses lstat so that a symlink is judged as itself: its content for git is the target's path, one
// line. A missing file, a folder or a device counts as 0 lines, and st starts zeroed so that the
// link test also holds when lstat fails.
SideCount count_work_file(const std::string& full) {
  SideCount out;
  struct stat st {};
  if (lstat(full.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
    out.lines = S_ISLNK(st.st_mode) ? 1 : 0;
    return out;
  }
  // Unlike a blob, a file past the byte bound is still counted, because the count needs one chunk
  // of memory and not the whole file. If it cannot be read, the size alone decides.
  out.lines = count_file_lines(full);
  out.past = static_cast<uint64_t>(st.st_size) > kDiffBound.bytes ||
             (out.lines && *out.lines > kDiffBound.lines);
  return out;
}

// Whether a delta's file is past the bound, measured before libgit2 loads and diffs it (which it
// does whole, for a callback walk as for a patch): a side past the bound is never diffed.
bool measure(git_repository* repo, const git_diff_delta* d,
             const std::optional<std::string>& work_file, RawFileDiff& out) {
  // A side that does not exist gets a count of 0 without a lookup; an untracked file has no old
  // side, just as an added one has none.
  SideCount old_side = d->status == GIT_DELTA_ADDED || d->status == GIT_DELTA_UNTRACKED
                           ? SideCount{false, 0}
                           : count_blob(repo, d->old_file);
  SideCount new_side = d->status == GIT_DELTA_DELETED ? SideCount{false, 0}
                       : work_file                    ? count_work_file(*work_file)
                                                      : count_blob(repo, d->new_file);
  // On false, `out` is untouched and the caller goes on to build the patch. On true it is a
  // finished answer without hunks.
  if (!old_side.past && !new_side.past) return false;
  out.status = d->status;
  out.too_large = true;
  out.old_line_count = old_side.lines;
  out.new_line_count = new_side.lines;
  // Swapping with an empty vector also releases the memory of hunks gathered from an earlier
  // matching delta; clear() would keep the capacity.
  std::vector<RawHunk>().swap(out.hunks);
  return true;
}
}  // namespace

// Counts by the same rule as lines_in, but across chunks. Answers none when the file cannot be
// opened or a read fails partway, so a partial count never passes for a full one.
std::optional<uint32_t> count_file_lines(const std::string& full) {
  // A FIFO or a device in the work tree would be read without end.
  auto opened = platform::open_regular_file(full, SIZE_MAX);
  if (!opened) return std::nullopt;
  int fd = *opened;
  // Under the allocator's own mapping size and left unfilled: a block it maps for each file
  // would be faulted in page by page on every diff.
  constexpr size_t kChunk = size_t{256} << 10;
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  uint64_t lines = 0;
  // Starts as a newline so that an empty file, for which the loop stores nothing here, ends with 0
  // lines and not 1.
  char last = '\n';
  for (;;) {
    ssize_t n = ::read(fd, chunk.get(), kChunk);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    lines += static_cast<uint64_t>(std::count(chunk.get(), chunk.get() + n, '\n'));
    // Overwritten by each chunk, so after the loop it is the last byte of the file. Chunks that
    // end in the middle of a line therefore add nothing extra.
    last = chunk[static_cast<size_t>(n) - 1];
  }
  ::close(fd);
  if (last != '\n') ++lines;
  return static_cast<uint32_t>(std::min<uint64_t>(lines, UINT32_MAX));
}

// Gathers the hunks of every delta that has this exact path on either side, in the order of the
// diff. Lines stay raw bytes here; to_file_diff repairs them for display. The status is set along
// with a hunk, so it stays empty when no hunk was found.
Result<RawFileDiff> collect_path_hunks(git_repository* repo, git_diff* diff,
                                       const std::string& path,
                                       const std::optional<std::string>& work_file) {
  RawFileDiff out;
  size_t n = git_diff_num_deltas(diff);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    // A literal pathspec still reaches the files below a folder of that name.
    if (!matches(d, path)) continue;
    // Has to come before git_patch_from_diff, which loads and diffs both sides. One delta past the
    // bound settles the whole answer, and hunks gathered so far are dropped.
    if (measure(repo, d, work_file, out)) return out;
    git_patch* raw_patch = nullptr;
    int rc = git_patch_from_diff(&raw_patch, diff, i);
    // Both sides of a history diff are objects, one of which could not be read; a work file
    // has no object to name.
    if (rc < 0) return work_file ? git_err(rc) : unreadable_in_diff(repo, diff, rc);
    Owned<git_patch, git_patch_free> patch(raw_patch);
    // libgit2 can succeed without making a patch, for instance for an unmodified file; such a
    // delta adds nothing.
    if (!patch) continue;
    size_t hunks = git_patch_num_hunks(patch.get());
    for (size_t h = 0; h < hunks; ++h) {
      const git_diff_hunk* hunk = nullptr;
      size_t lines = 0;
      rc = git_patch_get_hunk(&hunk, &lines, patch.get(), h);
      if (rc < 0) return git_err(rc);
      out.status = d->status;
      // A hunk starting at the same old and new line as the last one continues it; any other start
      // opens a new entry. After a hunk at 10/12, another at 10/12 appends its lines, while one at
      // 10/13 is pushed separately.
      if (out.hunks.empty() ||
          out.hunks.back().old_start != static_cast<uint32_t>(hunk->old_start) ||
          out.hunks.back().new_start != static_cast<uint32_t>(hunk->new_start)) {
        RawHunk rh;
        // Copied by its length, because the hunk belongs to the patch, which is freed at the end
        // of this pass of the loop.
        rh.header.assign(hunk->header, hunk->header_len);
        rh.old_start = static_cast<uint32_t>(hunk->old_start);
        rh.old_lines = static_cast<uint32_t>(hunk->old_lines);
        rh.new_start = static_cast<uint32_t>(hunk->new_start);
        rh.new_lines = static_cast<uint32_t>(hunk->new_lines);
        out.hunks.push_back(std::move(rh));
      }
      auto& target = out.hunks.back().lines;
      // Room is asked for on top of the lines already there, since the target may be a hunk that
      // is being continued.
      target.reserve(target.size() + lines);
      for (size_t l = 0; l < lines; ++l) {
        const git_diff_line* line = nullptr;
        rc = git_patch_get_line_in_hunk(&line, patch.get(), h, l);
        if (rc < 0) return git_err(rc);
        char o = line->origin;
        // These records are markers, such as the note about a missing final newline, and not lines
        // of the file. Kept, they would show up as extra context lines.
        if (o == GIT_DIFF_LINE_CONTEXT_EOFNL || o == GIT_DIFF_LINE_ADD_EOFNL ||
            o == GIT_DIFF_LINE_DEL_EOFNL || o == GIT_DIFF_LINE_FILE_HDR ||
            o == GIT_DIFF_LINE_HUNK_HDR || o == GIT_DIFF_LINE_BINARY)
          continue;
        RawLine rl;
        // Reduces the origin to the three values that to_file_diff tells apart.
        rl.origin = (o == '+' || o == '-') ? o : ' ';
        rl.bytes.assign(line->content, line->content_len);
        // libgit2 gives -1 for the side on which the line does not exist; line_no later turns that
        // into none.
        rl.old_no = line->old_lineno;
        rl.new_no = line->new_lineno;
        target.push_back(std::move(rl));
      }
    }
  }
  return out;
}

// Everything without a case of its own, such as a type change, a copy or an untracked file, counts
// as Modified.
models::ChangeKind kind_of(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED:
      return models::ChangeKind::Added;
    case GIT_DELTA_DELETED:
      return models::ChangeKind::Deleted;
    case GIT_DELTA_RENAMED:
      return models::ChangeKind::Renamed;
    default:
      return models::ChangeKind::Modified;
  }
}

// The last component of a path, with trailing slashes ignored: "a/b/" gives "b". Where that leaves
// no usable name, as for "/" or "a/..", the whole path is shown instead.
std::string file_name_of(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return path_to_string(path);
  return path_to_string(name);
}

namespace {
// Takes the line end off a hunk header; text made only of white space becomes empty.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}
std::optional<uint32_t> line_no(int n) {
  if (n < 0) return std::nullopt;
  return static_cast<uint32_t>(n);
}
}  // namespace

// Turns raw hunks into the reply. `path` is put in as given, so callers pass the form the page
// knows. Invalid UTF-8 is repaired only here, after all matching by name has been done on the real
// bytes.
models::FileDiff to_file_diff(const std::string& path, const RawFileDiff& raw) {
  models::FileDiff fd;
  fd.path = path;
  fd.filename = file_name_of(path);
  if (raw.status) fd.status = kind_of(*raw.status);
  // A file past the bound carries its line counts only; hunks, additions and deletions are left as
  // they were constructed.
  if (raw.too_large) {
    fd.too_large = true;
    fd.old_line_count = raw.old_line_count;
    fd.new_line_count = raw.new_line_count;
    return fd;
  }
  fd.hunks.reserve(raw.hunks.size());
  for (const auto& rh : raw.hunks) {
    models::DiffHunk h;
    h.header = path_to_string(trim(rh.header));
    h.old_start = rh.old_start;
    h.old_lines = rh.old_lines;
    h.new_start = rh.new_start;
    h.new_lines = rh.new_lines;
    h.lines.reserve(rh.lines.size());
    for (const auto& rl : rh.lines) {
      models::DiffLine dl;
      // Only newlines are cut off. "abc\r\n" becomes "abc\r", so a change of line endings still
      // shows as different text.
      std::string_view text = rl.bytes;
      while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      dl.content = path_to_string(text);
      // An added line has a number on the new side only, a deleted one on the old side only, and a
      // context line on both. The two totals are counted from the same lines the reply holds.
      if (rl.origin == '+') {
        dl.line_type = models::DiffLineType::Addition;
        dl.new_line_no = line_no(rl.new_no);
        ++fd.additions;
      } else if (rl.origin == '-') {
        dl.line_type = models::DiffLineType::Deletion;
        dl.old_line_no = line_no(rl.old_no);
        ++fd.deletions;
      } else {
        dl.line_type = models::DiffLineType::Context;
        dl.old_line_no = line_no(rl.old_no);
        dl.new_line_no = line_no(rl.new_no);
      }
      h.lines.push_back(std::move(dl));
    }
    fd.hunks.push_back(std::move(h));
  }
  return fd;
}

}  // namespace diffs

namespace {

using CommitPtr = Owned<git_commit, git_commit_free>;
using TreePtr = Owned<git_tree, git_tree_free>;
using DiffPtr = Owned<git_diff, git_diff_free>;

// An id of at most 40 hex digits, looked up exactly; a shorter one is never widened.
Result<CommitPtr> lookup_commit(git_repository* repo, const std::string& text) {
  // Digits that are not given are filled with zeros, so "abc123" asks for abc123 followed by 34
  // zeros and in practice finds nothing.
  git_oid oid;
  int rc = git_oid_fromstrn(&oid, text.data(), text.size());
  if (rc < 0) return git_err(rc);
  git_commit* c = nullptr;
  rc = git_commit_lookup(&c, repo, &oid);
  // A missing commit's text names it already; a damaged one's does not.
  if (rc < 0 && rc != GIT_ENOTFOUND) {
    const git_error* e = git_error_last();
    // The message is copied before git_error_clear, because its memory belongs to libgit2's error
    // state.
    std::string why = e && e->message ? e->message : "unreadable";
    git_error_clear();
    return Err{"Cannot read commit " + oid_hex(&oid) + ": " + why};
  }
  if (rc < 0) return git_err(rc);
  return CommitPtr(c);
}

Result<TreePtr> tree_of(const git_commit* c) {
  git_tree* t = nullptr;
  int rc = git_commit_tree(&t, c);
  if (rc < 0) return git_err(rc);
  return TreePtr(t);
}

// The commit's tree and its first parent's (none for a root commit).
Result<std::pair<TreePtr, TreePtr>> commit_sides(git_repository* repo, const std::string& oid) {
  auto commit = lookup_commit(repo, oid);
  if (!commit) return commit.take_error();
  auto tree = tree_of(commit->get());
  if (!tree) return tree.take_error();
  // Stays null for a root commit. libgit2 diffs a null tree as an empty one, so every file of the
  // first commit comes out as added.
  TreePtr parent_tree;
  if (git_commit_parentcount(commit->get()) > 0) {
    git_commit* p = nullptr;
    int rc = git_commit_parent(&p, commit->get(), 0);
    if (rc < 0) return git_err(rc);
    CommitPtr parent(p);
    auto pt = tree_of(parent.get());
    if (!pt) return pt.take_error();
    parent_tree = std::move(*pt);
  }
  // The older side comes first in the pair and the commit's own tree second. Callers hand them to
  // the diff in that order; swapped, additions would read as deletions.
  return std::make_pair(std::move(parent_tree), std::move(*tree));
}

// Compares the two trees directly, `a` as the old side and `b` as the new one. No common ancestor
// is looked for, so changes made on either line of history appear.
Result<std::pair<TreePtr, TreePtr>> range_sides(git_repository* repo, const std::string& a,
                                                const std::string& b) {
  auto ca = lookup_commit(repo, a);
  if (!ca) return ca.take_error();
  auto cb = lookup_commit(repo, b);
  if (!cb) return cb.take_error();
  auto ta = tree_of(ca->get());
  if (!ta) return ta.take_error();
  auto tb = tree_of(cb->get());
  if (!tb) return tb.take_error();
  return std::make_pair(std::move(*ta), std::move(*tb));
}

// Either tree may be null and `opts` may be null, which means libgit2's defaults. Rename detection
// is not run on the result, so a renamed file arrives as one deletion and one addition.
Result<DiffPtr> tree_diff(git_repository* repo, git_tree* old_tree, git_tree* new_tree,
                          const git_diff_options* opts) {
  git_diff* d = nullptr;
  int rc = git_diff_tree_to_tree(&d, repo, old_tree, new_tree, opts);
  if (rc < 0) return unreadable_below(repo, old_tree, new_tree, false, rc);
  return DiffPtr(d);
}

models::CommitDiff list_files(git_diff* diff, std::string oid, bool detect_mode_only) {
  models::CommitDiff out;
  out.oid = std::move(oid);
  size_t n = git_diff_num_deltas(diff);
  out.files.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    models::ChangedFile f;
    std::string path = d->new_file.path ? d->new_file.path : "";
    f.path = path_to_string(path);
    // The name is cut from the real bytes and then repaired, so the split does not depend on what
    // the repair replaced.
    auto slash = path.rfind('/');
    f.filename = path_to_string(slash == std::string::npos ? path : path.substr(slash + 1));
    switch (d->status) {
      case GIT_DELTA_ADDED:
        f.status = models::ChangeKind::Added;
        ++out.stats.added;
        break;
      case GIT_DELTA_DELETED:
        f.status = models::ChangeKind::Deleted;
        ++out.stats.deleted;
        break;
      case GIT_DELTA_RENAMED:
        f.status = models::ChangeKind::Renamed;
        // Renames have no counter of their own and count as modified.
        ++out.stats.modified;
        break;
      default:
        f.status = models::ChangeKind::Modified;
        ++out.stats.modified;
        // Equal blob ids mean the content is the same: only the mode changed. Comparing ids
        // also holds for binary files, whose diffs show no hunk either way.
        if (detect_mode_only && d->status == GIT_DELTA_MODIFIED &&
            d->old_file.mode != d->new_file.mode && git_oid_equal(&d->old_file.id, &d->new_file.id))
          f.status = models::ChangeKind::Chmod;
        break;
    }
    out.files.push_back(std::move(f));
  }
  // Each delta raised exactly one counter, so the total equals the number of files: 2 added, 1
  // renamed and 1 deleted give 2 + 1 + 1 = 4.
  out.stats.total = out.stats.added + out.stats.modified + out.stats.deleted;
  return out;
}

std::string short7(const std::string& s) { return s.size() <= 7 ? s : s.substr(0, 7); }

}  // namespace

// The reply repeats the id text as it was passed in. Permission changes are marked as Chmod only
// when asked for; otherwise they are listed as Modified.
Result<models::CommitDiff> get_commit_diff(const GitService& svc, const std::string& commit_oid,
                                           bool detect_permission_changes) {
  auto sides = commit_sides(svc.raw(), commit_oid);
  if (!sides) return sides.take_error();
  auto diff = tree_diff(svc.raw(), sides->first.get(), sides->second.get(), nullptr);
  if (!diff) return diff.take_error();
  return list_files(diff->get(), commit_oid, detect_permission_changes);
}

Result<models::CommitDiff> diff_between_commits(const GitService& svc, const std::string& oid_a,
                                                const std::string& oid_b) {
  auto sides = range_sides(svc.raw(), oid_a, oid_b);
  if (!sides) return sides.take_error();
  auto diff = tree_diff(svc.raw(), sides->first.get(), sides->second.get(), nullptr);
  if (!diff) return diff.take_error();
  // The label of a range is both ids cut to 7 characters, such as "1234567..89abcde". Mode-only
  // changes are not singled out here.
  return list_files(diff->get(), short7(oid_a) + ".." + short7(oid_b), false);
}

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The name a file of these trees really has, byte for byte. A name that is not UTF-8 reaches the
// page repaired and comes back in that form; it is matched to the one name of the newer tree,
// else of the older one (a file the change deleted), that it stands for.
Result<std::string> real_name(git_repository* repo, const std::string& shown,
                              std::initializer_list<git_tree*> trees) {
  // A name without the replacement character was not altered by the repair, so it is already the
  // real one and no tree has to be searched.
  if (shown.find(kReplacement) == std::string::npos) return shown;
  std::optional<Err> first;
  for (git_tree* t : trees) {
    // The older tree is null for a root commit.
    if (!t) continue;
    auto real = history_name(repo, shown, t);
    if (real) return real;
    // Trees are tried newest first, and the error kept is that of the first one that failed, so a
    // failure in the older tree does not hide it.
    if (!first) first = real.take_error();
  }
  if (first) return std::move(*first);
  return shown;
}

// Works with two names: the real one selects and matches the delta, the shown one goes into the
// reply, so the page gets back the name it sent.
Result<models::FileDiff> path_diff(git_repository* repo, git_tree* old_tree, git_tree* new_tree,
                                   const std::string& shown_path, bool ignore_whitespace) {
  auto real = real_name(repo, shown_path, {new_tree, old_tree});
  if (!real) return real.take_error();
  const std::string& file_path = *real;
  // Lives until the function returns, as the diff call reads the path through pointers into it.
  diffs::PathOptions opts(file_path, ignore_whitespace);
  auto diff = tree_diff(repo, old_tree, new_tree, opts.get());
  if (!diff) return diff.take_error();
  // No work file is passed, since both sides are stored objects; a failed patch is then reported
  // as an unreadable object.
  auto raw = diffs::collect_path_hunks(repo, diff->get(), file_path);
  if (!raw) return raw.take_error();
  return diffs::to_file_diff(shown_path, *raw);
}
}  // namespace

Result<models::FileDiff> get_file_diff(const GitService& svc, const std::string& commit_oid,
                                       const std::string& file_path, bool ignore_whitespace) {
  auto sides = commit_sides(svc.raw(), commit_oid);
  if (!sides) return sides.take_error();
  return path_diff(svc.raw(), sides->first.get(), sides->second.get(), file_path,
                   ignore_whitespace);
}

Result<models::FileDiff> get_file_diff_between_commits(const GitService& svc,
                                                       const std::string& oid_a,
                                                       const std::string& oid_b,
                                                       const std::string& file_path,
                                                       bool ignore_whitespace) {
  auto sides = range_sides(svc.raw(), oid_a, oid_b);
  if (!sides) return sides.take_error();
  return path_diff(svc.raw(), sides->first.get(), sides->second.get(), file_path,
                   ignore_whitespace);
}

namespace {
// Both pointers are borrowed from get_commit_file_tree, whose locals outlive the walk.
struct TreeWalk {
  git_odb* odb = nullptr;
  std::vector<models::FileTreeEntry>* out = nullptr;
};

int tree_walk_cb(const char* root, const git_tree_entry* entry, void* payload) {
  auto* w = static_cast<TreeWalk*>(payload);
  // Returning 0 lets the walk go on, and for a folder it means that its entries are visited next.
  // Folders and submodules are not listed themselves.
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
  size_t size = 0;
  git_object_t type;
  // The header gives the size without reading the content.
  if (git_odb_read_header(&size, &type, w->odb, git_tree_entry_id(entry)) < 0) return 0;
  const char* name = git_tree_entry_name(entry);
  models::FileTreeEntry e;
  // A name that is not valid UTF-8 is left empty, while the path still carries its repaired form.
  e.name = is_valid_utf8(name) ? std::string(name) : std::string();
  // `root` is empty at the top and otherwise ends with a slash, so plain joining works: "src/" and
  // "a.c" give "src/a.c".
  e.path = path_to_string(std::string(root) + name);
  e.size = size;
  w->out->push_back(std::move(e));
  return 0;
}
}  // namespace

Result<std::vector<models::FileTreeEntry>> get_commit_file_tree(const GitService& svc,
                                                                const std::string& commit_oid) {
  auto commit = lookup_commit(svc.raw(), commit_oid);
  if (!commit) return commit.take_error();
  auto tree = tree_of(commit->get());
  if (!tree) return tree.take_error();
  git_odb* odb = nullptr;
  int rc = git_repository_odb(&odb, svc.raw());
  if (rc < 0) return git_err(rc);
  Owned<git_odb, git_odb_free> odb_owner(odb);
  std::vector<models::FileTreeEntry> out;
  TreeWalk w{odb, &out};
  (void)git_tree_walk(tree->get(), GIT_TREEWALK_PRE, tree_walk_cb, &w);
  return out;
}

// ---------------------------------------------------------------------------------------------
// File kinds and content

std::optional<std::string> file_extension(std::string_view path) {
  // Takes what follows the last dot of the last component: "a.tar.gz" gives "gz" and "name." gives
  // an empty extension. A leading dot does not count, so ".bashrc" has none.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // ".." needs its own test: its last dot is at index 1, so it would otherwise pass as a name with
  // an empty extension.
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

namespace {
// Changes only A to Z, whatever the locale; bytes of multi-byte characters stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}
}  // namespace

// Expects the extension without its dot, in any case: "PNG" and "png" both match. This table also
// decides what is_image_extension accepts.
std::optional<std::string> image_mime_type(std::string_view extension) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},    {"webp", "image/webp"}, {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"}, {"bmp", "image/bmp"},   {"tif", "image/tiff"},
      {"tiff", "image/tiff"}};
  auto e = ascii_lower(extension);
  for (const auto& [ext, mime] : kTypes)
    if (e == ext) return std::string(mime);
  return std::nullopt;
}

bool is_image_extension(std::string_view extension) {
  return image_mime_type(extension).has_value();
}

bool is_binary_extension(std::string_view extension) {
  static const char* const kBinary[] = {
      "png",  "jpg",   "jpeg",  "gif", "svg",  "ico", "bmp",   "tif", "tiff", "webp", "pdf", "doc",
      "docx", "xls",   "xlsx",  "ppt", "pptx", "zip", "tar",   "rar", "gz",   "7z",   "jar", "exe",
      "dll",  "so",    "dylib", "lib", "o",    "a",   "class", "pyc", "pyo",  "ttf",  "otf", "eot",
      "woff", "woff2", "mp3",   "mp4", "avi",  "mov", "wmv",   "flv", "wav",  "ogg"};
  auto e = ascii_lower(extension);
  return std::any_of(std::begin(kBinary), std::end(kBinary), [&](const char* k) { return e == k; });
}

// Judges by the name alone and opens nothing. Without an extension, the type and both flags keep
// their defaults.
models::FileTypeInfo file_type_info(const std::string& path) {
  models::FileTypeInfo info;
  info.path = path;
  info.extension = file_extension(path);
  if (info.extension) {
    info.mime_type = image_mime_type(*info.extension);
    info.is_image = info.mime_type.has_value();
    // Every image counts as binary too, including "svg", although its content is text.
    info.is_binary = info.is_image || is_binary_extension(*info.extension);
  }
  return info;
}

std::string base64_encode(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three bytes, each of which yields four characters: 4 bytes need
  // (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The step through unsigned char prevents sign extension; a byte 0xFF would otherwise widen to
  // 0xFFFFFFFF and overwrite its neighbours in the OR.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read as four groups of six. "Man" is 0x4D616E, which splits into
    // 19, 22, 5 and 46, giving "TWFu".
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left fills two characters and is padded with two signs: "M" gives 19 and 16, so
  // "TQ==".
  if (rest == 1) {
    uint32_t v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // Two bytes left fill three characters and take one padding sign: "Ma" gives "TWE=".
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

namespace {
// A path of a commit's tree, with backslashes read as separators; judged again after that
// reading, since "..\\x" only becomes a climbing path here.
Result<std::string> repo_relative_path(const std::string& raw) {
  std::string p = raw;
  std::replace(p.begin(), p.end(), '\\', '/');
  // Refuses a drive prefix, which no leading slash would reveal: "C:\\x" has become "C:/x" by now.
  // Any one-letter start before a colon is caught, so "a:b" is refused too.
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])))
    return err("repo path `" + raw + "` should be relative, not a windows prefix");
  // The converted path is judged, but the refusal names the path as the caller wrote it.
  if (!guard_repo_path(nullptr, p, PathReach::Name)) return err(path_refusal(raw));
  return p;
}
}  // namespace

// Resolves commit, tree, entry and blob in turn, and each failure gets its own opening words.
// Content larger than `cap` is left out, while path, size and type are still filled in.
Result<models::FileContent> get_file_at_commit(const GitService& svc, const std::string& commit_oid,
                                               const std::string& file_path, uint64_t cap) {
  git_oid oid;
  int rc = git_oid_fromstrn(&oid, commit_oid.data(), commit_oid.size());
  if (rc < 0) return err("Invalid commit OID: " + git_error_text(rc));
  git_commit* c = nullptr;
  rc = git_commit_lookup(&c, svc.raw(), &oid);
  if (rc < 0) return err("Commit not found: " + git_error_text(rc));
  CommitPtr commit(c);
  git_tree* t = nullptr;
  rc = git_commit_tree(&t, commit.get());
  if (rc < 0) return err("Could not get commit tree: " + git_error_text(rc));
  TreePtr tree(t);
  // The path is judged before any entry is looked up, so a refused one fails even if an entry had
  // that literal name.
  auto rel = repo_relative_path(file_path);
  if (!rel) return err("File not found in commit: " + rel.error());
  // The name as the commit holds it comes first: a backslash is a character of a name here,
  // and only a name that no entry has is read with it as a separator.
  git_tree_entry* e = nullptr;
  // Without a backslash the literal try is skipped, as `rel` then holds the same text. With one,
  // the second lookup runs only if the literal name has no entry.
  if (file_path.find('\\') == std::string::npos ||
      git_tree_entry_bypath(&e, tree.get(), file_path.c_str()) < 0) {
    // Drops the error of the failed literal try, so that a later message does not report it.
    git_error_clear();
    auto real = real_name(svc.raw(), *rel, {tree.get()});
    if (!real) return err("File not found in commit: " + real.error());
    rc = git_tree_entry_bypath(&e, tree.get(), real->c_str());
    if (rc < 0) return err("File not found in commit: " + git_error_text(rc));
  }
  Owned<git_tree_entry, git_tree_entry_free> entry(e);
  git_blob* b = nullptr;
  // A path that leads to a folder or a submodule has an entry but no blob, and fails here.
  rc = git_blob_lookup(&b, svc.raw(), git_tree_entry_id(entry.get()));
  if (rc < 0) return err("Could not read file blob: " + git_error_text(rc));
  Owned<git_blob, git_blob_free> blob(b);

  models::FileContent out;
  out.path = file_path;
  out.size = static_cast<uint64_t>(git_blob_rawsize(blob.get()));
  auto ext = file_extension(file_path);
  std::optional<std::string> image = ext ? image_mime_type(*ext) : std::nullopt;
  // Only a view into the blob, which `blob` keeps alive until the content has been copied out
  // below.
  std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                         static_cast<size_t>(out.size));
  // Content of exactly `cap` bytes is still sent.
  bool over_cap = out.size > cap;
  // Images are tested first because their extensions are also in the binary list, and that branch
  // would leave out the MIME type the page needs.
  if (image) {
    out.content_type = "image";
    out.mime_type = image;
    if (!over_cap) out.base64_content = base64_encode(bytes);
  } else if (git_blob_is_binary(blob.get()) || (ext && is_binary_extension(*ext))) {
    // Reached through the content or the extension, so a PDF that happens to look like text is
    // still sent as base64.
    out.content_type = "binary";
    if (!over_cap) out.base64_content = base64_encode(bytes);
  } else {
    out.content_type = "text";
    out.mime_type = "text/plain";
    // Text is sent with invalid sequences replaced, so its length can differ from `size`, which is
    // the blob's own.
    if (!over_cap) out.text_content = path_to_string(bytes);
  }
  return out;
}

}  // namespace sarovel::services
