#pragma once
// What the runtime's tests hold bodies with: a gate that keeps the bodies waiting on it until
// it is opened (opening twice is harmless), and whether an answer has come.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "ipc/dispatcher.h"

namespace sarovel::test {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

inline bool answered(std::future<ipc::Reply>& f, std::chrono::seconds within = std::chrono::seconds(0)) {
  return f.wait_for(within) == std::future_status::ready;
}

}  // namespace sarovel::test
