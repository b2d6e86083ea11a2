#pragma once
// What the benchmarks share: running git to make a corpus, and the corpus's temporary folder,
// which goes with the process unless SAROVEL_BENCH_KEEP is set; timing a run, peak memory, and
// the counters every comparison with the git command line reports.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace sarovel::bench {

namespace detail {
// `git args` in `opts`'s folder, within ten minutes; its output, or `failure` thrown.
inline std::string run_git(const std::vector<std::string>& args, platform::ProcessOptions opts,
                           const std::string& failure) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  opts.parse_output = true;
  opts.timeout = std::chrono::minutes(10);
  auto r = platform::run_process(argv, opts);
  if (!r || !r->success()) throw std::runtime_error(failure);
  return r->out;
}
}  // namespace detail

// Runs git in `cwd` without the system configuration, `input` on its standard input; throws
// when it fails. Gives its output.
inline std::string git(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       std::optional<std::string> input = std::nullopt) {
  platform::ProcessOptions opts;
  opts.cwd = cwd;
  opts.stdin_data = std::move(input);
  opts.set("GIT_CONFIG_NOSYSTEM", "1");
  return detail::run_git(args, std::move(opts), "git failed: " + args.at(0));
}

// The git command line as a user runs it (their configuration included): the side measured
// against ours. Throws when it fails; gives its output.
inline std::string git_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  platform::ProcessOptions opts;
  opts.cwd = cwd;
  return detail::run_git(args, std::move(opts), "git failed");
}

// The large work trees: `dirs` folders of `files_per_dir` files ("dir<d>/file<f>.txt"), committed
// as "corpus"; then a line added to every 100th of those files; then `count` untracked files
// ("untracked<i>.txt") spread over the folders.
inline void commit_tree_corpus(const std::filesystem::path& root, int dirs, int files_per_dir) {
  for (int d = 0; d < dirs; ++d) {
    auto dir = root / ("dir" + std::to_string(d));
    std::filesystem::create_directories(dir);
    for (int f = 0; f < files_per_dir; ++f)
      std::ofstream(dir / ("file" + std::to_string(f) + ".txt"))
          << "line " << d << ' ' << f << '\n';
  }
  git({"add", "-A"}, root);
  git({"commit", "-q", "-m", "corpus"}, root);
}
inline void change_every_hundredth(const std::filesystem::path& root, int dirs, int files_per_dir) {
  for (int i = 0; i < dirs * files_per_dir; i += 100) {
    int d = i / files_per_dir, f = i % files_per_dir;
    std::ofstream(root / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"),
                  std::ios::app)
        << "changed\n";
  }
}
inline void add_untracked(const std::filesystem::path& root, int dirs, int count) {
  for (int i = 0; i < count; ++i)
    std::ofstream(root / ("dir" + std::to_string(i % dirs)) /
                  ("untracked" + std::to_string(i) + ".txt"))
        << i;
}

// Wall time of one call, in seconds.
template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration times git's run, then ours, so that both see the same cache; the iteration's
// time is ours, and both totals go to report_versus.
template <class Ours, class Git>
void alternate_versus(benchmark::State& state, Ours&& ours_fn, Git&& git_fn);

// The largest resident size so far, in MB, of this process (RUSAGE_SELF) or of the largest of
// its waited-for children (RUSAGE_CHILDREN).
inline double peak_rss_mb(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// This process's high-water mark (VmHWM), which reset_own_peak starts again from the current
// size, so that it covers only the runs after it. In MB.
inline void reset_own_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double own_peak_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The counters of a comparison: each side's mean time per iteration, and our total over git's.
inline void report_versus(benchmark::State& state, double ours, double git) {
  auto n = static_cast<double>(state.iterations());
  state.counters["git_ms"] = benchmark::Counter(git * 1000 / n);
  state.counters["ours_ms"] = benchmark::Counter(ours * 1000 / n);
  state.counters["ratio"] = benchmark::Counter(ours / git);
}

template <class Ours, class Git>
void alternate_versus(benchmark::State& state, Ours&& ours_fn, Git&& git_fn) {
  double ours = 0, git = 0;
  for (auto _ : state) {
    git += seconds(git_fn);
    double o = seconds(ours_fn);
    ours += o;
    state.SetIterationTime(o);
  }
  report_versus(state, ours, git);
}

// The folder that keeps the corpora that take minutes to make: SAROVEL_BENCH_CORPORA, else
// $XDG_CACHE_HOME/sarovel-bench, else ~/.cache/sarovel-bench (outside the repository).
inline std::filesystem::path corpora_folder() {
  if (const char* p = std::getenv("SAROVEL_BENCH_CORPORA"); p && *p) return p;
  if (const char* p = std::getenv("XDG_CACHE_HOME"); p && *p)
    return std::filesystem::path(p) / "sarovel-bench";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".cache" / "sarovel-bench";
}

// The corpus that `script` (a file beside this one, given `args` after its folder, and `env`)
// makes in `name` under the corpora folder, made once and kept; a making that was cut short
// leaves no mark and is made again.
inline std::string kept_corpus(const std::string& name, const std::string& script,
                               const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  namespace fs = std::filesystem;
  fs::path dir = corpora_folder() / name;
  fs::path done = dir / ".git" / "sarovel-corpus-complete";
  if (!fs::exists(done)) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir.parent_path());
    // __FILE__ is relative to the build folder, which holds the benchmark executable
    fs::path path = fs::path(__FILE__).parent_path() / script;
    if (path.is_relative()) path = fs::read_symlink("/proc/self/exe").parent_path() / path;
    platform::ProcessOptions o;
    o.timeout = std::chrono::minutes(20);
    o.set("GIT_CONFIG_NOSYSTEM", "1");
    for (const auto& [k, v] : env) o.set(k, v);
    std::vector<std::string> argv{"sh", path.string(), dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run_process(argv, o);
    if (!r.ok() || r->exit_code != 0) {
      std::fprintf(stderr, "making the corpus failed: %s\n",
                   r.ok() ? r->err.c_str() : r.error().c_str());
      std::abort();
    }
    std::ofstream(done) << "ok\n";
  }
  return dir.string();
}

