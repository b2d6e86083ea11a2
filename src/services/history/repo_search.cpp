#include "services/history/repo_search.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <future>

#include "services/history/commit_files.h"
#include "services/history/history_git.h"
#include "services/history/history_walk.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/repository/text_case.h"
#include "services/system_git/automatic_runs.h"

namespace sarovel::services::history {

namespace {

using Commit = Owned<git_commit, git_commit_free>;
using BranchIterator = Owned<git_branch_iterator, git_branch_iterator_free>;
using Reference = Owned<git_reference, git_reference_free>;

constexpr std::size_t kCommitsPerRepo = 1000;

// Each repository on a thread of its own; the answers in the repositories' order.
template <class T, class F>
std::vector<std::vector<T>> per_repo(const std::vector<models::Repository>& repos, F search) {
  std::vector<std::future<std::vector<T>>> runs;
  for (const auto& r : repos)
    runs.push_back(std::async(std::launch::async, [&search, &r] { return search(r); }));
  std::vector<std::vector<T>> out;
  for (auto& f : runs) out.push_back(f.get());
  return out;
}

std::string first_line(std::string_view message) {
  auto nl = message.find('\n');
  auto line = message.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Whether `lowered_query` occurs in `text` lower-cased; text that is all ASCII is compared a
// byte at a time without building its lower-cased copy.
bool contains_folded(const std::string& lowered_query, std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  if (lowered_query.empty()) return true;
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode_lower(text).find(lowered_query) != std::string::npos;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  auto hit = std::search(text.begin(), text.end(), lowered_query.begin(), lowered_query.end(),
                         [&](char t, char q) { return lower(t) == q; });
  return hit != text.end();
}

models::CommitSearchResult result_of(const models::Repository& r, const std::string& oid,
                                     std::string_view message, std::string_view name,
                                     std::string_view email, int64_t time) {
  models::CommitSearchResult c;
  c.repo_id = r.id;
  c.repo_name = r.name;
  c.repo_path = r.path;
  c.oid = oid;
  c.short_oid = oid.substr(0, 7);
  c.message = is_valid_utf8(message) ? first_line(message) : std::string();
  c.author = is_valid_utf8(name) ? std::string(name) : std::string();
  c.email = is_valid_utf8(email) ? std::string(email) : std::string();
  c.timestamp = time;
  return c;
}

// git's search; none when git could not give one, an error when it met a damaged object.
Result<std::optional<std::vector<models::CommitSearchResult>>> commits_with_git(
    const models::Repository& r, git_repository* repo, const std::string& query,
    const std::string& git) {
  using Answer = std::optional<std::vector<models::CommitSearchResult>>;
  auto run =
      run_git_read(git, repo,
                   {"log", "--no-show-signature", "-n", std::to_string(kCommitsPerRepo),
                    "--format=%H%x00%an%x00%ae%x00%ct%x00%B%x00", "HEAD", "--branches", "--"});
  if (!run) return Answer{};
  if (auto damage = damaged_object_error(*run)) return Err{*damage};
  if (!run->success() || run->truncated) return Answer{};
  std::vector<std::string_view> f;
  std::string_view text = run->out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nul = text.find('\0', start);
    if (nul == text.npos) break;
    auto t = text.substr(start, nul - start);
    if (!t.empty() && t.front() == '\n') t.remove_prefix(1);
    f.push_back(t);
    start = nul + 1;
  }
  std::vector<models::CommitSearchResult> out;
  for (std::size_t i = 0; i + 4 < f.size(); i += 5) {
    if (!is_hex_id(f[i])) return Answer{};
    if (!(contains_folded(query, f[i + 4]) || contains_folded(query, f[i + 1]) ||
          contains_folded(query, f[i + 2])))
      continue;
    int64_t t = 0;
    std::from_chars(f[i + 3].data(), f[i + 3].data() + f[i + 3].size(), t);
    out.push_back(result_of(r, std::string(f[i]), f[i + 4], f[i + 1], f[i + 2], t));
  }
  return Answer{std::move(out)};
}

// HEAD and the local branches that point straight at a commit.
std::vector<git_oid> search_tips(git_repository* repo, const git_oid& head) {
  std::vector<git_oid> tips{head};
  git_branch_iterator* it_raw = nullptr;
  if (git_branch_iterator_new(&it_raw, repo, GIT_BRANCH_LOCAL) == 0) {
    BranchIterator it(it_raw);
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo) == 0) {
      git_reference* ref = nullptr;
      git_branch_t kind;
      while (git_branch_next(&ref, &kind, it.get()) == 0) {
        Reference owned(ref);
        const git_oid* id = git_reference_target(owned.get());
        std::size_t len = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        if (id && git_odb_read_header(&len, &type, odb, id) == 0 && type == GIT_OBJECT_COMMIT)
          tips.push_back(*id);
      }
      git_odb_free(odb);
    }
  }
  git_error_clear();
  return tips;
}

