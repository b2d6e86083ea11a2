#include "services/desktop/tool_files.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "ipc/errors.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/path_guard.h"
#include "platform/private_temp.h"

namespace sarovel::external_tools {
namespace {

namespace fs = std::filesystem;

using services::Owned;

constexpr const char* kFolderPrefix = "sarovel-tool-";
constexpr auto kKeepFor = std::chrono::hours(24);

std::string library_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

std::string quoted(const std::string& rel) { return "'" + rel + "'"; }

// One version of the file: its bytes, or nothing when that side does not hold it.
using Side = std::optional<std::string>;

Result<Side> blob_side(git_repository* repo, const git_oid* id, uint32_t mode,
                       const std::string& rel) {
  if (mode == GIT_FILEMODE_TREE) return err(quoted(rel) + " is a folder");
  if (mode == GIT_FILEMODE_COMMIT) return err(quoted(rel) + " is a submodule");
  git_blob* b = nullptr;
  if (git_blob_lookup(&b, repo, id) < 0)
    return err("Could not read " + quoted(rel) + ": " + library_error());
  Owned<git_blob, git_blob_free> blob(b);
  return Side(std::string(static_cast<const char*>(git_blob_rawcontent(b)),
                          static_cast<std::size_t>(git_blob_rawsize(b))));
}

Result<Side> commit_side(git_repository* repo, git_commit* commit, const std::string& rel) {
  if (!commit) return Side();
  git_tree* t = nullptr;
  if (git_commit_tree(&t, commit) < 0)
    return err("Could not read the commit's files: " + library_error());
  Owned<git_tree, git_tree_free> tree(t);
  git_tree_entry* e = nullptr;
  int rc = git_tree_entry_bypath(&e, t, rel.c_str());
  if (rc == GIT_ENOTFOUND) return Side();
  if (rc < 0) return err("Could not read " + quoted(rel) + ": " + library_error());
  Owned<git_tree_entry, git_tree_entry_free> entry(e);
  return blob_side(repo, git_tree_entry_id(e), git_tree_entry_filemode_raw(e), rel);
}

Result<Side> index_side(git_repository* repo, git_index* index, const std::string& rel, int stage) {
  const git_index_entry* e = git_index_get_bypath(index, rel.c_str(), stage);
  if (!e) return Side();
  return blob_side(repo, &e->id, e->mode, rel);
}

Result<Owned<git_index, git_index_free>> open_index(git_repository* repo) {
  git_index* i = nullptr;
  if (git_repository_index(&i, repo) < 0)
    return err("Could not read the index: " + library_error());
  return Owned<git_index, git_index_free>(i);
}

std::string short_id(const git_commit* c) {
  char buf[8];
  git_oid_tostr(buf, sizeof buf, git_commit_id(c));
  return buf;
}

// "<stem>.<label><extension>", so the tool shows which version it is and still knows the type.
std::string side_name(const std::string& rel, const std::string& label) {
  std::string base = fs::path(rel).filename().string();
  std::string stem = base, ext;
  auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = base.substr(0, dot);
    ext = base.substr(dot);
  }
  if (stem.size() > 120) stem.resize(120);
  if (ext.size() > 40) ext.clear();
  return stem + "." + label + ext;
}

Result<std::string> write_side(const fs::path& folder, const std::string& rel,
                               const std::string& label, const Side& side) {
  fs::path p = folder / side_name(rel, label);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err("Could not write " + p.string() + ": " + io_error_text(errno));
  const std::string empty;
  const std::string& bytes = side ? *side : empty;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err("Could not write " + p.string() + ": " + io_error_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) < 0) return err("Could not write " + p.string() + ": " + io_error_text(errno));
  return p.string();
}

bool within(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  return true;
}

// The work-tree file as it stands.
struct WorkFile {
  enum class Kind { Missing, Regular, Link, Other } kind = Kind::Missing;
  std::string path;    // the absolute path (Regular)
  std::string target;  // the link's target (Link)
};

Result<WorkFile> work_file(git_repository* repo, const std::string& rel) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return err("The repository has no work tree");
  std::error_code ec;
  fs::path root = fs::canonical(wd, ec);
  if (ec) return err("Could not read the work tree: " + ec.message());
  fs::path full = root / rel;
  fs::path parent = fs::canonical(full.parent_path(), ec);
  if (ec) return WorkFile{};
  // A linked folder would let the tool read or write outside the work tree.
  if (!within(parent, root))
    return err("Invalid file path: " + quoted(rel) + " leads outside the work tree");
  full = parent / full.filename();
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return WorkFile{};
    return err("Could not read " + quoted(rel) + ": " + io_error_text(errno));
  }
  if (S_ISREG(st.st_mode)) return WorkFile{WorkFile::Kind::Regular, full.string(), {}};
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
    ssize_t n = ::readlink(full.c_str(), buf.data(), buf.size());
    if (n < 0) return err("Could not read " + quoted(rel) + ": " + io_error_text(errno));
    return WorkFile{WorkFile::Kind::Link, {}, std::string(buf.data(), static_cast<std::size_t>(n))};
  }
  return WorkFile{WorkFile::Kind::Other, {}, {}};
}

}  // namespace

Result<std::string> checked_tool_path(std::string_view path) {
  // The command has judged the path against the work tree already; the spelling is judged again
  // here so that no caller of the service can hand the tools a path into .git or above the tree.
  SAROVEL_TRY(services::guard_repo_path(nullptr, path, services::PathReach::Name));
  return std::string(path);
}

