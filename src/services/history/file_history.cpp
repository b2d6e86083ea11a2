#include "services/history/file_history.h"

#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "services/history/changed_paths.h"
#include "services/history/commit_files.h"
#include "services/history/commit_index.h"
#include "services/history/history_git.h"
#include "services/history/history_walk.h"
#include "services/history/pack_reader.h"
#include "services/history/path_versions.h"
#include "services/history/tree_entries.h"
#include "services/history/tree_numstat.h"
#include "services/history/worker_threads.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/object_damage.h"
#include "services/repository/path_guard.h"
#include "services/repository/text_case.h"

namespace sarovel::services::history {

namespace {

using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Diff = Owned<git_diff, git_diff_free>;
using DiffStats = Owned<git_diff_stats, git_diff_stats_free>;
using Blob = Owned<git_blob, git_blob_free>;

uint32_t to_u32(std::string_view s) {
  uint32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// None when the commit cannot be read.
std::optional<models::CommitWithStats> entry_of(git_repository* repo, const git_oid& id) {
  auto f = read_commit_fields(repo, id);
  if (!f) return std::nullopt;
  models::CommitWithStats e;
  e.oid = oid_hex(&id);
  e.short_oid = e.oid.substr(0, 7);
  e.message = f->summary;
  e.author = f->author;
  e.email = f->email;
  e.timestamp = f->commit_time;
  return e;
}

// `git log -z --numstat --format=%H` as it comes: each commit's id, then one
// "added\tdeleted\tpath" record per changed file (a line feed before the first); "-" counts of
// a binary file count nothing. Each commit's own fields are read as its id arrives, while git
// goes on walking.
class NumstatLog {
 public:
  explicit NumstatLog(git_repository* repo) : repo_(repo) {}
  void feed(std::string_view chunk) {
    if (failed_) return;
    pending_.append(chunk);
    std::size_t start = 0;
    for (;;) {
      std::size_t nul = pending_.find('\0', start);
      if (nul == std::string::npos) break;
      take(std::string_view(pending_).substr(start, nul - start));
      start = nul + 1;
    }
    pending_.erase(0, start);
  }
  // A listed commit that could not be read, if any.
  const std::optional<std::string>& unreadable() const { return unreadable_; }
  std::optional<std::vector<models::CommitWithStats>> finish() {
    if (!pending_.empty()) take(pending_);
    if (failed_) return std::nullopt;
    return std::move(entries_);
  }

 private:
  void take(std::string_view token) {
    while (!token.empty() && token.front() == '\n') token.remove_prefix(1);
    if (token.empty() || failed_) return;
    if (is_hex_id(token)) {
      git_oid id;
      if (git_oid_fromstrn(&id, token.data(), token.size()) < 0) {
        failed_ = true;
        return;
      }
      // git listed it from the commit-graph file alone: a commit that cannot be read is
      // damage, not an entry without an author.
      auto e = entry_of(repo_, id);
      if (!e) {
        unreadable_ = oid_hex(&id);
        failed_ = true;
        return;
      }
      entries_.push_back(std::move(*e));
      return;
    }
    auto t1 = token.find('\t');
    auto t2 = t1 == token.npos ? token.npos : token.find('\t', t1 + 1);
    if (t2 == token.npos || entries_.empty()) {
      failed_ = true;
      return;
    }
    entries_.back().additions += to_u32(token.substr(0, t1));
    entries_.back().deletions += to_u32(token.substr(t1 + 1, t2 - t1 - 1));
  }
  git_repository* repo_;
  std::string pending_;
  std::vector<models::CommitWithStats> entries_;
  bool failed_ = false;
  std::optional<std::string> unreadable_;
};

// The lines added and removed from the file `old_id` (none: an added file) to `new_id`, both of
// the text rule `rule`. A version that cannot be read fails the history, as git's does.
Result<std::pair<size_t, size_t>> blob_lines(git_repository* repo, const git_oid& new_id,
                                             const git_oid* old_id, TextRule rule) {
  if (rule == TextRule::Binary) return std::pair<size_t, size_t>{0, 0};
  // A version past the big-file size is binary by its header: no lines, and neither is loaded.
  const uint64_t big_file = big_file_threshold(repo);
  git_odb* raw_odb = nullptr;
  if (rule != TextRule::Text && git_repository_odb(&raw_odb, repo) == 0) {
    Owned<git_odb, git_odb_free> odb(raw_odb);
    auto past = [&](const git_oid* id) {
      std::size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      return id && git_odb_read_header(&size, &type, odb.get(), id) == 0 && size > big_file;
    };
    if (past(&new_id) || past(old_id)) return std::pair<size_t, size_t>{0, 0};
  }
  git_error_clear();
  git_blob* raw_new = nullptr;
  if (int r = git_blob_lookup(&raw_new, repo, &new_id); r < 0) return object_read_error(new_id, r);
  Blob new_blob(raw_new);
  git_blob* raw_old = nullptr;
  if (old_id)
    if (int r = git_blob_lookup(&raw_old, repo, old_id); r < 0) return object_read_error(*old_id, r);
  Blob old_blob(raw_old);
  auto text = [](const git_blob* b) {
    return b ? std::string_view(static_cast<const char*>(git_blob_rawcontent(b)),
                                static_cast<std::size_t>(git_blob_rawsize(b)))
             : std::string_view();
  };
  const std::string_view a = text(old_blob.get()), b = text(new_blob.get());
  if (rule == TextRule::Content && (looks_binary(a) || looks_binary(b)))
    return std::pair<size_t, size_t>{0, 0};
  FileLines lines;
  if (!count_text_lines(a, b, lines)) return detail::other_err("The diff could not be made");
  return std::pair<size_t, size_t>{static_cast<size_t>(lines.added),
                                   static_cast<size_t>(lines.removed)};
}

// One commit of the walk: its entry when it holds the path and its first-parent diff changes
// it; nothing otherwise.
Result<std::optional<models::CommitWithStats>> change_of(git_repository* repo, const git_oid& id,
                                                         const std::string& file_path) {
  using Answer = std::optional<models::CommitWithStats>;
  // A commit, tree or parent that cannot be read fails the history, as it fails git's: a
  // history that stepped round it would credit the change to another commit.
  git_commit* raw_commit = nullptr;
  if (int r = git_commit_lookup(&raw_commit, repo, &id); r < 0) return object_read_error(id, r);
  Commit commit(raw_commit);
  git_tree* raw_tree = nullptr;
  if (int r = git_commit_tree(&raw_tree, commit.get()); r < 0)
    return object_read_error(*git_commit_tree_id(commit.get()), r);
  Tree tree(raw_tree);
  git_tree_entry* raw_entry = nullptr;
  if (int r = git_tree_entry_bypath(&raw_entry, tree.get(), file_path.c_str()); r < 0) {
    if (!path_not_in_tree(r)) return detail::git_err(r);
    git_error_clear();
    return Answer{};
  }
  TreeEntry now(raw_entry);
  Tree parent_tree;
  if (git_commit_parentcount(commit.get()) > 0) {
    git_commit* raw_parent = nullptr;
    if (int r = git_commit_parent(&raw_parent, commit.get(), 0); r < 0)
      return object_read_error(*git_commit_parent_id(commit.get(), 0), r);
    Commit parent(raw_parent);
    git_tree* pt = nullptr;
    if (int r = git_commit_tree(&pt, parent.get()); r < 0)
      return object_read_error(*git_commit_tree_id(parent.get()), r);
    parent_tree.reset(pt);
  }
  // A tree entry's id tells whether the file is the same without diffing it.
  TreeEntry before;
  if (parent_tree) {
    git_tree_entry* raw_before = nullptr;
    int r = git_tree_entry_bypath(&raw_before, parent_tree.get(), file_path.c_str());
    if (r < 0 && !path_not_in_tree(r)) return detail::git_err(r);
    if (r == 0) before.reset(raw_before);
    git_error_clear();
    if (before && git_oid_equal(git_tree_entry_id(before.get()), git_tree_entry_id(now.get())) &&
        git_tree_entry_filemode(before.get()) == git_tree_entry_filemode(now.get()))
      return Answer{};
  }
  // A file that stays a file of its kind (or is added): its two versions' lines, without the
  // trees' diff around them. A version that cannot be read fails the history, as git's does.
  auto kind = [](const git_tree_entry* e) { return git_tree_entry_filemode(e) & 0170000; };
  if (git_tree_entry_type(now.get()) == GIT_OBJECT_BLOB &&
      (!before || (git_tree_entry_type(before.get()) == GIT_OBJECT_BLOB &&
                   kind(before.get()) == kind(now.get())))) {
    // both versions of one kind, so of one rule
    const TextRule path_rule = text_rule_of(repo, file_path);
    if (path_rule == TextRule::Unknown) return detail::other_err("The attributes could not be read");
    auto lines = blob_lines(repo, *git_tree_entry_id(now.get()),
                            before ? git_tree_entry_id(before.get()) : nullptr,
                            side_rule(path_rule, git_tree_entry_filemode(now.get())));
    if (!lines) return lines.take_error();
    auto [added, removed] = *lines;
    auto entry = entry_of(repo, id);
    if (!entry) return detail::other_err("Cannot read commit " + oid_hex(&id));
    entry->additions = static_cast<uint32_t>(added);
    entry->deletions = static_cast<uint32_t>(removed);
    return Answer{std::move(*entry)};
  }
  const char* spec[] = {file_path.c_str()};
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.pathspec.strings = const_cast<char**>(spec);
  opts.pathspec.count = 1;
  // the path as it stands, as git's literal pathspec takes it
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  git_diff* raw_diff = nullptr;
  if (int r = git_diff_tree_to_tree(&raw_diff, repo, parent_tree.get(), tree.get(), &opts); r < 0)
    return unreadable_below(repo, parent_tree.get(), tree.get(), false, r);
  Diff diff(raw_diff);
  if (git_diff_num_deltas(diff.get()) == 0 && parent_tree) return Answer{};
  git_diff_stats* raw_stats = nullptr;
  if (int r = git_diff_get_stats(&raw_stats, diff.get()); r < 0)
    return unreadable_in_diff(repo, diff.get(), r);
  DiffStats stats(raw_stats);
  auto e = entry_of(repo, id);
  if (!e) return detail::other_err("Cannot read commit " + oid_hex(&id));
  e->additions = static_cast<uint32_t>(git_diff_stats_insertions(stats.get()));
  e->deletions = static_cast<uint32_t>(git_diff_stats_deletions(stats.get()));
  return Answer{std::move(e)};
}

// The commit index's walk from HEAD, commits compared on several threads, kept in walk order.
Result<std::vector<models::CommitWithStats>> history_in_process(git_repository* repo,
                                                                const std::string& file_path,
                                                                uint32_t max_commits) {
  auto head = head_commit(repo);
  if (!head) return detail::other_err("HEAD does not name a commit");
  std::vector<models::CommitWithStats> entries;
  // The newest commits first, then the rest of the walk's order: a busy file has its entries
  // long before the history's end, which then is never ordered.
  std::size_t done = 0;
  for (std::size_t limit = 4096;; limit = static_cast<std::size_t>(-1)) {
    auto ids = newest_first(repo, {*head}, limit);
    if (!ids.ok()) return ids.take_error();
    std::vector<git_oid> run(ids->begin() + static_cast<std::ptrdiff_t>(done), ids->end());
    auto walked = walk_ids_in_order<models::CommitWithStats>(
        repo, &run, 64,
        [&](git_repository* handle, const git_oid& id) { return change_of(handle, id, file_path); },
        [&](models::CommitWithStats&& e) {
          entries.push_back(std::move(e));
          return entries.size() < max_commits;
        });
    if (!walked.ok()) return walked.take_error();
    if (entries.size() >= max_commits || ids->size() < limit) break;
    done = ids->size();
  }
  return entries;
}

// Whether a commit's change of the path is two versions of one file of a kind (or an added
// file), given its entry `now` and its first parent's (`before`; none for a root commit): then
// only their lines are left to count. Anything else is change_of's to judge.
bool plain_file_change(const PathVersion& now, const PathVersion* before) {
  // the modes libgit2 keeps as they are written: a file, an executable, a link
  auto plain = [](uint32_t mode) { return mode == 0100644 || mode == 0100755 || mode == 0120000; };
  const bool added = !before || before->state == PathVersion::kAbsent;
  return now.state == PathVersion::kPresent && plain(now.mode) &&
         (added || (before->state == PathVersion::kPresent && plain(before->mode) &&
                    (before->mode & 0170000) == (now.mode & 0170000) && !(before->id == now.id)));
}

// The entry of commit `id` with the lines of its change.
Result<std::optional<models::CommitWithStats>> entry_with_lines(git_repository* repo,
                                                                const git_oid& id,
                                                                const FileLines& lines) {
  auto e = entry_of(repo, id);
  if (!e) return detail::other_err("Cannot read commit " + oid_hex(&id));
  e->additions = static_cast<uint32_t>(lines.added);
  e->deletions = static_cast<uint32_t>(lines.removed);
  return std::optional<models::CommitWithStats>(std::move(*e));
}

// The entry of commit `id` for a binary change: no lines.
Result<std::optional<models::CommitWithStats>> entry_without_lines(git_repository* repo,
                                                                   const git_oid& id) {
  auto e = entry_of(repo, id);
  if (!e) return detail::other_err("Cannot read commit " + oid_hex(&id));
  return std::optional<models::CommitWithStats>(std::move(*e));
}

// The path's text rule, looked up on a thread and a repository handle of its own while the walk
// starts: the first attribute lookup reads the attribute files and the whole index, which takes
// as long as the walk's first block. Where no thread or handle can be had, the lookup is made
// on the caller's handle when asked for.
class RuleLookup {
 public:
  RuleLookup(git_repository* repo, const std::string& path)
      : repo_(repo), path_(path), dir_(git_repository_path(repo)) {
    const char* workdir = git_repository_workdir(repo);
    workdir_ = workdir ? workdir : "";
    try {
      thread_ = std::thread([this]() noexcept {
        git_repository* own = nullptr;
        try {
          // (a handle that does not see the caller's working tree would read other attributes)
          if (git_repository_open_ext(&own, dir_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                      nullptr) == 0) {
            const char* wd = git_repository_workdir(own);
            if (workdir_ == (wd ? wd : "")) rule_ = text_rule_of(own, path_);
          }
        } catch (...) {
          rule_ = TextRule::Unknown;
        }
        git_repository_free(own);
        git_error_clear();
      });
    } catch (...) {
      // no thread: looked up when asked for
    }
  }
  ~RuleLookup() {
    if (thread_.joinable()) thread_.join();
  }
  RuleLookup(const RuleLookup&) = delete;
  RuleLookup& operator=(const RuleLookup&) = delete;
  TextRule get() {
    if (thread_.joinable()) thread_.join();
    // (a handle that could not be opened leaves it to the caller's)
    if (!asked_ && rule_ == TextRule::Unknown) rule_ = text_rule_of(repo_, path_);
    asked_ = true;
    return rule_;
  }

 private:
  git_repository* repo_;
  std::string path_, dir_, workdir_;
  TextRule rule_ = TextRule::Unknown;
  bool asked_ = false;
  std::thread thread_;
};

// The walk that compares the path's entry in each commit's tree with its first parent's, read
// from the pack files (path_versions.h): only the commits whose entry differs (or cannot be told
// here) are compared as a whole by change_of. None when it cannot be taken: a path not plainly
// spelled, or grafts, a shallow history or replacement refs, which change what a commit's first
// parent is as git and libgit2 read it.
std::optional<Result<std::vector<models::CommitWithStats>>> history_by_trees(
    git_repository* repo, const std::string& file_path, uint32_t max_commits) {
  using Entries = std::vector<models::CommitWithStats>;
  auto parts = plain_path_parts(file_path);
  if (!parts) return std::nullopt;
  const std::string common = git_repository_commondir(repo);
  std::string grafts_key;
  if (!commit_files::read_grafts(common, grafts_key).empty() ||
      commit_files::replacements_active(repo)) {
    git_error_clear();
    return std::nullopt;
  }
  auto head = head_commit(repo);
  if (!head) return std::nullopt;
  RuleLookup rule_lookup(repo, file_path);
  RawOid head_raw;
  std::memcpy(head_raw.b.data(), head->id, 20);
  auto made = CommitIndex::for_tips(repo, {head_raw});
  if (!made.ok()) {
    git_error_clear();
    return std::nullopt;
  }
  std::shared_ptr<const CommitIndex> index = std::move(made).value();
  const uint32_t head_pos = index->find(head_raw);
  if (head_pos == CommitIndex::npos) return std::nullopt;

  auto packs = PackSet::cached(common + "objects/");
  PackSet::attach(packs, repo);
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  Owned<git_odb, git_odb_free> odb(raw_odb);
  SharedObjects source(packs, [&](const RawOid& id, std::string& data, int& type) {
    git_oid o;
    std::memcpy(o.id, id.b.data(), 20);
    git_odb_object* obj = nullptr;
    if (git_odb_read(&obj, odb.get(), &o) < 0) {
      git_error_clear();
      return false;
    }
    data.assign(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj));
    type = static_cast<int>(git_odb_object_type(obj));
    git_odb_object_free(obj);
    return true;
  });
  // The commit-graph file gives the root trees and, when it has them, the filters.
  auto layers = commit_files::read_commit_graph(common + "objects/");
  auto filters = ChangedPathFilters::from_layers(repo, file_path, layers);
  RootTrees roots(std::move(layers), index, &source);
  unsigned hw = std::thread::hardware_concurrency();
  const std::size_t workers = std::clamp<std::size_t>(hw, 1, 8);
  PathMemo memo(parts->size());
  std::vector<PathResolver> resolvers;
  for (std::size_t w = 0; w < workers; ++w) resolvers.emplace_back(&*parts, &source, &memo);

  // The versions read so far, by commit position: a busy file's walk reads a few thousand of a
  // history of a hundred thousand, and a map's nodes stay where they are while workers fill
  // them in.
  std::unordered_map<uint32_t, PathVersion> versions;
  std::vector<PathVersion*> need_slot;
  auto version_at = [&](uint32_t pos) -> const PathVersion& { return versions.find(pos)->second; };
  NewestFirstWalk walk(*index, {head_pos});
  Entries entries;
  std::vector<uint32_t> block, kept, need;
  std::vector<git_oid> changed;
  std::vector<uint32_t> changed_pos;
  std::size_t text_run = 8;
  std::vector<uint8_t> text_read;
  std::vector<RawOid> text_ids;
  std::unordered_map<RawOid, std::size_t, RawOidHash> text_place;
  std::vector<std::size_t> text_of;  // per commit of a run: its two texts' places in text_ids
  std::vector<std::string> texts;
  std::vector<uint8_t> big;  // per commit of a run: binary by its rule or past the big-file size
  std::vector<TextRule> rule_of;  // per commit of a run: its versions' rule
  // per commit of a run: how its lines were told, and their count
  enum How : uint8_t { kJudged, kBinary, kCounted };
  std::vector<How> how;
  std::vector<FileLines> lines_of;
  const std::size_t counters = std::min<std::size_t>(workers, 4);
  const uint64_t big_file = big_file_threshold(repo);
  // Whether a version is past the big-file size, from its header: such a file is binary, and
  // neither of its versions is read.
  auto past_big = [&](const RawOid& id) {
    uint64_t size = 0;
    int type = 0;
    if (packs->header(id, size, type)) return size > big_file;
    git_oid o;
    std::memcpy(o.id, id.b.data(), 20);
    std::size_t len = 0;
    git_object_t t = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&len, &t, odb.get(), &o) < 0) {
      git_error_clear();
      return false;  // change_of reads it, and fails as git does
    }
    return len > big_file;
  };
  std::vector<RawOid> trees;
  std::vector<uint8_t> has_tree;
  constexpr std::size_t kDropPagesAfter = 512;
  std::size_t trees_since_drop = 0;
  // The first block as large as the entries asked for of a file that one commit in ten
  // changes; the next ones as large as the rate met so far says the rest needs, with some to
  // spare: each commit of a block has its trees read, which a walk past the last entry wastes.
  std::size_t walked_commits = 0;
  for (std::size_t size = std::clamp<std::size_t>(std::size_t(max_commits) * 10, 512, 4096);
       !walk.done() && entries.size() < max_commits;) {
    block.clear();
    walk.next(size, block);
    kept.clear();
    for (uint32_t pos : block) {
      if (filters) {
        git_oid id;
        std::memcpy(id.id, index->id(pos).b.data(), 20);
        if (!filters->maybe_changed(id, pos)) continue;
      }
      kept.push_back(pos);
    }
    // each kept commit's entry and its first parent's, those not read before
    need.clear();
    auto want = [&](uint32_t pos) {
      if (versions.try_emplace(pos).second) {
        need.push_back(pos);
      }
    };
    for (uint32_t pos : kept) {
      want(pos);
      auto ps = index->parents(pos);
      if (!ps.empty()) want(ps[0]);
    }
    // The root trees in one pass down their delta chains; what the packs do not hold (loose
    // objects), one by one.
    need_slot.resize(need.size());
    for (std::size_t i = 0; i < need.size(); ++i) need_slot[i] = &versions.find(need[i])->second;
    trees.resize(need.size());
    has_tree.assign(need.size(), 0);
    for (std::size_t i = 0; i < need.size(); ++i) has_tree[i] = roots.tree_of(need[i], trees[i]);
    // A few thousand trees take less time than waking other threads for them.
    auto read = packs->read_each(trees, need.size() < 8192 ? 1 : workers,
                                 [&](std::size_t w, std::size_t i, std::string_view data, int type) {
                                   *need_slot[i] = type == 2 ? resolvers[w].in_root(data)
                                                                 : PathVersion{};
                                 });
    for (std::size_t i = 0; i < need.size(); ++i)
      if (!read[i])
        *need_slot[i] = has_tree[i] ? resolvers[0].in_tree(trees[i]) : PathVersion{};
    // Hundreds of trees leave as many scattered pages of the packs resident (each read maps
    // its neighbours in too), which the versions' reads below need none of: they go back now,
    // and come again from the page cache for any reader that touches them.
    trees_since_drop += need.size();
    if (trees_since_drop >= kDropPagesAfter) {
      packs->drop_pages();
      trees_since_drop = 0;
    }
    changed.clear();
    changed_pos.clear();
    for (uint32_t pos : kept) {
      const PathVersion& v = version_at(pos);
      if (v.state == PathVersion::kAbsent) continue;
      auto ps = index->parents(pos);
      if (!ps.empty() && v.same_as(version_at(ps[0]))) continue;
      git_oid id;
      std::memcpy(id.id, index->id(pos).b.data(), 20);
      changed.push_back(id);
      changed_pos.push_back(pos);
    }
    // Mostly two versions of one file, whose lines are all that is left to count: their texts
    // read in one pass down the chains, a few dozen commits at a time.
    Result<void> walked;
    for (std::size_t from = 0, n = 0; from < changed.size() && entries.size() < max_commits && walked.ok();
         from += n) {
      // no more versions than the entries still asked for
      n = std::min({text_run, changed.size() - from, std::size_t(max_commits) - entries.size()});
      text_ids.clear();
      text_place.clear();
      text_of.assign(n * 2, SIZE_MAX);
      big.assign(n, 0);
      rule_of.assign(n, TextRule::Content);
      // a version that is one commit's old one and the next's new one is read once
      auto place = [&](const RawOid& text) {
        auto [it, added] = text_place.emplace(text, text_ids.size());
        if (added) text_ids.push_back(text);
        return it->second;
      };
      // A diff driver changes what a patch shows, not the lines git's numstat counts: the
      // path's rule tells only which versions are binary.
      const TextRule path_rule = rule_lookup.get();
      const bool texts_as_buffers = path_rule != TextRule::Unknown;
      for (std::size_t k = 0; k < n && texts_as_buffers; ++k) {
        const uint32_t pos = changed_pos[from + k];
        auto ps = index->parents(pos);
        const PathVersion& now_version = version_at(pos);
        const PathVersion* before = ps.empty() ? nullptr : &version_at(ps[0]);
        if (!plain_file_change(now_version, before)) continue;
        const bool has_before = before && before->state == PathVersion::kPresent;
        // both versions are of one kind here, so of one rule
        const TextRule rule = side_rule(path_rule, now_version.mode);
        rule_of[k] = rule;
        if (rule == TextRule::Binary ||
            (rule != TextRule::Text &&
             (past_big(now_version.id) || (has_before && past_big(before->id))))) {
          big[k] = 1;
          continue;
        }
        text_of[2 * k] = place(now_version.id);
        if (has_before) text_of[2 * k + 1] = place(before->id);
      }
      texts.assign(text_ids.size(), std::string());
      text_read.assign(text_ids.size(), 0);
      std::size_t largest = 0;
      packs->read_each(text_ids, 1, [&](std::size_t, std::size_t i, std::string_view data, int type) {
        if (type != 3) return;
        texts[i].assign(data);
        text_read[i] = 1;
        largest = std::max(largest, data.size());
      });
      // Runs grow while the file is small: a large one is read a commit at a time.
      text_run = largest > (std::size_t(1) << 20) ? 1 : std::min<std::size_t>(text_run * 2, 16);
      // Each commit's lines, counted on several threads: the diffs are most of the time left.
      lines_of.assign(n, FileLines{});
      how.assign(n, kJudged);
      std::atomic<std::size_t> next{0};
      auto count = [&] {
        for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
          if (big[k]) {
            how[k] = kBinary;
            continue;
          }
          const std::size_t now = text_of[2 * k], before = text_of[2 * k + 1];
          // a version these packs do not hold (or one that is damaged) is libgit2's to read
          if (now == SIZE_MAX || !text_read[now] || (before != SIZE_MAX && !text_read[before]))
            continue;
          const std::string_view a = before == SIZE_MAX ? std::string_view() : texts[before];
          const std::string_view b = texts[now];
          if (rule_of[k] == TextRule::Content && (looks_binary(a) || looks_binary(b)))
            how[k] = kBinary;
          else if (count_text_lines(a, b, lines_of[k]))
            how[k] = kCounted;
        }
      };
      // (a count that failed, or did not run, is change_of's)
      run_workers(std::min<std::size_t>(counters, n), [&](std::size_t) { count(); });
      for (std::size_t k = 0; k < n && walked.ok(); ++k) {
        const git_oid& id = changed[from + k];
        const bool binary = how[k] == kBinary, counted = how[k] == kCounted;
        const FileLines& lines = lines_of[k];
        auto answer = binary    ? entry_without_lines(repo, id)
                      : counted ? entry_with_lines(repo, id, lines)
                                : change_of(repo, id, file_path);
        if (!answer.ok()) {
          walked = answer.take_error();
          break;
        }
        auto value = std::move(answer).value();
        if (value) entries.push_back(std::move(*value));
        if (entries.size() >= max_commits) break;
      }
    }
    if (!walked.ok()) return Result<Entries>(walked.take_error());
    walked_commits += block.size();
    if (entries.empty()) {
      size = std::min<std::size_t>(size * 4, 65536);
    } else {
      const double per_entry = double(walked_commits) / double(entries.size());
      const double rest = double(max_commits - std::min<std::size_t>(max_commits, entries.size()));
      size = std::clamp<std::size_t>(static_cast<std::size_t>(rest * per_entry * 1.25) + 64, 512,
                                     65536);
    }
  }
  return Result<Entries>(std::move(entries));
}

}  // namespace