// The newest commits from the commit index, read and matched on several threads, kept in walk
// order.
// A commit of the walk that cannot be read fails the repository's search, as it fails git's.
Result<std::vector<models::CommitSearchResult>> commits_in_process(const models::Repository& r,
                                                                   git_repository* repo,
                                                                   const git_oid& head,
                                                                   const std::string& query) {
  auto ids = newest_first(repo, search_tips(repo, head), kCommitsPerRepo);
  if (!ids.ok()) {
    git_error_clear();
    return ids.take_error();
  }
  std::vector<std::optional<models::CommitSearchResult>> found(ids->size());
  std::vector<uint8_t> unread(ids->size(), 0);
  bool whole = for_each_commit_parallel(repo, ids->size(), [&](git_repository* handle, std::size_t i) {
    git_commit* c_raw = nullptr;
    if (git_commit_lookup(&c_raw, handle, &(*ids)[i]) < 0) {
      unread[i] = 1;
      return;
    }
    Commit c(c_raw);
    const char* msg = git_commit_message(c.get());
    const git_signature* a = git_commit_author(c.get());
    std::string_view message = msg ? msg : "", name = a && a->name ? a->name : "",
                     email = a && a->email ? a->email : "";
    if (contains_folded(query, message) || contains_folded(query, name) ||
        contains_folded(query, email))
      found[i] = result_of(r, oid_hex(&(*ids)[i]), message, name, email,
                           static_cast<int64_t>(git_commit_time(c.get())));
  });
  if (!whole) return Err{"The history could not be searched: a reading thread failed"};
  for (std::size_t i = 0; i < unread.size(); ++i)
    if (unread[i]) return Err{"Cannot read commit " + oid_hex(&(*ids)[i])};
  std::vector<models::CommitSearchResult> out;
  for (auto& f : found)
    if (f) out.push_back(std::move(*f));
  return out;
}

}  // namespace

