#include "ipc/runtime.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace sarovel::ipc {

namespace {
thread_local bool tl_blocking_inline = false;
}  // namespace

bool blocking_runs_inline() { return tl_blocking_inline; }

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, Options options)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(1, max_threads)), options_(options) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(std::function<void()> job) {
  std::vector<std::thread> ended;
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  ended.swap(ended_);
  if (idle_ < jobs_.size() && live_ < max_threads_) {
    std::thread t([this] { run(); });
    pthread_setname_np(t.native_handle(), name_.substr(0, 15).c_str());
    threads_.push_back(std::move(t));
    ++live_;
  }
  lock.unlock();
  cv_.notify_one();
  // Threads that ended on their idle limit are done or about to be: joined here, off the lock.
  for (auto& t : ended) t.join();
  return true;
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mu_);
  return live_;
}

void ThreadPool::run() {
  if (options_.niceness != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), options_.niceness);
  tl_blocking_inline = options_.blocking_inline;
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    bool woke = cv_.wait_for(lock, options_.idle_exit, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woke) {
      // Idle for the whole limit: hand this thread's handle over to be joined and end.
      auto self = std::find_if(threads_.begin(), threads_.end(),
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
      if (self != threads_.end()) {
        ended_.push_back(std::move(*self));
        threads_.erase(self);
      }
      --live_;
      return;
    }
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    for (auto& t : ended_) threads.push_back(std::move(t));
    ended_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  }
}

bool SerialQueues::post(const std::string& key, std::function<void()> job, ThreadPool* pool) {
  if (pool == nullptr) pool = &pool_;
  std::unique_lock lock(mu_);
  auto [it, first] = queues_.try_emplace(key);
  it->second.push_back({std::move(job), pool});
  if (!first) return true;
  lock.unlock();
  return start(key, pool);
}

bool SerialQueues::start(const std::string& key, ThreadPool* pool) {
  if (pool->post([this, key, pool] { drain(key, pool); })) return true;
  // Dropped outside the lock: a job's captures may answer its request as they go.
  std::deque<Job> dropped;
  std::unique_lock lock(mu_);
  auto it = queues_.find(key);
  if (it != queues_.end()) {
    dropped.swap(it->second);
    queues_.erase(it);
  }
  lock.unlock();
  return false;
}

bool SerialQueues::post_if_busy(const std::string& key, std::function<void()>& job) {
  std::lock_guard lock(mu_);
  auto it = queues_.find(key);
  if (it == queues_.end()) return false;
  it->second.push_back({std::move(job), &pool_});
  return true;
}

bool SerialQueues::busy(const std::string& key) const {
  std::lock_guard lock(mu_);
  return queues_.contains(key);
}

void SerialQueues::drain(const std::string& key, ThreadPool* pool) {
  std::unique_lock lock(mu_);
  while (true) {
    // The job stays at the front while it runs (moved from), so the key stays busy.
    auto job = std::move(queues_.at(key).front().run);
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    auto it = queues_.find(key);
    it->second.pop_front();
    if (it->second.empty()) {
      queues_.erase(it);
      return;
    }
    ThreadPool* next = it->second.front().pool;
    if (next != pool) {
      // The key stays busy while its next job waits for a thread of its own pool.
      lock.unlock();
      start(key, next);
      return;
    }
  }
}

TaskRuntime::TaskRuntime()
    : commands_("sarovel-cmd", 1),
      repositories_("sarovel-repo", 32),
      workers_("sarovel-async", 64),
      blocking_("sarovel-block", 128),
      long_reads_("sarovel-long", std::max(2u, std::thread::hardware_concurrency() / 2),
                  ThreadPool::Options{.niceness = 10, .blocking_inline = true}),
      // Its reads are cheap: a few threads, at the short reads' priority, doing their own
      // blocking work.
      side_reads_("sarovel-side", 4, ThreadPool::Options{.blocking_inline = true}),
      // A network command's own blocking work (its git run, libgit2's transfer) runs on its
      // thread, so it never takes a thread of the blocking pool either.
      network_("sarovel-net", kNetworkThreads, ThreadPool::Options{.blocking_inline = true}) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::shutdown() {
  // In the order in which they hand work on: the command thread to the repositories' queues
  // (which run on their own pool and the network pool), all to the blocking pool.
  commands_.shutdown();
  repositories_.shutdown();
  network_.shutdown();
  workers_.shutdown();
  long_reads_.shutdown();
  side_reads_.shutdown();
  blocking_.shutdown();
}

std::size_t TaskRuntime::threads() const {
  return commands_.threads() + repositories_.threads() + workers_.threads() + blocking_.threads() +
         long_reads_.threads() + side_reads_.threads() + network_.threads();
}

}  // namespace sarovel::ipc