Result<models::FileHistory> get_file_history(git_repository* repo, const std::string& shown,
                                             uint32_t max_commits,
                                             const std::optional<std::string>& git) {
  models::FileHistory out;
  out.path = shown;
  out.filename = file_name_of(shown);
  // A name that is not UTF-8 comes back in the repaired form the page was shown.
  auto real = services::history_name(repo, shown);
  if (!real) return real.take_error();
  const std::string file_path = std::move(real).value();
  // An unborn HEAD fails here as in the walk.
  git_reference* head = nullptr;
  if (int rc = git_repository_head(&head, repo); rc < 0) return detail::git_err(rc);
  git_reference_free(head);
  if (max_commits == 0) return out;
  std::optional<std::vector<models::CommitWithStats>> entries;
  // Each commit's entry for the path against its first parent's, from the pack files; with the
  // commit-graph file's filters, only for the commits that they cannot rule out. A walk that
  // meets damage leaves the answer to git when there is one: it tells the damage as git does.
  std::optional<Err> failed;
  {
    if (auto walked = history_by_trees(repo, file_path, max_commits)) {
      if (walked->ok())
        entries = std::move(*walked).value();
      else
        failed = walked->take_error();
    }
    git_error_clear();
  }
  if (failed && !git) return std::move(*failed);
  if (!entries && git && !file_path.empty()) {
    // The commits' fields come through the pack reader, without libgit2's pack lock.
    PackSet::attach(PackSet::cached(std::string(git_repository_commondir(repo)) + "objects/"),
                    repo);
    NumstatLog log(repo);
    auto run = run_git_read(*git, repo,
                            {"--literal-pathspecs",
                             "-c",
                             "log.follow=false",
                             "log",
                             "--full-history",
                             "--diff-merges=first-parent",
                             "--diff-filter=d",
                             "--no-renames",
                             "--root",
                             "--numstat",
                             "-z",
                             "--no-ext-diff",
                             "--no-textconv",
                             "--diff-algorithm=myers",
                             "--format=%H",
                             "-n",
                             std::to_string(max_commits),
                             "HEAD",
                             "--",
                             file_path},
                            [&](std::string_view chunk) { log.feed(chunk); });
    if (run) {
      if (auto damage = damaged_object_error(*run)) return detail::other_err(*damage);
      if (log.unreadable()) return detail::other_err("Cannot read commit " + *log.unreadable());
      if (run->success() && !run->truncated) entries = log.finish();
    }
  }
  if (!entries) {
    auto walked = history_in_process(repo, file_path, max_commits);
    if (!walked) return walked.take_error();
    entries = std::move(walked).value();
  }
  out.entries = std::move(*entries);
  out.total_commits = static_cast<uint32_t>(out.entries.size());
  return out;
}

