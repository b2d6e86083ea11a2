#include "services/history/commit_index.h"
#include "services/history/worker_threads.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ipc/errors.h"
#include "services/history/commit_files.h"
#include "services/history/pack_reader.h"

namespace sarovel::services {

using commit_files::be32;
using commit_files::be64;
using commit_files::Grafts;
using commit_files::GraphLayer;
using commit_files::kGraphExtraEdges;
using commit_files::kGraphLastEdge;
using commit_files::kGraphNoParent;
using commit_files::parse_commit_object;
using commit_files::read_commit_graph;
using commit_files::read_grafts;

namespace {

std::string hex_of(const RawOid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : id.b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Additions are kept in a hash overlay until it reaches this size, then sorted into a run.
constexpr size_t kOverlayLimit = 4096;
// The tail of later additions is folded into a new shared base once it reaches this size.
constexpr size_t kTailLimit = 16384;

using Loaded = std::shared_ptr<const CommitIndex>;

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const CommitIndex>> by_repo;
  // Stored parts being read: every other reader of the same repository waits for that one
  // instead of reading a copy of its own (a long history's costs hundreds of megabytes).
  std::map<std::string, std::shared_future<Loaded>> loading;
};
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

uint32_t CommitIndex::find(const RawOid& id) const {
  if (!overlay_.empty()) {
    auto it = overlay_.find(id);
    if (it != overlay_.end()) return it->second;
  }
  // Ids compared by their first eight bytes as one number, the rest only on a tie (a call to
  // memcmp for every step was most of a lookup's time).
  auto head = [](const RawOid& o) {
    uint64_t k;
    std::memcpy(&k, o.b.data(), sizeof k);
    return __builtin_bswap64(k);
  };
  const uint64_t want = head(id);
  for (const auto& run : sorted_runs_) {
    auto it = std::lower_bound(run->begin(), run->end(), id, [&](uint32_t pos, const RawOid& v) {
      const RawOid& at = this->id(pos);
      const uint64_t h = head(at);
      if (h != want) return h < want;
      return std::memcmp(at.b.data() + 8, v.b.data() + 8, 12) < 0;
    });
    if (it != run->end() && this->id(*it) == id) return *it;
  }
  return npos;
}

struct CommitIndexBuilder {
  using Columns = CommitIndex::Columns;

  static void set_grafts_key(CommitIndex& idx, const std::string& key) { idx.grafts_key_ = key; }

