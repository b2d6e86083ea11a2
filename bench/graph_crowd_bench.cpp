// Many `get_commit_graph` requests at once on a cold repository, against one, through the
// dispatcher as the page sends them: time and peak resident memory of each. Requests that miss
// together should cost about one build. The corpus is the graph benchmark's
// (bench/make_graph_corpus.sh, 200,000 commits); SAROVEL_GRAPH_CORPUS names an existing one,
// SAROVEL_CROWD_CLIENTS the number of requests at once (default 50).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "bench_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "platform/process.h"
#include "services/history/commit_index.h"
#include "services/history/graph_cache.h"
#include "services/history/ref_listing.h"
#include "services/repository/git_service.h"

namespace {

namespace fs = std::filesystem;

const std::string& crowd_corpus() {
  static std::string path = [] {
    if (const char* p = std::getenv("SAROVEL_GRAPH_CORPUS")) return std::string(p);
    std::string tmpl = (fs::temp_directory_path() / "sarovel-crowd-corpus-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::string script = (fs::path(__FILE__).parent_path() / "make_graph_corpus.sh").string();
    std::string dir = tmpl + "/repo";
    sarovel::platform::ProcessOptions o;
    o.timeout = std::chrono::minutes(10);
    auto r = sarovel::platform::run_process({"sh", script, dir}, o);
    if (!r.ok() || r->exit_code != 0) std::abort();
    return dir;
  }();
  return path;
}

// VmHWM or VmRSS of this process, in MB.
double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// Starts the peak over from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The commands behind a dispatcher, with a store in a temporary folder and one repository row.
struct Backend {
  std::string data_dir;
  sarovel::ipc::Registry registry;
  sarovel::ipc::ManagedState state;
  sarovel::ipc::NullAppHandle app;
  std::unique_ptr<sarovel::ipc::Dispatcher> dispatcher;
  std::shared_ptr<sarovel::services::RepoCache> cache;
  sarovel::ipc::TaskRuntime runtime;
  std::string repo_id;

  Backend() {
    std::string tmpl = (fs::temp_directory_path() / "sarovel-crowd-data-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    data_dir = tmpl;
    sarovel::app::register_all_commands(registry);
    auto db = sarovel::db::Database::open(data_dir);
    if (!db) std::abort();
    state.manage<sarovel::db::Database>("db", *db);
    fresh_cache();
    dispatcher = std::make_unique<sarovel::ipc::Dispatcher>(registry, state, app, runtime);
    sarovel::models::Repository row;
    row.id = "crowd";
    row.name = "crowd";
    row.path = crowd_corpus();
    auto stored = (*db)->upsert_repository(row);
    if (!stored) std::abort();
    repo_id = stored->id;
  }
  ~Backend() {
    runtime.shutdown();
    std::error_code ec;
    fs::remove_all(data_dir, ec);
  }
  void fresh_cache() {
    cache = std::make_shared<sarovel::services::RepoCache>();
    state.manage<sarovel::services::RepoCache>("cache", cache);
  }
  std::future<sarovel::ipc::Reply> send(const std::string& name, const std::string& args) {
    auto promise = std::make_shared<std::promise<sarovel::ipc::Reply>>();
    auto fut = promise->get_future();
    sarovel::ipc::Request req;
    req.name = name;
    req.payload = sarovel::json::Value::parse(args);
    req.respond = [promise](sarovel::ipc::Reply r) { promise->set_value(std::move(r)); };
    dispatcher->invoke(std::move(req));
    return fut;
  }
};

Backend& backend() {
  static Backend* b = new Backend();  // pool threads may outlive the benchmarks' own exit
  return *b;
}

// range(0): requests at once (0: SAROVEL_CROWD_CLIENTS or 50); range(1): row limit.
void BM_ColdGraphCrowd(benchmark::State& state) {
  sarovel::services::ensure_libgit2();
  Backend& b = backend();
  int clients = static_cast<int>(state.range(0));
  if (clients == 0)
    clients =
        std::getenv("SAROVEL_CROWD_CLIENTS") ? std::atoi(std::getenv("SAROVEL_CROWD_CLIENTS")) : 50;
  const std::string args =
      R"({"repoId":")" + b.repo_id + R"(","maxCommits":)" + std::to_string(state.range(1)) + "}";
  double peak = 0, start = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sarovel::services::CommitIndex::forget_all();
    sarovel::services::forget_watched_refs();
    b.fresh_cache();
    start = status_mb("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    std::vector<std::future<sarovel::ipc::Reply>> replies;
    for (int i = 0; i < clients; ++i) replies.push_back(b.send("get_commit_graph", args));
    for (auto& r : replies) {
      auto reply = r.get();
      if (!reply.ok) state.SkipWithError(reply.body.c_str());
    }
    state.PauseTiming();
    peak = std::max(peak, status_mb("VmHWM:"));
    state.counters["builds"] = double(b.cache->builds());
    state.ResumeTiming();
  }
  state.counters["clients"] = clients;
  state.counters["rss_before_MB"] = start;
  state.counters["peak_rss_MB"] = peak;
}

}  // namespace

BENCHMARK(BM_ColdGraphCrowd)
    ->Args({1, 500})
    ->Args({0, 500})
    ->Args({1, 200000})
    ->Args({0, 200000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