Result<models::LineRangeHistory> get_file_history_for_range(git_repository* repo,
                                                            const std::string& shown,
                                                            uint32_t start_line, uint32_t end_line,
                                                            std::optional<uint32_t> max_commits,
                                                            const std::optional<std::string>& git) {
  if (!git) return detail::other_err("System git is required for line range history");
  auto real = services::history_name(repo, shown);
  if (!real) return real.take_error();
  const std::string file_path = std::move(real).value();
  const uint32_t lo = std::min(start_line, end_line);
  const uint32_t hi = std::max(start_line, end_line);
  // Each commit starts with a NUL, which neither a message nor a patch line can hold.
  std::vector<std::string> args{
      "--literal-pathspecs",
      "-c",
      "log.follow=false",
      "log",
      "-L" + std::to_string(lo) + "," + std::to_string(hi) + ":" + file_path,
      "--format=%x00%H%n%h%n%s%n%an%n%ae%n%at",
      "--no-color",
      "--no-ext-diff",
      "--no-textconv",
      "--diff-algorithm=myers"};
  if (max_commits) args.push_back("-" + std::to_string(*max_commits));
  auto run = run_git_read(*git, repo, args);
  if (!run) return detail::other_err("git log -L failed: Git could not be started");
  if (!run->success())
    return detail::other_err("git log -L failed: Git command failed: " + path_to_string(run->err));

  models::LineRangeHistory out;
  out.path = shown;
  out.filename = file_name_of(shown);
  out.start_line = lo;
  out.end_line = hi;
  std::string_view text = run->out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nul = text.find('\0', start);
    std::string_view piece = text.substr(start, nul == text.npos ? text.npos : nul - start);
    start = nul == text.npos ? text.size() + 1 : nul + 1;
    auto lines = split_lines(piece);
    if (lines.size() < 6) continue;
    models::CommitWithStats e;
    e.oid = path_to_string(lines[0]);
    e.short_oid = path_to_string(lines[1]);
    e.message = is_valid_utf8(lines[2]) ? std::string(lines[2]) : std::string();
    e.author = is_valid_utf8(lines[3]) ? std::string(lines[3]) : std::string();
    e.email = is_valid_utf8(lines[4]) ? std::string(lines[4]) : std::string();
    std::string_view t = lines[5];
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t ts = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), ts);
    e.timestamp = (ec == std::errc() && p == t.data() + t.size()) ? ts : 0;
    // Only the lines of a hunk are the file's: a file header ("+++ b/x") is not, an added
    // "++i;" is.
    bool in_hunk = false;
    for (std::size_t i = 6; i < lines.size(); ++i) {
      auto l = lines[i];
      if (l.starts_with("diff --git "))
        in_hunk = false;
      else if (l.starts_with("@@"))
        in_hunk = true;
      else if (in_hunk && !l.empty() && l.front() == '+')
        ++e.additions;
      else if (in_hunk && !l.empty() && l.front() == '-')
        ++e.deletions;
    }
    out.entries.push_back(std::move(e));
  }
  out.total_commits = static_cast<uint32_t>(out.entries.size());
  return out;
}

