// The reads of one file's history, the statistics and the tags on the project corpus
// (bench/make_project_corpus.sh: 85,000 commits over twenty years, 400 lanes at the widest,
// 1,000 annotated tags), against the git command line answering the same question in the same
// run; statistics also on a commit of 100,000 files (bench/make_tree_corpus.sh). The file
// histories run on the corpus with git's default commit-graph file (argument 0) and on its twin
// whose file holds changed-path Bloom filters (1). Each reports both times, `ratio` (ours over
// git's), the peak resident memory of ours (this process's VmHWM, started over before our runs)
// and of git's (one more run under /usr/bin/time), and this process's resident memory five
// seconds after our last run. Run by hand, e.g.
// `build/sarovel_bench --benchmark_filter=Project(FileHistory|Stats|Tags)`.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "ipc/json.h"
#include "platform/memory.h"
#include "services/branches/git_tags.h"
#include "services/history/commit_index.h"
#include "services/history/file_history.h"
#include "services/history/pack_reader.h"
#include "services/history/repo_stats.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"

namespace {

namespace fs = std::filesystem;
namespace history = sarovel::services::history;
using sarovel::bench::seconds;
using sarovel::services::GitService;

const std::optional<std::string> kGit = sarovel::git_executable::cached_system_git_path();

GitService open(const std::string& root) {
  auto svc = GitService::open(root);
  if (!svc) throw std::runtime_error(svc.error());
  return std::move(svc).value();
}

// Ours and git's in turn; ours starts cold (no commit index, no pack maps), as the first read
// after the program starts.
template <class Ours>
void compare(benchmark::State& state, const std::string& root, const std::vector<std::string>& git_args,
             Ours ours) {
  sarovel::services::ensure_libgit2();
  sarovel::platform::tune_allocator();  // as the program sets it at its start
  double mine = 0, theirs = 0;
  // what earlier runs freed goes back first, as the program gives it back after each reply
  malloc_trim(0);
  sarovel::bench::reset_own_peak();
  for (auto _ : state) {
    theirs += seconds([&] { sarovel::bench::git_cli(git_args, root); });
    sarovel::services::CommitIndex::forget_all();
    sarovel::services::PackSet::forget_all();
    double o = seconds([&] { ours(); });
    mine += o;
    state.SetIterationTime(o);
  }
  state.counters["peak_rss_MB"] = sarovel::bench::own_peak_mb();
  state.counters["git_peak_rss_MB"] = sarovel::bench::git_peak_mb(git_args, root);
  // what stays once the read is over and its replies would have been trimmed
  malloc_trim(0);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  state.counters["rss_5s_after_MB"] = sarovel::bench::own_rss_mb();
  sarovel::bench::report_versus(state, mine, theirs);
}

// A file changed once (a release's notes) and one of the busiest (its newest 100 entries).
void BM_ProjectFileHistory(benchmark::State& state) {
  const bool bloom = state.range(0) == 1, busy = state.range(1) == 1;
  const std::string& root = sarovel::bench::project_corpus(bloom);
  const std::string path = busy ? "src/revision.c" : "Documentation/RelNotes/500.txt";
  const uint32_t limit = busy ? 100 : 100000;
  std::vector<std::string> git_args{"log", "--numstat", "--format=%H"};
  if (busy) git_args.insert(git_args.end(), {"-n", "100"});
  git_args.insert(git_args.end(), {"--", path});
  size_t entries = 0;
  compare(state, root, git_args, [&] {
    auto h = history::get_file_history(open(root).raw(), path, limit, kGit);
    if (!h) throw std::runtime_error(h.error());
    std::string json = sarovel::json::to_json(*h);
    benchmark::DoNotOptimize(json.data());
    entries = h->entries.size();
  });
  state.counters["entries"] = double(entries);
}
BENCHMARK(BM_ProjectFileHistory)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void stats(benchmark::State& state, const std::string& root, uint32_t limit) {
  compare(state, root,
          {"log", "-n", std::to_string(limit), "--no-renames", "--numstat",
           "--format=%an%x00%ae%x00%ct"},
          [&] {
            auto s = history::collect_repo_stats(open(root).raw(), limit, kGit);
            if (!s) throw std::runtime_error(s.error());
            std::string json = sarovel::json::to_json(*s);
            benchmark::DoNotOptimize(json.data());
            // as the dispatcher tells of every reply: the heap is trimmed after it, and what
            // the reads keep mapped is let go once the program is idle
            sarovel::platform::note_reply(json.size());
          });
}

// Statistics over the whole history.
void BM_ProjectStatsWholeHistory(benchmark::State& state) {
  stats(state, sarovel::bench::project_corpus(false), 1000000);
}
BENCHMARK(BM_ProjectStatsWholeHistory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The default 2,000 commits on a history of two commits of 100,000 files.
void BM_ProjectStatsHundredThousandFiles(benchmark::State& state) {
  static const std::string root = [] {
    std::string dir = sarovel::bench::kept_corpus("tree-100000", "make_tree_corpus.sh", {"100000"});
    // the second commit: every 100th file changed
    if (sarovel::bench::git({"rev-list", "--count", "HEAD"}, dir) == "1\n") {
      sarovel::bench::git({"commit", "-q", "-a", "-m", "change every 100th file"}, dir);
    }
    return dir;
  }();
  stats(state, root, 2000);
}
BENCHMARK(BM_ProjectStatsHundredThousandFiles)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The distinct authors of the whole history, against git listing every commit's author.
void BM_ProjectAuthorsWholeHistory(benchmark::State& state) {
  const std::string& root = sarovel::bench::project_corpus(false);
  compare(state, root, {"log", "--format=%an%x00%ae"}, [&] {
    auto a = history::get_repository_authors(open(root).raw(), 1000000, kGit);
    if (!a) throw std::runtime_error(a.error());
    std::string json = sarovel::json::to_json(*a);
    benchmark::DoNotOptimize(json.data());
    sarovel::platform::note_reply(json.size());
  });
}
BENCHMARK(BM_ProjectAuthorsWholeHistory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 1,000 annotated tags, with the fields the tag list shows.
void BM_ProjectTags(benchmark::State& state) {
  const std::string& root = sarovel::bench::project_corpus(false);
  compare(state, root,
          {"for-each-ref",
           "--format=%(refname) %(objecttype) %(*objectname) %(taggername) %(taggerdate:unix) "
           "%(subject)",
           "refs/tags"},
          [&] {
            auto r = sarovel::services::list_tags(open(root).raw());
            if (!r) throw std::runtime_error(r.error());
            std::string json = sarovel::json::to_json(*r);
            benchmark::DoNotOptimize(json.data());
          });
}
BENCHMARK(BM_ProjectTags)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
