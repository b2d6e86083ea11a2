// The commit graph on a corpus shaped like a long-lived project (bench/make_project_corpus.sh:
// 85,000 commits with multi-paragraph messages, up to 400 topic lanes open at once, 1,000
// annotated tags, git's default commit-graph file), against `git log` with the decorations and
// message the history view shows, both in each iteration. Ours is what `get_commit_graph` does
// on a miss, cold: open the repository, fingerprint the refs, build the graph, write its JSON.
// `ratio` is our time over git's; peak resident memory of ours and of git's process.
//
// The corpus takes a minute or two to make, so it is kept: SAROVEL_BENCH_CORPORA names the
// folder (default $XDG_CACHE_HOME/sarovel-bench, else ~/.cache/sarovel-bench), outside the
// repository; SAROVEL_PROJECT_COMMITS sizes it (a corpus of another size is another folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ipc/json.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "services/history/commit_index.h"
#include "services/history/graph_builder.h"
#include "services/history/graph_cache.h"
#include "services/history/graph_json.h"
#include "services/history/ref_listing.h"
#include "services/repository/git_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string& corpus() { return sarovel::bench::project_corpus(false); }

std::vector<std::string> git_log_argv(bool limited, const std::string& format) {
  std::vector<std::string> argv{
      "git",          "-C",           corpus(),     "log",      "--decorate=full",
      "--topo-order", "--date-order", "--branches", "--remotes"};
  if (limited) argv.push_back("-n500");
  argv.push_back("--format=" + format);
  return argv;
}

const char* kViewFormat = "%H %P %D %an %ae %at %s%n%b";

struct Child {
  std::string out;
  double peak_mb = 0;
  bool ok = false;
};

