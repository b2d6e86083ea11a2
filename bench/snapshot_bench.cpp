// A snapshot (create_snapshot's git work: the stash commit, the branch and the snapshot's file
// list) against `git stash create` plus `git status --porcelain` on one work tree of 100,000
// files with 1,000 changed, in the same run. Also the peak resident memory of the program and of
// the git runs it started.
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

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 1000;

struct Corpus {
  sarovel::bench::CorpusRepo repo{"snapshot-bench", "tree"};
  fs::path root = repo.root();
  Corpus() {
    for (int d = 0; d < kDirs; ++d) {
      auto dir = root / ("dir" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f)
        std::ofstream(dir / ("file" + std::to_string(f) + ".txt"))
            << "line " << d << ' ' << f << '\n';
    }
    sarovel::bench::git({"add", "-A"}, root);
    sarovel::bench::git({"commit", "-q", "-m", "corpus"}, root);
    for (int i = 0; i < kDirs * kFilesPerDir; i += 100) {
      int d = i / kFilesPerDir, f = i % kFilesPerDir;
      std::ofstream(root / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"),
                    std::ios::app)
          << "changed\n";
    }
    sarovel::bench::git({"status", "--porcelain"}, root);
  }
};

Corpus& corpus() {
  static Corpus c;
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
  auto taken = sarovel::snapshots::take_snapshot("git", root.string());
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
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["git_ms"] =
      benchmark::Counter(git * 1000 / static_cast<double>(state.iterations()));
  state.counters["ours_ms"] =
      benchmark::Counter(ours * 1000 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(ours / git);
  state.counters["peak_rss_MB"] = double(self.ru_maxrss) / 1024.0;
  state.counters["git_peak_rss_MB"] = double(children.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CreateSnapshotVsGit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
