// The working-file diff and the moving of single hunks and lines between the work tree, the
// index and HEAD. The new content is rebuilt in process from the diff's raw bytes: every line
// outside the change is copied as stored, so its line break, a missing final newline and
// bytes that are not UTF-8 survive, and the index entry keeps its mode.
#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "platform/bounded_file.h"
#include "platform/atomic_file.h"
#include "services/repository/git_diff.h"
#include "services/repository/git_diff_internal.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/index_file.h"
#include "services/repository/path_guard.h"

namespace sarovel::services {

using detail::git_err;
using detail::other_err;
namespace fs = std::filesystem;

namespace {

using DiffPtr = Owned<git_diff, git_diff_free>;
using TreePtr = Owned<git_tree, git_tree_free>;
using IndexPtr = Owned<git_index, git_index_free>;

Err no_workdir() { return Err{"No workdir"}; }
Err io_err(int e) { return GitServiceError::io(e); }

// HEAD's tree; none when HEAD leads to no commit (an unborn branch).
Result<TreePtr> head_tree(git_repository* repo) {
  git_reference* ref = nullptr;
  if (git_repository_head(&ref, repo) < 0) return TreePtr();
  Owned<git_reference, git_reference_free> head(ref);
  git_object* obj = nullptr;
  int rc = git_reference_peel(&obj, head.get(), GIT_OBJECT_TREE);
  if (rc < 0) return git_err(rc);
  return TreePtr(reinterpret_cast<git_tree*>(obj));
}

Result<DiffPtr> working_diff(git_repository* repo, const std::string& path, bool staged,
                             bool ignore_whitespace) {
  diffs::PathOptions opts(path, ignore_whitespace);
  git_diff* d = nullptr;
  int rc;
  if (staged) {
    auto tree = head_tree(repo);
    if (!tree) return tree.take_error();
    rc = git_diff_tree_to_index(&d, repo, tree->get(), nullptr, opts.get());
  } else {
    rc = git_diff_index_to_workdir(&d, repo, nullptr, opts.get());
  }
  if (rc < 0) return git_err(rc);
  return DiffPtr(d);
}

// The work-tree file that an unstaged diff compares with the index.
std::optional<std::string> work_file_of(git_repository* repo, const std::string& path,
                                        bool staged) {
  const char* wd = git_repository_workdir(repo);
  if (staged || !wd) return std::nullopt;
  return (fs::path(wd) / path).string();
}

// The hunks that a hunk or line operation picks from. A file past the diff bound showed none and
// is never diffed, so it is refused.
Result<diffs::RawFileDiff> working_hunks(git_repository* repo, const std::string& path,
                                         bool staged) {
  auto diff = working_diff(repo, path, staged, false);
  if (!diff) return diff.take_error();
  auto raw = diffs::collect_path_hunks(repo, diff->get(), path, work_file_of(repo, path, staged));
  if (raw && raw->too_large)
    return other_err(path + " is too large to change by hunk or line (a version of more than " +
                     std::to_string(kDiffBound.lines) + " lines or " +
                     std::to_string(kDiffBound.bytes >> 20) +
                     " MB); stage, unstage or discard the whole file");
  return raw;
}

struct Entry {
  uint32_t mode = GIT_FILEMODE_BLOB;
  git_oid id{};
};

Result<IndexPtr> open_index(git_repository* repo) {
  if (auto s = plain_index_for_write(repo); !s) return s.take_error();
  git_index* idx = nullptr;
  int rc = git_repository_index(&idx, repo);
  if (rc < 0) return git_err(rc);
  return IndexPtr(idx);
}

Result<std::optional<Entry>> index_entry(git_repository* repo, const std::string& path) {
  auto idx = open_index(repo);
  if (!idx) return idx.take_error();
  const git_index_entry* e = git_index_get_bypath(idx->get(), path.c_str(), 0);
  if (!e) return std::optional<Entry>();
  return std::optional<Entry>(Entry{e->mode, e->id});
}

Result<std::optional<Entry>> head_entry(git_repository* repo, const std::string& path) {
  auto tree = head_tree(repo);
  if (!tree || !*tree) return std::optional<Entry>();
  git_tree_entry* te = nullptr;
  if (git_tree_entry_bypath(&te, tree->get(), path.c_str()) < 0) return std::optional<Entry>();
  Owned<git_tree_entry, git_tree_entry_free> owned(te);
  if (git_tree_entry_type(te) != GIT_OBJECT_BLOB) return std::optional<Entry>();
  return std::optional<Entry>(
      Entry{static_cast<uint32_t>(git_tree_entry_filemode(te)), *git_tree_entry_id(te)});
}

Result<std::string> blob_bytes(git_repository* repo, const git_oid& id) {
  git_blob* b = nullptr;
  int rc = git_blob_lookup(&b, repo, &id);
  if (rc < 0) return git_err(rc);
  Owned<git_blob, git_blob_free> blob(b);
  return std::string(static_cast<const char*>(git_blob_rawcontent(b)),
                     static_cast<size_t>(git_blob_rawsize(b)));
}

Status write_index_blob(git_repository* repo, const std::string& path, const std::string& content,
                        uint32_t mode) {
  auto idx = open_index(repo);
  if (!idx) return idx.take_error();
  git_index_entry e{};
  e.mode = mode;
  e.path = path.c_str();
  e.file_size = static_cast<uint32_t>(content.size());
  int rc = git_index_add_from_buffer(idx->get(), &e, content.data(), content.size());
  if (rc < 0) return git_err(rc);
  rc = git_index_write(idx->get());
  if (rc < 0) return git_err(rc);
  return {};
}

// Writes the index side of an unstaging: HEAD's own entry back when the content has become
// HEAD's again (so the file shows no staged change, mode included), no entry when HEAD lacks
// the file and nothing is left, else the rebuilt content under the entry's mode.
Status finish_unstage(git_repository* repo, const std::string& path, const std::string& result,
                      const std::optional<Entry>& current) {
  auto head = head_entry(repo, path);
  if (!head) return head.take_error();
  if (*head) {
    auto head_content = blob_bytes(repo, (*head)->id);
    if (!head_content) return head_content.take_error();
    if (*head_content == result) {
      auto idx = open_index(repo);
      if (!idx) return idx.take_error();
      git_index_entry e{};
      e.mode = (*head)->mode;
      e.id = (*head)->id;
      e.path = path.c_str();
      e.file_size = static_cast<uint32_t>(head_content->size());
      int rc = git_index_add(idx->get(), &e);
      if (rc < 0) return git_err(rc);
      rc = git_index_write(idx->get());
      if (rc < 0) return git_err(rc);
      return {};
    }
  } else if (result.empty()) {
    auto idx = open_index(repo);
    if (!idx) return idx.take_error();
    (void)git_index_remove_bypath(idx->get(), path.c_str());
    int rc = git_index_write(idx->get());
    if (rc < 0) return git_err(rc);
    return {};
  }
  uint32_t mode =
      current ? current->mode : (*head ? (*head)->mode : static_cast<uint32_t>(GIT_FILEMODE_BLOB));
  return write_index_blob(repo, path, result, mode);
}

// The lines of a content, each with its own line break (the last one may have none).
std::vector<std::string_view> split_keep(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    auto nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    out.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Joins pieces; a piece that lost its line break only because it was the last line of its side
// gets one back when something follows it.
struct Builder {
  std::string out;
  void add(std::string_view piece) {
    if (piece.empty()) return;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(piece);
  }
};

// Which lines of which hunks take part: sel[h][l].
using Selection = std::vector<std::vector<bool>>;

// Rebuilds `base` with the selected changes of the hunks made (forward: base is the diff's old
// side) or taken back (reverse: base is the new side). Unselected changes stay as the base has
// them.
std::string rebuild(std::string_view base, const std::vector<diffs::RawHunk>& hunks,
                    const Selection& sel, bool reverse) {
  auto lines = split_keep(base);
  Builder b;
  size_t pos = 0;
  for (size_t h = 0; h < hunks.size(); ++h) {
    bool any = false;
    for (bool s : sel[h]) any = any || s;
    if (!any) continue;
    const auto& hunk = hunks[h];
    uint32_t start = reverse ? hunk.new_start : hunk.old_start;
    uint32_t count = reverse ? hunk.new_lines : hunk.old_lines;
    // An empty side names the line after which the other side's lines go.
    size_t p = count == 0 ? start : (start == 0 ? 0 : start - 1);
    for (; pos < p && pos < lines.size(); ++pos) b.add(lines[pos]);
    for (size_t l = 0; l < hunk.lines.size(); ++l) {
      const auto& line = hunk.lines[l];
      bool picked = sel[h][l];
      bool keep;
      if (line.origin == ' ')
        keep = true;
      else if (line.origin == '+')
        keep = reverse ? !picked : picked;
      else
        keep = reverse ? picked : !picked;
      if (keep) b.add(line.bytes);
    }
    pos = std::max(pos, p + count);
  }
  for (; pos < lines.size(); ++pos) b.add(lines[pos]);
  return std::move(b.out);
}

Selection whole_hunk(const std::vector<diffs::RawHunk>& hunks, size_t index) {
  Selection sel(hunks.size());
  for (size_t h = 0; h < hunks.size(); ++h) sel[h].assign(hunks[h].lines.size(), h == index);
  return sel;
}

Result<diffs::RawFileDiff> hunks_with_index(git_repository* repo, const std::string& path,
                                            bool staged, uint64_t hunk_index) {
  auto raw = working_hunks(repo, path, staged);
  if (!raw) return raw.take_error();
  if (hunk_index >= raw->hunks.size())
    return other_err("Índice de hunk " + std::to_string(hunk_index) +
                     " fuera de rango (total: " + std::to_string(raw->hunks.size()) + ")");
  return raw;
}

// The work-tree file as the diff sees it: a link's target, or the file's bytes in the form the
// index stores (after the clean filters such as line-ending conversion).
struct WorkFile {
  fs::path full;
  bool link = false;
  std::string content;
};

Result<WorkFile> read_work_file(const std::string& wd, const std::string& path) {
  WorkFile wf;
  wf.full = fs::path(wd) / path;
  struct stat st {};
  if (lstat(wf.full.c_str(), &st) != 0) return io_err(errno);
  if (S_ISLNK(st.st_mode)) {
    wf.link = true;
    std::string buf(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(wf.full.c_str(), buf.data(), buf.size());
    if (n < 0) return io_err(errno);
    buf.resize(static_cast<size_t>(n));
    wf.content = std::move(buf);
    return wf;
  }
  int e = 0;
  auto opened = platform::open_regular_file(wf.full, SIZE_MAX, &e);
  if (!opened) return e != 0 ? io_err(e) : Err{opened.error()};
  int fd = *opened;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return io_err(e);
    }
    if (n == 0) break;
    wf.content.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return wf;
}

// Runs the path's filters in one direction; the content unchanged when none apply.
Result<std::string> filtered(git_repository* repo, const std::string& path, std::string content,
                             git_filter_mode_t mode) {
  git_filter_list* fl = nullptr;
  int rc = git_filter_list_load(&fl, repo, nullptr, path.c_str(), mode, GIT_FILTER_DEFAULT);
  if (rc < 0) return git_err(rc);
  if (!fl) return content;
  Owned<git_filter_list, git_filter_list_free> list(fl);
  git_buf out = GIT_BUF_INIT;
  rc = git_filter_list_apply_to_buffer(&out, fl, content.data(), content.size());
  if (rc < 0) return git_err(rc);
  std::string s(out.ptr ? out.ptr : "", out.size);
  git_buf_dispose(&out);
  return s;
}

Status write_work_file(const WorkFile& wf, const std::string& content) {
  platform::WholeWrite how;
  how.must_exist = true;
  int e = wf.link ? platform::replace_with_symlink(wf.full, content)
                  : platform::write_file_whole(wf.full, content, how);
  if (e != 0) return io_err(e);
  return {};
}

// Takes the selected changes back out of the work-tree file.
Status discard_in_work_tree(GitService& svc, const std::string& path, const diffs::RawFileDiff& raw,
                            const Selection& sel) {
  auto wd = svc.workdir();
  if (!wd) return no_workdir();
  auto wf = read_work_file(*wd, path);
  if (!wf) return wf.take_error();
  std::string base = wf->content;
  if (!wf->link) {
    auto clean = filtered(svc.raw(), path, std::move(base), GIT_FILTER_TO_ODB);
    if (!clean) return clean.take_error();
    base = std::move(*clean);
  }
  std::string result = rebuild(base, raw.hunks, sel, true);
  if (!wf->link) {
    auto smudged = filtered(svc.raw(), path, std::move(result), GIT_FILTER_TO_WORKTREE);
    if (!smudged) return smudged.take_error();
    result = std::move(*smudged);
  }
  return write_work_file(*wf, result);
}

// The index side's base content for staging: the index entry, else HEAD's, else nothing.
Result<std::pair<std::string, uint32_t>> staging_base(git_repository* repo,
                                                      const std::string& path) {
  auto entry = index_entry(repo, path);
  if (!entry) return entry.take_error();
  std::optional<Entry> from = *entry;
  if (!from) {
    auto head = head_entry(repo, path);
    if (!head) return head.take_error();
    from = *head;
  }
  if (!from) return std::make_pair(std::string(), static_cast<uint32_t>(GIT_FILEMODE_BLOB));
  auto content = blob_bytes(repo, from->id);
  if (!content) return content.take_error();
  return std::make_pair(std::move(*content), from->mode);
}

Status stage_selected(GitService& svc, const std::string& path, const diffs::RawFileDiff& raw,
                      const Selection& sel) {
  auto base = staging_base(svc.raw(), path);
  if (!base) return base.take_error();
  std::string result = rebuild(base->first, raw.hunks, sel, false);
  return write_index_blob(svc.raw(), path, result, base->second);
}

Status unstage_selected(GitService& svc, const std::string& path, const diffs::RawFileDiff& raw,
                        const Selection& sel) {
  auto entry = index_entry(svc.raw(), path);
  if (!entry) return entry.take_error();
  std::string base;
  if (*entry) {
    auto content = blob_bytes(svc.raw(), (*entry)->id);
    if (!content) return content.take_error();
    base = std::move(*content);
  }
  std::string result = rebuild(base, raw.hunks, sel, true);
  return finish_unstage(svc.raw(), path, result, *entry);
}

// Where a picked number lands; an unsided number names a replaced pair only inside one block.
Result<Selection> select_lines(const std::vector<diffs::RawHunk>& hunks,
                               const std::vector<LinePick>& picks) {
  std::set<uint32_t> olds, news, either;
  for (const auto& p : picks) {
    if (p.side == LinePick::Side::Old)
      olds.insert(p.line);
    else if (p.side == LinePick::Side::New)
      news.insert(p.line);
    else
      either.insert(p.line);
  }
  Selection sel(hunks.size());
  // (hunk, block, line) of every removed line by old number and added line by new number.
  struct At {
    size_t h, block, l;
  };
  std::map<uint32_t, At> removed, added;
  for (size_t h = 0; h < hunks.size(); ++h) {
    sel[h].assign(hunks[h].lines.size(), false);
    size_t block = 0;
    bool in_block = false;
    for (size_t l = 0; l < hunks[h].lines.size(); ++l) {
      const auto& line = hunks[h].lines[l];
      if (line.origin == ' ') {
        in_block = false;
        continue;
      }
      if (!in_block) {
        ++block;
        in_block = true;
      }
      if (line.origin == '-' && line.old_no >= 0) {
        removed.emplace(static_cast<uint32_t>(line.old_no), At{h, block, l});
        if (olds.count(static_cast<uint32_t>(line.old_no))) sel[h][l] = true;
      } else if (line.origin == '+' && line.new_no >= 0) {
        added.emplace(static_cast<uint32_t>(line.new_no), At{h, block, l});
        if (news.count(static_cast<uint32_t>(line.new_no))) sel[h][l] = true;
      }
    }
  }
  for (uint32_t n : either) {
    auto r = removed.find(n);
    auto a = added.find(n);
    if (r != removed.end() && a != added.end() &&
        (r->second.h != a->second.h || r->second.block != a->second.block))
      return other_err(
          "Line " + std::to_string(n) +
          " names a removed and an added line in different places; pick the line's side");
    if (r != removed.end()) sel[r->second.h][r->second.l] = true;
    if (a != added.end()) sel[a->second.h][a->second.l] = true;
  }
  return sel;
}

bool any_selected(const Selection& sel) {
  for (const auto& h : sel)
    for (bool s : h)
      if (s) return true;
  return false;
}

}  // namespace

Result<models::FileDiff> get_line_staging_diff(const GitService& svc, const std::string& path,
                                               bool staged, bool ignore_whitespace) {
  auto diff = working_diff(svc.raw(), path, staged, ignore_whitespace);
  if (!diff) return diff.take_error();
  auto raw = diffs::collect_path_hunks(svc.raw(), diff->get(), path,
                                       work_file_of(svc.raw(), path, staged));
  if (!raw) return raw.take_error();
  auto fd = diffs::to_file_diff(path, *raw);
  if (staged || fd.too_large || !fd.hunks.empty()) return fd;

  // A file the index does not hold has no unstaged diff: it is shown whole, as added lines, but
  // only when the status lists it as untracked and it lies inside the work tree.
  auto wd = svc.workdir();
  if (!wd) return no_workdir();
  if (!guard_repo_path(svc.raw(), path, PathReach::Entry)) return fd;
  unsigned int flags = 0;
  if (git_status_file(&flags, svc.raw(), path.c_str()) < 0 || !(flags & GIT_STATUS_WT_NEW))
    return fd;
  // A link is shown as its target's name, as git stages it; anything else must be a plain file.
  struct stat st {};
  if (lstat((fs::path(*wd) / path).c_str(), &st) != 0) return fd;
  if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) return fd;
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kDiffBound.bytes) {
    // Counted in chunks, never held whole, so whether it is text is not known.
    auto count = diffs::count_file_lines((fs::path(*wd) / path).string());
    if (!count) return fd;
    fd.status = models::ChangeKind::Added;
    fd.too_large = true;
    fd.old_line_count = 0;
    fd.new_line_count = *count;
    return fd;
  }
  auto wf = read_work_file(*wd, path);
  if (!wf) return fd;
  std::string content = std::move(wf->content);
  if (!is_valid_utf8(content)) return fd;
  fd.status = models::ChangeKind::Added;
  auto lines = split_keep(content);
  if (lines.empty()) return fd;
  if (lines.size() > kDiffBound.lines) {
    fd.too_large = true;
    fd.old_line_count = 0;
    fd.new_line_count = static_cast<uint32_t>(lines.size());
    return fd;
  }
  models::DiffHunk h;
  h.header = "@@ -0,0 +1," + std::to_string(lines.size()) + " @@";
  h.new_start = 1;
  h.new_lines = static_cast<uint32_t>(lines.size());
  h.lines.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = lines[i];
    while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    models::DiffLine dl;
    dl.content = std::string(t);
    dl.line_type = models::DiffLineType::Addition;
    dl.new_line_no = static_cast<uint32_t>(i + 1);
    h.lines.push_back(std::move(dl));
  }
  fd.additions = h.new_lines;
  fd.hunks.push_back(std::move(h));
  return fd;
}

