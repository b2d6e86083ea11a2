#include "services/history/graph_cache.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/bounded_file.h"

#include "services/history/ref_listing.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services {

namespace {

// The allocator maps a block of its own from here on (platform::tune_allocator).
constexpr size_t kMappedBlock = size_t(1) << 20;
// About 17,000 rows of a real history.
constexpr size_t kLargestGraph = RepoCache::kLargestKept;

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

void put_len20(std::string& out) {
  uint64_t n = 20;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

}  // namespace

uint64_t siphash13(std::string_view bytes) {
  SipState s;  // keys 0: the initial constants stay as they are
  size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t full = n & ~size_t(7);
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian host
    s.compress(m);
  }
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t i = full; i < n; ++i) last |= uint64_t(p[i]) << (8 * (i - full));
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

namespace {

// The references' part of the fingerprint, in name order.
void put_refs(std::string& bytes, std::vector<std::pair<std::string, git_oid>>& refs) {
  std::sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, id] : refs) {
    bytes += name;
    bytes.push_back('\xff');
    put_len20(bytes);
    bytes.append(reinterpret_cast<const char*>(id.id), 20);
  }
}

// That part for a watched listing, kept with the listing it was made from: a listing is shared
// for as long as no reference changes, and every graph request asks for the fingerprint.
std::string watched_refs_part(const std::shared_ptr<const RefList>& watched) {
  static std::mutex mu;
  static std::unordered_map<const RefList*, std::pair<std::weak_ptr<const RefList>, std::string>> kept;
  {
    std::lock_guard lock(mu);
    auto it = kept.find(watched.get());
    if (it != kept.end() && it->second.first.lock() == watched) return it->second.second;
  }
  std::vector<std::pair<std::string, git_oid>> refs;
  refs.reserve(watched->size());
  for (const auto& r : *watched) {
    if (r.symbolic || !is_valid_utf8(r.name)) continue;
    git_oid id{};
    std::memcpy(id.id, r.target.b.data(), 20);
    refs.emplace_back(r.name, id);
  }
  std::string bytes;
  put_refs(bytes, refs);
  std::lock_guard lock(mu);
  std::erase_if(kept, [](const auto& e) { return e.second.first.expired(); });
  kept[watched.get()] = {watched, bytes};
  return bytes;
}

}  // namespace

uint64_t compute_refs_fingerprint(git_repository* repo) {
  std::string bytes;
  git_reference_iterator* it = nullptr;
  if (auto watched = watched_refs(repo)) {
    bytes = watched_refs_part(watched);
  } else if (git_reference_iterator_new(&it, repo) == 0) {
    std::vector<std::pair<std::string, git_oid>> refs;
    for (;;) {
      git_reference* ref = nullptr;
      int rc = git_reference_next(&ref, it);
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) {
        git_error_clear();
        continue;
      }
      const char* name = git_reference_name(ref);
      const git_oid* target = git_reference_target(ref);
      if (name && target && is_valid_utf8(name)) refs.emplace_back(name, *target);
      git_reference_free(ref);
    }
    git_reference_iterator_free(it);
    put_refs(bytes, refs);
  } else {
    git_error_clear();
  }
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    const char* name = git_reference_name(head);
    if (name && is_valid_utf8(name)) {
      bytes += name;
      bytes.push_back('\xff');
    }
    if (const git_oid* t = git_reference_target(head)) {
      put_len20(bytes);
      bytes.append(reinterpret_cast<const char*>(t->id), 20);
    }
    git_reference_free(head);
  } else {
    git_error_clear();
  }
  git_reflog* reflog = nullptr;
  if (read_kept_reflog(&reflog, repo, "refs/stash") == 0 && reflog) {
    size_t n = git_reflog_entrycount(reflog);
    for (size_t i = 0; i < n; ++i) {
      const git_oid* id = git_reflog_entry_id_new(git_reflog_entry_byindex(reflog, i));
      put_len20(bytes);
      bytes.append(reinterpret_cast<const char*>(id->id), 20);
    }
    git_reflog_free(reflog);
  } else {
    git_error_clear();
  }
  return siphash13(bytes);
}