Result<std::vector<models::CommitSearchResult>> search_commits(
    const std::vector<models::Repository>& repos, const std::string& query, std::size_t limit,
    const std::optional<std::string>& git) {
  std::vector<std::optional<std::string>> failed(repos.size());
  auto parts = per_repo<models::CommitSearchResult>(repos, [&](const models::Repository& r) {
    std::vector<models::CommitSearchResult> none;
    std::error_code ec;
    if (!std::filesystem::exists(r.path, ec)) return none;
    auto svc = GitService::open(r.path);
    if (!svc) return none;
    auto head = head_commit(svc->raw());
    if (!head) return none;
    auto& failure = failed[static_cast<std::size_t>(&r - repos.data())];
    // git reads replaced commits' own messages from their replacements.
    if (git && commit_files::replacements_active(svc->raw())) {
      auto by_git = commits_with_git(r, svc->raw(), query, *git);
      if (!by_git) {
        failure = by_git.error();
        return none;
      }
      if (*by_git) return std::move(**by_git);
    }
    auto found = commits_in_process(r, svc->raw(), *head, query);
    if (found) return std::move(found).value();
    failure = found.error();
    if (git) {
      auto by_git = commits_with_git(r, svc->raw(), query, *git);
      if (!by_git) {
        failure = by_git.error();
      } else if (*by_git) {
        failure.reset();
        return std::move(**by_git);
      }
    }
    return none;
  });
  // A repository whose history cannot be read fails the search: an empty or partial answer
  // would read as "no such commit".
  for (std::size_t i = 0; i < repos.size(); ++i)
    if (failed[i]) return Err{"Error searching " + repos[i].name + ": " + *failed[i]};
  std::vector<models::CommitSearchResult> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<models::BranchSearchResult> search_branches(
    const std::vector<models::Repository>& repos, const std::string& query) {
  auto parts = per_repo<models::BranchSearchResult>(repos, [&](const models::Repository& r) {
    std::vector<models::BranchSearchResult> out;
    std::error_code ec;
    if (!std::filesystem::exists(r.path, ec)) return out;
    auto svc = GitService::open(r.path);
    if (!svc) return out;
    std::optional<std::string> head_name;
    git_reference* head = nullptr;
    if (git_repository_head(&head, svc->raw()) == 0) {
      Reference h(head);
      if (const char* s = git_reference_shorthand(h.get()); s && is_valid_utf8(s)) head_name = s;
    }
    for (auto kind : {GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE}) {
      git_branch_iterator* raw = nullptr;
      if (git_branch_iterator_new(&raw, svc->raw(), kind) < 0) continue;
      BranchIterator it(raw);
      git_reference* ref = nullptr;
      git_branch_t got;
      while (git_branch_next(&ref, &got, it.get()) == 0) {
        Reference owned(ref);
        const char* name = nullptr;
        if (git_branch_name(&name, owned.get()) < 0 || !name || !is_valid_utf8(name)) continue;
        if (unicode_lower(name).find(query) == std::string::npos) continue;
        bool remote = kind == GIT_BRANCH_REMOTE;
        out.push_back({r.id, r.name, name, remote, !remote && head_name && *head_name == name});
      }
    }
    git_error_clear();
    return out;
  });
  std::vector<models::BranchSearchResult> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<models::FileSearchResult> search_file_contents(
    const std::vector<models::Repository>& repos, const std::string& query, std::size_t limit,
    const std::string& git) {
  auto parts = per_repo<models::FileSearchResult>(repos, [&](const models::Repository& r) {
    std::vector<models::FileSearchResult> out;
    std::error_code ec;
    if (!std::filesystem::exists(r.path, ec)) return out;
    auto svc = GitService::open(r.path);
    if (!svc) return out;
    // With -z each record is "<name>\0<line number>\0<line>\n": the name ends at the first NUL
    // whatever it holds (":" or a line feed), and only the matched line ends at a line feed.
    // Binary files are left out (-I), so no record of another shape comes. The records are read
    // as they come and the run stops at the limit. A UTF-8 locale lets "-i" fold letters beyond
    // ASCII.
    std::string pending;
    std::atomic<bool> stop{false};
    auto take = [&](std::string_view chunk) {
      pending.append(chunk);
      std::size_t start = 0;
      for (;;) {
        if (out.size() >= limit) break;
        auto z1 = pending.find('\0', start);
        auto z2 = z1 == std::string::npos ? z1 : pending.find('\0', z1 + 1);
        auto nl = z2 == std::string::npos ? z2 : pending.find('\n', z2 + 1);
        if (nl == std::string::npos) break;
        std::string_view rec(pending.data() + start, nl - start);
        z1 -= start;  // from here on, offsets within the record
        z2 -= start;
        start = nl + 1;
        models::FileSearchResult f;
        f.repo_id = r.id;
        f.repo_name = r.name;
        f.repo_path = r.path;
        f.file_path = path_to_string(rec.substr(0, z1));
        auto num = rec.substr(z1 + 1, z2 - z1 - 1);
        if (!num.empty() && num.front() == '+') num.remove_prefix(1);
        uint32_t n = 0;
        auto [p, e] = std::from_chars(num.data(), num.data() + num.size(), n);
        f.line_number = (e == std::errc() && p == num.data() + num.size()) ? n : 0;
        auto line = rec.substr(z2 + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto b = line.find_first_not_of(" \t\r\n\v\f");
        auto en = line.find_last_not_of(" \t\r\n\v\f");
        f.matching_line =
            b == line.npos ? std::string() : path_to_string(line.substr(b, en - b + 1));
        out.push_back(std::move(f));
      }
      pending.erase(0, start);
      if (out.size() >= limit) stop = true;
    };
    auto guard = git_executable::automatic_run_options(svc->raw());
    if (!guard) return out;
    std::vector<std::string> argv{git};
    argv.insert(argv.end(), guard->begin(), guard->end());
    for (const char* a : {"-c", "color.ui=never", "--no-pager", "grep", "-z", "-n", "-i", "-I",
                          "--max-count=3", "--basic-regexp", "--no-color", "-e"})
      argv.emplace_back(a);
    argv.push_back(query);
    argv.emplace_back("--");
    platform::ProcessOptions opts;
    opts.cwd = r.path;
    opts.parse_output = true;
    git_executable::keep_non_interactive(opts);
    opts.set("LC_ALL", "C.UTF-8").set("GIT_OPTIONAL_LOCKS", "0");
    opts.timeout = std::chrono::minutes(2);
    opts.on_stdout = take;
    opts.cancel = &stop;
    opts.max_output = 0;
    git_executable::apply_pin(opts, git_executable::pin_for(svc->raw()));
    (void)platform::run_process(argv, opts);
    return out;
  });
  std::vector<models::FileSearchResult> out;
  for (auto& p : parts) {
    for (auto& f : p) {
      if (out.size() >= limit) break;
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace sarovel::services::history
