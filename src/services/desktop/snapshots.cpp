#include "services/desktop/snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/process.h"
#include "services/repository/path_guard.h"
#include "services/system_git/automatic_runs.h"
#include "services/system_git/git_executable.h"

namespace sarovel::snapshots {

namespace fs = std::filesystem;
namespace ge = git_executable;

namespace {

std::string trim(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

// The bytes git prints, unchanged: file contents are not text.
Result<std::string> git_bytes(const std::string& git, const services::GitService& repo,
                              const std::string& folder, const std::vector<std::string>& args) {
  auto options = ge::automatic_run_options(repo.raw());
  if (!options) return ge::GitExecutableError::execution(options.error());
  std::vector<std::string> argv{git};
  argv.insert(argv.end(), options->begin(), options->end());
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions o;
  o.cwd = folder;
  o.parse_output = true;
  o.timeout = std::chrono::minutes(5);
  ge::keep_non_interactive(o);
  o.set("GIT_OPTIONAL_LOCKS", "0");
  ge::apply_pin(o, ge::pin_for(repo.raw()));
  auto r = platform::run_process(argv, o);
  if (!r) return ge::GitExecutableError::io(r.error());
  if (!r->success()) return ge::GitExecutableError::command_failed(ge::lossy_utf8(r->err));
  return std::move(r->out);
}

bool commit_exists(const std::string& git, const services::GitService& repo,
                   const std::string& folder, const std::string& oid) {
  return ge::run_automatic_git(git, repo.raw(), {"cat-file", "-e", oid + "^{commit}"}, folder,
                               std::chrono::seconds(60))
      .ok();
}

Err write_error(int e) { return Err{std::string("Failed to write file: ") + std::strerror(e)}; }

}  // namespace

bool is_full_object_id(const std::string& oid) {
  if (oid.size() != 40 && oid.size() != 64) return false;
  for (char c : oid)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string describe(std::size_t count, const std::optional<std::string>& branch) {
  return std::to_string(count) + " file" + (count == 1 ? "" : "s") + " on " +
         branch.value_or("detached HEAD");
}

Result<std::optional<Taken>> take_snapshot(const std::string& git, const services::GitService& repo,
                                           const std::string& folder) {
  // The page takes snapshots on a timer: nothing the repository's files name may start.
  auto created =
      ge::run_automatic_git(git, repo.raw(), {"stash", "create"}, folder, std::chrono::minutes(5));
  if (!created) return Err{created.error()};
  Taken t;
  t.stash_oid = trim(*created);
  if (t.stash_oid.empty()) return std::optional<Taken>{};
  auto branch = ge::run_automatic_git(git, repo.raw(), {"rev-parse", "--abbrev-ref", "HEAD"},
                                      folder, std::chrono::seconds(60));
  if (branch) {
    auto b = trim(*branch);
    if (b != "HEAD" && !b.empty()) t.branch_name = b;
  }
  // The snapshot's own paths against the commit it was taken on: the names it can restore, as
  // git stores them, and no scan of untracked files.
  auto listed = git_bytes(git, repo, folder,
                          {"diff-tree", "-r", "-z", "--name-only", "--no-commit-id", "--no-renames",
                           "--diff-filter=d", t.stash_oid + "^1", t.stash_oid});
  if (listed) {
    std::size_t start = 0;
    const std::string& s = *listed;
    while (start < s.size()) {
      auto end = s.find('\0', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) t.files.push_back(services::path_to_string(s.substr(start, end - start)));
      start = end + 1;
    }
  }
  return std::optional<Taken>{std::move(t)};
}

Result<void> restore_all(const std::string& git, const services::GitService& repo,
                         const std::string& folder, const std::string& oid) {
  if (!is_full_object_id(oid)) return Err{"Invalid snapshot id: " + oid};
  if (!commit_exists(git, repo, folder, oid)) return Err{kExpired};
  // The restore itself is the user's: git's hooks take part in it.
  auto r = ge::run_git(git, {"stash", "apply", oid}, folder, std::chrono::minutes(5));
  if (!r) return Err{r.error()};
  return {};
}

Result<void> restore_file(const std::string& git, const services::GitService& repo,
                          const std::string& folder, const std::string& oid,
                          const std::string& path) {
  if (!is_full_object_id(oid)) return Err{"Invalid snapshot id: " + oid};
  auto guarded = services::guard_repo_path(repo.raw(), path, services::PathReach::Entry);
  if (!guarded) return Err{guarded.error()};
  const std::string name = guarded->name;
  if (!commit_exists(git, repo, folder, oid)) return Err{kExpired};

  // The entry's mode and blob as the snapshot holds them.
  auto listed = git_bytes(git, repo, folder, {"ls-tree", "-z", "--full-tree", oid, "--", name});
  if (!listed) return Err{listed.error()};
  if (listed->empty()) return Err{"File not in snapshot: " + path};
  // "<mode> <type> <oid>\t<name>\0"
  auto sp1 = listed->find(' ');
  auto sp2 = listed->find(' ', sp1 + 1);
  auto tab = listed->find('\t');
  if (sp1 == std::string::npos || sp2 == std::string::npos || tab == std::string::npos)
    return Err{"File not in snapshot: " + path};
  // The entry itself, not another that the name matched.
  auto nul = listed->find('\0', tab);
  if (listed->substr(tab + 1, nul == std::string::npos ? nul : nul - tab - 1) != name)
    return Err{"File not in snapshot: " + path};
  std::string mode = listed->substr(0, sp1);
  std::string type = listed->substr(sp1 + 1, sp2 - sp1 - 1);
  std::string blob = listed->substr(sp2 + 1, tab - sp2 - 1);
  if (type != "blob") return Err{"File not in snapshot: " + path};
  auto content = git_bytes(git, repo, folder, {"cat-file", "blob", blob});
  if (!content) return Err{content.error()};

  fs::path root(folder);
  fs::path target = root / name;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Err{"Failed to create directory: " + ec.message()};
  // The guard saw only real folders on the way, and nothing is written through a link: the
  // entry is replaced by a new file (or link) carrying the snapshot's bytes and mode.
  fs::path temp = target;
  temp += ".sarovel-restore";
  ::unlink(temp.c_str());
  if (mode == "120000") {
    if (::symlink(content->c_str(), temp.c_str()) != 0) return write_error(errno);
  } else {
    mode_t bits = mode == "100755" ? 0777 : 0666;  // less the umask, as git checks files out
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits);
    if (fd < 0) return write_error(errno);
    std::size_t done = 0;
    while (done < content->size()) {
      ssize_t n = ::write(fd, content->data() + done, content->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return write_error(e);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(temp.c_str());
      return write_error(e);
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return write_error(e);
  }
  return {};
}

}  // namespace sarovel::snapshots