  // The commit-graph file's columns, read on several threads: a long history's file is read
  // whole before the first row, and a part of it takes as long as every other.
  static void load_graph(CommitIndex& idx, const std::vector<GraphLayer>& layers, const Grafts& grafts) {
    uint64_t total = 0;
    for (const auto& l : layers) total += l.count;
    if (total >= CommitIndex::npos) return;
    // git's corrected commit dates where every layer has them (git reads them only so), else
    // the topological levels; either is checked below.
    const bool dated = std::all_of(layers.begin(), layers.end(), [](const GraphLayer& l) { return l.gda2 != nullptr; });
    struct Piece {
      const GraphLayer* layer;
      uint32_t base;      // the layer's first position
      uint32_t from, to;  // in the layer
      uint64_t parents = 0;
      uint64_t first_parent = 0;  // where its parents start in the whole list
      bool dates_read = true;
      bool in_range = true;
      bool ordered = true;  // every generation above its parents'
    };
    constexpr uint32_t kPiece = 8192;
    std::vector<Piece> pieces;
    uint32_t base = 0;
    for (const auto& l : layers) {
      for (uint32_t from = 0; from < l.count; from += std::min(kPiece, l.count - from))
        pieces.push_back(Piece{&l, base, from, from + std::min(kPiece, l.count - from)});
      base += l.count;
    }
    auto cols = std::make_shared<Columns>();
    // The columns are sized side by side: sizing zeroes them, which for a long history faults
    // in megabytes of new pages, as long on one thread as the passes below take on all.
    if (!sarovel::services::history::run_workers(4, [&](size_t w) {
          switch (w) {
            case 0: cols->ids.resize(total); break;
            case 1: cols->times.resize(total); break;
            case 2: cols->gens.resize(total); break;
            default: cols->parent_off.resize(total + 1);
          }
        }))
      return;

    // Each pass shares the pieces out over the threads; a piece writes only its own positions
    // (and, in the last pass, reads the others' generations, written by then, and adds to the
    // child counts of its parents, atomically).
    auto in_pieces = [&](auto&& pass) {
      unsigned hw = std::thread::hardware_concurrency();
      size_t workers = std::min<size_t>({hw ? hw : 1, 8, pieces.size()});
      std::atomic<size_t> next{0};
      auto work = [&] {
        for (size_t k = next.fetch_add(1); k < pieces.size(); k = next.fetch_add(1)) pass(pieces[k]);
      };
      // the parts of threads that did not start are done on this thread
      return sarovel::services::history::run_workers(std::max<size_t>(workers, 1), [&](size_t) { work(); });
    };
    // Each commit's parents: the commit data's two fields, the second one possibly naming a run
    // of the extra edges list. `take` receives them in order.
    auto each_parent = [](const GraphLayer& l, uint32_t i, auto&& take) {
      const unsigned char* c = l.cdat + size_t(i) * 36;
      uint32_t p1 = be32(c + 20), p2 = be32(c + 24);
      if (p1 != kGraphNoParent) take(p1);
      if (p2 == kGraphNoParent) return;
      if (!(p2 & kGraphExtraEdges)) {
        take(p2);
        return;
      }
      for (size_t e = p2 & ~kGraphExtraEdges; e < l.edge_count; ++e) {
        uint32_t v = be32(l.edge + e * 4);
        take(v & ~kGraphLastEdge);
        if (v & kGraphLastEdge) break;
      }
    };
    // Ids, times, generations and how many parents each piece has.
    bool ran = in_pieces([&](Piece& pc) {
      const GraphLayer& l = *pc.layer;
      for (uint32_t i = pc.from; i < pc.to; ++i) {
        const uint32_t pos = pc.base + i;
        std::memcpy(cols->ids[pos].b.data(), l.oidl + size_t(i) * 20, 20);
        const uint64_t gen_time = be64(l.cdat + size_t(i) * 36 + 28);
        const uint64_t time = gen_time & ((uint64_t(1) << 34) - 1);
        cols->times[pos] = int64_t(time);
        if (!dated) {
          cols->gens[pos] = gen_time >> 34;  // the topological level
        } else {
          uint64_t offset = be32(l.gda2 + size_t(i) * 4);
          if (offset & 0x80000000u) {
            size_t k = offset & 0x7fffffffu;
            if (k < l.gdo2_count) {
              offset = be64(l.gdo2 + k * 8);
            } else {
              offset = 0;
              pc.dates_read = false;
            }
          }
          // Bounded, so that the sum cannot wrap; a date out of bounds fails the check below.
          cols->gens[pos] = time + std::min<uint64_t>(offset, uint64_t(1) << 62);
        }
        each_parent(l, i, [&](uint32_t) { ++pc.parents; });
      }
    });
    if (!ran) return;
    uint64_t all_parents = 0;
    for (auto& pc : pieces) {
      pc.first_parent = all_parents;
      all_parents += pc.parents;
    }
    if (all_parents >= UINT32_MAX) return;
    cols->parents.resize(all_parents);
    // Each commit's listings as a parent, counted as the parents are placed.
    auto children = std::make_shared<CommitIndex::Children>();
    children->counts.assign(total, 0);
    // The parents into their places (positions out of range mean a damaged file), and whether
    // every generation is above its parents' (the file's levels stop at a maximum, and a
    // damaged file may hold anything).
    ran = in_pieces([&](Piece& pc) {
      const GraphLayer& l = *pc.layer;
      uint32_t at = static_cast<uint32_t>(pc.first_parent);
      for (uint32_t i = pc.from; i < pc.to; ++i) {
        const uint64_t g = cols->gens[pc.base + i];
        if (g == 0) pc.ordered = false;
        each_parent(l, i, [&](uint32_t p) {
          if (p >= total) {
            pc.in_range = false;
          } else {
            if (cols->gens[p] >= g) pc.ordered = false;
            std::atomic_ref<uint32_t>(children->counts[p]).fetch_add(1, std::memory_order_relaxed);
          }
          cols->parents[at++] = p;
        });
        cols->parent_off[pc.base + i + 1] = at;
      }
    });
    if (!ran) return;
    // A damaged file is used not at all.
    for (const auto& pc : pieces)
      if (!pc.in_range) return;
    bool dates_read = std::all_of(pieces.begin(), pieces.end(), [](const Piece& pc) { return pc.dates_read; });
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> runs;
    base = 0;
    for (const auto& l : layers) {
      auto run = std::make_shared<std::vector<uint32_t>>(l.count);
      for (uint32_t i = 0; i < l.count; ++i) (*run)[i] = base + i;
      runs.push_back(std::move(run));
      base += l.count;
    }
    // Grafts change parents, and so the generations too.
    bool ordered = grafts.empty() && dates_read &&
                   std::all_of(pieces.begin(), pieces.end(), [](const Piece& pc) { return pc.ordered; });
    if (!grafts.empty() && !apply_grafts(runs, *cols, grafts)) return;
    bool acyclic = ordered || compute_generations(*cols, 0, [](uint32_t) { return uint64_t(0); });
    // Grafts change whom the commits list: counted again over the index then.
    if (grafts.empty()) {
      for (uint32_t i = 0; i < total; ++i)
        if (children->counts[i] == 0) children->childless.push_back(i);
      idx.children_ = std::move(children);
    }
    idx.sorted_runs_ = std::move(runs);
    idx.from_graph_ = total > 0;
    idx.gens_valid_ = acyclic;
    idx.base_n_ = static_cast<uint32_t>(total);
    idx.base_ = std::move(cols);
  }

