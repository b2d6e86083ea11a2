// Commit graph and branch list against the git command line on one generated corpus
// (bench/make_graph_corpus.sh: 200,000 commits, 50 branches, 1,000 tracking branches).
// SAROVEL_GRAPH_CORPUS names an existing corpus; otherwise one is made in a temporary folder.
#include <benchmark/benchmark.h>
#include <git2.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "services/branches/branch_list.h"
#include "services/history/commit_index.h"
#include "services/history/graph_builder.h"
#include "services/history/graph_cache.h"
#include "services/history/ref_listing.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;
using sarovel::platform::ProcessOptions;
using sarovel::platform::run_process;

// Gives the path of the repository that the benchmarks share. The function-local static runs the
// lambda on the first call only, so a corpus is generated at most once per process and later calls
// return the same path.
const std::string& corpus() {
  static std::string path = [] {
    if (const char* p = std::getenv("SAROVEL_GRAPH_CORPUS")) return std::string(p);
    std::string tmpl = (fs::temp_directory_path() / "sarovel-graph-corpus-XXXXXX").string();
    // mkdtemp overwrites the X characters of tmpl in place, so the folder name used below is the
    // real one.
    if (!mkdtemp(tmpl.data())) std::abort();
    std::string script = (fs::path(__FILE__).parent_path() / "make_graph_corpus.sh").string();
    std::string dir = tmpl + "/repo";
    ProcessOptions o;
    o.timeout = std::chrono::minutes(10);
    auto r = run_process({"sh", script, dir}, o);
    if (!r.ok() || r->exit_code != 0) std::abort();
    return dir;
  }();
  return path;
}

// Runs git on the corpus and aborts the process on failure, since timings taken in a half-switched
// setting would mean nothing.
void git(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-C", corpus()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = std::chrono::minutes(10);
  auto r = run_process(argv, o);
  if (!r.ok() || r->exit_code != 0) std::abort();
}

// Switches the corpus between reading and ignoring its commit-graph file. The last setting is
// remembered, so a repeated request costs nothing; -1 matches neither value, which makes the first
// call write the configuration whatever the corpus held before. Switching off leaves the file on
// disk.
void set_commit_graph(bool on) {
  static int state = -1;
  if (state == int(on)) return;
  // git writes no commit-graph file while core.commitGraph is false: switch it on first.
  git({"config", "core.commitGraph", on ? "true" : "false"});
  if (on) git({"commit-graph", "write", "--reachable"});
  state = on;
}

// ru_maxrss is in kilobytes on Linux. It is the high-water mark of the whole process and never
// falls, so a benchmark also reports any higher peak left by those run before it.
void report_memory(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
}

std::vector<std::string> git_log_argv(uint32_t limit) {
  std::vector<std::string> argv{"git", "-C", corpus(), "log", "--topo-order", "--date-order", "--branches",
                                "--remotes", "--format=%H %P"};
  // Position 8 is just before --format, after the eight entries from git to --remotes; a limit of
  // 500 inserts -n500 there. UINT32_MAX stands for no limit. Changing the list above means
  // checking this index.
  if (limit != UINT32_MAX) argv.insert(argv.begin() + 8, "-n" + std::to_string(limit));
  return argv;
}

void run_git_log(benchmark::State& state, bool limited) {
  set_commit_graph(state.range(0) != 0);
  auto argv = git_log_argv(limited ? 500 : UINT32_MAX);
  ProcessOptions o;
  // The whole log is large: a line with one parent is 82 bytes with SHA-1 names, about 16 MB for
  // 200,000 commits.
  o.max_output = size_t(1) << 30;
  for (auto _ : state) {
    auto r = run_process(argv, o);
    benchmark::DoNotOptimize(r);
  }
}

// Times opening the repository and building the graph together. With cold set, each iteration
// first drops the commit index and the watched refs, so none profits from the one before; without
// it, they stay as earlier iterations left them.
void build(benchmark::State& state, uint32_t limit, bool cold) {
  sarovel::services::ensure_libgit2();
  set_commit_graph(state.range(0) != 0);
  for (auto _ : state) {
    if (cold) {
      sarovel::services::CommitIndex::forget_all();
      sarovel::services::forget_watched_refs();
    }
    auto svc = sarovel::services::GitService::open(corpus());
    auto g = sarovel::services::build_commit_graph(svc->raw(), limit);
    if (!g.ok()) state.SkipWithError(g.error().c_str());
    benchmark::DoNotOptimize(g);
  }
  report_memory(state);
}

void BM_Graph500First(benchmark::State& state) { build(state, 500, true); }
void BM_GitLog500(benchmark::State& state) { run_git_log(state, true); }

