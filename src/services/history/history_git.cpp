#include "services/history/history_git.h"

#include <git2/sys/errors.h>
#include <glib.h>

#include <chrono>
#include <utility>

#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"
#include "services/system_git/automatic_runs.h"

namespace sarovel::services::history {

namespace {

using Commit = Owned<git_commit, git_commit_free>;

bool is_unicode_space(std::string_view s, std::size_t at, std::size_t* len) {
  const char* p = s.data() + at;
  gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(s.size() - at));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
  *len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
  return g_unichar_isspace(c);
}

std::string_view trim_space(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_unicode_space(s, 0, &len)) s.remove_prefix(len);
  while (!s.empty()) {
    // the start of the last character
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    if (!is_unicode_space(s, i, &len) || i + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

}  // namespace

std::optional<platform::ProcessResult> run_git_read(const std::string& git, git_repository* repo,
                                                    const std::vector<std::string>& args,
                                                    std::function<void(std::string_view)> on_stdout,
                                                    const std::atomic<bool>* cancel) {
  const char* wd = git_repository_workdir(repo);
  const char* dir = wd ? wd : git_repository_path(repo);
  if (!dir) return std::nullopt;
  auto guard = git_executable::automatic_run_options(repo);
  if (!guard) return std::nullopt;
  std::vector<std::string> argv{git};
  argv.insert(argv.end(), guard->begin(), guard->end());
  // The user's own settings must not change what is parsed: colour, signatures shown in the
  // log, a pager.
  for (const char* a : {"-c", "color.ui=never", "-c", "log.showSignature=false", "--no-pager"})
    argv.emplace_back(a);
  // A read answers from what the repository holds: in a partial clone git would fetch each
  // missing object from the promisor remote (and then pack and collect by itself). No transport
  // is allowed, which the fetch git starts for a missing object inherits, and no automatic
  // housekeeping runs.
  for (const char* a : {"-c", "protocol.allow=never", "-c", "gc.auto=0", "-c", "maintenance.auto=false"})
    argv.emplace_back(a);
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opts;
  opts.cwd = dir;
  opts.parse_output = true;
  // A pipe makes git write out every commit's record by itself (a write, and a wake-up here,
  // per record); whole buffers are cheaper on both sides and still come as they fill.
  git_executable::keep_non_interactive(opts);
  opts.set("GIT_OPTIONAL_LOCKS", "0").set("GIT_FLUSH", "0");
  opts.timeout = std::chrono::minutes(10);
  opts.on_stdout = std::move(on_stdout);
  opts.cancel = cancel;
  git_executable::apply_pin(opts, git_executable::pin_for(repo));
  auto run = platform::run_process(argv, opts);
  if (!run) return std::nullopt;
  return std::move(run).value();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return path_to_string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> non_empty_trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : split_lines(text))
    if (!line.empty()) out.emplace_back(trim_space(line));
  return out;
}

std::string_view trim_unicode(std::string_view s) { return trim_space(s); }

bool is_hex_id(std::string_view s) {
  if (s.size() != GIT_OID_SHA1_HEXSIZE) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

Result<git_oid> parse_commit_id(git_repository* repo, std::string_view text) {
  git_oid id;
  if (!is_hex_id(text)) return detail::other_err("Invalid commit id: " + path_to_string(text));
  if (int rc = git_oid_fromstrn(&id, text.data(), text.size()); rc < 0) return detail::git_err(rc);
  git_commit* c = nullptr;
  if (int rc = git_commit_lookup(&c, repo, &id); rc < 0) return detail::git_err(rc);
  git_commit_free(c);
  return id;
}

std::optional<CommitFields> read_commit_fields(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &id) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  Commit c(raw);
  CommitFields f;
  f.summary = utf8_or_empty(git_commit_summary(c.get()));
  if (const git_signature* a = git_commit_author(c.get())) {
    f.author = utf8_or_empty(a->name);
    f.email = utf8_or_empty(a->email);
    f.author_time = static_cast<int64_t>(a->when.time);
  }
  f.commit_time = static_cast<int64_t>(git_commit_time(c.get()));
  return f;
}

std::optional<std::string> damaged_object_error(const platform::ProcessResult& run) {
  if (run.success() || run.timed_out || run.cancelled) return std::nullopt;
  // git's own wording when it meets a missing or damaged object, in any of its reads.
  static constexpr std::string_view kSigns[] = {"Cannot read blob",
                                                "unable to read",
                                                "Could not read",
                                                "could not read",
                                                "Failed to traverse parents",
                                                "is corrupt",
                                                "unable to unpack",
                                                "bad object",
                                                "bad tree object",
                                                "missing blob",
                                                "missing tree",
                                                "missing commit",
                                                "invalid object",
                                                "unable to parse",
                                                "could not parse",
                                                "inflate:",
                                                "packed object"};
  std::string found;
  for (auto line : split_lines(run.err)) {
    // An object a partial clone does not hold, which the read would not fetch.
    static constexpr std::string_view kNotFetched = "could not fetch ", kFromPromisor = " from promisor remote";
    if (auto at = line.find(kNotFetched), to = line.find(kFromPromisor);
        at != std::string_view::npos && to != std::string_view::npos && to > at) {
      std::string_view id = line.substr(at + kNotFetched.size(), to - at - kNotFetched.size());
      if (!found.empty()) found += "; ";
      found += "object " + path_to_string(id) +
               " is not in this partial clone (history reads do not fetch missing objects)";
      continue;
    }
    bool names = false;
    for (auto sign : kSigns)
      if (line.find(sign) != std::string_view::npos) names = true;
    if (!names) continue;
    if (!found.empty()) found += "; ";
    found += path_to_string(line);
  }
  if (found.empty()) return std::nullopt;
  return found;
}

Err object_read_error(const git_oid& id, int rc) {
  const git_error* e = git_error_last();
  std::string why = e && e->message ? e->message : ("error " + std::to_string(rc));
  git_error_clear();
  return detail::other_err("Cannot read object " + oid_hex(&id) + ": " + why);
}

bool path_not_in_tree(int rc) {
  if (rc != GIT_ENOTFOUND) return false;
  const git_error* e = git_error_last();
  return !e || e->klass == GIT_ERROR_TREE;
}

}  // namespace sarovel::services::history
