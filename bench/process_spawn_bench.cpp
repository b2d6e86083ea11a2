// Starting children from a large, busy process. The program runs for days with several GB and
// well over a hundred threads, and its status path starts git for every refresh: the cost of
// starting a child must not grow with the size of the process, nor make concurrent starts
// wait for one another.
//
// A ballast makes this process large (SAROVEL_BENCH_BALLAST_MB, default 3072, of touched 4 KiB
// pages) and crowded (SAROVEL_BENCH_BALLAST_THREADS idle threads, default 160) for the length
// of each benchmark. Each iteration measures one client and then 50 concurrent clients, and the
// same work done by the `git` command line started from a small process (xargs), in the same
// run:
//   one_per_s, fifty_per_s      our throughput with one client and with 50
//   scaling                     fifty_per_s / one_per_s
//   git_one_per_s, git_fifty_per_s, git_scaling   the same for the command line
//   ratio_1, ratio_50           our time per status over the command line's, at 1 and 50
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "commands/git_command_support.h"
#include "platform/process.h"
#include "services/repository/git_service.h"
#include "services/system_git/git_executable.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sarovel::services::GitService;

constexpr int kClients = 50;
constexpr int kOneClientRuns = 40;
constexpr int kRunsPerClient = 4;  // 200 runs among the 50 clients

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
}

// Touched anonymous memory in small pages (a long-lived heap is mostly that) and parked
// threads, for as long as it lives.
class Ballast {
 public:
  Ballast() {
    bytes_ = env_number("SAROVEL_BENCH_BALLAST_MB", 3072) << 20;
    if (bytes_ > 0) {
      void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::runtime_error("cannot map the ballast");
      memory_ = static_cast<char*>(p);
      madvise(memory_, bytes_, MADV_NOHUGEPAGE);
      for (std::size_t i = 0; i < bytes_; i += 4096) memory_[i] = static_cast<char>(i >> 12);
    }
    std::size_t threads = env_number("SAROVEL_BENCH_BALLAST_THREADS", 160);
    for (std::size_t i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_; });
      });
  }
  Ballast(const Ballast&) = delete;
  Ballast& operator=(const Ballast&) = delete;
  ~Ballast() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    if (memory_ != nullptr) munmap(memory_, bytes_);
  }
  std::size_t megabytes() const { return bytes_ >> 20; }
  std::size_t threads() const { return threads_.size(); }

 private:
  char* memory_ = nullptr;
  std::size_t bytes_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// 2,000 files with 20 modified and 20 untracked: small enough that starting git is a real
// share of each status.
struct Corpus {
  sarovel::bench::CorpusRepo repo{"spawn-bench", "tree"};
  fs::path root = repo.root();
  Corpus() {
    for (int d = 0; d < 20; ++d) {
      auto dir = root / ("dir" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f)
        std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << d << ' ' << f << '\n';
    }
    sarovel::bench::git({"add", "-A"}, root);
    sarovel::bench::git({"commit", "-q", "-m", "corpus"}, root);
    for (int d = 0; d < 20; ++d) {
      std::ofstream(root / ("dir" + std::to_string(d)) / "file0.txt", std::ios::app) << "changed\n";
      std::ofstream(root / ("dir" + std::to_string(d)) / "untracked.txt") << d;
    }
    sarovel::bench::git({"status", "--porcelain=v2"}, root);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void one_status(const fs::path& root) {
  auto svc = GitService::open(root.string());
  if (!svc) throw std::runtime_error("cannot open the corpus");
  auto st = sarovel::commands::repo_status(*svc, false);
  if (!st || st->unstaged_count != 20 || st->untracked_count != 20)
    throw std::runtime_error("wrong status");
}

void start_true() {
  auto r = sarovel::platform::run_process({"true"});
  if (!r || !r->success()) throw std::runtime_error("true failed");
}

// Seconds for `clients` threads to make `runs` calls each, all starting together.
template <typename Fn>
double concurrent_seconds(int clients, int runs, Fn fn) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::exception_ptr failure;
  std::mutex failure_mu;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      try {
        for (int k = 0; k < runs; ++k) fn();
      } catch (...) {
        std::lock_guard lock(failure_mu);
        failure = std::current_exception();
      }
    });
  while (ready.load() < clients) std::this_thread::yield();
  auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  auto t1 = Clock::now();
  if (failure) std::rethrow_exception(failure);
  return std::chrono::duration<double>(t1 - t0).count();
}