Status stage_hunk(GitService& svc, const std::string& path, uint64_t hunk_index) {
  auto raw = hunks_with_index(svc.raw(), path, false, hunk_index);
  if (!raw) return raw.take_error();
  return stage_selected(svc, path, *raw, whole_hunk(raw->hunks, hunk_index));
}

Status unstage_hunk(GitService& svc, const std::string& path, uint64_t hunk_index) {
  auto raw = hunks_with_index(svc.raw(), path, true, hunk_index);
  if (!raw) return raw.take_error();
  return unstage_selected(svc, path, *raw, whole_hunk(raw->hunks, hunk_index));
}

Status discard_hunk(GitService& svc, const std::string& path, uint64_t hunk_index) {
  auto raw = hunks_with_index(svc.raw(), path, false, hunk_index);
  if (!raw) return raw.take_error();
  return discard_in_work_tree(svc, path, *raw, whole_hunk(raw->hunks, hunk_index));
}

namespace {
Status line_operation(GitService& svc, const std::string& path, const std::vector<LinePick>& picks,
                      bool staged, bool discard) {
  if (picks.empty()) return {};
  if (!svc.workdir()) return no_workdir();
  auto raw = working_hunks(svc.raw(), path, staged);
  if (!raw) return raw.take_error();
  if (raw->hunks.empty())
    return other_err(staged ? "No staged hunks found for file"
                            : "No unstaged hunks found for file");
  auto sel = select_lines(raw->hunks, picks);
  if (!sel) return sel.take_error();
  const char* what = discard  ? "Failed to discard lines: "
                     : staged ? "Failed to unstage lines: "
                              : "Failed to stage lines: ";
  if (!any_selected(*sel))
    return other_err(std::string(what) + "none of the picked lines is a changed line");
  Status s = discard  ? discard_in_work_tree(svc, path, *raw, *sel)
             : staged ? unstage_selected(svc, path, *raw, *sel)
                      : stage_selected(svc, path, *raw, *sel);
  if (!s) return other_err(what + s.error());
  return s;
}
}  // namespace

Status stage_lines(GitService& svc, const std::string& path, const std::vector<LinePick>& picks,
                   bool staged) {
  return line_operation(svc, path, picks, staged, false);
}

Status discard_lines(GitService& svc, const std::string& path, const std::vector<LinePick>& picks) {
  return line_operation(svc, path, picks, false, true);
}

}  // namespace sarovel::services