Result<RepoCache::GraphPtr> RepoCache::graph(const std::string& repo_id, uint32_t max_commits,
                                             uint64_t fingerprint, const GraphBuild& build) {
  FlightKey key{repo_id, max_commits, fingerprint};
  std::shared_ptr<Flight> flight;
  std::promise<Result<GraphPtr>> promise;
  bool leader = false;
  {
    std::lock_guard lock(mu_);
    if (!broken_) {
      auto e = entries_.find(repo_id);
      if (e != entries_.end())
        if (auto g = e->second.graphs.find(max_commits);
            g != e->second.graphs.end() && g->second.fingerprint == fingerprint) {
          lru_.splice(lru_.begin(), lru_, g->second.used);
          g->second.last_used = ++clock_;
          return g->second.graph;
        }
    }
    if (auto f = flights_.find(key); f != flights_.end()) {
      flight = f->second;
      ++flight->waiting;
    } else {
      flight = std::make_shared<Flight>();
      flight->result = promise.get_future().share();
      flights_.emplace(key, flight);
      ++builds_;
      leader = true;
    }
  }
  if (!leader) {
    struct Done {
      RepoCache& cache;
      Flight& flight;
      ~Done() {
        std::lock_guard lock(cache.mu_);
        --flight.waiting;
      }
    } done{*this, *flight};
    return flight->result.get();  // rethrows what escaped the build
  }

  // The flight leaves the map, and a good result enters the cache, under one lock, so that
  // every later caller finds one or the other. A flight that is no longer in the map was
  // forgotten with its repository: its result goes to its waiters only.
  auto land = [&](const GraphPtr& graph, size_t bytes) {
    std::lock_guard lock(mu_);
    auto f = flights_.find(key);
    if (f == flights_.end() || f->second != flight) return;
    flights_.erase(f);
    if (graph && !broken_) {
      try {
        keep_locked(repo_id, max_commits, fingerprint, graph, bytes);
      } catch (...) {
        broken_ = true;
      }
    }
  };
  Result<GraphPtr> out = Err{""};
  try {
    auto built = build();
    if (built.ok()) {
      std::string text = std::move(built).value();
      // The serializer's growth leaves up to half of the block unused, for as long as it is kept:
      // on the heap that end stays resident. A text above the allocator's mapping threshold has
      // a block of its own whose unused end was never written and costs nothing, and shrinking
      // it would copy the whole text once more at the peak of the build.
      const bool mapped = text.size() >= kMappedBlock;
      if (!mapped) text.shrink_to_fit();
      auto shared = std::make_shared<const std::string>(std::move(text));
      out = GraphPtr(shared);
      land(shared, mapped ? shared->size() : shared->capacity());
    } else {
      out = built.take_error();
      land(nullptr, 0);
    }
  } catch (...) {
    land(nullptr, 0);
    promise.set_exception(std::current_exception());
    throw;
  }
  promise.set_value(out);
  return out;
}

void RepoCache::keep_locked(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint,
                            GraphPtr graph, size_t bytes) {
  auto& entry = entries_[repo_id];
  if (auto old = entry.graphs.find(max_commits); old != entry.graphs.end()) drop_locked(entry, old);
  // A graph larger than the whole budget would only push everything else out, itself last. One
  // of a long history read whole would hold its tens of megabytes for as long as the program
  // runs, for a read that is rarely asked again unchanged.
  if (bytes > limits_.max_bytes || bytes > kLargestGraph || limits_.max_graphs == 0) {
    if (entry.graphs.empty() && !entry.branches) entries_.erase(repo_id);
    return;
  }
  lru_.push_front(GraphKey{repo_id, max_commits});
  entry.graphs.emplace(max_commits,
                       Slot{fingerprint, std::move(graph), bytes, lru_.begin(), ++clock_});
  bytes_ += bytes;
  while (entry.graphs.size() > kGraphsPerRepository) {
    auto oldest = entry.graphs.begin();
    for (auto it = entry.graphs.begin(); it != entry.graphs.end(); ++it)
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    drop_locked(entry, oldest);
  }
  while (lru_.size() > limits_.max_graphs || bytes_ > limits_.max_bytes) {
    const GraphKey& victim = lru_.back();
    auto e = entries_.find(victim.repo_id);
    drop_locked(e->second, e->second.graphs.find(victim.max_commits));
    if (e->second.graphs.empty() && !e->second.branches) entries_.erase(e);
  }
}

void RepoCache::drop_locked(Entry& entry, std::map<uint32_t, Slot>::iterator slot) {
  bytes_ -= slot->second.bytes;
  lru_.erase(slot->second.used);
  entry.graphs.erase(slot);
}

RepoCache::GraphPtr RepoCache::lookup_graph(const std::string& repo_id, uint32_t max_commits,
                                            uint64_t fingerprint) const {
  std::lock_guard lock(mu_);
  if (broken_) return nullptr;
  auto e = entries_.find(repo_id);
  if (e == entries_.end()) return nullptr;
  auto g = e->second.graphs.find(max_commits);
  if (g == e->second.graphs.end() || g->second.fingerprint != fingerprint) return nullptr;
  lru_.splice(lru_.begin(), lru_, g->second.used);
  g->second.last_used = ++clock_;
  return g->second.graph;
}

