#pragma once
// What the benchmarks share: running git to make a corpus, and the corpus's temporary folder,
// which goes with the process unless SAROVEL_BENCH_KEEP is set; timing a run, peak memory, and
// the counters every comparison with the git command line reports.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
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

// Runs git in `cwd` without the system configuration, `input` on its standard input; throws
// when it fails. Gives its output.
inline std::string git(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       std::optional<std::string> input = std::nullopt) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opts;
  opts.cwd = cwd;
  opts.parse_output = true;
  opts.timeout = std::chrono::minutes(10);
  opts.stdin_data = std::move(input);
  opts.set("GIT_CONFIG_NOSYSTEM", "1");
  auto r = platform::run_process(argv, opts);
  if (!r || !r->success()) throw std::runtime_error("git failed: " + args.at(0));
  return r->out;
}

// The git command line as a user runs it (their configuration included): the side measured
// against ours. Throws when it fails; gives its output.
inline std::string git_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opts;
  opts.cwd = cwd;
  opts.parse_output = true;
  opts.timeout = std::chrono::minutes(10);
  auto r = platform::run_process(argv, opts);
  if (!r || !r->success()) throw std::runtime_error("git failed");
  return r->out;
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

}  // namespace sarovel::bench
