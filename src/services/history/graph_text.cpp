#include <git2.h>
#include <malloc.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "ipc/errors.h"
#include "ipc/joined_text.h"
#include "ipc/json.h"
#include "services/history/graph_builder.h"
#include "services/history/graph_json.h"
#include "services/history/graph_lanes.h"
#include "services/history/graph_plan.h"
#include "services/history/graph_refs.h"
#include "services/history/graph_rows.h"
#include "services/history/worker_threads.h"
#include "services/history/pack_reader.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services {

using namespace graph_refs;
using namespace graph_rows;
using graph_plan::GraphPlan;
using graph_plan::plan_graph;

namespace {

// The graph's text from the commit index, a batch of rows at a time: the rows are placed in
// their lanes in order, then read and written by several threads, each a block of rows; the
// blocks are the pieces given out. What is kept from row to row is a row's id and lane and its
// parents' layout keys, for the edges written after the last row.
class IndexGraphText final : public CommitGraphText {
 public:
  IndexGraphText(git_repository* repo, uint32_t max_commits, std::unique_ptr<GraphPlan> plan)
      : repo_(repo), max_commits_(max_commits), plan_(std::move(plan)) {
    stashes_ = read_stashes(repo_);
    for (const auto& s : stashes_)
      if (s.parent) stash_parent_rows_.emplace(raw(&*s.parent), UINT32_MAX);
    objects_ = std::string(git_repository_commondir(repo_)) + "objects/";
    packs_ = PackSet::cached(objects_);
    // Shallow histories and grafts change a commit's parents in libgit2's reading.
    std::error_code ec;
    plain_ = git_repository_is_shallow(repo_) == 0 &&
             !std::filesystem::exists(std::string(git_repository_commondir(repo_)) + "info/grafts", ec);
    git_error_clear();
    rows_expected_ = std::min<uint32_t>(max_commits_, plan_->index->size());
  }

  uint32_t rows_expected() const override { return rows_expected_; }
  uint32_t rows_given() const override { return rows_given_; }
  const std::string& error() const override { return failure_; }

  bool next(std::string& out) override {
    out.clear();
    for (;;) {
      if (!failure_.empty()) return false;
      if (!ready_.empty()) {
        out.swap(ready_.front());
        ready_.pop_front();
        rows_given_ += ready_rows_.front();
        ready_rows_.pop_front();
        return true;
      }
      switch (phase_) {
        case Phase::Rows:
          if (!lay_out_batch()) write_edges();
          break;
        case Phase::Edges:
          write_edges();
          break;
        case Phase::Tail:
          write_tail();
          break;
        case Phase::Done:
          return false;
      }
    }
  }

  // Lays out the first batch, so that what fails there fails before anything is sent. When the
  // rows go on to the end of the history, a commit missing further down fails here too: the
  // rest of the rows are laid out without their text, so that the commit named is the one that
  // the whole text names.
  bool start() {
    put(R"({"nodes":[)");
    if (plan_->count_all && rows_expected_ > kBatch && some_commit_missing()) {
      while (failure_.empty() && lay_out_batch()) {
        ready_.clear();
        ready_rows_.clear();
      }
      if (failure_.empty()) failure_ = "Cannot read commit " + missing_;
      return false;
    }
    if (!lay_out_batch()) write_edges();
    return failure_.empty();
  }

 private:
  enum class Phase { Rows, Edges, Tail, Done };
  static constexpr size_t kBatch = size_t(1) << 12;
  // Rows read before the pack files' pages are first given back, and between two releases:
  // every batch of a graph longer than one, since a batch's commits lie together in the pack
  // and the next batch reads other pages (coming back from the page cache costs a minor fault
  // per page, next to the microseconds of reading a commit).
  static constexpr uint32_t kDropPagesFrom = uint32_t(kBatch);
  static constexpr uint32_t kDropPagesEvery = uint32_t(kBatch);
  static constexpr size_t kBlock = 256;
  // Rows whose edges are written at a time.
  static constexpr uint32_t kEdgeRows = uint32_t(1) << 13;
  // A page of rows as the view first asks for it is read on several threads as well, in
  // blocks of at least this many rows: reading and writing a row costs microseconds, starting a
  // thread a few tens of them.
  static constexpr size_t kSmallBlock = 48;
  static constexpr size_t kSmallParallelFrom = 2 * kSmallBlock;

