#include "platform/memory.h"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sarovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Quiet time before a trim; under steady load, the longest a trim waits once this much has
// been replied; quiet time after a trim before the idle releases.
constexpr auto kSettle = std::chrono::milliseconds(250);
constexpr auto kAtMost = std::chrono::milliseconds(1000);
constexpr std::size_t kHeavy = std::size_t(16) << 20;
constexpr auto kIdle = std::chrono::seconds(3);

class Trimmer {
 public:
  void note(std::size_t bytes) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (!thread_started_) start_locked();
      last_ = Clock::now();
      if (!pending_) first_ = last_;
      wake = !pending_;
      pending_ = true;
      replied_ += bytes;
    }
    if (wake) cv_.notify_one();
  }

  void add(std::function<void()> release) {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(release));
  }

 private:
  void start_locked() {
    thread_started_ = true;
    try {
      std::thread t([this] { run(); });
      pthread_setname_np(t.native_handle(), "sarovel-trim");
      t.detach();  // lives as long as the process
    } catch (...) {
      thread_started_ = false;
    }
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return pending_; });
      // A quiet moment; under load, no later than kAtMost once enough was replied.
      for (;;) {
        auto due = last_ + kSettle;
        if (replied_ >= kHeavy) due = std::min(due, first_ + kAtMost);
        if (Clock::now() >= due) break;
        cv_.wait_until(lock, due);
      }
      pending_ = false;
      replied_ = 0;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
      if (cv_.wait_for(lock, kIdle, [this] { return pending_; })) continue;
      std::vector<std::function<void()>> idle = idle_;
      lock.unlock();
      for (auto& release : idle) release();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool thread_started_ = false;
  bool pending_ = false;
  std::size_t replied_ = 0;
  Clock::time_point first_, last_;
  std::vector<std::function<void()>> idle_;
};

Trimmer& trimmer() {
  static auto* t = new Trimmer();  // never destroyed: its thread may run at exit
  return *t;
}

}  // namespace

void tune_allocator() {
  // Setting the limit also stops glibc from moving it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // No fast bins: a freed small block is merged with its free neighbours at once. With fast
  // bins, the hundred thousand small blocks of a large read (a commit that adds every file)
  // stay unmerged until the arena's next large request, the arena's top never shrinks, and
  // malloc_trim, which does not shrink the top of a thread's arena, gives none of it back:
  // after fifty such reads side by side some 400 MB stayed resident, with it some 15 MB.
  mallopt(M_MXFAST, 0);
}

void note_reply(std::size_t bytes) { trimmer().note(bytes); }

void on_idle(std::function<void()> release) { trimmer().add(std::move(release)); }

}  // namespace sarovel::platform
