#include "services/history/repo_stats.h"

#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/history/commit_files.h"
#include "services/history/commit_parse.h"
#include "services/history/history_git.h"
#include "services/history/history_walk.h"
#include "services/history/pack_reader.h"
#include "services/history/tree_numstat.h"
#include "services/history/worker_threads.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/object_damage.h"
#include "services/repository/text_case.h"

namespace sarovel::services::history {

namespace {

using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Diff = Owned<git_diff, git_diff_free>;
using DiffStats = Owned<git_diff_stats, git_diff_stats_free>;

constexpr int64_t kWeek = 604800;
// Each thread of the statistics keeps its own cache of delta bases (up to 8 MB) and its own
// heap: four read a long history in a fraction of git's time, in less memory than git takes.
constexpr std::size_t kMaxStatsThreads = 4;
constexpr std::size_t kChurnLimit = 500;

// One commit as both readers give it: the author as written, the commit time, and the paths
// its diff against the first parent changed (none for a merge) with their line counts.
struct Change {
  std::string path;
  uint64_t insertions = 0;
  uint64_t deletions = 0;
};
struct CommitRecord {
  std::string name;
  std::string email;
  int64_t time = 0;
  bool merge = false;
  bool has_diff = false;  // false: the diff could not be read, so no lines or files
  uint64_t insertions = 0;
  uint64_t deletions = 0;
  std::vector<Change> changes;
};

enum class Reader { Stats, Ownership };

uint64_t to_u64(std::string_view s) {
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::vector<std::string_view> nul_tokens(std::string_view out) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nul = out.find('\0', start);
    std::string_view t = out.substr(start, nul == out.npos ? out.npos : nul - start);
    start = nul == out.npos ? out.size() : nul + 1;
    tokens.push_back(t);
  }
  return tokens;
}

// `git log -z --format=%H%x00%P%x00%an%x00%ae%x00%ct` followed by `--numstat` records
// ("added\tdeleted\tpath") or `--raw` pairs (":modes ids status", path).
// git puts a line feed before a commit's header and before its first diff record; a path is a
// token of its own and keeps whatever it begins with.
std::string_view without_record_break(std::string_view t) {
  while (!t.empty() && t.front() == '\n') t.remove_prefix(1);
  return t;
}

std::optional<std::vector<CommitRecord>> parse_log(std::string_view out, Reader reader) {
  auto tokens = nul_tokens(out);
  std::vector<CommitRecord> commits;
  std::size_t i = 0;
  while (i < tokens.size()) {
    std::string_view head = without_record_break(tokens[i]);
    if (head.empty()) {
      ++i;
      continue;
    }
    if (!is_hex_id(head) || i + 4 >= tokens.size()) return std::nullopt;
    CommitRecord c;
    c.merge = tokens[i + 1].find(' ') != std::string_view::npos;
    c.name = std::string(tokens[i + 2]);
    c.email = std::string(tokens[i + 3]);
    int64_t t = 0;
    std::from_chars(tokens[i + 4].data(), tokens[i + 4].data() + tokens[i + 4].size(), t);
    c.time = t;
    c.has_diff = !c.merge;
    i += 5;
    if (reader == Reader::Stats) {
      while (i < tokens.size() && tokens[i].find('\t') != std::string_view::npos) {
        auto tok = without_record_break(tokens[i++]);
        auto t1 = tok.find('\t');
        auto t2 = tok.find('\t', t1 + 1);
        if (t2 == tok.npos) return std::nullopt;
        Change ch{std::string(tok.substr(t2 + 1)), to_u64(tok.substr(0, t1)),
                  to_u64(tok.substr(t1 + 1, t2 - t1 - 1))};
        c.insertions += ch.insertions;
        c.deletions += ch.deletions;
        c.changes.push_back(std::move(ch));
      }
    } else {
      while (i + 1 < tokens.size() && !without_record_break(tokens[i]).empty() &&
             without_record_break(tokens[i]).front() == ':') {
        c.changes.push_back({std::string(tokens[i + 1]), 0, 0});
        i += 2;
      }
    }
    commits.push_back(std::move(c));
  }
  return commits;
}

// git's reading; none when git could not give one, an error when it met a damaged object.
Result<std::optional<std::vector<CommitRecord>>> read_with_git(const std::string& git,
                                                               git_repository* repo,
                                                               uint32_t max_commits,
                                                               Reader reader) {
  using Answer = std::optional<std::vector<CommitRecord>>;
  std::vector<std::string> args{"log",
                                "-n",
                                std::to_string(max_commits),
                                "--root",
                                "--no-renames",
                                "-z",
                                "--no-ext-diff",
                                "--no-textconv",
                                "--diff-algorithm=myers",
                                "--format=%H%x00%P%x00%an%x00%ae%x00%ct"};
  if (reader == Reader::Stats) {
    args.insert(args.end(), {"--diff-merges=off", "--numstat"});
  } else {
    args.insert(args.end(), {"--no-merges", "--raw", "--no-abbrev"});
  }
  args.insert(args.end(), {"HEAD", "--"});
  auto run = run_git_read(git, repo, args);
  if (!run) return Answer{};
  if (auto damage = damaged_object_error(*run)) return detail::other_err(*damage);
  if (!run->success() || run->truncated) return Answer{};
  return parse_log(run->out, reader);
}

// Whether a folder of the work tree holds an attributes file git reads for the paths below it,
// tracked or not. Linked folders are not followed and git folders (this one and those of nested
// repositories) are passed over, as git does; a tree too large to look through in full counts
// as holding one, which costs only the slower count.
bool work_tree_has_attributes_file(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  constexpr std::size_t kMaxEntries = 500000;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return true;
  std::size_t seen = 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;
    if (++seen > kMaxEntries) return true;
    const auto name = it->path().filename();
    if (name == ".gitattributes") return true;
    if (name == ".git") {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
  }
  return false;
}

// Whether a file's "diff" attribute could be set anywhere: an attributes file in the index or
// in a folder of the work tree, in the repository's info folder, or the user's or the system's.
bool attributes_may_apply(git_repository* repo) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto present = [&](const fs::path& p) { return fs::exists(p, ec) || ec; };
  if (present(fs::path(git_repository_path(repo)) / "info" / "attributes")) return true;
  if (const char* wd = git_repository_workdir(repo); wd && present(fs::path(wd) / ".gitattributes"))
    return true;
  if (present("/etc/gitattributes")) return true;
  git_config* cfg = nullptr;
  if (git_repository_config_snapshot(&cfg, repo) < 0) {
    git_error_clear();
    return true;
  }
  git_buf file = GIT_BUF_INIT;
  const bool configured = git_config_get_string_buf(&file, cfg, "core.attributesFile") == 0;
  git_buf_dispose(&file);
  git_config_free(cfg);
  git_error_clear();
  if (configured) return true;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    if (present(fs::path(xdg) / "git" / "attributes")) return true;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    if (present(fs::path(home) / ".config" / "git" / "attributes")) return true;
  }
  git_index* index = nullptr;
  if (git_repository_index(&index, repo) < 0) {
    git_error_clear();
    return true;
  }
  bool found = false;
  constexpr std::string_view kName = ".gitattributes";
  for (std::size_t i = 0, n = git_index_entrycount(index); i < n && !found; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    std::string_view p = e && e->path ? e->path : "";
    found =
        p.ends_with(kName) && (p.size() == kName.size() || p[p.size() - kName.size() - 1] == '/');
  }
  git_index_free(index);
  if (found) return true;
  const char* wd = git_repository_workdir(repo);
  return wd && work_tree_has_attributes_file(wd);
}