// The same status as repo_status runs, `runs` times, `parallel` at a time, started by xargs:
// what the machine gives when the starting process is small.
double git_cli_seconds(const fs::path& root, int runs, int parallel) {
  auto git = sarovel::git_executable::cached_system_git_path();
  if (!git) throw std::runtime_error("git not found");
  std::string input;
  for (int i = 0; i < runs; ++i) input += std::to_string(i) + "\n";
  sarovel::platform::ProcessOptions opts;
  opts.cwd = root;
  opts.parse_output = true;
  opts.stdin_data = input;
  opts.set("GIT_OPTIONAL_LOCKS", "0").set("GIT_TERMINAL_PROMPT", "0");
  opts.timeout = std::chrono::minutes(10);
  auto t0 = Clock::now();
  auto r = sarovel::platform::run_process(
      {"xargs", "-P", std::to_string(parallel), "-I{}", "env", "SAROVEL_RUN={}", *git, "status",
       "--porcelain=v2", "-z", "--untracked-files=all", "--no-renames", "--ignored=no"},
      opts);
  auto t1 = Clock::now();
  if (!r || !r->success()) throw std::runtime_error("xargs git status failed");
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_StatusThroughputLargeProcess(benchmark::State& state) {
  auto& c = corpus();
  sarovel::services::ensure_libgit2();
  Ballast ballast;
  one_status(c.root);
  double one = 0, fifty = 0, git_one = 0, git_fifty = 0;
  for (auto _ : state) {
    double o = concurrent_seconds(1, kOneClientRuns, [&] { one_status(c.root); });
    double f = concurrent_seconds(kClients, kRunsPerClient, [&] { one_status(c.root); });
    git_one += git_cli_seconds(c.root, kOneClientRuns, 1);
    git_fifty += git_cli_seconds(c.root, kClients * kRunsPerClient, kClients);
    one += o;
    fifty += f;
    state.SetIterationTime(f);
  }
  double n = static_cast<double>(state.iterations());
  double one_per_s = kOneClientRuns * n / one, fifty_per_s = kClients * kRunsPerClient * n / fifty;
  double git_one_per_s = kOneClientRuns * n / git_one;
  double git_fifty_per_s = kClients * kRunsPerClient * n / git_fifty;
  state.counters["one_per_s"] = one_per_s;
  state.counters["fifty_per_s"] = fifty_per_s;
  state.counters["scaling"] = fifty_per_s / one_per_s;
  state.counters["git_one_per_s"] = git_one_per_s;
  state.counters["git_fifty_per_s"] = git_fifty_per_s;
  state.counters["git_scaling"] = git_fifty_per_s / git_one_per_s;
  state.counters["ratio_1"] = git_one_per_s / one_per_s;
  state.counters["ratio_50"] = git_fifty_per_s / fifty_per_s;
  state.counters["ballast_mb"] = static_cast<double>(ballast.megabytes());
  state.counters["threads"] = static_cast<double>(ballast.threads());
}
BENCHMARK(BM_StatusThroughputLargeProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Starting alone: `true` from the same large process, one client and 50.
void BM_StartFromLargeProcess(benchmark::State& state) {
  Ballast ballast;
  start_true();
  double one = 0, fifty = 0;
  for (auto _ : state) {
    double o = concurrent_seconds(1, kOneClientRuns, start_true);
    double f = concurrent_seconds(kClients, kRunsPerClient, start_true);
    one += o;
    fifty += f;
    state.SetIterationTime(f);
  }
  double n = static_cast<double>(state.iterations());
  double one_per_s = kOneClientRuns * n / one, fifty_per_s = kClients * kRunsPerClient * n / fifty;
  state.counters["one_per_s"] = one_per_s;
  state.counters["fifty_per_s"] = fifty_per_s;
  state.counters["scaling"] = fifty_per_s / one_per_s;
  state.counters["one_start_ms"] = 1000.0 / one_per_s;
}
BENCHMARK(BM_StartFromLargeProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
