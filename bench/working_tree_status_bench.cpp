// get_repo_status against `git status --porcelain=v2` on one work tree of 100,000 files with
// 1,000 modified and 1,000 untracked, in the same run. The corpus is made once per process in
// a temporary folder (set SAROVEL_BENCH_KEEP=1 to keep it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "commands/git_command_support.h"
#include "platform/process.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;
using sarovel::services::GitService;

// 1,000 modified (every 100th file) and 1,000 untracked, spread over the tree.
sarovel::bench::TreeCorpus& corpus() {
  static sarovel::bench::TreeCorpus c{"status-bench", 1000};
  return c;
}

double git_status_seconds(const fs::path& root) {
  sarovel::platform::ProcessOptions opts;
  opts.cwd = root;
  opts.parse_output = true;
  auto t0 = std::chrono::steady_clock::now();
  auto r = sarovel::platform::run_process({"git", "status", "--porcelain=v2"}, opts);
  auto t1 = std::chrono::steady_clock::now();
  if (!r || !r->success()) throw std::runtime_error("git status failed");
  return std::chrono::duration<double>(t1 - t0).count();
}

double get_repo_status_seconds(const fs::path& root) {
  auto t0 = std::chrono::steady_clock::now();
  auto svc = GitService::open(root.string());
  auto st = sarovel::commands::repo_status(*svc, false);
  auto t1 = std::chrono::steady_clock::now();
  if (!st || st->unstaged_count != 1000 || st->untracked_count != 1000)
    throw std::runtime_error("wrong status");
  return std::chrono::duration<double>(t1 - t0).count();
}

// Both in each iteration, alternating, so that they see the same cache; the reported time is
// get_repo_status's, `ratio` is its total time over git's.
void BM_GetRepoStatusVsGit(benchmark::State& state) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  get_repo_status_seconds(c.root);
  git_status_seconds(c.root);
  double ours = 0, git = 0;
  for (auto _ : state) {
    double g = git_status_seconds(c.root);
    double o = get_repo_status_seconds(c.root);
    git += g;
    ours += o;
    state.SetIterationTime(o);
  }
  sarovel::bench::report_versus(state, ours, git);
}
BENCHMARK(BM_GetRepoStatusVsGit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// libgit2's own status walk on the same tree, for reference.
void BM_LibGit2StatusSameTree(benchmark::State& state) {
  auto& c = corpus();
  for (auto _ : state) {
    auto svc = GitService::open(c.root.string());
    auto st = svc->get_status(false);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_LibGit2StatusSameTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
