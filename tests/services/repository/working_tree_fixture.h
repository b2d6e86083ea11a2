#pragma once
// Repositories for the working-tree tests, made and checked with the real `git`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/diff.h"
#include "support/temp_dir.h"

extern char** environ;

namespace sarovel::test::wt {

struct RunOut {
  int code = -1;
  std::string out;
};

// Runs a program from an argument vector (never a shell) in `cwd`, output captured.
inline RunOut run(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sarovel-run-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  RunOut r;
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(fd);
  std::ifstream in(tmpl, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  r.out = ss.str();
  std::filesystem::remove(tmpl);
  return r;
}

class Repo {
 public:
  Repo() : root_(tmp_.path() / "repo") {
    std::filesystem::create_directories(root_);
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Test User"});
    git({"config", "user.email", "test@example.com"});
    git({"config", "core.autocrlf", "false"});
    git({"config", "commit.gpgsign", "false"});
  }
  const std::filesystem::path& path() const { return root_; }
  std::string dir() const { return root_.string(); }
  const std::filesystem::path& tmp() const { return tmp_.path(); }

  // git in the work tree; throws when it fails unless `may_fail`.
  std::string git(std::vector<std::string> args, bool may_fail = false) const {
    std::vector<std::string> argv{"git", "-c", "advice.detachedHead=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv, root_);
    if (r.code != 0 && !may_fail) throw std::runtime_error("git failed: " + r.out);
    return r.out;
  }
  void write(const std::string& rel, const std::string& content) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void commit_file(const std::string& rel, const std::string& content, const std::string& msg = "") {
    write(rel, content);
    git({"add", "--", rel});
    git({"commit", "-q", "-m", msg.empty() ? "add " + rel : msg});
  }
  // f.txt committed as "base", then as "theirs" on the branch `side` and as "ours" on main,
  // which is left checked out.
  void diverge_f_txt(const std::string& side) {
    commit_file("f.txt", "base\n");
    git({"checkout", "-q", "-b", side});
    commit_file("f.txt", "theirs\n");
    git({"checkout", "-q", "main"});
    commit_file("f.txt", "ours\n");
  }
  // The same, with `side` merged into main: the merge stops at the conflict in f.txt.
  void conflicted_merge(const std::string& side) {
    diverge_f_txt(side);
    git({"merge", side}, true);
  }
  std::string head() const {
    auto s = git({"rev-parse", "HEAD"});
    return s.substr(0, 40);
  }
  // `git status --porcelain=v1 -z -uall` split into "XY path" records.
  std::vector<std::string> porcelain() const {
    auto out = git({"status", "--porcelain", "-z", "-uall", "--no-renames"});
    std::vector<std::string> recs;
    size_t pos = 0;
    while (pos < out.size()) {
      auto end = out.find('\0', pos);
      if (end == std::string::npos) end = out.size();
      recs.push_back(out.substr(pos, end - pos));
      pos = end + 1;
    }
    return recs;
  }

 private:
  TempDir tmp_;
  std::filesystem::path root_;
};

// The hunks as `git diff` prints them.
inline std::string hunks_text(const models::FileDiff& d) {
  std::string out;
  for (const auto& h : d.hunks) {
    out += h.header + "\n";
    for (const auto& l : h.lines)
      out += (l.line_type == models::DiffLineType::Addition   ? "+"
              : l.line_type == models::DiffLineType::Deletion ? "-"
                                                              : " ") +
             l.content + "\n";
  }
  return out;
}

}  // namespace sarovel::test::wt
