#include "services/history/repo_stats.h"

#include <git2/sys/errors.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/history/commit_files.h"
#include "services/history/history_git.h"
#include "services/history/history_walk.h"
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

// Whether a file's "diff" attribute could be set anywhere: an attributes file in the index or
// at the top of the work tree, in the repository's info folder, or the user's or the system's.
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
  return found;
}

// The lines a diff of many files adds and removes, each file's versions compared on one of
// several threads (the diff's own count compares them one after another, looking up each
// path's attributes as it goes). False, and nothing counted, for a diff of few files or one
// with anything but files on both sides.
bool many_file_lines(git_repository* repo, git_diff* diff, uint64_t& insertions,
                     uint64_t& deletions) {
  constexpr std::size_t kManyFiles = 512;
  const std::size_t n = git_diff_num_deltas(diff);
  if (n < kManyFiles) return false;
  struct File {
    git_oid old_id, new_id;
    bool has_old, has_new;
    std::string path;
  };
  std::vector<File> files;
  files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (!d) return false;
    auto blob_or_none = [](const git_diff_file& f) {
      return f.mode == 0 || f.mode == GIT_FILEMODE_BLOB || f.mode == GIT_FILEMODE_BLOB_EXECUTABLE ||
             f.mode == GIT_FILEMODE_LINK;
    };
    if (!blob_or_none(d->old_file) || !blob_or_none(d->new_file)) return false;
    const bool has_old = d->status != GIT_DELTA_ADDED && d->old_file.mode != 0;
    const bool has_new = d->status != GIT_DELTA_DELETED && d->new_file.mode != 0;
    const char* path = has_new ? d->new_file.path : d->old_file.path;
    if (!path) return false;
    files.push_back({d->old_file.id, d->new_file.id, has_old, has_new, path});
  }
  // Blobs are compared under their paths' attributes, which libgit2 looks up for every file,
  // reading the attribute files on each thread; without any attribute file the contents alone
  // are compared, as they would be anyway.
  const bool by_path = attributes_may_apply(repo);
  std::vector<uint64_t> added(n, 0), removed(n, 0);
  std::vector<uint8_t> done(n, 0);
  for_each_commit_parallel(
      repo, n,
      [&](git_repository* handle, std::size_t i) {
        const File& f = files[i];
        git_blob* raw_old = nullptr;
        git_blob* raw_new = nullptr;
        if ((f.has_old && git_blob_lookup(&raw_old, handle, &f.old_id) < 0) ||
            (f.has_new && git_blob_lookup(&raw_new, handle, &f.new_id) < 0)) {
          git_blob_free(raw_old);
          git_blob_free(raw_new);
          git_error_clear();
          return;
        }
        Owned<git_blob, git_blob_free> old_blob(raw_old), new_blob(raw_new);
        git_patch* raw_patch = nullptr;
        auto bytes = [](git_blob* b) {
          return b ? static_cast<const char*>(git_blob_rawcontent(b)) : nullptr;
        };
        auto length = [](git_blob* b) {
          return b ? static_cast<std::size_t>(git_blob_rawsize(b)) : std::size_t{0};
        };
        const int rc =
            by_path ? git_patch_from_blobs(&raw_patch, old_blob.get(), f.path.c_str(),
                                           new_blob.get(), f.path.c_str(), nullptr)
                    : git_patch_from_buffers(
                          &raw_patch, bytes(old_blob.get()), length(old_blob.get()), f.path.c_str(),
                          bytes(new_blob.get()), length(new_blob.get()), f.path.c_str(), nullptr);
        if (rc < 0) {
          git_error_clear();
          return;
        }
        Owned<git_patch, git_patch_free> patch(raw_patch);
        std::size_t a = 0, r = 0;
        if (git_patch_line_stats(nullptr, &a, &r, patch.get()) < 0) {
          git_error_clear();
          return;
        }
        added[i] = a;
        removed[i] = r;
        done[i] = 1;
      },
      true);
  for (std::size_t i = 0; i < n; ++i)
    if (!done[i]) return false;
  for (std::size_t i = 0; i < n; ++i) {
    insertions += added[i];
    deletions += removed[i];
  }
  return true;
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
  if (reader == Reader::Stats && !many_file_lines(repo, diff.get(), r.insertions, r.deletions)) {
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

}  // namespace

Result<models::RepoStats> collect_repo_stats(git_repository* repo, uint32_t max_commits,
                                             const std::optional<std::string>& git) {
  auto commits = read_commits(repo, max_commits, Reader::Stats, git);
  if (!commits) return commits.take_error();
  models::RepoStats out;
  std::vector<models::Contributor> authors;
  std::unordered_map<std::string, std::size_t> author_at;
  std::map<int64_t, uint32_t> weeks;
  std::vector<models::FileChurn> churn;
  std::unordered_map<std::string, std::size_t> churn_at;
  for (const auto& c : *commits) {
    const int64_t t = c.time;
    if (!out.last_commit_time) out.last_commit_time = t;
    out.first_commit_time = t;
    ++out.total_commits;
    std::string key = unicode_lower(email_or_empty(c.email));
    auto [it, fresh] = author_at.emplace(key, authors.size());
    if (fresh) authors.push_back({name_or_unknown(c.name), key, 0, 0, 0, t, t});
    auto& a = authors[it->second];
    ++a.commit_count;
    a.first_commit = std::min(a.first_commit, t);
    a.last_commit = std::max(a.last_commit, t);
    ++weeks[t / kWeek * kWeek];
    if (c.merge || !c.has_diff) continue;
    a.insertions += c.insertions;
    a.deletions += c.deletions;
    for (const auto& ch : c.changes) {
      // A name that is not UTF-8 is listed in the repaired form every reply shows it in.
      auto [at, added] = churn_at.emplace(ch.path, churn.size());
      if (added) churn.push_back({path_to_string(ch.path), 0});
      ++churn[at->second].change_count;
    }
  }
  // Equal counts in a fixed order (e-mail, path) so that one history always reads the same.
  std::stable_sort(authors.begin(), authors.end(), [](const auto& x, const auto& y) {
    return x.commit_count != y.commit_count ? x.commit_count > y.commit_count : x.email < y.email;
  });
  std::sort(churn.begin(), churn.end(), [](const auto& x, const auto& y) {
    return x.change_count != y.change_count ? x.change_count > y.change_count : x.path < y.path;
  });
  if (churn.size() > kChurnLimit) churn.resize(kChurnLimit);
  out.authors = std::move(authors);
  for (auto [week, count] : weeks) out.timeline.push_back({week, count});
  out.file_churn = std::move(churn);
  return out;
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
