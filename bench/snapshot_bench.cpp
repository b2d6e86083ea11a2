// A snapshot (create_snapshot's git work: the repository opened, the stash commit, the branch and
// the snapshot's file list) against `git stash create` plus `git status --porcelain` on one work
// tree of 100,000 files with 1,000 changed, in the same run. Also the peak resident memory of the
// program and of the git runs it started.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "platform/process.h"
#include "services/desktop/snapshots.h"

namespace {

namespace fs = std::filesystem;

sarovel::bench::TreeCorpus& corpus() {
  static sarovel::bench::TreeCorpus c{"snapshot-bench", 0};
  return c;
}

double git_seconds(const fs::path& root) {
  sarovel::platform::ProcessOptions opts;
  opts.cwd = root;
  opts.parse_output = true;
  auto t0 = std::chrono::steady_clock::now();
  auto a = sarovel::platform::run_process({"git", "stash", "create"}, opts);
  auto b = sarovel::platform::run_process({"git", "status", "--porcelain"}, opts);
  auto t1 = std::chrono::steady_clock::now();
  if (!a || !a->success() || !b || !b->success()) throw std::runtime_error("git failed");
  return std::chrono::duration<double>(t1 - t0).count();
}

double ours_seconds(const fs::path& root) {
  auto t0 = std::chrono::steady_clock::now();
  // create_snapshot opens the repository for the options of its runs.
  auto repo = sarovel::services::GitService::open(root.string());
  if (!repo) throw std::runtime_error(repo.error());
  auto taken = sarovel::snapshots::take_snapshot("git", *repo, root.string());
  auto t1 = std::chrono::steady_clock::now();
  if (!taken || !*taken || (*taken)->files.size() != 1000)
    throw std::runtime_error("wrong snapshot");
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_CreateSnapshotVsGit(benchmark::State& state) {
  auto& c = corpus();
  ours_seconds(c.root);
  git_seconds(c.root);
  double ours = 0, git = 0;
  for (auto _ : state) {
    double g = git_seconds(c.root);
    double o = ours_seconds(c.root);
    git += g;
    ours += o;
    state.SetIterationTime(o);
  }
  sarovel::bench::report_versus(state, ours, git);
  state.counters["peak_rss_MB"] = sarovel::bench::peak_rss_mb(RUSAGE_SELF);
  state.counters["git_peak_rss_MB"] = sarovel::bench::peak_rss_mb(RUSAGE_CHILDREN);
}
BENCHMARK(BM_CreateSnapshotVsGit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
