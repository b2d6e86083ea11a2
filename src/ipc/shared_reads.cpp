#include "ipc/shared_reads.h"

namespace sarovel::ipc {

namespace {
// A single answer above this is not kept: it would push out everything else for one reader.
constexpr std::size_t kLargestKept = std::size_t{8} << 20;
}  // namespace

bool SharedReads::enter(const std::string& key, std::shared_ptr<ReplyGuard> guard) {
  std::lock_guard lock(mu_);
  auto [it, first] = runs_.try_emplace(key);
  it->second.push_back(std::move(guard));
  return !first;
}

void SharedReads::finish(const std::string& key, Reply reply) {
  std::vector<std::shared_ptr<ReplyGuard>> guards;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(key);
    if (it == runs_.end()) return;
    guards.swap(it->second);
    runs_.erase(it);
  }
  // Several callers share one buffer where their transports take one, instead of a copy each
  // of a reply that may be tens of megabytes; the last one takes the text itself, and the
  // others a copy each (of a shared body, its handle).
  if (guards.size() > 1 && !reply.shared && !reply.stream) {
    reply.shared = std::make_shared<const std::string>(std::move(reply.body));
    reply.body.clear();
  }
  for (std::size_t i = 0; i < guards.size(); ++i) {
    if (i + 1 == guards.size()) guards[i]->answer(std::move(reply));
    else guards[i]->answer(reply);
  }
}

std::optional<Reply> SharedReads::kept(const std::string& key, uint64_t fingerprint) {
  std::lock_guard lock(mu_);
  auto it = kept_.find(key);
  if (it == kept_.end() || it->second.fingerprint != fingerprint) return std::nullopt;
  ages_.splice(ages_.begin(), ages_, it->second.age);
  return Reply{true, {}, it->second.body};
}

void SharedReads::keep(const std::string& key, uint64_t fingerprint, Reply& reply) {
  const std::size_t size = reply.text().size();
  if (!reply.ok || size > kLargestKept || size > max_bytes_) return;
  if (!reply.shared) {
    reply.shared = std::make_shared<const std::string>(std::move(reply.body));
    reply.body.clear();
  }
  SharedText body = reply.shared;
  std::lock_guard lock(mu_);
  if (auto old = kept_.find(key); old != kept_.end()) {
    bytes_ -= old->second.body->size();
    ages_.erase(old->second.age);
    kept_.erase(old);
  }
  while (!ages_.empty() && bytes_ + body->size() > max_bytes_) {
    auto oldest = kept_.find(ages_.back());
    bytes_ -= oldest->second.body->size();
    kept_.erase(oldest);
    ages_.pop_back();
  }
  ages_.push_front(key);
  bytes_ += body->size();
  kept_.emplace(key, Entry{fingerprint, std::move(body), ages_.begin()});
}

std::size_t SharedReads::kept_bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace sarovel::ipc