  // How a reader reads what the plain reader leaves to libgit2: on the caller's handle (one
  // thread reads the batch), on a handle of its own (long batches), or not at all: the block
  // goes back to the calling thread (a page of rows, where a handle per thread would cost more
  // than the rows).
  enum class Fallback { Caller, Own, Defer };

  // Runs `work(block, scratch, caller)` for blocks [0, count), on several threads when
  // `parallel`; `caller` tells the calling thread.
  template <class Work>
  void in_blocks(size_t count, bool parallel, Work&& work) {
    if (count == 0) return;
    unsigned hw = std::thread::hardware_concurrency();
    size_t workers = !parallel ? 1 : std::max<size_t>(1, std::min<size_t>({hw ? hw : 1, 8, count}));
    if (scratch_.size() < workers) scratch_.resize(workers);
    std::atomic<size_t> next_block{0};
    auto run = [&](size_t w) {
      for (;;) {
        size_t b = next_block.fetch_add(1);
        if (b >= count) break;
        work(b, scratch_[w], w == 0);
      }
    };
    // A worker that threw left its blocks unwritten: the text fails here, on the calling
    // thread, rather than go out with rows missing.
    if (!history::run_workers(workers, run))
      throw std::runtime_error("The graph could not be written: a worker failed");
  }

  // Whether a commit that the walk reaches is in none of the object stores (asked before the
  // walk's first step, while it tells what it reaches). Cheap next to
  // reading the commits: a lookup in the pack indexes, and only for the others a question to
  // libgit2.
  bool some_commit_missing() {
    const CommitIndex& index = *plan_->index;
    git_odb* odb = nullptr;
    bool missing = false;
    for (uint32_t pos = 0; pos < index.size() && !missing; ++pos) {
      if (!plan_->walk->reaches(pos)) continue;
      const RawOid& id = index.id(pos);
      if (packs_ && packs_->has(id)) continue;
      if (!odb && git_repository_odb(&odb, repo_) < 0) {
        git_error_clear();
        break;
      }
      git_oid o = to_git(id);
      if (!git_odb_exists(odb, &o)) {
        missing = true;
        missing_ = oid_hex(&o);
      }
    }
    git_odb_free(odb);
    git_error_clear();
    return missing;
  }

  // The row's commit into the scratch node: the plain reader first, libgit2 for the rest (on
  // the caller's handle when one thread reads the batch, else on a handle of the reader's own).
  enum class Read { Ok, Unreadable, Deferred };
  Read read_row(const RawOid& row_id, RowScratch& s, Fallback fallback) {
    // A replaced commit's row is read from its replacement and keeps its own id.
    const RawOid id = object_of(&plan_->targets, row_id);
    Read r = read_object(id, s, fallback);
    if (r == Read::Ok && !(id == row_id)) show_as(s.node, row_id);
    return r;
  }