void RepoCache::store_graph(const std::string& repo_id, uint32_t max_commits, uint64_t fingerprint,
                            GraphPtr graph) {
  size_t bytes = graph ? graph->capacity() : 0;
  std::lock_guard lock(mu_);
  if (broken_ || !graph) return;
  try {
    keep_locked(repo_id, max_commits, fingerprint, std::move(graph), bytes);
  } catch (...) {
    broken_ = true;
  }
}

RepoCache::BranchesPtr RepoCache::lookup_branches(const std::string& repo_id,
                                                  uint64_t fingerprint) const {
  std::lock_guard lock(mu_);
  if (broken_) return nullptr;
  auto e = entries_.find(repo_id);
  if (e == entries_.end() || !e->second.branches || e->second.branches_fingerprint != fingerprint)
    return nullptr;
  return e->second.branches;
}

void RepoCache::store_branches(const std::string& repo_id, uint64_t fingerprint,
                               BranchesPtr branches) {
  std::lock_guard lock(mu_);
  if (broken_) return;
  try {
    auto& e = entries_[repo_id];
    e.branches = std::move(branches);
    e.branches_fingerprint = fingerprint;
  } catch (...) {
    broken_ = true;
  }
}

void RepoCache::forget_repository(const std::string& repo_id) {
  std::lock_guard lock(mu_);
  if (auto e = entries_.find(repo_id); e != entries_.end()) {
    while (!e->second.graphs.empty()) drop_locked(e->second, e->second.graphs.begin());
    entries_.erase(e);
  }
  for (auto f = flights_.begin(); f != flights_.end();)
    f = std::get<0>(f->first) == repo_id ? flights_.erase(f) : std::next(f);
}

size_t RepoCache::graph_count() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

size_t RepoCache::graph_bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

uint64_t RepoCache::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

size_t RepoCache::waiting(const std::string& repo_id, uint32_t max_commits,
                          uint64_t fingerprint) const {
  std::lock_guard lock(mu_);
  auto f = flights_.find(FlightKey{repo_id, max_commits, fingerprint});
  return f == flights_.end() ? 0 : f->second->waiting;
}

namespace {

// A file's state for a fingerprint: a small file by its bytes, a large one (or one that cannot
// be read) by its identity, size and times, and a missing one by a mark of its own.
void put_file_state(std::string& out, const std::filesystem::path& path) {
  constexpr size_t kByContent = size_t(1) << 20;
  struct stat st {};
  out += path.native();
  out.push_back('\xff');
  if (::stat(path.c_str(), &st) != 0) {
    out += "absent";
  } else {
    auto put = [&](auto v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(st.st_dev);
    put(st.st_ino);
    put(st.st_size);
    put(st.st_mtim.tv_sec);
    put(st.st_mtim.tv_nsec);
    put(st.st_ctim.tv_sec);
    put(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kByContent)
      if (auto text = platform::read_bounded_file(path, platform::BoundedRead{kByContent, std::nullopt})) out += *text;
  }
  out.push_back('\xfe');
}

}  // namespace

uint64_t compute_history_fingerprint(git_repository* repo, bool attributes) {
  namespace fs = std::filesystem;
  std::string bytes = std::to_string(compute_refs_fingerprint(repo));
  const fs::path common = git_repository_commondir(repo);
  for (const char* rel : {"shallow", "info/grafts", "objects/info/commit-graph",
                          "objects/info/commit-graphs/commit-graph-chain"})
    put_file_state(bytes, common / rel);
  // The pack files by name: a repack or a fetch changes the list.
  std::vector<std::string> packs;
  std::error_code ec;
  for (fs::directory_iterator it(common / "objects" / "pack", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".pack") packs.push_back(it->path().filename().string());
  std::sort(packs.begin(), packs.end());
  for (const auto& p : packs) bytes += p + '\xff';
  if (attributes) {
    put_file_state(bytes, fs::path(git_repository_path(repo)) / "info" / "attributes");
    if (const char* wd = git_repository_workdir(repo)) put_file_state(bytes, fs::path(wd) / ".gitattributes");
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
      put_file_state(bytes, fs::path(xdg) / "git" / "attributes");
    else if (const char* home = std::getenv("HOME"); home && *home)
      put_file_state(bytes, fs::path(home) / ".config" / "git" / "attributes");
    git_config* cfg = nullptr;
    if (git_repository_config_snapshot(&cfg, repo) == 0) {
      git_buf file = GIT_BUF_INIT;
      if (git_config_get_path(&file, cfg, "core.attributesFile") == 0 && file.ptr) put_file_state(bytes, file.ptr);
      git_buf_dispose(&file);
      git_config_free(cfg);
    }
    git_error_clear();
  }
  return siphash13(bytes);
}

}  // namespace sarovel::services