// One commit as the in-process reader sees it; nothing for a merge, which ownership passes
// over. A commit, tree or blob that cannot be read is an error naming it: git fails on it too,
// and counting round it would credit the work to no one or to the wrong commit.
Result<std::optional<CommitRecord>> record_of(git_repository* repo, const git_oid& id,
                                              Reader reader) {
  using Answer = std::optional<CommitRecord>;
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0) return object_read_error(id, rc);
  Commit c(raw);
  CommitRecord r;
  r.merge = git_commit_parentcount(c.get()) >= 2;
  if (r.merge && reader == Reader::Ownership) return Answer{};
  const git_signature* a = git_commit_author(c.get());
  r.name = a && a->name ? a->name : "";
  r.email = a && a->email ? a->email : "";
  r.time = static_cast<int64_t>(git_commit_time(c.get()));
  if (r.merge) return Answer{std::move(r)};
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, c.get()); rc < 0)
    return object_read_error(*git_commit_tree_id(c.get()), rc);
  Tree tree(raw_tree);
  Tree parent_tree;
  if (git_commit_parentcount(c.get()) == 1) {
    git_commit* raw_parent = nullptr;
    if (int rc = git_commit_parent(&raw_parent, c.get(), 0); rc < 0)
      return object_read_error(*git_commit_parent_id(c.get(), 0), rc);
    Commit parent(raw_parent);
    git_tree* pt = nullptr;
    if (int rc = git_commit_tree(&pt, parent.get()); rc < 0)
      return object_read_error(*git_commit_tree_id(parent.get()), rc);
    parent_tree.reset(pt);
  }
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw_diff, repo, parent_tree.get(), tree.get(), nullptr);
      rc < 0)
    return unreadable_below(repo, parent_tree.get(), tree.get(), false, rc);
  Diff diff(raw_diff);
  r.has_diff = true;
  if (reader == Reader::Stats) {
    git_diff_stats* raw_stats = nullptr;
    if (int rc = git_diff_get_stats(&raw_stats, diff.get()); rc < 0)
      return unreadable_in_diff(repo, diff.get(), rc);
    DiffStats stats(raw_stats);
    r.insertions = git_diff_stats_insertions(stats.get());
    r.deletions = git_diff_stats_deletions(stats.get());
  }
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (d && d->new_file.path) r.changes.push_back({d->new_file.path, 0, 0});
  }
  git_error_clear();
  return Answer{std::move(r)};
}