// The project corpus (bench/make_project_corpus.sh, SAROVEL_PROJECT_COMMITS commits, default
// 85,000); with `bloom`, a second one whose commit-graph file holds changed-path filters.
inline const std::string& project_corpus(bool bloom) {
  static const std::string commits = [] {
    const char* n = std::getenv("SAROVEL_PROJECT_COMMITS");
    return std::string(n && *n ? n : "85000");
  }();
  if (bloom) {
    static const std::string path = kept_corpus("project-" + commits + "-bloom",
                                                "make_project_corpus.sh", {commits}, {{"BLOOM", "1"}});
    return path;
  }
  static const std::string path =
      kept_corpus("project-" + commits, "make_project_corpus.sh", {commits});
  return path;
}

// Peak resident memory of one run of git (in MB), measured by /usr/bin/time around it: a
// child's own rusage would carry the peak of this large process, whose memory it starts from.
// 0 when /usr/bin/time is missing.
inline double git_peak_mb(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  if (!std::filesystem::exists("/usr/bin/time")) return 0;
  char name[] = "/tmp/sarovel-bench-peak-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return 0;
  ::close(fd);
  std::vector<std::string> argv{"/usr/bin/time", "-o", name, "-f", "%M", "git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opts;
  opts.cwd = cwd;
  opts.parse_output = true;
  opts.timeout = std::chrono::minutes(10);
  auto r = platform::run_process(argv, opts);
  double kb = 0;
  std::ifstream(name) >> kb;
  std::filesystem::remove(name);
  return r && r->success() ? kb / 1024.0 : 0;
}

// This process's resident memory now, in MB.
inline double own_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A new repository with an identity, in a temporary folder named after `name`.
class CorpusRepo {
 public:
  CorpusRepo(const std::string& name, const std::string& leaf) {
    std::string tmpl = "/tmp/sarovel-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = std::filesystem::path(tmpl) / leaf;
    std::filesystem::create_directories(root_);
    git({"init", "-q", "-b", "main"}, root_);
    git({"config", "user.name", "Bench"}, root_);
    git({"config", "user.email", "bench@example.com"}, root_);
  }
  CorpusRepo(const CorpusRepo&) = delete;
  CorpusRepo& operator=(const CorpusRepo&) = delete;
  ~CorpusRepo() {
    if (std::getenv("SAROVEL_BENCH_KEEP")) return;
    std::error_code ec;
    std::filesystem::remove_all(root_.parent_path(), ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The large work tree (kDirs folders of kFilesPerDir files) in a CorpusRepo named `name`:
// committed, every 100th file changed, `untracked` untracked files added, and the index's stat
// data warmed the way a user's own `git status` would have.
struct TreeCorpus {
  static constexpr int kDirs = 100;
  static constexpr int kFilesPerDir = 1000;
  CorpusRepo repo;
  std::filesystem::path root = repo.root();
  TreeCorpus(const std::string& name, int untracked) : repo(name, "tree") {
    commit_tree_corpus(root, kDirs, kFilesPerDir);
    change_every_hundredth(root, kDirs, kFilesPerDir);
    if (untracked > 0) add_untracked(root, kDirs, untracked);
    git({"status", "--porcelain=v2"}, root);
  }
};

}  // namespace sarovel::bench
