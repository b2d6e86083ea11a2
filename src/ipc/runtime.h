#pragma once
// The task runtime: one command thread for synchronous commands (run one at a time, in arrival
// order), serial queues by repository on a pool of their own for the synchronous commands that
// can run long, a pool of workers for asynchronous commands, a separate pool for blocking
// repository and file work that commands hand off, a small pool below the others in priority
// for the long history reads (statistics, blame, file history, search), so that a crowd of them
// cannot take the machine from the short reads the page waits on, a pool of its own for the
// cheap synchronous reads that leave the command thread, so that they never queue behind a long
// read, and a bounded pool for the
// commands that talk to a remote, where they wait their turn when it is full: a remote that
// goes silent holds at most that pool, never the workers the reads need.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ipc/result.h"

namespace sarovel::ipc {

// Threads start on demand up to `max_threads`; idle ones wait for the next job and end after
// `Options::idle_exit` without one, so a burst leaves no threads behind. With a maximum of one
// it is a strict FIFO queue.
class ThreadPool {
 public:
  struct Options {
    std::chrono::milliseconds idle_exit{5000};
    // Added to the threads' nice value (Linux schedules threads by their own niceness).
    int niceness = 0;
    // Work the pool's jobs hand to the blocking pool runs on the job's own thread instead, so it
    // keeps this pool's bound and priority.
    bool blocking_inline = false;
  };
  ThreadPool(std::string name, std::size_t max_threads) : ThreadPool(std::move(name), max_threads, Options{}) {}
  ThreadPool(std::string name, std::size_t max_threads, Options options);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool is shutting down and the job was not taken.
  bool post(std::function<void()> job);
  void shutdown();
  // Threads alive now (running or idle).
  std::size_t threads() const;

 private:
  void run();

  std::string name_;
  std::size_t max_threads_;
  Options options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  // Running or idle; those that ended on their idle limit wait in ended_ to be joined.
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// True on a thread whose pool runs blocking work inline (see ThreadPool::Options).
bool blocking_runs_inline();

// Serial queues by key over shared pools: the jobs of one key run one at a time in the order
// they were added, those of different keys side by side. A key is busy from its first job's
// arrival until its last job has finished. Each job runs on the pool it was queued for (the
// queues' own by default), so a job that talks to a remote keeps its place in its key's order
// and still runs on the network pool.
class SerialQueues {
 public:
  explicit SerialQueues(ThreadPool& pool) : pool_(pool) {}
  SerialQueues(const SerialQueues&) = delete;
  SerialQueues& operator=(const SerialQueues&) = delete;

  // Queues `job` behind the key's earlier jobs, to run on `pool` (null: the queues' own). False
  // when the pool is shutting down and the job was not taken.
  bool post(const std::string& key, std::function<void()> job, ThreadPool* pool = nullptr);
  // Queues `job` only while the key is busy and says whether it did; otherwise `job` is left
  // to the caller untouched.
  bool post_if_busy(const std::string& key, std::function<void()>& job);
  bool busy(const std::string& key) const;

 private:
  struct Job {
    std::function<void()> run;
    ThreadPool* pool;
  };
  // Runs the key's jobs on `pool` from the front, until one is for another pool.
  void drain(const std::string& key, ThreadPool* pool);
  // Hands the key's front job on to its pool. False, with the key's jobs dropped, when that
  // pool is shutting down.
  bool start(const std::string& key, ThreadPool* pool);

  ThreadPool& pool_;
  mutable std::mutex mu_;
  // Only busy keys are present; the front job is the one running (or about to).
  std::unordered_map<std::string, std::deque<Job>> queues_;
};

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();

  ThreadPool& command_thread() { return commands_; }
  SerialQueues& repository_queues() { return repository_queues_; }
  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking_pool() { return blocking_; }
  ThreadPool& long_reads() { return long_reads_; }
  ThreadPool& side_reads() { return side_reads_; }
  ThreadPool& network() { return network_; }
  void shutdown();
  // Threads of all pools alive now.
  std::size_t threads() const;

 private:
  ThreadPool commands_;
  ThreadPool repositories_;
  SerialQueues repository_queues_{repositories_};
  ThreadPool workers_;
  ThreadPool blocking_;
  ThreadPool long_reads_;
  ThreadPool side_reads_;
  ThreadPool network_;
};

// Commands that talk to a remote at once; the rest wait in the network pool's queue.
inline constexpr std::size_t kNetworkThreads = 32;

// Runs `f` on the blocking pool and waits for it. A job that could not be handed over, or that
// threw, gives "Task error: {}".
template <class F>
auto run_blocking(TaskRuntime& rt, F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (blocking_runs_inline()) {
    try {
      return std::forward<F>(f)();
    } catch (const std::exception& e) {
      return Err{std::string("Task error: ") + e.what()};
    } catch (...) {
      return Err{"Task error: task panicked"};
    }
  }
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto fut = task->get_future();
  if (!rt.blocking_pool().post([task] { (*task)(); }))
    return Err{"Task error: the blocking pool is shut down"};
  try {
    return fut.get();
  } catch (const std::exception& e) {
    return Err{std::string("Task error: ") + e.what()};
  } catch (...) {
    return Err{"Task error: task panicked"};
  }
}

// Hands `f` to the blocking pool without waiting, so several jobs can run side by side; the
// future is invalid when the pool is shutting down and did not take the job.
template <class F>
auto start_blocking(TaskRuntime& rt, F&& f) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto fut = task->get_future();
  if (blocking_runs_inline()) {
    (*task)();
    return fut;
  }
  if (!rt.blocking_pool().post([task] { (*task)(); })) return {};
  return fut;
}

}  // namespace sarovel::ipc
