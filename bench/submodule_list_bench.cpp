// The submodule list of a superproject with 20 submodules of 5,000 tracked files and 50,000
// ignored files each, against `git status` in the superproject (which asks every submodule for
// its state too), on the same corpus in the same run, with the peak resident memory. Ignored
// files never make a submodule dirty, so the list must not walk them. The corpus is made once
// per process in a temporary folder (SAROVEL_BENCH_KEEP=1 keeps it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "services/remotes/submodules.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;
using sarovel::services::GitService;

constexpr int kSubmodules = 20;
constexpr int kTracked = 5000;
constexpr int kIgnored = 50000;

struct Corpus {
  sarovel::bench::CorpusRepo lib{"submodule-bench-lib", "lib"};
  sarovel::bench::CorpusRepo super{"submodule-bench", "super"};
  Corpus() {
    const fs::path& l = lib.root();
    std::ofstream(l / ".gitignore") << "out/\n";
    for (int i = 0; i < kTracked; ++i) {
      auto dir = l / ("d" + std::to_string(i / 100));
      fs::create_directories(dir);
      std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << "file " << i << '\n';
    }
    sarovel::bench::git({"add", "-A"}, l);
    sarovel::bench::git({"commit", "-q", "-m", "lib"}, l);
    const fs::path& s = super.root();
    std::ofstream(s / "README") << "super\n";
    sarovel::bench::git({"add", "-A"}, s);
    sarovel::bench::git({"commit", "-q", "-m", "super"}, s);
    for (int m = 0; m < kSubmodules; ++m) {
      std::string path = "sub" + std::to_string(m);
      sarovel::bench::git(
          {"-c", "protocol.file.allow=always", "submodule", "add", "-q", "--", l.string(), path},
          s);
      for (int i = 0; i < kIgnored; ++i) {
        auto dir = s / path / "out" / ("o" + std::to_string(i / 1000));
        if (i % 1000 == 0) fs::create_directories(dir);
        std::ofstream(dir / ("x" + std::to_string(i) + ".o")) << i;
      }
    }
    sarovel::bench::git({"commit", "-q", "-m", "submodules"}, s);
    sarovel::bench::git({"status", "--porcelain"}, s);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ListSubmodulesVsGitStatus(benchmark::State& state) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  const fs::path& s = c.super.root();
  auto ours_fn = [&] {
    auto svc = GitService::open(s.string());
    auto list = sarovel::services::list_submodules(svc->raw());
    if (!list || list->size() != kSubmodules) throw std::runtime_error("wrong submodule list");
    for (const auto& m : *list)
      if (m.status_text != "clean")
        throw std::runtime_error("a submodule shows as " + m.status_text);
  };
  auto git_fn = [&] { sarovel::bench::git({"status", "--porcelain"}, s); };
  ours_fn();
  git_fn();
  sarovel::bench::alternate_versus(state, ours_fn, git_fn);
  state.counters["peak_rss_MB"] = sarovel::bench::peak_rss_mb(RUSAGE_SELF);
}
BENCHMARK(BM_ListSubmodulesVsGitStatus)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