// The VmHWM of a running process, in MB; 0 once it has gone.
double process_peak_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Runs a program with its output read into memory, as the view would read it. With
// `sample_peak`, its peak resident memory is read from /proc while its output comes: the
// rusage that wait4 gives would not do, since a child started from this process's memory
// carries this process's peak into its own.
Child run_measured(const std::vector<std::string>& args, bool sample_peak = false) {
  Child c;
  int fds[2];
  if (pipe(fds) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return c;
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    c.out.append(buf, size_t(got));
    if (sample_peak) c.peak_mb = std::max(c.peak_mb, process_peak_mb(pid));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return c;
}

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// Starts the peak over from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a cold `get_commit_graph` does before it answers. With `streamed`, the text is made piece
// by piece and each piece let go, as the loopback server sends a long graph; the answer's text
// is then its size only.
sarovel::Result<std::pair<sarovel::models::CommitGraph, std::string>> cold_graph(uint32_t limit,
                                                                                bool keep_rows,
                                                                                bool streamed = false) {
  sarovel::services::CommitIndex::forget_all();
  sarovel::services::forget_watched_refs();
  auto svc = sarovel::services::GitService::open(corpus());
  if (!svc) return sarovel::err(svc.error());
  benchmark::DoNotOptimize(sarovel::services::compute_refs_fingerprint(svc->raw()));
  if (streamed) {
    auto text = sarovel::services::start_commit_graph_json(svc->raw(), limit);
    if (!text) return text.take_error();
    std::string piece;
    size_t bytes = 0;
    while ((*text)->next(piece)) bytes += piece.size();
    if (!(*text)->error().empty()) return sarovel::err((*text)->error());
    return std::make_pair(sarovel::models::CommitGraph{}, std::to_string(bytes));
  }
  if (!keep_rows) {
    // the text whole, as a reply that is not streamed carries it
    auto json = sarovel::services::build_commit_graph_json(svc->raw(), limit);
    if (!json) return json.take_error();
    return std::make_pair(sarovel::models::CommitGraph{}, std::move(json).value());
  }
  auto built = sarovel::services::build_commit_graph(svc->raw(), limit);
  if (!built) return built.take_error();
  std::string json = sarovel::json::to_json(*built);
  return std::make_pair(std::move(*built), std::move(json));
}

// The rows (id, parents, author, e-mail, subject) against git's, in git's order. Our row's
// time is the committer's, so %at is left out.
bool same_rows_as_git(const sarovel::models::CommitGraph& g, bool limited) {
  Child git = run_measured(git_log_argv(limited, "%H %P%x09%an%x09%ae%x09%s"));
  if (!git.ok) return false;
  std::istringstream in(git.out);
  std::string line;
  size_t i = 0;
  while (std::getline(in, line)) {
    if (i >= g.nodes.size()) return false;
    const auto& n = g.nodes[i];
    std::string ours = n.oid + " ";  // git's %P is empty for a root, after the space
    for (size_t p = 0; p < n.parents.size(); ++p) ours += (p ? " " : "") + n.parents[p];
    ours += "\t" + n.author + "\t" + n.email + "\t" + n.message;
    if (ours != line) {
      std::fprintf(stderr, "row %zu: ours %s, git's %s\n", i, ours.c_str(), line.c_str());
      return false;
    }
    ++i;
  }
  if (i != g.nodes.size()) std::fprintf(stderr, "rows: ours %zu, git's %zu\n", g.nodes.size(), i);
  return i == g.nodes.size();
}

void compare(benchmark::State& state, bool limited, bool streamed = false) {
  sarovel::services::ensure_libgit2();
  sarovel::platform::tune_allocator();  // as the program sets it at its start
  const uint32_t limit = limited ? 500 : UINT32_MAX;
  {
    auto first = cold_graph(limit, true);
    if (!first) return state.SkipWithError(first.error().c_str());
    if (!same_rows_as_git(first->first, limited))
      return state.SkipWithError("the graph's rows differ from git log's");
    state.counters["rows"] = double(first->first.nodes.size());
    state.counters["lanes"] = double(first->first.lane_count);
  }
  auto argv = git_log_argv(limited, kViewFormat);
  double git_peak = run_measured(argv, true).peak_mb;
  double ours = 0, theirs = 0, our_peak = 0, our_start = 0;
  for (auto _ : state) {
    // what the last run freed goes back first, as the server gives it back after each reply
    malloc_trim(0);
    reset_peak();
    our_start = std::max(our_start, status_mb("VmRSS:"));
    auto t0 = std::chrono::steady_clock::now();
    auto g = cold_graph(limit, false, streamed);
    auto t1 = std::chrono::steady_clock::now();
    if (!g) return state.SkipWithError(g.error().c_str());
    our_peak = std::max(our_peak, status_mb("VmHWM:"));
    g = sarovel::err("dropped");  // the graph goes before git runs, as it would in the view
    auto t2 = std::chrono::steady_clock::now();
    Child git = run_measured(argv);
    auto t3 = std::chrono::steady_clock::now();
    if (!git.ok) return state.SkipWithError("git log failed");
    double step = std::chrono::duration<double>(t1 - t0).count();
    ours += step;
    theirs += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(step);
  }
  state.counters["git_ms"] = theirs * 1000.0 / double(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["peak_rss_MB"] = our_peak;
  // resident before the build: the peak's part that the build did not add
  state.counters["start_rss_MB"] = our_start;
  state.counters["git_peak_rss_MB"] = git_peak;
}

// Another row limit once the index is read (the commit index kept, as a running server has it),
// and a graph the repository cache holds (what a hit costs the command: open, fingerprint,
// lookup, the reply's copy), against git's 500 rows.
void BM_ProjectGraphOtherLimitWarm(benchmark::State& state) {
  sarovel::services::ensure_libgit2();
  if (!cold_graph(500, false)) return state.SkipWithError("the graph failed");
  auto argv = git_log_argv(true, kViewFormat);
  double ours = 0, theirs = 0;
  uint32_t limit = 600;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto svc = sarovel::services::GitService::open(corpus());
    if (!svc) return state.SkipWithError(svc.error().c_str());
    benchmark::DoNotOptimize(sarovel::services::compute_refs_fingerprint(svc->raw()));
    auto json = sarovel::services::build_commit_graph_json(svc->raw(), limit++);
    if (!json) return state.SkipWithError(json.error().c_str());
    benchmark::DoNotOptimize(json->data());
    auto t1 = std::chrono::steady_clock::now();
    if (!run_measured(argv).ok) return state.SkipWithError("git log failed");
    auto t2 = std::chrono::steady_clock::now();
    double step = std::chrono::duration<double>(t1 - t0).count();
    ours += step;
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(step);
  }
  state.counters["git_ms"] = theirs * 1000.0 / double(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_ProjectGraph500Cached(benchmark::State& state) {
  sarovel::services::ensure_libgit2();
  sarovel::services::RepoCache cache;
  auto once = [&]() -> sarovel::Result<std::string> {
    auto svc = sarovel::services::GitService::open(corpus());
    if (!svc) return sarovel::err(svc.error());
    uint64_t fingerprint = sarovel::services::compute_refs_fingerprint(svc->raw());
    auto graph = cache.graph("bench", 500, fingerprint, [&]() -> sarovel::Result<std::string> {
      return sarovel::services::build_commit_graph_json(svc->raw(), 500);
    });
    if (!graph) return graph.take_error();
    return std::string(**graph);
  };
  if (!once()) return state.SkipWithError("the graph failed");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = once();
    auto t1 = std::chrono::steady_clock::now();
    if (!r) return state.SkipWithError(r.error().c_str());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["builds"] = double(cache.builds());
}

void BM_ProjectGraph500Cold(benchmark::State& state) { compare(state, true); }
void BM_ProjectGraphWholeCold(benchmark::State& state) { compare(state, false); }
void BM_ProjectGraphWholeStreamedCold(benchmark::State& state) { compare(state, false, true); }

}  // namespace

BENCHMARK(BM_ProjectGraph500Cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ProjectGraphOtherLimitWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ProjectGraph500Cached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ProjectGraphWholeCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProjectGraphWholeStreamedCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
