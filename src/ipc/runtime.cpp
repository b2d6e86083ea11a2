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

TaskRuntime::TaskRuntime()
    : commands_("sarovel-cmd", 1),
      workers_("sarovel-async", 64),
      blocking_("sarovel-block", 128) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::shutdown() {
  commands_.shutdown();
  workers_.shutdown();
  blocking_.shutdown();
}

}  // namespace sarovel::ipc