// Measures a rebuild after one commit lands on main while the index is warm. The commits stay in
// the corpus, so the benchmarks that follow see a slightly longer history.
void BM_Graph500AfterNewCommit(benchmark::State& state) {
  sarovel::services::ensure_libgit2();
  set_commit_graph(state.range(0) != 0);
  auto svc = sarovel::services::GitService::open(corpus());
  (void)sarovel::services::build_commit_graph(svc->raw(), 500);  // the index is warm
  git_repository* repo = svc->raw();
  for (auto _ : state) {
    // Making the commit is kept out of the measured time; only the build after ResumeTiming
    // counts.
    state.PauseTiming();
    git_oid tip, tree_id, out;
    // The tip is read anew each time because git_commit_create refuses to move a branch whose
    // current tip is not the first parent.
    git_reference_name_to_id(&tip, repo, "refs/heads/main");
    git_commit* parent = nullptr;
    git_commit_lookup(&parent, repo, &tip);
    git_tree* tree = nullptr;
    git_commit_tree(&tree, parent);
    // Reusing the parent's tree gives a commit without file changes, so only the history grows.
    tree_id = *git_tree_id(tree);
    git_signature* sig = nullptr;
    git_signature_now(&sig, "Bench", "bench@example.com");
    const git_commit* parents[] = {parent};
    git_commit_create(&out, repo, "refs/heads/main", sig, sig, nullptr, "one more", tree, 1, parents);
    git_signature_free(sig);
    git_tree_free(tree);
    git_commit_free(parent);
    state.ResumeTiming();
    auto g = sarovel::services::build_commit_graph(repo, 500);
    benchmark::DoNotOptimize(g);
  }
  report_memory(state);
}

// The history view's next step once its list reaches the end of the first 500 rows: the same
// request for 1,000 rows, with the index already read. Timed against `git log -n1000`, both in
// each iteration, alternating; `ratio` is our time over git's.
void BM_GraphStep500To1000(benchmark::State& state) {
  sarovel::services::ensure_libgit2();
  set_commit_graph(state.range(0) != 0);
  auto svc = sarovel::services::GitService::open(corpus());
  (void)sarovel::services::build_commit_graph(svc->raw(), 500);
  auto argv = git_log_argv(1000);
  ProcessOptions o;
  o.max_output = size_t(1) << 30;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto g = sarovel::services::build_commit_graph(svc->raw(), 1000);
    auto t1 = std::chrono::steady_clock::now();
    // A shorter answer would make the comparison with git's 1,000 rows unfair, so it fails the
    // run.
    if (!g.ok() || g->nodes.size() != 1000) state.SkipWithError("the step gave no 1,000 rows");
    benchmark::DoNotOptimize(g);
    auto r = run_process(argv, o);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    double step = std::chrono::duration<double>(t1 - t0).count();
    ours += step;
    theirs += std::chrono::duration<double>(t2 - t1).count();
    // Only our step counts as the iteration's time, which needs UseManualTime at the registration;
    // git's run shows up in the counters alone.
    state.SetIterationTime(step);
  }
  state.counters["git_ms"] = theirs * 1000.0 / double(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  report_memory(state);
}

void BM_GraphWhole(benchmark::State& state) { build(state, UINT32_MAX, false); }
void BM_GitLogWhole(benchmark::State& state) { run_git_log(state, false); }

void BM_Branches(benchmark::State& state) {
  sarovel::services::ensure_libgit2();
  for (auto _ : state) {
    auto svc = sarovel::services::GitService::open(corpus());
    auto l = sarovel::services::list_branches(svc->raw());
    benchmark::DoNotOptimize(l);
  }
  report_memory(state);
}

void BM_GitBranches(benchmark::State& state) {
  // The upstream:track field makes git work out ahead and behind counts for branches that have an
  // upstream.
  std::vector<std::string> argv{"git", "-C", corpus(), "for-each-ref",
                                "--format=%(refname:short) %(upstream:short) %(upstream:track)", "refs/heads",
                                "refs/remotes"};
  for (auto _ : state) {
    auto r = run_process(argv, {});
    benchmark::DoNotOptimize(r);
  }
}

// The cache check that every graph request pays before a hit.
void BM_RefsFingerprint(benchmark::State& state) {
  sarovel::services::ensure_libgit2();
  auto svc = sarovel::services::GitService::open(corpus());
  // The repository is opened once outside the loop, so the time is that of the fingerprint alone.
  for (auto _ : state) benchmark::DoNotOptimize(sarovel::services::compute_refs_fingerprint(svc->raw()));
}

}  // namespace

// The argument is the commit-graph setting: 0 off, 1 on.
BENCHMARK(BM_Graph500First)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitLog500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Graph500AfterNewCommit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphStep500To1000)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
// Placed after the 500-row benchmarks, whose reported peak would otherwise include the memory of
// the whole graph.
BENCHMARK(BM_GraphWhole)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GitLogWhole)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
// Without an argument, the branch benchmarks run under whichever commit-graph setting was left
// last.
BENCHMARK(BM_Branches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitBranches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefsFingerprint)->Unit(benchmark::kMillisecond);
