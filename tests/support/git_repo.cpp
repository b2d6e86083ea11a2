#include "support/git_repo.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace sarovel::test {

namespace {

std::string joined(const std::vector<std::string>& args) {
  std::string out = "git";
  for (const auto& a : args) out += " " + a;
  return out;
}

}  // namespace

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<std::string> nonempty_lines(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> split_fields(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

void GitRepo::make_root(const char* leaf) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sarovel-repo-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = std::filesystem::canonical(tmpl);
  path_ = root_ / leaf;
  // Read only while nobody else has set GIT_CONFIG_GLOBAL (see base_options).
  std::ofstream cfg(root_ / "gitconfig");
  cfg << "[user]\n\tname = Sarovel Test\n\temail = test@sarovel.invalid\n"
         "[commit]\n\tgpgSign = false\n[tag]\n\tgpgSign = false\n";
  if (!cfg) throw std::runtime_error("cannot write " + (root_ / "gitconfig").string());
}

GitRepo::GitRepo(Options options) {
  make_root(options.bare ? "repo.git" : "repo");
  std::vector<std::string> args = {"init", "--quiet", "--initial-branch=" + options.initial_branch};
  if (options.bare) args.push_back("--bare");
  args.push_back("--");
  args.push_back(path_.string());
  auto opts = base_options();
  opts.cwd = root_;
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_process(argv, opts);
  if (!r || !r->success())
    throw std::runtime_error(joined(args) + " failed: " + (r ? r->err : r.error()));
}

GitRepo GitRepo::bare(std::string initial_branch) {
  return GitRepo(Options{std::move(initial_branch), true});
}

GitRepo::GitRepo(CloneTag, const std::string& clone_url) {
  make_root("repo");
  std::vector<std::string> argv = {"git", "clone", "--quiet", "--", clone_url, path_.string()};
  auto opts = base_options();
  opts.cwd = root_;
  auto r = platform::run_process(argv, opts);
  if (!r || !r->success())
    throw std::runtime_error("git clone " + clone_url + " failed: " + (r ? r->err : r.error()));
}

GitRepo GitRepo::clone(const std::string& url) { return GitRepo(CloneTag{}, url); }

GitRepo::GitRepo(GitRepo&& other) noexcept
    : root_(std::exchange(other.root_, {})),
      path_(std::exchange(other.path_, {})),
      date_(other.date_),
      date_step_(other.date_step_) {}

GitRepo& GitRepo::operator=(GitRepo&& other) noexcept {
  if (this != &other) {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    root_ = std::exchange(other.root_, {});
    path_ = std::exchange(other.path_, {});
    date_ = other.date_;
    date_step_ = other.date_step_;
  }
  return *this;
}

GitRepo::~GitRepo() {
  if (root_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

platform::ProcessOptions GitRepo::base_options() const {
  platform::ProcessOptions o;
  o.cwd = path_;
  o.parse_output = true;
  o.set("GIT_CONFIG_NOSYSTEM", "1");
  o.set("GIT_TERMINAL_PROMPT", "0");
  if (getenv("GIT_CONFIG_GLOBAL") == nullptr)
    o.set("GIT_CONFIG_GLOBAL", (root_ / "gitconfig").string());
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}) o.unset(name);
  if (date_) {
    std::string date = std::to_string(*date_) + " +0000";
    o.set("GIT_AUTHOR_DATE", date);
    o.set("GIT_COMMITTER_DATE", date);
  }
  return o;
}

platform::ProcessResult GitRepo::run(const std::vector<std::string>& args,
                                     platform::ProcessOptions extra) const {
  platform::ProcessOptions o = base_options();
  if (extra.cwd) o.cwd = extra.cwd;
  o.unset_env.insert(o.unset_env.end(), extra.unset_env.begin(), extra.unset_env.end());
  o.set_env.insert(o.set_env.end(), extra.set_env.begin(), extra.set_env.end());
  o.stdin_data = std::move(extra.stdin_data);
  o.timeout = extra.timeout;
  o.kill_grace = extra.kill_grace;
  o.cancel = extra.cancel;
  o.on_stdout = std::move(extra.on_stdout);
  o.on_stderr = std::move(extra.on_stderr);
  o.max_output = extra.max_output;
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_process(argv, o);
  if (!r) throw std::runtime_error(r.error());
  return std::move(r).value();
}

std::string GitRepo::git_args(const std::vector<std::string>& args) const {
  auto r = run(args);
  if (!r.success()) {
    std::ostringstream msg;
    msg << joined(args) << " failed in " << path_.string() << " (exit " << r.exit_code
        << ", signal " << r.signal << (r.timed_out ? ", timed out" : "") << "): " << r.err;
    throw std::runtime_error(msg.str());
  }
  return r.out;
}

void GitRepo::write_file(std::string_view rel, std::string_view content) const {
  auto p = file(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string GitRepo::read_file(std::string_view rel) const {
  auto p = file(rel);
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void GitRepo::delete_file(std::string_view rel) const { std::filesystem::remove_all(file(rel)); }

bool GitRepo::exists(std::string_view rel) const {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(file(rel), ec));
}

void GitRepo::advance_date() {
  if (date_) *date_ += date_step_;
}

std::string GitRepo::commit_all(std::string_view message) {
  git("add", "--all");
  git("commit", "--quiet", "--no-verify", "-m", message);
  advance_date();
  return head();
}

std::string GitRepo::commit_empty(std::string_view message) {
  git("commit", "--quiet", "--no-verify", "--allow-empty", "-m", message);
  advance_date();
  return head();
}

std::string GitRepo::commit_file(std::string_view rel, std::string_view content,
                                 std::string_view message) {
  write_file(rel, content);
  return commit_all(message);
}

std::string GitRepo::rev_parse(std::string_view rev) const {
  return trim(git("rev-parse", "--verify", "--end-of-options", rev));
}

std::string GitRepo::current_branch() const { return trim(git("symbolic-ref", "--short", "HEAD")); }

void GitRepo::create_branch(std::string_view name, std::string_view start) const {
  git("branch", "--", name, start);
}

void GitRepo::checkout(std::string_view ref) const { git("checkout", "--quiet", ref, "--"); }

void GitRepo::checkout_new_branch(std::string_view name) const {
  git("checkout", "--quiet", "-b", name);
}

void GitRepo::tag(std::string_view name, std::string_view target) const {
  git("tag", "--", name, target);
}

void GitRepo::annotated_tag(std::string_view name, std::string_view message,
                            std::string_view target) const {
  git("tag", "-a", "-m", message, "--", name, target);
}

void GitRepo::add_remote(std::string_view name, std::string_view url) const {
  git("remote", "add", "--", name, url);
}

void GitRepo::use_fixed_dates(std::int64_t first, std::int64_t step) {
  date_ = first;
  date_step_ = step;
}

}  // namespace sarovel::test
