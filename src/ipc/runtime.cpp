#include "ipc/runtime.h"

#include <pthread.h>

#include <algorithm>

namespace sarovel::ipc {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(1, max_threads)) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { run(); });
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
  lock.unlock();
  cv_.notify_one();
  return true;
}

void ThreadPool::run() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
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
  }
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  }
}

bool SerialQueues::post(const std::string& key, std::function<void()> job) {
  std::unique_lock lock(mu_);
  auto [it, first] = queues_.try_emplace(key);
  it->second.push_back(std::move(job));
  if (!first) return true;
  lock.unlock();
  if (pool_.post([this, key] { drain(key); })) return true;
  // Dropped outside the lock: a job's captures may answer its request as they go.
  std::deque<std::function<void()>> dropped;
  lock.lock();
  it = queues_.find(key);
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
  it->second.push_back(std::move(job));
  return true;
}

bool SerialQueues::busy(const std::string& key) const {
  std::lock_guard lock(mu_);
  return queues_.contains(key);
}

void SerialQueues::drain(const std::string& key) {
  std::unique_lock lock(mu_);
  while (true) {
    // The job stays at the front while it runs (moved from), so the key stays busy.
    auto job = std::move(queues_.at(key).front());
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
  }
}

TaskRuntime::TaskRuntime()
    : commands_("sarovel-cmd", 1),
      repositories_("sarovel-repo", 32),
      workers_("sarovel-async", 64),
      blocking_("sarovel-block", 128) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::shutdown() {
  // In the order in which they hand work on: the command thread to the repositories' queues,
  // both to the blocking pool.
  commands_.shutdown();
  repositories_.shutdown();
  workers_.shutdown();
  blocking_.shutdown();
}

}  // namespace sarovel::ipc