// The commit index's walk from HEAD, each commit diffed on one of several threads, folded in
// walk order.
Result<std::vector<CommitRecord>> read_in_process(git_repository* repo, uint32_t max_commits,
                                                  Reader reader) {
  auto head = head_commit(repo);
  if (!head) return detail::other_err("HEAD does not name a commit");
  std::vector<CommitRecord> out;
  auto walked = walk_in_order<CommitRecord>(
      repo, {*head}, max_commits,
      [&](git_repository* handle, const git_oid& id) -> Result<std::optional<CommitRecord>> {
        return record_of(handle, id, reader);
      },
      [&](CommitRecord&& r) {
        out.push_back(std::move(r));
        return out.size() < max_commits;
      },
      true, true);
  if (!walked.ok()) return walked.take_error();
  return out;
}

Result<std::vector<CommitRecord>> read_commits(git_repository* repo, uint32_t max_commits,
                                               Reader reader,
                                               const std::optional<std::string>& git) {
  // An unborn HEAD fails both readers alike.
  git_reference* head = nullptr;
  if (int rc = git_repository_head(&head, repo); rc < 0) return detail::git_err(rc);
  git_reference_free(head);
  if (max_commits == 0) return std::vector<CommitRecord>{};
  // A replaced commit is diffed against its replacement's parents, which only git knows to do.
  if (git && commit_files::replacements_active(repo)) {
    auto by_git = read_with_git(*git, repo, max_commits, reader);
    if (!by_git) return by_git.take_error();
    if (*by_git) return std::move(**by_git);
  }
  // In process the commits are diffed on several threads, which git does not do; git reads
  // them when the commit index cannot be made.
  auto read = read_in_process(repo, max_commits, reader);
  if (read.ok() || !git) return read;
  git_error_clear();
  auto by_git = read_with_git(*git, repo, max_commits, reader);
  if (!by_git) return by_git.take_error();
  if (*by_git) return std::move(**by_git);
  return read;
}

std::string name_or_unknown(const std::string& name) {
  return is_valid_utf8(name) ? name : std::string("Unknown");
}
std::string email_or_empty(const std::string& email) {
  return is_valid_utf8(email) ? email : std::string();
}

// The statistics folded on each thread: sums and counts in any order, and per author the name
// of its newest commit (the lowest walk position), so that the threads' folds join into the
// answer of one fold in walk order.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using ByText = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct AuthorTally {
  std::string name;
  std::size_t first = std::numeric_limits<std::size_t>::max();
  uint32_t commits = 0;
  uint64_t insertions = 0, deletions = 0;
  int64_t first_time = 0, last_time = 0;
};