  // Every commit object in the pack files, read on several threads: the index of a repository
  // without a commit-graph file, which otherwise costs one object read after another down the
  // whole history. Commits that no branch reaches come along; the walk never meets them. Gives
  // false (and leaves the index as it was) when a parent is not among them, so that reading
  // from the tips decides instead.
  static bool load_packs(CommitIndex& idx, const PackSet& packs, const Grafts& grafts) {
    struct Entry {
      RawOid id;
      int64_t time = 0;
      std::vector<RawOid> parents;
      bool ok = false;
    };
    std::vector<std::pair<size_t, uint32_t>> slots;  // (pack, entry)
    for (size_t k = 0; k < packs.pack_count(); ++k)
      for (uint32_t i = 0; i < packs.entry_count(k); ++i) slots.emplace_back(k, i);
    if (slots.empty() || slots.size() >= CommitIndex::npos) return false;
    std::vector<Entry> entries(slots.size());
    std::atomic<size_t> next_block{0};
    constexpr size_t kBlock = 4096;
    auto work = [&] {
      std::string data;
      for (;;) {
        size_t start = next_block.fetch_add(kBlock);
        if (start >= slots.size()) break;
        for (size_t j = start; j < std::min(slots.size(), start + kBlock); ++j) {
          auto [k, i] = slots[j];
          uint64_t off;
          if (!packs.entry_offset(k, i, off) || packs.type_at(k, off) != GIT_OBJECT_COMMIT) continue;
          int type = 0;
          Entry& e = entries[j];
          std::memcpy(e.id.b.data(), packs.entry_id(k, i), 20);
          e.ok = packs.read_at(k, off, data, type) && type == GIT_OBJECT_COMMIT &&
                 parse_commit_object(data.data(), data.size(), e.parents, e.time);
        }
      }
    };
    unsigned hw = std::thread::hardware_concurrency();
    size_t workers = std::min<size_t>({hw ? hw : 1, 8, slots.size() / 8192 + 1});
    // entries a failed worker left unread would be missing parents: the tips decide instead
    if (!sarovel::services::history::run_workers(workers, [&](size_t) { work(); })) return false;

    std::vector<uint32_t> order;
    for (uint32_t j = 0; j < entries.size(); ++j)
      if (entries[j].ok) order.push_back(j);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return entries[a].id < entries[b].id; });
    order.erase(std::unique(order.begin(), order.end(),
                            [&](uint32_t a, uint32_t b) { return entries[a].id == entries[b].id; }),
                order.end());
    const uint32_t n = static_cast<uint32_t>(order.size());
    if (n == 0) return false;
    auto cols = std::make_shared<Columns>();
    cols->ids.resize(n);
    cols->times.resize(n);
    for (uint32_t pos = 0; pos < n; ++pos) {
      cols->ids[pos] = entries[order[pos]].id;
      cols->times[pos] = entries[order[pos]].time;
    }
    auto position = [&](const RawOid& id) -> uint32_t {
      auto it = std::lower_bound(cols->ids.begin(), cols->ids.end(), id);
      return it != cols->ids.end() && *it == id ? static_cast<uint32_t>(it - cols->ids.begin()) : CommitIndex::npos;
    };
    cols->parent_off.reserve(n + 1);
    for (uint32_t pos = 0; pos < n; ++pos) {
      Entry& e = entries[order[pos]];
      const std::vector<RawOid>* ps = &e.parents;
      if (!grafts.empty())
        if (auto g = grafts.find(e.id); g != grafts.end()) ps = &g->second;
      for (const auto& p : *ps) {
        uint32_t pp = position(p);
        if (pp == CommitIndex::npos) return false;
        cols->parents.push_back(pp);
      }
      cols->parent_off.push_back(static_cast<uint32_t>(cols->parents.size()));
    }
    bool acyclic = compute_generations(*cols, 0, [](uint32_t) { return uint64_t(0); });
    auto run = std::make_shared<std::vector<uint32_t>>(n);
    for (uint32_t pos = 0; pos < n; ++pos) (*run)[pos] = pos;
    idx.sorted_runs_.assign(1, std::move(run));
    idx.gens_valid_ = acyclic;
    idx.base_n_ = n;
    idx.base_ = std::move(cols);
    return true;
  }

