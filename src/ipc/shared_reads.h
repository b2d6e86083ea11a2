#pragma once
// Identical long reads share one run. A request whose command and arguments are those of a run
// under way waits for that run and gets its answer; the run's answer is kept, under the
// references fingerprint it was read at, and given again while the fingerprint stays the same
// (as the graph cache does), within a bound on the bytes kept.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/dispatcher.h"

namespace sarovel::ipc {

class SharedReads {
 public:
  explicit SharedReads(std::size_t max_bytes = std::size_t{32} << 20) : max_bytes_(max_bytes) {}
  SharedReads(const SharedReads&) = delete;
  SharedReads& operator=(const SharedReads&) = delete;

  // Adds `guard` to the run of `key`. True when a run was under way already: its answer will
  // answer `guard` too. False when `guard` starts the run: the caller runs it and calls finish.
  bool enter(const std::string& key, std::shared_ptr<ReplyGuard> guard);
  // Answers every request of the run of `key` and ends the run.
  void finish(const std::string& key, Reply reply);

  // A kept answer comes as a shared body; keep moves a kept answer's body into the buffer it is
  // kept in, so that the run's own requests are answered from it too.
  std::optional<Reply> kept(const std::string& key, uint64_t fingerprint);
  void keep(const std::string& key, uint64_t fingerprint, Reply& reply);

  std::size_t kept_bytes() const;

 private:
  struct Entry {
    uint64_t fingerprint = 0;
    std::shared_ptr<const std::string> body;
    std::list<std::string>::iterator age;
  };

  std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<ReplyGuard>>> runs_;
  std::unordered_map<std::string, Entry> kept_;
  std::list<std::string> ages_;  // most recently used first
  std::size_t bytes_ = 0;
};

}  // namespace sarovel::ipc