struct StatsFold {
  ByText<AuthorTally> authors;  // by the e-mail as written
  std::map<int64_t, uint32_t> weeks;
  ByText<uint32_t> churn;  // by the path as written

  AuthorTally& commit(std::size_t at, std::string_view name, std::string_view email, int64_t t) {
    auto it = authors.find(email);
    if (it == authors.end()) it = authors.emplace(std::string(email), AuthorTally{}).first;
    AuthorTally& a = it->second;
    if (a.commits == 0) a.first_time = a.last_time = t;
    if (at < a.first) {
      a.first = at;
      a.name.assign(name);
    }
    ++a.commits;
    a.first_time = std::min(a.first_time, t);
    a.last_time = std::max(a.last_time, t);
    ++weeks[t / kWeek * kWeek];
    return a;
  }
  void changed(std::string_view path) {
    auto it = churn.find(path);
    if (it == churn.end()) it = churn.emplace(std::string(path), 0).first;
    ++it->second;
  }
  void changed(std::string&& path) {
    auto it = churn.find(path);
    if (it == churn.end()) it = churn.emplace(std::move(path), 0).first;
    ++it->second;
  }
  void add(const CommitRecord& c, std::size_t at) {
    AuthorTally& a = commit(at, c.name, c.email, c.time);
    if (c.merge || !c.has_diff) return;
    a.insertions += c.insertions;
    a.deletions += c.deletions;
    // a path that changes kind is a removal and an addition under one name: git's numstat
    // counts the path once
    for (std::size_t k = 0; k < c.changes.size(); ++k)
      if (k == 0 || c.changes[k].path != c.changes[k - 1].path) changed(c.changes[k].path);
  }
};

models::RepoStats finish(std::vector<StatsFold>& folds, std::size_t total, int64_t newest_time,
                         int64_t oldest_time) {
  models::RepoStats out;
  if (total == 0) return out;
  out.total_commits = static_cast<uint32_t>(total);
  out.last_commit_time = newest_time;
  out.first_commit_time = oldest_time;
  struct Joined {
    models::Contributor c;
    std::size_t first;
  };
  std::unordered_map<std::string, Joined> authors;
  std::map<int64_t, uint32_t> weeks;
  // the largest of the threads' path counts takes in the others
  std::size_t widest = 0;
  for (std::size_t k = 1; k < folds.size(); ++k)
    if (folds[k].churn.size() > folds[widest].churn.size()) widest = k;
  ByText<uint32_t> churn = std::move(folds[widest].churn);
  for (auto& f : folds) {
    for (auto& [email, a] : f.authors) {
      std::string key = unicode_lower(email_or_empty(email));
      auto [it, fresh] = authors.try_emplace(key);
      Joined& j = it->second;
      if (fresh) {
        j.c = {name_or_unknown(a.name), key, 0, 0, 0, a.first_time, a.last_time};
        j.first = a.first;
      } else if (a.first < j.first) {
        j.c.name = name_or_unknown(a.name);
        j.first = a.first;
      }
      j.c.commit_count += a.commits;
      j.c.insertions += a.insertions;
      j.c.deletions += a.deletions;
      j.c.first_commit = std::min(j.c.first_commit, a.first_time);
      j.c.last_commit = std::max(j.c.last_commit, a.last_time);
    }
    for (auto [week, count] : f.weeks) weeks[week] += count;
    if (&f != &folds[widest])
      while (!f.churn.empty()) {
        auto node = f.churn.extract(f.churn.begin());
        auto it = churn.find(node.key());
        if (it == churn.end())
          churn.insert(std::move(node));
        else
          it->second += node.mapped();
      }
    f = StatsFold{};
  }
  out.authors.reserve(authors.size());
  for (auto& [key, j] : authors) out.authors.push_back(std::move(j.c));
  // Equal counts in a fixed order (e-mail, path) so that one history always reads the same.
  std::sort(out.authors.begin(), out.authors.end(), [](const auto& x, const auto& y) {
    return x.commit_count != y.commit_count ? x.commit_count > y.commit_count : x.email < y.email;
  });
  // Only paths changed at least as often as the last one listed can be listed: those are
  // named and ordered, not the many below.
  std::vector<uint32_t> counts;
  counts.reserve(churn.size());
  for (const auto& [path, count] : churn) counts.push_back(count);
  uint32_t least = 0;
  if (counts.size() > kChurnLimit) {
    std::nth_element(counts.begin(), counts.begin() + (kChurnLimit - 1), counts.end(),
                     std::greater<>());
    least = counts[kChurnLimit - 1];
  }
  std::vector<models::FileChurn> files;
  for (const auto& [path, count] : churn)
    // A name that is not UTF-8 is listed in the repaired form every reply shows it in.
    if (count >= least) files.push_back({path_to_string(path), count});
  std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) {
    return x.change_count != y.change_count ? x.change_count > y.change_count : x.path < y.path;
  });
  if (files.size() > kChurnLimit) files.resize(kChurnLimit);
  out.file_churn = std::move(files);
  for (auto [week, count] : weeks) out.timeline.push_back({week, count});
  return out;
}