  // Sets the generation of every commit of `c` as git's corrected commit date: its own time,
  // or one more than its highest parent's generation when that is later (every generation is
  // at least 1, times before 1970 counting as 0). Parent positions below `offset` lie outside
  // `c` and give their generation through `outer`. False when the parents form a cycle (only
  // grafts can make one).
  template <class Outer>
  static bool compute_generations(Columns& c, uint32_t offset, Outer&& outer) {
    bool acyclic = true;
    const uint32_t n = static_cast<uint32_t>(c.times.size());
    c.gens.assign(n, 0);
    constexpr uint64_t kBusy = UINT64_MAX;
    constexpr int64_t kLatest = int64_t(1) << 40;  // far past any real date; keeps sums small
    std::vector<uint32_t> stack;
    for (uint32_t start = 0; start < n; ++start) {
      if (c.gens[start]) continue;
      stack.push_back(start);
      c.gens[start] = kBusy;
      // One unknown parent at a time, so that the stack is the path from `start`: a parent
      // found busy is on it, which only a cycle makes.
      while (!stack.empty()) {
        uint32_t cur = stack.back();
        uint64_t best = 0;
        bool deeper = false;
        for (uint32_t k = c.parent_off[cur]; k < c.parent_off[cur + 1]; ++k) {
          uint32_t p = c.parents[k];
          uint64_t g;
          if (p < offset) {
            g = outer(p);
          } else {
            uint32_t lp = p - offset;
            g = c.gens[lp];
            if (g == 0) {
              c.gens[lp] = kBusy;
              stack.push_back(lp);
              deeper = true;
              break;
            }
            if (g == kBusy) {
              acyclic = false;
              g = 0;
            }
          }
          best = std::max(best, g);
        }
        if (deeper) continue;
        const uint64_t own = uint64_t(std::clamp<int64_t>(c.times[cur], 0, kLatest)) + 1;
        c.gens[cur] = std::max(own, std::min<uint64_t>(best, kBusy - 2) + 1);
        stack.pop_back();
      }
    }
    return acyclic;
  }

  // Rewrites the parents of grafted commits that the file holds (rare: shallow or grafted
  // repositories). Grafted parents missing from the index make the whole index fall back to
  // object reads.
  static bool apply_grafts(const std::vector<std::shared_ptr<const std::vector<uint32_t>>>& runs, Columns& cols,
                           const Grafts& grafts) {
    auto find = [&](const RawOid& id) -> uint32_t {
      for (const auto& run : runs) {
        auto it = std::lower_bound(run->begin(), run->end(), id,
                                   [&](uint32_t pos, const RawOid& v) { return cols.ids[pos] < v; });
        if (it != run->end() && cols.ids[*it] == id) return *it;
      }
      return CommitIndex::npos;
    };
    bool any = false;
    for (const auto& [id, _] : grafts)
      if (find(id) != CommitIndex::npos) any = true;
    if (!any) return true;
    std::vector<uint32_t> off{0}, parents;
    const uint32_t n = static_cast<uint32_t>(cols.times.size());
    for (uint32_t i = 0; i < n; ++i) {
      auto g = grafts.find(cols.ids[i]);
      if (g == grafts.end()) {
        parents.insert(parents.end(), cols.parents.begin() + cols.parent_off[i],
                       cols.parents.begin() + cols.parent_off[i + 1]);
      } else {
        for (const auto& p : g->second) {
          uint32_t pos = find(p);
          if (pos == CommitIndex::npos) return false;
          parents.push_back(pos);
        }
      }
      off.push_back(static_cast<uint32_t>(parents.size()));
    }
    cols.parent_off = std::move(off);
    cols.parents = std::move(parents);
    cols.gens.assign(n, 0);  // recomputed
    return true;
  }

