#include "services/repository/undo_service.h"

#include <sys/random.h>

#include <cstdio>
#include <stdexcept>

namespace sarovel::services {

std::string new_uuid_v4() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) throw std::runtime_error("the system's random source failed");
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

void UndoService::push(UndoEntry entry) {
  std::lock_guard lock(mu_);
  auto& q = map_[entry.repo_id];
  q.push_front(std::move(entry));
  while (q.size() > kMaxEntries) q.pop_back();
}

std::vector<UndoEntry> UndoService::history(const std::string& repo_id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(repo_id);
  if (it == map_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void UndoService::clear(const std::string& repo_id) {
  std::lock_guard lock(mu_);
  map_.erase(repo_id);
}

std::optional<UndoEntry> UndoService::take(const std::string& repo_id, const std::string& entry_id) {
  std::lock_guard lock(mu_);
  auto it = map_.find(repo_id);
  if (it == map_.end()) return std::nullopt;
  auto& q = it->second;
  for (auto e = q.begin(); e != q.end(); ++e) {
    if (e->id == entry_id) {
      UndoEntry out = std::move(*e);
      q.erase(e);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<UndoEntry> UndoService::pop_latest(const std::string& repo_id) {
  std::lock_guard lock(mu_);
  auto it = map_.find(repo_id);
  if (it == map_.end() || it->second.empty()) return std::nullopt;
  UndoEntry out = std::move(it->second.front());
  it->second.pop_front();
  return out;
}

std::optional<UndoEntry> UndoService::peek_latest(const std::string& repo_id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(repo_id);
  if (it == map_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::optional<UndoEntry> UndoService::find(const std::string& repo_id, const std::string& entry_id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(repo_id);
  if (it == map_.end()) return std::nullopt;
  for (const auto& e : it->second)
    if (e.id == entry_id) return e;
  return std::nullopt;
}

}  // namespace sarovel::services