models::RepoStats fold_records(const std::vector<CommitRecord>& commits) {
  std::vector<StatsFold> folds(1);
  for (std::size_t i = 0; i < commits.size(); ++i) folds[0].add(commits[i], i);
  return finish(folds, commits.size(), commits.empty() ? 0 : commits.front().time,
                commits.empty() ? 0 : commits.back().time);
}

// What the statistics need of a commit, read from its bytes by the plain commit reader; false
// for anything libgit2 might read otherwise (its own reading then decides).
struct CommitFacts {
  RawOid tree, parent;
  std::size_t parents = 0;
  std::string_view name, email;
  int64_t time = 0;
};

bool parse_commit(std::string_view text, CommitFacts& c) {
  thread_local services::CommitFields f;
  if (!parse_plain_commit(text, f)) return false;
  c.parents = f.parents.size();
  if (!commit_files::parse_hex_oid(f.tree, c.tree) || (c.parents && !commit_files::parse_hex_oid(f.parents[0], c.parent)))
    return false;
  c.name = f.author_name;
  c.email = f.author_email;
  c.time = f.committer_time;
  return true;
}

// Statistics read in process: the walk's commits shared out over threads, each reading its
// commits' objects from the pack maps and comparing their trees itself, folding as it goes.
// A commit it cannot read that way is read through libgit2, whose error, at the newest such
// commit, is the answer.
Result<models::RepoStats> stats_in_process(git_repository* repo, uint32_t max_commits) {
  auto head = head_commit(repo);
  if (!head) return detail::other_err("HEAD does not name a commit");
  auto walked = newest_first(repo, {*head}, max_commits);
  if (!walked.ok()) return walked.take_error();
  const std::vector<git_oid> ids = std::move(walked).value();
  const std::size_t n = ids.size();
  const std::string common = git_repository_commondir(repo);
  auto packs = PackSet::cached(common + "objects/");
  const bool attributes = attributes_may_apply(repo);
  const uint64_t big_file = big_file_threshold(repo);
  // grafts and a shallow boundary change parents as libgit2 reads them
  std::error_code ec;
  const bool own_parents =
      git_repository_is_shallow(repo) != 1 &&
      !std::filesystem::exists(std::filesystem::path(common) / "info" / "grafts", ec) && !ec;
  const std::string path = git_repository_path(repo);

  // Each thread takes a stretch of neighbouring commits at a time: their trees are deltas on
  // one another, which the pack reader's per-thread cache of bases then mostly holds.
  constexpr std::size_t kStretch = 1024;
  constexpr std::size_t kFewest = 64;
  // libgit2's caches of a handle grow with what it reads; the slow path opens a fresh one now
  // and then.
  constexpr std::size_t kRenewAfter = 256;
  const unsigned hw = std::thread::hardware_concurrency();
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>({hw ? hw : 1, kMaxStatsThreads, n / kFewest}));
  const std::size_t stretch = std::clamp<std::size_t>(n / (workers * 4), kFewest, kStretch);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_error{std::numeric_limits<std::size_t>::max()};
  std::vector<StatsFold> folds(workers);
  std::vector<std::optional<Err>> errors(workers);
  std::vector<std::size_t> error_at(workers, std::numeric_limits<std::size_t>::max());
  int64_t newest_time = 0, oldest_time = 0;

  auto run = [&](std::size_t w) {
    ThreadObjects objects(packs, path);
    TreeNumstat numstat(objects, attributes, big_file);
    StatsFold& fold = folds[w];
    std::string commit_bytes, parent_bytes;
    // Parents read for their trees, kept until their own turn (mostly a few commits later in
    // the same stretch) so that each commit is inflated once.
    std::unordered_map<RawOid, std::string, RawOidHash> parents_read;
    constexpr std::size_t kParentsKept = 2048;
    std::vector<FilePair> files;
    std::vector<FileLines> lines;
    std::size_t slow = 0;
    auto read_commit = [&](const unsigned char* id, std::string& bytes) {
      RawOid key;
      std::memcpy(key.b.data(), id, 20);
      if (auto it = parents_read.find(key); it != parents_read.end()) {
        bytes.swap(it->second);
        parents_read.erase(it);
        return true;
      }
      int type = 0;
      return objects.read(id, bytes, type) && type == GIT_OBJECT_COMMIT;
    };
    auto fast = [&](std::size_t i) {
      CommitFacts c;
      if (!own_parents || !read_commit(ids[i].id, commit_bytes) || !parse_commit(commit_bytes, c))
        return false;
      files.clear();
      lines.clear();
      if (c.parents < 2) {
        const unsigned char* parent_tree = nullptr;
        CommitFacts p;
        if (c.parents == 1) {
          int type = 0;
          if (!objects.read(c.parent.b.data(), parent_bytes, type) || type != GIT_OBJECT_COMMIT ||
              !parse_commit(parent_bytes, p))
            return false;
          parent_tree = p.tree.b.data();
        }
        if (!numstat.changed_files(parent_tree, c.tree.b.data(), files) ||
            !count_lines(numstat, files, lines))
          return false;
        if (c.parents == 1) {
          if (parents_read.size() >= kParentsKept) parents_read.clear();
          parents_read[c.parent].swap(parent_bytes);
        }
      }
      AuthorTally& a = fold.commit(i, c.name, c.email, c.time);
      if (i == 0) newest_time = c.time;
      if (i + 1 == n) oldest_time = c.time;
      for (std::size_t k = 0; k < files.size(); ++k) {
        a.insertions += lines[k].added;
        a.deletions += lines[k].removed;
        // a change of kind comes as a removal and an addition of one path, side by side: one
        // change of the path, as git's numstat counts it
        if (k + 1 < files.size() && files[k + 1].path == files[k].path) continue;
        fold.changed(std::move(files[k].path));
      }
      return true;
    };
    for (;;) {
      const std::size_t start = next.fetch_add(stretch);
      if (start >= n || start > first_error.load(std::memory_order_relaxed)) break;
      const std::size_t end = std::min(n, start + stretch);
      for (std::size_t i = start; i < end; ++i) {
        if (fast(i)) continue;
        git_error_clear();
        if (++slow % kRenewAfter == 0) objects.renew();
        git_repository* handle = objects.handle();
        auto record = handle ? record_of(handle, ids[i], Reader::Stats)
                             : Result<std::optional<CommitRecord>>(
                                   detail::other_err("The repository could not be opened"));
        if (!record.ok()) {
          if (i < error_at[w]) {
            error_at[w] = i;
            errors[w] = record.take_error();
          }
          std::size_t seen = first_error.load();
          while (i < seen && !first_error.compare_exchange_weak(seen, i)) {
          }
          break;
        }
        if (*record) {
          fold.add(**record, i);
          if (i == 0) newest_time = (*record)->time;
          if (i + 1 == n) oldest_time = (*record)->time;
        }
      }
    }
    git_error_clear();
  };
  // Every worker on a thread of its own, even when there is one: the pack reader's cache of
  // delta bases is per thread and goes with it.
  if (!run_workers(workers, run, /*caller_first=*/false))
    return detail::other_err("The statistics could not be read: a reading thread failed");
  std::size_t worst = std::numeric_limits<std::size_t>::max(), which = 0;
  for (std::size_t w = 0; w < workers; ++w)
    if (errors[w] && error_at[w] < worst) worst = error_at[w], which = w;
  if (worst != std::numeric_limits<std::size_t>::max()) return std::move(*errors[which]);
  return finish(folds, n, newest_time, oldest_time);
}

}  // namespace