  Read read_object(const RawOid& id, RowScratch& s, Fallback fallback) {
    if (plain_ && packs_ && fill_plain(*packs_, id, s)) return Read::Ok;
    if (fallback == Fallback::Defer) return Read::Deferred;
    git_repository* r = repo_;
    if (fallback == Fallback::Own) {
      if (!s.own && !s.open_failed) {
        git_repository* own = nullptr;
        if (git_repository_open_ext(&own, git_repository_path(repo_), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
          git_error_clear();
          s.open_failed = true;
        } else {
          s.own.reset(own);
          if (packs_) PackSet::attach(packs_, own);
        }
      }
      if (!s.own) return Read::Unreadable;
      r = s.own.get();
    }
    git_oid o = to_git(id);
    s.node = models::GraphNode{};
    return fill_node(r, &o, s.node) ? Read::Ok : Read::Unreadable;
  }

  // The next batch of rows into `ready_`; false when there were no more rows.
  bool lay_out_batch() {
    if (exhausted_ || row_ >= max_commits_) return false;
    const size_t want = std::min<size_t>(max_commits_ - row_, kBatch);
    const uint32_t first = row_;
    git_oid id;
    uint32_t key;
    batch_parents_.clear();
    batch_parents_off_.assign(1, 0);
    while (row_ - first < want) {
      if (!plan_->next(id, key, parent_keys_, &parent_ids_)) {
        exhausted_ = true;
        break;
      }
      RawOid rid = raw(&id);
      int32_t lane = lanes_.place(key, parent_keys_);
      if (key >= row_of_key_.size()) row_of_key_.resize(std::max<size_t>(key + 1, row_of_key_.size() * 2), UINT32_MAX);
      if (row_of_key_[key] == UINT32_MAX) row_of_key_[key] = row_;
      if (!stash_parent_rows_.empty())
        if (auto sp = stash_parent_rows_.find(rid); sp != stash_parent_rows_.end() && sp->second == UINT32_MAX)
          sp->second = row_;
      parent_keys_flat_.insert(parent_keys_flat_.end(), parent_keys_.begin(), parent_keys_.end());
      batch_parents_.insert(batch_parents_.end(), parent_ids_.begin(), parent_ids_.end());
      batch_parents_off_.push_back(static_cast<uint32_t>(batch_parents_.size()));
      parent_keys_off_.push_back(static_cast<uint32_t>(parent_keys_flat_.size()));
      ids_.push_back(rid);
      lanes_of_rows_.push_back(lane);
      ++row_;
    }
    const size_t rows = row_ - first;
    if (rows == 0) return false;
    settle_rows(repo_, plan_->labels, ids_.data() + first, rows);
    // Long batches: every thread reads what it meets. A page of rows of a plain history: the
    // threads read what the pack files hold and leave the rest to this thread.
    const bool long_batch = rows >= kParallelFrom;
    const bool page = !long_batch && plain_ && packs_ && rows >= kSmallParallelFrom;
    size_t block = kBlock;
    if (page) {
      unsigned hw = std::thread::hardware_concurrency();
      size_t threads = std::min<size_t>(hw ? hw : 1, 8);
      block = std::clamp<size_t>((rows + threads - 1) / threads, kSmallBlock, kBlock);
    }
    const size_t blocks = (rows + block - 1) / block;
    std::vector<std::string> text(blocks);
    std::vector<uint32_t> unreadable(blocks, UINT32_MAX);
    std::vector<uint8_t> deferred(blocks, 0);
    auto write_block = [&](size_t b, RowScratch& s, Fallback fallback) {
      const uint32_t from = first + uint32_t(b * block);
      const uint32_t to = std::min<uint32_t>(first + uint32_t(rows), from + uint32_t(block));
      std::string& out = text[b];
      out.clear();
      out.reserve(block * 1024);
      for (uint32_t r = from; r < to; ++r) {
        const RawOid& rid = ids_[r];
        Read got = read_row(rid, s, fallback);
        if (got == Read::Deferred) {
          deferred[b] = 1;
          return;
        }
        if (got == Read::Unreadable) {
          unreadable[b] = r;
          return;
        }
        models::GraphNode& n = s.node;
        if (auto br = plan_->labels.branches->find(rid); br != plan_->labels.branches->end()) n.branches = br->second;
        else n.branches.clear();
        if (auto t = plan_->labels.tags.find(rid); t != plan_->labels.tags.end()) n.tags = t->second;
        else n.tags.clear();
        {
          const uint32_t b0 = batch_parents_off_[r - first], b1 = batch_parents_off_[r - first + 1];
          n.parents.resize(b1 - b0);
          for (uint32_t k = b0; k < b1; ++k) put_hex(n.parents[k - b0], batch_parents_[k]);
          n.is_merge = n.parents.size() >= 2;
        }
        n.lane = lanes_of_rows_[r];
        n.x = n.lane * 30.0 + 20.0;
        n.y = r * 50.0 + 30.0;
        if (r) out.push_back(',');
        json::put(out, n);
      }
    };
    in_blocks(blocks, long_batch || page, [&](size_t b, RowScratch& s, bool caller) {
      write_block(b, s, long_batch ? Fallback::Own : page && !caller ? Fallback::Defer : Fallback::Caller);
    });
    for (size_t b = 0; b < blocks; ++b)
      if (deferred[b]) write_block(b, scratch_[0], Fallback::Caller);
    for (size_t b = 0; b < blocks; ++b)
      if (unreadable[b] != UINT32_MAX) {
        git_oid o = to_git(ids_[unreadable[b]]);
        failure_ = "Cannot read commit " + oid_hex(&o);
        return false;
      }
    // The readers' own handles go with the batch: libgit2 keeps every commit it read in them.
    for (auto& s : scratch_) {
      s.own.reset();
      s.open_failed = false;
    }
    for (size_t b = 0; b < blocks; ++b)
      put(std::move(text[b]), static_cast<uint32_t>(std::min(rows, (b + 1) * block) - b * block));
    // A long history's reading would otherwise leave most of its pack files resident until the
    // process goes quiet; the pages come back from the page cache when they are read again. The
    // pages are every reader's, so shorter graphs, which many readers ask for, leave them be.
    if (packs_ && plain_ && row_ >= kDropPagesFrom && row_ - dropped_at_ >= kDropPagesEvery) {
      packs_->drop_pages();
      malloc_trim(0);
      dropped_at_ = row_;
    }
    return true;
  }

  // A piece for next(), with the rows whose text it holds.
  void put(std::string piece, uint32_t rows = 0) {
    ready_.push_back(std::move(piece));
    ready_rows_.push_back(rows);
  }

  uint32_t parent_row(uint32_t k) const {
    uint32_t pk = parent_keys_flat_[k];
    return pk < row_of_key_.size() ? row_of_key_[pk] : UINT32_MAX;
  }

  // The edges of the next rows (a whole short graph's at once): a long graph's edges are
  // written a part at a time as the text is sent, not all held at once.
  void write_edges() {
    if (!failure_.empty()) return;
    if (phase_ == Phase::Rows) {
      // One commit past the last row tells whether the history goes on.
      git_oid id;
      uint32_t key;
      has_more_ = !exhausted_ && plan_->next(id, key, parent_keys_);
      phase_ = Phase::Edges;
    }
    const uint32_t start = edges_at_;
    const uint32_t rows = std::min<uint32_t>(row_ - start, kEdgeRows);
    const size_t blocks = (rows + kBlock * 4 - 1) / (kBlock * 4);
    std::vector<std::string> text(blocks);
    std::vector<uint8_t> any(blocks, 0);
    in_blocks(blocks, rows >= kParallelFrom, [&](size_t b, RowScratch&, bool) {
      const uint32_t from = start + uint32_t(b * kBlock * 4);
      const uint32_t to = std::min<uint32_t>(start + rows, from + uint32_t(kBlock * 4));
      std::string& out = text[b];
      models::GraphEdge e;
      e.from_oid.reserve(40);
      e.to_oid.reserve(40);
      for (uint32_t r = from; r < to; ++r)
        for (uint32_t k = parent_keys_off_[r]; k < parent_keys_off_[r + 1]; ++k) {
          uint32_t pr = parent_row(k);
          if (pr == UINT32_MAX) continue;
          put_hex(e.from_oid, ids_[r]);
          put_hex(e.to_oid, ids_[pr]);
          e.from_lane = lanes_of_rows_[r];
          e.to_lane = lanes_of_rows_[pr];
          e.color = GRAPH_PALETTE[static_cast<size_t>(e.from_lane % 10)];
          out.push_back(',');
          json::put(out, e);
          any[b] = 1;
        }
    });
    // Every edge was written after a comma: the first one loses it.
    std::string head = R"(],"edges":[)";
    for (size_t b = 0; b < blocks; ++b) {
      if (!any[b]) continue;
      if (!edges_begun_) {
        text[b].erase(0, 1);
        text[b].insert(0, head);
        edges_begun_ = true;
      }
      put(std::move(text[b]));
    }
    edges_at_ = start + rows;
    if (edges_at_ < row_) return;
    if (!edges_begun_) put(std::move(head));
    phase_ = Phase::Tail;
  }

  void write_tail() {
    models::CommitGraph g;
    g.stashes = stash_nodes(stashes_, stash_parent_rows_);
    g.lane_count = lanes_.next_lane() + 1;
    g.total_commits = row_;
    g.has_more = has_more_;
    std::string all = json::to_json(g);
    // The record writes its two lists first (checked where this text is started).
    constexpr std::string_view kHead = R"({"nodes":[],"edges":[])";
    put("]" + all.substr(kHead.size()));
    phase_ = Phase::Done;
    // What the rows needed goes now, before the last piece is sent.
    std::vector<RawOid>().swap(ids_);
    std::vector<int32_t>().swap(lanes_of_rows_);
    std::vector<uint32_t>().swap(parent_keys_flat_);
    std::vector<uint32_t>().swap(parent_keys_off_);
    std::vector<uint32_t>().swap(row_of_key_);
    scratch_.clear();
  }

  git_repository* repo_;
  uint32_t max_commits_;
  std::unique_ptr<GraphPlan> plan_;
  std::vector<StashEntry> stashes_;
  std::unordered_map<RawOid, uint32_t, RawOidHash> stash_parent_rows_;
  std::string objects_;
  std::shared_ptr<const PackSet> packs_;
  bool plain_ = true;
  uint32_t rows_expected_ = 0;
  uint32_t dropped_at_ = 0;
  std::string missing_;

  Phase phase_ = Phase::Rows;
  uint32_t edges_at_ = 0;  // the first row whose edges are still to be written
  bool edges_begun_ = false;
  std::deque<std::string> ready_;
  std::deque<uint32_t> ready_rows_;
  uint32_t rows_given_ = 0;
  std::string failure_;
  LaneState lanes_;
  uint32_t row_ = 0;
  bool exhausted_ = false;
  bool has_more_ = false;
  std::vector<uint32_t> parent_keys_;
  std::vector<RawOid> parent_ids_;
  // The parents of the batch's rows as the index holds them, and where each row's begin.
  std::vector<RawOid> batch_parents_;
  std::vector<uint32_t> batch_parents_off_{0};
  std::vector<uint32_t> row_of_key_;  // UINT32_MAX: no row
  std::vector<uint32_t> parent_keys_flat_;
  std::vector<uint32_t> parent_keys_off_{0};
  std::vector<RawOid> ids_;
  std::vector<int32_t> lanes_of_rows_;
  std::vector<RowScratch> scratch_;
};

// A text already whole (libgit2's walk builds records), given out as one piece.
class WholeGraphText final : public CommitGraphText {
 public:
  WholeGraphText(std::string text, uint32_t rows) : text_(std::move(text)), rows_(rows) {}
  bool next(std::string& out) override {
    out.clear();
    if (given_) return false;
    given_ = true;
    out.swap(text_);
    return true;
  }
  const std::string& error() const override { return failure_; }
  uint32_t rows_expected() const override { return rows_; }
  uint32_t rows_given() const override { return given_ ? rows_ : 0; }

