// The diff of a large commit (10,000 files changed) against `git show --stat`, and the
// working-file diff of the longest file whose diff is shown whole against `git diff`, on the same
// corpus in the same run. The corpus is made once per process in a temporary folder
// (SAROVEL_BENCH_KEEP=1 keeps it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "platform/process.h"
#include "services/repository/git_diff.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;
using sarovel::services::GitService;

constexpr int kFiles = 10000;
// A longer file is answered as too large to show, which is not the work measured here.
constexpr int kBigLines = static_cast<int>(sarovel::services::kDiffBound.lines);

struct Corpus {
  sarovel::bench::CorpusRepo repo{"diff-bench", "repo"};
  fs::path root = repo.root();
  std::string big_commit;
  Corpus() {
    for (int i = 0; i < kFiles; ++i) {
      auto dir = root / ("d" + std::to_string(i / 100));
      fs::create_directories(dir);
      std::ofstream out(dir / ("f" + std::to_string(i) + ".txt"));
      for (int l = 0; l < 20; ++l) out << "file " << i << " line " << l << '\n';
    }
    {
      std::ofstream big(root / "big.txt");
      for (int l = 0; l < kBigLines; ++l) big << "big line " << l << '\n';
    }
    sarovel::bench::git({"add", "-A"}, root);
    sarovel::bench::git({"commit", "-q", "-m", "base"}, root);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt"),
                    std::ios::app)
          << "changed\n";
    sarovel::bench::git({"add", "-A"}, root);
    sarovel::bench::git({"commit", "-q", "-m", "every file"}, root);
    big_commit = sarovel::bench::git({"rev-parse", "HEAD"}, root).substr(0, 40);
    // A change every 100 lines of the big file, left in the work tree.
    std::ofstream big(root / "big.txt");
    for (int l = 0; l < kBigLines; ++l)
      big << (l % 100 == 0 ? "changed " : "big line ") << l << '\n';
    big.close();
    sarovel::bench::git({"status", "--porcelain"}, root);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// Both in each iteration, alternating, so that they see the same cache; the reported time is
// ours, `ratio` is our total time over git's.
template <class Ours, class Git>
void versus(benchmark::State& state, Ours&& ours_fn, Git&& git_fn) {
  sarovel::services::ensure_libgit2();
  ours_fn();
  git_fn();
  sarovel::bench::alternate_versus(state, ours_fn, git_fn);
}

void BM_CommitDiffVsGitShowStat(benchmark::State& state) {
  auto& c = corpus();
  versus(
      state,
      [&] {
        auto svc = GitService::open(c.root.string());
        auto d = sarovel::services::get_commit_diff(*svc, c.big_commit, true);
        if (!d || d->stats.total != kFiles) throw std::runtime_error("wrong commit diff");
      },
      [&] {
        sarovel::bench::git({"show", "--stat", "--format=", c.big_commit}, c.root);
      });
}
BENCHMARK(BM_CommitDiffVsGitShowStat)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_WorkingFileDiffVsGitDiff(benchmark::State& state) {
  auto& c = corpus();
  versus(
      state,
      [&] {
        auto svc = GitService::open(c.root.string());
        auto d = sarovel::services::get_line_staging_diff(*svc, "big.txt", false, false);
        if (!d || d->too_large || d->additions != kBigLines / 100)
          throw std::runtime_error("wrong working-file diff");
      },
      [&] {
        sarovel::bench::git({"diff", "--", "big.txt"}, c.root);
      });
}
BENCHMARK(BM_WorkingFileDiffVsGitDiff)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