  // Adds every commit reachable from `tips` that the index lacks, reading the objects.
  static Status extend(CommitIndex& idx, git_odb* odb, const std::string& objects_dir, const std::vector<RawOid>& tips,
                       const Grafts& grafts) {
    struct Pending {
      RawOid id;
      int64_t time;
      uint32_t parents_begin, parents_end;  // in `pending_parents`
    };
    std::vector<Pending> added;
    std::vector<RawOid> pending_parents;
    std::unordered_map<RawOid, uint32_t, RawOidHash> added_pos;
    std::vector<RawOid> stack;
    for (const auto& t : tips)
      if (idx.find(t) == CommitIndex::npos) stack.push_back(t);
    if (stack.empty()) return {};
    // Packed commits are read straight from the pack files; libgit2 reads the rest.
    std::shared_ptr<const PackSet> packs = PackSet::cached(objects_dir);
    std::string data;
    std::vector<RawOid> parents;
    while (!stack.empty()) {
      RawOid id = stack.back();
      stack.pop_back();
      if (added_pos.count(id) || idx.find(id) != CommitIndex::npos) continue;
      int64_t time = 0;
      bool ok;
      int type = 0;
      if (packs->read(id, data, type)) {
        ok = type == GIT_OBJECT_COMMIT && parse_commit_object(data.data(), data.size(), parents, time);
      } else {
        git_oid oid;
        std::memcpy(oid.id, id.b.data(), 20);
        git_odb_object* obj = nullptr;
        int rc = git_odb_read(&obj, odb, &oid);
        if (rc < 0) return Err{"Cannot read commit " + hex_of(id) + ": " + git_error_text(rc)};
        ok = git_odb_object_type(obj) == GIT_OBJECT_COMMIT &&
             parse_commit_object(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj),
                                 parents, time);
        git_odb_object_free(obj);
      }
      if (!ok) return Err{"Cannot read commit " + hex_of(id) + ": object is not a readable commit"};
      if (auto g = grafts.find(id); g != grafts.end()) parents = g->second;
      added_pos.emplace(id, static_cast<uint32_t>(added.size()));
      for (const auto& p : parents)
        if (!added_pos.count(p) && idx.find(p) == CommitIndex::npos) stack.push_back(p);
      uint32_t b = static_cast<uint32_t>(pending_parents.size());
      pending_parents.insert(pending_parents.end(), parents.begin(), parents.end());
      added.push_back(Pending{id, time, b, static_cast<uint32_t>(pending_parents.size())});
    }
    if (added.empty()) return {};
    uint32_t base = idx.size();
    if (uint64_t(base) + added.size() >= CommitIndex::npos) return Err{"too many commits"};
    Columns& t = idx.tail_;
    for (auto& a : added) {
      t.ids.push_back(a.id);
      t.times.push_back(a.time);
      for (uint32_t k = a.parents_begin; k < a.parents_end; ++k) {
        const RawOid& p = pending_parents[k];
        auto it = added_pos.find(p);
        t.parents.push_back(it != added_pos.end() ? base + it->second : idx.find(p));
      }
      t.parent_off.push_back(static_cast<uint32_t>(t.parents.size()));
    }
    // Generations of the tail (at most kTailLimit commits) over the base's.
    const Columns& base_cols = *idx.base_;
    if (!compute_generations(t, idx.base_n_, [&](uint32_t p) { return base_cols.gens[p]; })) idx.gens_valid_ = false;
    for (uint32_t i = 0; i < added.size(); ++i) idx.overlay_.emplace(added[i].id, base + i);
    if (idx.overlay_.size() >= kOverlayLimit) {
      auto run = std::make_shared<std::vector<uint32_t>>();
      run->reserve(idx.overlay_.size());
      for (const auto& [_, pos] : idx.overlay_) run->push_back(pos);
      std::sort(run->begin(), run->end(), [&](uint32_t a, uint32_t b) { return idx.id(a) < idx.id(b); });
      idx.sorted_runs_.push_back(std::move(run));
      idx.overlay_.clear();
    }
    if (t.times.size() >= kTailLimit) fold_tail(idx);
    return {};
  }

  // Counts each commit's listings as a parent, over the whole index.
  static void count_children(CommitIndex& idx) {
    auto c = std::make_shared<CommitIndex::Children>();
    const uint32_t n = idx.size();
    c->counts.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t p : idx.parents(i))
        if (p < n) ++c->counts[p];
    for (uint32_t i = 0; i < n; ++i)
      if (c->counts[i] == 0) c->childless.push_back(i);
    idx.children_ = std::move(c);
  }

  // Moves the tail into a new base (copying the old base once).
  static void fold_tail(CommitIndex& idx) {
    auto cols = std::make_shared<Columns>(*idx.base_);
    Columns& t = idx.tail_;
    cols->ids.insert(cols->ids.end(), t.ids.begin(), t.ids.end());
    cols->times.insert(cols->times.end(), t.times.begin(), t.times.end());
    cols->gens.insert(cols->gens.end(), t.gens.begin(), t.gens.end());
    uint32_t shift = static_cast<uint32_t>(cols->parents.size());
    for (size_t i = 1; i < t.parent_off.size(); ++i) cols->parent_off.push_back(t.parent_off[i] + shift);
    cols->parents.insert(cols->parents.end(), t.parents.begin(), t.parents.end());
    idx.base_n_ = static_cast<uint32_t>(cols->times.size());
    idx.base_ = std::move(cols);
    idx.tail_ = Columns{};
  }
};