 private:
  std::string text_;
  uint32_t rows_;
  bool given_ = false;
  std::string failure_;
};

}  // namespace

Result<std::unique_ptr<CommitGraphText>> start_commit_graph_json(git_repository* repo, uint32_t max_commits) {
  // The text is written as the record writes it, its two lists first; should the record ever
  // lead with other fields, the graph is written from its records instead.
  constexpr std::string_view kHead = R"({"nodes":[],"edges":[])";
  static const bool lists_lead = std::string_view(json::to_json(models::CommitGraph{})).starts_with(kHead);
  std::unique_ptr<GraphPlan> plan;
  if (lists_lead) {
    auto planned = plan_graph(repo, max_commits);
    if (!planned) return planned.take_error();
    plan = std::move(planned).value();
  }
  if (!plan) {
    // libgit2's walk fills the records themselves.
    auto built = lists_lead ? build_commit_graph_revwalk(repo, max_commits) : build_commit_graph(repo, max_commits);
    if (!built) return built.take_error();
    uint32_t rows = static_cast<uint32_t>(built->nodes.size());
    return std::unique_ptr<CommitGraphText>(std::make_unique<WholeGraphText>(graph_to_json_releasing(std::move(built).value()), rows));
  }
  auto text = std::make_unique<IndexGraphText>(repo, max_commits, std::move(plan));
  if (!text->start()) return Err{text->error()};
  return std::unique_ptr<CommitGraphText>(std::move(text));
}

Result<std::string> build_commit_graph_json(git_repository* repo, uint32_t max_commits) {
  auto started = start_commit_graph_json(repo, max_commits);
  if (!started) return started.take_error();
  return ipc::join_chunks(**started);
}

}  // namespace sarovel::services
