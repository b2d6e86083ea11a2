#include "services/system_git/commit_hooks.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/bounded_file.h"
#include "platform/process.h"
#include "services/repository/index_file.h"
#include "services/system_git/git_config_file.h"
#include "services/system_git/git_executable.h"
#include "services/system_git/hooks.h"

namespace sarovel::commit_hooks {

namespace fs = std::filesystem;

namespace {

std::string strip_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string trailing_trimmed(std::string s) {
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

struct Runner {
  std::string git;
  std::string work;
  std::string index;

  // `git hook run <name> [-- args]`: ok, or the hook's output as the error.
  Status run(const std::string& name, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{git, "hook", "run", "--ignore-missing", name};
    if (!args.empty()) {
      argv.push_back("--");
      argv.insert(argv.end(), args.begin(), args.end());
    }
    platform::ProcessOptions o;
    o.cwd = work;
    o.timeout = std::chrono::minutes(10);
    o.max_output = std::size_t{1} << 20;
    o.set("GIT_TERMINAL_PROMPT", "0");
    o.set("GIT_INDEX_FILE", index);
    o.set("GIT_EDITOR", ":");
    auto r = platform::run_process(argv, o);
    if (!r) return Err{"The " + name + " hook could not be run: " + r.error()};
    if (r->timed_out)
      return Err{"The " + name + " hook did not finish within 10 minutes and was stopped"};
    if (r->success()) return {};
    std::string said = git_executable::lossy_utf8(r->out + r->err);
    said = trailing_trimmed(said);
    return Err{"The " + name + " hook refused the commit" +
               (said.empty() ? std::string() : ":\n" + said)};
  }
};

Result<Runner> runner_for(const services::GitService& repo, std::string index = {}) {
  auto wd = repo.workdir();
  if (!wd) return Err{"No working directory"};
  auto git = git_config::effective_git_path(git_config::get_git_config());
  if (!git)
    return Err{
        "This repository has commit hooks, and running them needs git: install git or switch the "
        "hooks off"};
  if (index.empty()) index = services::index_path(repo.raw());
  return Runner{*git, strip_slash(*wd), std::move(index)};
}

}  // namespace

bool has_hook(const services::GitService& repo, const std::string& name) {
  auto p = hooks::resolve_hooks_dir(repo) / name;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

namespace {

// The hooks before a commit, git's way: `pre` first, then prepare-commit-msg with `source` and
// commit-msg on the message file; the message as the hooks left it.
Result<std::string> judge(const services::GitService& repo, const std::string& message,
                          const std::string& index, const char* pre, const char* source) {
  bool has_pre = has_hook(repo, pre);
  bool prepare = has_hook(repo, "prepare-commit-msg");
  bool msg = has_hook(repo, "commit-msg");
  if (!has_pre && !prepare && !msg) return message;
  auto runner = runner_for(repo, index);
  if (!runner) return runner.take_error();
  if (has_pre) SAROVEL_TRY(runner->run(pre, {}));
  if (!prepare && !msg) return message;

  // The message file git itself hands these hooks.
  fs::path file = fs::path(strip_slash(git_repository_path(repo.raw()))) / "COMMIT_EDITMSG";
  const std::string written = message + "\n";
  {
    ::unlink(file.c_str());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return Err{std::string("Could not write the commit message file: ") + std::strerror(errno)};
    bool ok = ::write(fd, written.data(), written.size()) == static_cast<ssize_t>(written.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) return Err{"Could not write the commit message file"};
  }
  if (prepare) SAROVEL_TRY(runner->run("prepare-commit-msg", {file.string(), source}));
  if (msg) SAROVEL_TRY(runner->run("commit-msg", {file.string()}));
  // A hook may have put anything at that path.
  auto reread = platform::read_bounded_file(file);
  if (!reread) return Err{"The commit message could not be read back: " + reread.error()};
  const std::string& now = *reread;
  if (now == written) return message;
  auto cleaned = trailing_trimmed(now);
  if (cleaned.empty()) return Err{"Aborting commit due to empty commit message."};
  return cleaned;
}

}  // namespace

Result<std::string> before_commit(
    const services::GitService& repo, const std::string& message,
    bool /*amend: git names the source "message" for -m either way*/) {
  return judge(repo, message, {}, "pre-commit", "message");
}

Result<std::string> before_commit(const services::GitService& repo, const std::string& message,
                                  const std::string& index_file) {
  return judge(repo, message, index_file, "pre-commit", "message");
}

Result<std::string> before_reword(const services::GitService& repo, const std::string& message) {
  if (!judges_commits(repo)) return message;
  // `git commit --amend --only` commits the head's own tree: the hooks see an index of it.
  git_object* tree_obj = nullptr;
  if (git_revparse_single(&tree_obj, repo.raw(), "HEAD^{tree}") < 0)
    return Err{"Could not read the head commit: " + git_error_text(-1)};
  std::unique_ptr<git_object, void (*)(git_object*)> tree(tree_obj, git_object_free);
  git_index* raw = nullptr;
  if (git_index_new(&raw) < 0)
    return Err{"Could not write the index for the commit hooks: " + git_error_text(-1)};
  std::unique_ptr<git_index, void (*)(git_index*)> entries(raw, git_index_free);
  if (git_index_read_tree(raw, reinterpret_cast<git_tree*>(tree_obj)) < 0)
    return Err{"Could not write the index for the commit hooks: " + git_error_text(-1)};
  auto shown = HookIndex::write(repo, raw);
  if (!shown) return shown.take_error();
  return before_commit(repo, message, shown->path());
}

Result<std::string> before_merge_commit(const services::GitService& repo,
                                        const std::string& message, const std::string& index_file) {
  return judge(repo, message, index_file, "pre-merge-commit", "merge");
}

void after_merge(const services::GitService& repo) {
  if (!has_hook(repo, "post-merge")) return;
  auto runner = runner_for(repo);
  if (runner) (void)runner->run("post-merge", {"0"});  // 0: not a squash merge
}

bool judges_commits(const services::GitService& repo, bool merge) {
  return has_hook(repo, merge ? "pre-merge-commit" : "pre-commit") ||
         has_hook(repo, "prepare-commit-msg") || has_hook(repo, "commit-msg");
}

Result<HookIndex> HookIndex::write(const services::GitService& repo, git_index* entries) {
  static std::atomic<unsigned> counter{0};
  std::string path = strip_slash(git_repository_path(repo.raw())) + "/sarovel-hook-index-" +
                     std::to_string(::getpid()) + "-" + std::to_string(counter++);
  ::unlink(path.c_str());
  HookIndex out(path);
  git_index* file = nullptr;
  if (git_index_open(&file, path.c_str()) < 0)
    return Err{"Could not write the index for the commit hooks: " + git_error_text(-1)};
  std::unique_ptr<git_index, void (*)(git_index*)> owned(file, git_index_free);
  for (std::size_t i = 0; i < git_index_entrycount(entries); ++i) {
    const git_index_entry* e = git_index_get_byindex(entries, i);
    if (e && git_index_entry_stage(e) == 0 && git_index_add(file, e) < 0)
      return Err{"Could not write the index for the commit hooks: " + git_error_text(-1)};
  }
  if (git_index_write(file) < 0)
    return Err{"Could not write the index for the commit hooks: " + git_error_text(-1)};
  return out;
}

Status HookIndex::read_into(git_index* entries) const {
  git_index* file = nullptr;
  if (git_index_open(&file, path_.c_str()) < 0)
    return Err{"Could not read back the index the commit hooks saw: " + git_error_text(-1)};
  std::unique_ptr<git_index, void (*)(git_index*)> owned(file, git_index_free);
  if (git_index_clear(entries) < 0)
    return Err{"Could not read back the index the commit hooks saw: " + git_error_text(-1)};
  for (std::size_t i = 0; i < git_index_entrycount(file); ++i) {
    const git_index_entry* e = git_index_get_byindex(file, i);
    // A commit is made of resolved entries only, as git refuses to commit an unmerged index.
    if (e && git_index_entry_stage(e) != 0)
      return Err{"The commit hooks left an unmerged entry in the index: " + std::string(e->path)};
    if (e && git_index_add(entries, e) < 0)
      return Err{"Could not read back the index the commit hooks saw: " + git_error_text(-1)};
  }
  return {};
}

HookIndex::~HookIndex() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void after_commit(const services::GitService& repo) {
  if (!has_hook(repo, "post-commit")) return;
  auto runner = runner_for(repo);
  if (runner) (void)runner->run("post-commit", {});
}

}  // namespace sarovel::commit_hooks