Result<DiffFiles> prepare_diff_files(git_repository* repo, const std::string& rel,
                                     const std::optional<std::string>& commit, bool staged,
                                     const fs::path& folder) {
  DiffFiles out;
  if (commit) {
    if (!commit->empty() && commit->front() == '-')
      return err("Invalid commit id: '" + *commit + "'");
    git_object* obj = nullptr;
    if (git_revparse_single(&obj, repo, (*commit + "^{commit}").c_str()) < 0)
      return err("Commit not found: " + library_error());
    Owned<git_commit, git_commit_free> c(reinterpret_cast<git_commit*>(obj));
    git_commit* p = nullptr;
    if (git_commit_parentcount(c.get()) > 0 && git_commit_parent(&p, c.get(), 0) < 0)
      return err("Could not read the commit's parent: " + library_error());
    Owned<git_commit, git_commit_free> parent(p);
    auto left = commit_side(repo, parent.get(), rel);
    if (!left) return left.take_error();
    auto right = commit_side(repo, c.get(), rel);
    if (!right) return right.take_error();
    if (!*left && !*right) return err(quoted(rel) + " is not in commit " + short_id(c.get()));
    auto l = write_side(folder, rel, parent ? short_id(parent.get()) : "NONE", *left);
    if (!l) return l.take_error();
    auto r = write_side(folder, rel, short_id(c.get()), *right);
    if (!r) return r.take_error();
    return DiffFiles{*l, *r};
  }

  auto index = open_index(repo);
  if (!index) return index.take_error();
  if (staged) {
    git_object* obj = nullptr;
    git_commit* head = nullptr;
    if (git_revparse_single(&obj, repo, "HEAD^{commit}") == 0)
      head = reinterpret_cast<git_commit*>(obj);
    Owned<git_commit, git_commit_free> owned(head);
    git_error_clear();
    auto left = commit_side(repo, head, rel);
    if (!left) return left.take_error();
    auto right = index_side(repo, index->get(), rel, 0);
    if (!right) return right.take_error();
    auto l = write_side(folder, rel, "HEAD", *left);
    if (!l) return l.take_error();
    auto r = write_side(folder, rel, "INDEX", *right);
    if (!r) return r.take_error();
    return DiffFiles{*l, *r};
  }

  // A conflicted file has no stage 0: ours stands for the index then.
  auto left = index_side(repo, index->get(), rel, 0);
  if (!left) return left.take_error();
  if (!*left) {
    left = index_side(repo, index->get(), rel, 2);
    if (!left) return left.take_error();
  }
  auto work = work_file(repo, rel);
  if (!work) return work.take_error();
  if (!*left && work->kind == WorkFile::Kind::Missing)
    return err(quoted(rel) + " is neither in the index nor in the work tree");
  auto l = write_side(folder, rel, "INDEX", *left);
  if (!l) return l.take_error();
  switch (work->kind) {
    case WorkFile::Kind::Regular:
      return DiffFiles{*l, work->path};
    case WorkFile::Kind::Link:
    case WorkFile::Kind::Missing: {
      auto r = write_side(folder, rel, "WORKTREE",
                          work->kind == WorkFile::Kind::Link ? Side(work->target) : Side());
      if (!r) return r.take_error();
      return DiffFiles{*l, *r};
    }
    case WorkFile::Kind::Other:
      break;
  }
  return err(quoted(rel) + " is not a file");
}

Result<MergeFiles> prepare_merge_files(git_repository* repo, const std::string& rel,
                                       const fs::path& folder) {
  auto index = open_index(repo);
  if (!index) return index.take_error();
  Side stages[3];
  for (int s = 1; s <= 3; ++s) {
    auto side = index_side(repo, index->get(), rel, s);
    if (!side) return side.take_error();
    stages[s - 1] = std::move(*side);
  }
  if (!stages[1] && !stages[2]) return err(quoted(rel) + " is not in conflict");
  auto work = work_file(repo, rel);
  if (!work) return work.take_error();
  if (work->kind != WorkFile::Kind::Regular)
    return err("Cannot merge " + quoted(rel) + ": it is not a file in the work tree");
  MergeFiles out;
  out.merged = work->path;
  const char* labels[3] = {"BASE", "LOCAL", "REMOTE"};
  std::string* paths[3] = {&out.base, &out.local, &out.remote};
  for (int i = 0; i < 3; ++i) {
    auto p = write_side(folder, rel, labels[i], stages[i]);
    if (!p) return p.take_error();
    *paths[i] = std::move(*p);
  }
  return out;
}

Result<fs::path> new_launch_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    struct stat st {};
    // Only folders of ours: never a link, never another account's.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    std::error_code tec;
    auto when = fs::last_write_time(it->path(), tec);
    if (!tec && now - when > kKeepFor) fs::remove_all(it->path(), tec);
  }
  // The tool reads its files after this command ended: they stay in the process's private
  // folder, which goes when the program ends. (The sweep above is for folders that earlier
  // versions left directly in the temporary folder.)
  auto private_dir = platform::private_temp_dir();
  if (!private_dir)
    return err("Could not make a folder for the tool's files: " + private_dir.error());
  std::string tmpl = (*private_dir / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return err("Could not make a folder for the tool's files: " + io_error_text(errno));
  return fs::path(tmpl);
}

}  // namespace sarovel::external_tools
