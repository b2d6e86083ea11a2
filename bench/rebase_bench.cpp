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
    sarovel::bench::commit_tree_corpus(root, kDirs, kFilesPerDir);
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

using sarovel::bench::git_cli;
using sarovel::bench::seconds;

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

using sarovel::bench::peak_rss_mb;

void BM_RebaseBranchVsGitRebase(benchmark::State& state) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  double mine = 0, git = 0;
  double rss_before = peak_rss_mb(RUSAGE_SELF);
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
  sarovel::bench::report_versus(state, mine, git);
  state.counters["ours_peak_growth_mb"] = benchmark::Counter(peak_rss_mb(RUSAGE_SELF) - rss_before);
  state.counters["ours_peak_mb"] = benchmark::Counter(peak_rss_mb(RUSAGE_SELF));
  state.counters["git_peak_mb"] = benchmark::Counter(peak_rss_mb(RUSAGE_CHILDREN));
}
BENCHMARK(BM_RebaseBranchVsGitRebase)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