Result<std::vector<std::string>> get_commits_for_file(git_repository* repo,
                                                      const std::string& shown,
                                                      uint32_t max_commits,
                                                      const std::string& git) {
  auto real = services::history_name(repo, shown);
  if (!real) return real.take_error();
  const std::string file_path = std::move(real).value();
  auto run = run_git_read(
      git, repo,
      {"--literal-pathspecs", "log", "--follow", "--root", "--no-ext-diff", "--no-textconv",
       "--format=%H", "-" + std::to_string(max_commits), "--", file_path});
  if (!run) return detail::other_err("Git could not be started");
  if (!run->success()) return detail::other_err("Git command failed: " + path_to_string(run->err));
  return non_empty_trimmed_lines(run->out);
}

Result<std::vector<models::RepoAuthor>> get_repository_authors(
    git_repository* repo, uint32_t max_commits, const std::optional<std::string>& git) {
  std::vector<models::RepoAuthor> out;
  std::unordered_set<std::string> seen;
  // A pair already met as written needs no second case folding.
  std::unordered_set<std::string> seen_as_written;
  auto add = [&](std::string_view name, std::string_view email) {
    std::string written;
    written.reserve(name.size() + email.size() + 1);
    written.append(name).append(1, '\0').append(email);
    if (!seen_as_written.insert(std::move(written)).second) return;
    std::string n = is_valid_utf8(name) ? std::string(name) : std::string();
    std::string e = is_valid_utf8(email) ? std::string(email) : std::string();
    if (n.empty() && e.empty()) return;
    if (seen.insert(unicode_lower(n) + ":" + unicode_lower(e)).second)
      out.push_back({std::move(n), std::move(e)});
  };
  if (max_commits == 0) return out;
  auto head = head_commit(repo);
  if (!head) return out;
  // The newest commits from the commit index, their authors read on several threads and folded
  // in walk order.
  auto ids = newest_first(repo, {*head}, max_commits);
  if (ids.ok()) {
    std::vector<std::pair<std::string, std::string>> authors(ids->size());
    std::vector<uint8_t> read(ids->size(), 0);
    bool whole = for_each_commit_parallel(repo, ids->size(), [&](git_repository* handle, std::size_t i) {
      git_commit* raw = nullptr;
      if (git_commit_lookup(&raw, handle, &(*ids)[i]) < 0) return;
      Commit c(raw);
      const git_signature* a = git_commit_author(c.get());
      authors[i] = {a && a->name ? a->name : "", a && a->email ? a->email : ""};
      read[i] = 1;
    }, false, /*renew_handles=*/true);
    if (!whole) return detail::other_err("The authors could not be read: a reading thread failed");
    // A commit that cannot be read fails the list, as it fails git's log.
    for (std::size_t i = 0; i < authors.size(); ++i)
      if (!read[i]) return detail::other_err("Cannot read commit " + oid_hex(&(*ids)[i]));
    for (std::size_t i = 0; i < authors.size(); ++i) add(authors[i].first, authors[i].second);
    return out;
  }
  git_error_clear();
  if (!git) return detail::other_err("Could not walk the history: " + ids.error());
  // %an and %ae are the commits' own spellings, not `.mailmap`'s.
  auto run = run_git_read(*git, repo,
                          {"log", "--no-show-signature", "--format=%an%x00%ae%x00", "-n",
                           std::to_string(max_commits), "HEAD", "--"});
  if (run)
    if (auto damage = damaged_object_error(*run)) return detail::other_err(*damage);
  if (!run || !run->success() || run->truncated)
    return detail::other_err("Could not walk the history: " + ids.error());
  std::string_view text = run->out;
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nul = text.find('\0', start);
    if (nul == text.npos) break;
    auto f = text.substr(start, nul - start);
    if (!f.empty() && f.front() == '\n') f.remove_prefix(1);
    fields.push_back(f);
    start = nul + 1;
  }
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) add(fields[i], fields[i + 1]);
  return out;
}

}  // namespace sarovel::services::history
