// The assistant's two reads of big changes, on a branch that adds 200,000 lines in 2,000 files,
// against `git diff <base>...<source>` on the same corpus in the same run: the pull-request scan
// (every added line) and the change split's diff collection (the working tree, cut at its bound).
// Peak memory of this process during the runs and of the git runs is reported with each
// (SAROVEL_BENCH_KEEP=1 keeps the corpus).
#include <benchmark/benchmark.h>
#include <git2.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "services/ai/ai_diff.h"
#include "services/ai/pr_scan.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;
using sarovel::services::GitService;

constexpr int kFiles = 2000;
constexpr int kLinesPerFile = 100;

struct Corpus {
  sarovel::bench::CorpusRepo repo{"ai-bench", "repo"};
  fs::path root = repo.root();
  Corpus() {
    std::ofstream(root / "README.md") << "base\n";
    sarovel::bench::git({"add", "-A"}, root);
    sarovel::bench::git({"commit", "-q", "-m", "base"}, root);
    sarovel::bench::git({"checkout", "-q", "-b", "feature"}, root);
    for (int i = 0; i < kFiles; ++i) {
      auto dir = root / ("src" + std::to_string(i / 100));
      fs::create_directories(dir);
      std::ofstream out(dir / ("file" + std::to_string(i) + ".js"));
      for (int l = 0; l < kLinesPerFile; ++l)
        out << (l == 50 ? "  console.log(value); // TODO tidy\n"
                        : "  const value" + std::to_string(l) + " = compute(" + std::to_string(l) +
                              ");\n");
    }
    sarovel::bench::git({"add", "-A"}, root);
    sarovel::bench::git({"commit", "-q", "-m", "feature"}, root);
    // The work tree back on main with the feature's files staged: the change split's input.
    sarovel::bench::git({"checkout", "-q", "main"}, root);
    sarovel::bench::git({"checkout", "feature", "--", "."}, root);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

using sarovel::bench::own_peak_mb;

template <class Ours, class Git>
void versus(benchmark::State& state, Ours&& ours_fn, Git&& git_fn) {
  sarovel::services::ensure_libgit2();
  ours_fn();
  git_fn();
  sarovel::bench::reset_own_peak();
  sarovel::bench::alternate_versus(state, ours_fn, git_fn);
  // Ours: the peak while the runs went on. git's: the largest of every git run of the process.
  state.counters["peak_rss_mb"] = benchmark::Counter(own_peak_mb());
  state.counters["git_peak_rss_mb"] =
      benchmark::Counter(sarovel::bench::peak_rss_mb(RUSAGE_CHILDREN));
}

void BM_PrScanVsGitDiff(benchmark::State& state) {
  auto& c = corpus();
  versus(
      state,
      [&] {
        auto svc = GitService::open(c.root.string());
        auto r = sarovel::ai::scan_pr_issues(svc->raw(), "feature", "main");
        if (!r || r->stats.lines_added != kFiles * kLinesPerFile)
          throw std::runtime_error("wrong scan");
      },
      [&] {
        sarovel::bench::git({"diff", "main...feature"}, c.root);
      });
}
BENCHMARK(BM_PrScanVsGitDiff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecompositionDiffVsGitDiff(benchmark::State& state) {
  auto& c = corpus();
  versus(
      state,
      [&] {
        auto svc = GitService::open(c.root.string());
        auto r = sarovel::ai::working_tree_diff_text(svc->raw(), 4 * 8000);
        if (!r || r->files.size() != static_cast<std::size_t>(kFiles))
          throw std::runtime_error("wrong change list");
      },
      [&] {
        sarovel::bench::git({"diff", "main...feature"}, c.root);
      });
}
BENCHMARK(BM_DecompositionDiffVsGitDiff)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