Result<models::RepoStats> collect_repo_stats(git_repository* repo, uint32_t max_commits,
                                             const std::optional<std::string>& git) {
  // An unborn HEAD fails both readers alike.
  git_reference* head = nullptr;
  if (int rc = git_repository_head(&head, repo); rc < 0) return detail::git_err(rc);
  git_reference_free(head);
  if (max_commits == 0) return models::RepoStats{};
  auto by_git = [&]() -> Result<std::optional<models::RepoStats>> {
    auto read = read_with_git(*git, repo, max_commits, Reader::Stats);
    if (!read) return read.take_error();
    if (!*read) return std::optional<models::RepoStats>{};
    return std::optional<models::RepoStats>(fold_records(**read));
  };
  // A replaced commit is diffed against its replacement's parents, which only git knows to do.
  if (git && commit_files::replacements_active(repo)) {
    auto read = by_git();
    if (!read) return read.take_error();
    if (*read) return std::move(**read);
  }
  // In process the commits are diffed on several threads, which git does not do; git reads
  // them when the commit index cannot be made.
  auto read = stats_in_process(repo, max_commits);
  if (read.ok() || !git) return read;
  git_error_clear();
  auto fallback = by_git();
  if (!fallback) return fallback.take_error();
  if (*fallback) return std::move(**fallback);
  return read;
}

