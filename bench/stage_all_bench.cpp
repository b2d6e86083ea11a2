// stage_all against `git add -A` and unstage_all against `git reset -q` on one work tree of
// 100,000 files with 1,000 modified and 1,000 untracked, in the same run. The corpus is made
// once per process in a temporary folder (set SAROVEL_BENCH_KEEP=1 to keep it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "commands/git_command_support.h"
#include "platform/process.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"

namespace {

namespace fs = std::filesystem;
using sarovel::services::GitService;
using sarovel::git_executable::user_git;

// 1,000 modified (every 100th file) and 1,000 untracked, spread over the tree.
sarovel::bench::TreeCorpus& corpus() {
  static sarovel::bench::TreeCorpus c{"stage-all-bench", 1000};
  return c;
}

using sarovel::bench::git_cli;
using sarovel::bench::seconds;

// Opening included, as a command does it.
void ours(const fs::path& root, const std::function<sarovel::Status(GitService&)>& op) {
  auto svc = GitService::open(root.string());
  if (!svc) throw std::runtime_error(svc.error());
  auto s = op(*svc);
  if (!s) throw std::runtime_error(s.error());
}

// The tree as the corpus left it (nothing staged) or with everything staged.
void expect_state(const fs::path& root, bool staged) {
  auto svc = GitService::open(root.string());
  auto st = sarovel::commands::repo_status(*svc, false);
  bool ok =
      st &&
      (staged ? st->staged_count == 2000 && st->unstaged_count == 0 && st->untracked_count == 0
              : st->staged_count == 0 && st->unstaged_count == 1000 && st->untracked_count == 1000);
  if (!ok) throw std::runtime_error("the tree is not in the state it should be");
}

using sarovel::bench::report_versus;

// Both on the same tree in each iteration, alternating, from the same starting state; the
// reported time is ours, `ratio` is our total over git's.
void BM_StageAllVsGitAddAll(benchmark::State& state) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  double mine = 0, git = 0;
  for (auto _ : state) {
    git += seconds([&] { git_cli({"add", "-A"}, c.root); });
    git_cli({"reset", "-q"}, c.root);
    double o = seconds([&] { ours(c.root, [](GitService& s) { return s.stage_all(user_git()); }); });
    mine += o;
    state.SetIterationTime(o);
    state.PauseTiming();
    expect_state(c.root, true);
    git_cli({"reset", "-q"}, c.root);
    state.ResumeTiming();
  }
  report_versus(state, mine, git);
}
BENCHMARK(BM_StageAllVsGitAddAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UnstageAllVsGitReset(benchmark::State& state) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  double mine = 0, git = 0;
  for (auto _ : state) {
    git_cli({"add", "-A"}, c.root);
    git += seconds([&] { git_cli({"reset", "-q"}, c.root); });
    git_cli({"add", "-A"}, c.root);
    double o = seconds([&] { ours(c.root, [](GitService& s) { return s.unstage_all(user_git()); }); });
    mine += o;
    state.SetIterationTime(o);
    state.PauseTiming();
    expect_state(c.root, false);
    state.ResumeTiming();
  }
  report_versus(state, mine, git);
}
BENCHMARK(BM_UnstageAllVsGitReset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// libgit2 alone on the same tree (the path without a system git), for reference.
void BM_LibGit2StageAllSameTree(benchmark::State& state) {
  auto& c = corpus();
  for (auto _ : state) {
    ours(c.root, [](GitService& s) { return s.stage_all(nullptr); });
    state.PauseTiming();
    git_cli({"reset", "-q"}, c.root);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LibGit2StageAllSameTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibGit2UnstageAllSameTree(benchmark::State& state) {
  auto& c = corpus();
  for (auto _ : state) {
    state.PauseTiming();
    git_cli({"add", "-A"}, c.root);
    state.ResumeTiming();
    ours(c.root, [](GitService& s) { return s.unstage_all(nullptr); });
  }
}
BENCHMARK(BM_LibGit2UnstageAllSameTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