namespace {

bool use_commit_graph(git_repository* repo) {
  // The live configuration: a snapshot copies every entry, which a configuration with a
  // thousand branch sections makes cost a millisecond.
  int use_graph = 1;
  git_config* cfg = nullptr;
  if (git_repository_config(&cfg, repo) == 0) {
    if (git_config_get_bool(&use_graph, cfg, "core.commitGraph") < 0) use_graph = 1;
    git_config_free(cfg);
  }
  git_error_clear();
  return use_graph != 0;
}

std::atomic<uint64_t> stored_reads_{0};

// The index of what is stored: the commit-graph file when there is one (and it may be used),
// else every commit of the pack files. Touches no libgit2 handle.
std::shared_ptr<CommitIndex> load_stored(const std::string& common, bool use_graph, const Grafts& grafts,
                                         const std::string& grafts_key) {
  ++stored_reads_;
  auto next = std::make_shared<CommitIndex>();
  CommitIndexBuilder::set_grafts_key(*next, grafts_key);
  if (use_graph) {
    // Read once from start to end, on several threads, which bring its pages in themselves.
    auto layers = read_commit_graph(common + "objects/", false);
    if (!layers.empty()) CommitIndexBuilder::load_graph(*next, layers, grafts);
  }
  if (next->size() == 0) {
    auto packs = PackSet::cached(common + "objects/");
    if (!packs->empty()) CommitIndexBuilder::load_packs(*next, *packs, grafts);
  }
  if (!next->children_counted()) CommitIndexBuilder::count_children(*next);
  return next;
}

}  // namespace

namespace {

// The one reading of a repository's stored part: this caller reads it, or waits for the
// caller that already does. A failed or unusable reading leaves each waiter to read its own.
class LoadFlight {
 public:
  // Whether this caller leads; otherwise `wait()` gives the leader's result.
  explicit LoadFlight(const std::string& common) : common_(common) {
    std::lock_guard lock(registry().mu);
    auto it = registry().loading.find(common);
    if (it != registry().loading.end()) {
      result_ = it->second;
    } else {
      result_ = promise_.get_future().share();
      registry().loading.emplace(common, result_);
      leader_ = true;
    }
  }
  LoadFlight(const LoadFlight&) = delete;
  LoadFlight& operator=(const LoadFlight&) = delete;
  ~LoadFlight() {
    if (leader_ && !done_) finish(nullptr);
  }
  bool leader() const { return leader_; }
  Loaded wait() const {
    try {
      return result_.get();
    } catch (...) {
      return nullptr;
    }
  }
  // Stores what was read (when there is anything) and hands it to the waiters.
  void finish(Loaded loaded) {
    {
      std::lock_guard lock(registry().mu);
      registry().loading.erase(common_);
      if (loaded && loaded->size() > 0) {
        auto& slot = registry().by_repo[common_];
        if (!slot) slot = loaded;
      }
    }
    done_ = true;
    promise_.set_value(std::move(loaded));
  }

