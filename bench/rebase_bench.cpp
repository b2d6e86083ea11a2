// rebase_branch against `git rebase` on one corpus: a tree of 10,000 files and a branch of 100
// commits (each changing one file) to replay onto a main that moved on, in the same run, from
// the same starting state each time. Peak memory of both is reported: ours as the growth of this
// process's high-water mark, git's as the largest of its runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "platform/process.h"
#include "services/branches/git_rebase.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;
using sarovel::services::GitService;

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 100;
constexpr int kCommits = 100;

struct Corpus {
  sarovel::bench::CorpusRepo repo{"rebase-bench", "tree"};
  fs::path root = repo.root();
  std::string feature_tip;
  std::string main_tip;
  Corpus() {
    using sarovel::bench::git;
    for (int d = 0; d < kDirs; ++d) {
      auto dir = root / ("dir" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f)
        std::ofstream(dir / ("file" + std::to_string(f) + ".txt"))
            << "line " << d << ' ' << f << '\n';
    }
    git({"add", "-A"}, root);
    git({"commit", "-q", "-m", "corpus"}, root);
    git({"checkout", "-q", "-b", "feature"}, root);
    for (int i = 0; i < kCommits; ++i) {
      auto rel = "dir" + std::to_string(i) + "/file0.txt";
      std::ofstream(root / rel, std::ios::app) << "feature " << i << '\n';
      git({"commit", "-q", "-a", "-m", "feature " + std::to_string(i)}, root);
    }
    feature_tip = git({"rev-parse", "HEAD"}, root);
    feature_tip.pop_back();
    git({"checkout", "-q", "main"}, root);
    std::ofstream(root / "main.txt") << "main moved on\n";
    git({"add", "main.txt"}, root);
    git({"commit", "-q", "-m", "main work"}, root);
    main_tip = git({"rev-parse", "HEAD"}, root);
    main_tip.pop_back();
    git({"checkout", "-q", "feature"}, root);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void git_cli(std::vector<std::string> args, const fs::path& root) {
  args.insert(args.begin(), "git");
  sarovel::platform::ProcessOptions opts;
  opts.cwd = root;
  opts.parse_output = true;
  opts.timeout = std::chrono::minutes(10);
  auto r = sarovel::platform::run_process(args, opts);
  if (!r || !r->success()) throw std::runtime_error("git failed");
}

// The branch back at its first tip, the tree clean and its stat data fresh.
void restore(const Corpus& c) {
  git_cli({"reset", "-q", "--hard", c.feature_tip}, c.root);
  git_cli({"status", "--porcelain"}, c.root);
}

void expect_rebased(const Corpus& c) {
  std::string parent =
      sarovel::bench::git({"rev-parse", "feature~" + std::to_string(kCommits)}, c.root);
  std::string head = sarovel::bench::git({"symbolic-ref", "HEAD"}, c.root);
  if (parent != c.main_tip + "\n" || head != "refs/heads/feature\n")
    throw std::runtime_error("the branch was not rebased onto main");
}

double max_rss_mb(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_RebaseBranchVsGitRebase(benchmark::State& state) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  double mine = 0, git = 0;
  double rss_before = max_rss_mb(RUSAGE_SELF);
  for (auto _ : state) {
    state.PauseTiming();
    restore(c);
    state.ResumeTiming();
    git += seconds([&] { git_cli({"rebase", "-q", "main"}, c.root); });
    state.PauseTiming();
    expect_rebased(c);
    restore(c);
    state.ResumeTiming();
    double o = seconds([&] {
      auto svc = GitService::open(c.root.string());
      if (!svc) throw std::runtime_error(svc.error());
      auto done = sarovel::services::rebase_branch(svc->raw(), "main");
      if (!done || !*done) throw std::runtime_error("rebase_branch did not finish");
    });
    mine += o;
    state.SetIterationTime(o);
    state.PauseTiming();
    expect_rebased(c);
    state.ResumeTiming();
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["git_ms"] = benchmark::Counter(git * 1000 / n);
  state.counters["ours_ms"] = benchmark::Counter(mine * 1000 / n);
  state.counters["ratio"] = benchmark::Counter(mine / git);
  state.counters["ours_peak_growth_mb"] = benchmark::Counter(max_rss_mb(RUSAGE_SELF) - rss_before);
  state.counters["ours_peak_mb"] = benchmark::Counter(max_rss_mb(RUSAGE_SELF));
  state.counters["git_peak_mb"] = benchmark::Counter(max_rss_mb(RUSAGE_CHILDREN));
}
BENCHMARK(BM_RebaseBranchVsGitRebase)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