Result<models::FileOwnershipReport> get_file_ownership(git_repository* repo, uint32_t max_commits,
                                                       const std::optional<std::string>& git) {
  auto commits = read_commits(repo, max_commits, Reader::Ownership, git);
  if (!commits) return commits.take_error();
  struct Tally {
    std::string name;
    std::string email;
    uint32_t count = 0;
    int64_t last = 0;
  };
  // Per path, the authors in the order they were met (newest commit first).
  std::map<std::string, std::vector<std::pair<std::string, Tally>>> files;
  std::unordered_set<std::string> authors;
  models::FileOwnershipReport out;
  for (const auto& c : *commits) {
    if (c.merge) continue;
    const std::string email = email_or_empty(c.email);
    const std::string key = unicode_lower(email);
    authors.insert(key);
    for (const auto& ch : c.changes) {
      if (ch.path.empty()) continue;
      auto& tallies = files[ch.path];
      auto it = std::find_if(tallies.begin(), tallies.end(),
                             [&](const auto& e) { return e.first == key; });
      if (it == tallies.end()) {
        tallies.push_back({key, Tally{name_or_unknown(c.name), email, 0, 0}});
        it = std::prev(tallies.end());
      }
      ++it->second.count;
      it->second.last = std::max(it->second.last, c.time);
    }
    ++out.commits_analyzed;
  }
  for (auto& [path, tallies] : files) {
    models::FileOwnership f;
    // A name that is not UTF-8 is shown repaired, as every reply shows it; the page sends that
    // form back and the history reads find the one name it stands for.
    f.path = path_to_string(path);
    f.name = file_name_of(path);
    for (auto& [key, t] : tallies) f.total_commits += t.count;
    for (auto& [key, t] : tallies) {
      float pct = f.total_commits == 0
                      ? 0.0f
                      : static_cast<float>(t.count) / static_cast<float>(f.total_commits) * 100.0f;
      f.contributors.push_back({t.name, t.email, t.count, pct, t.last});
    }
    std::stable_sort(f.contributors.begin(), f.contributors.end(),
                     [](const auto& x, const auto& y) { return x.commit_count > y.commit_count; });
    for (auto& s : f.contributors)
      if (s.percentage > 20.0f) ++f.bus_factor;
    f.is_bus_risk = f.bus_factor == 1 && f.total_commits >= 3;
    if (f.is_bus_risk) ++out.bus_risk_count;
    out.files.push_back(std::move(f));
  }
  out.total_authors = static_cast<uint32_t>(authors.size());
  return out;
}

}  // namespace sarovel::services::history