 private:
  std::string common_;
  std::promise<Loaded> promise_;
  std::shared_future<Loaded> result_;
  bool leader_ = false;
  bool done_ = false;
};

}  // namespace

std::thread CommitIndex::preload(git_repository* repo) {
  std::string common = git_repository_commondir(repo);
  {
    std::lock_guard lock(registry().mu);
    if (registry().by_repo.count(common) || registry().loading.count(common)) return {};
  }
  bool use_graph = use_commit_graph(repo);
  // Replacement refs are read here, as the thread touches no libgit2 handle.
  std::string replace_key;
  Grafts replaced;
  commit_files::add_replacements(repo, replaced, replace_key);
  try {
    auto flight = std::make_shared<LoadFlight>(common);
    if (!flight->leader()) return {};
    return std::thread([common, use_graph, flight, replaced = std::move(replaced),
                        replace_key = std::move(replace_key)] {
      try {
        std::string grafts_key;
        Grafts grafts = read_grafts(common, grafts_key);
        for (const auto& [id, parents] : replaced) grafts[id] = parents;
        grafts_key += replace_key;
        flight->finish(load_stored(common, use_graph, grafts, grafts_key));
      } catch (...) {
        // The build reads the index itself.
      }
    });
  } catch (...) {
    return {};
  }
}

std::shared_ptr<const CommitIndex> CommitIndex::current(git_repository* repo) {
  std::string common = git_repository_commondir(repo);
  std::lock_guard lock(registry().mu);
  auto it = registry().by_repo.find(common);
  return it != registry().by_repo.end() ? it->second : nullptr;
}

Result<std::shared_ptr<const CommitIndex>> CommitIndex::for_tips(git_repository* repo,
                                                                 const std::vector<RawOid>& tips) {
  std::string common = git_repository_commondir(repo);
  std::string grafts_key;
  Grafts grafts = read_grafts(common, grafts_key);
  // git reads replaced commits with their replacements' parents, as if grafted.
  commit_files::add_replacements(repo, grafts, grafts_key);

  std::shared_ptr<const CommitIndex> current;
  {
    std::lock_guard lock(registry().mu);
    auto it = registry().by_repo.find(common);
    if (it != registry().by_repo.end() && it->second->grafts_key_ == grafts_key) current = it->second;
  }
  if (current) {
    bool complete = true;
    for (const auto& t : tips)
      if (current->find(t) == npos) complete = false;
    if (complete) return current;
  }

  git_odb* odb = nullptr;
  int rc = git_repository_odb(&odb, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  std::shared_ptr<CommitIndex> next;
  if (current) {
    // The base and the sorted runs are shared; only the small tail is copied.
    next = std::make_shared<CommitIndex>(*current);
  } else {
    Loaded stored;
    {
      LoadFlight flight(common);
      if (flight.leader()) {
        stored = load_stored(common, use_commit_graph(repo), grafts, grafts_key);
        flight.finish(stored);
      } else {
        stored = flight.wait();
      }
    }
    if (stored && stored->grafts_key_ == grafts_key)
      next = std::make_shared<CommitIndex>(*stored);
    else
      next = load_stored(common, use_commit_graph(repo), grafts, grafts_key);
  }
  Status st = CommitIndexBuilder::extend(*next, odb, common + "objects/", tips, grafts);
  git_odb_free(odb);
  if (!st.ok()) return st.take_error();
  if (!next->children_counted()) CommitIndexBuilder::count_children(*next);
  {
    std::lock_guard lock(registry().mu);
    auto& slot = registry().by_repo[common];
    // A concurrent build may have stored a larger snapshot; keep whichever knows more.
    if (!slot || slot->grafts_key_ != grafts_key || slot->size() < next->size()) slot = next;
  }
  return std::shared_ptr<const CommitIndex>(std::move(next));
}

uint64_t CommitIndex::stored_reads() { return stored_reads_; }

void CommitIndex::forget_all() {
  {
    std::lock_guard lock(registry().mu);
    registry().by_repo.clear();
  }
  PackSet::forget_all();
}

}  // namespace sarovel::services
