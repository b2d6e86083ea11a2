#include "services/ai/pr_scan.h"

#include <git2.h>
#include <re2/re2.h>

#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "services/repository/git_service.h"

namespace sarovel::ai {

namespace {

std::string last_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

struct Patterns {
  std::array<std::unique_ptr<RE2>, 6> sensitive;
  std::unique_ptr<RE2> debug;
  std::unique_ptr<RE2> todo;
};

const Patterns& patterns() {
  static const Patterns p = [] {
    Patterns out;
    const char* sensitive[] = {R"(\.env$)", R"(\.pem$)",   R"(\.key$)",
                               "id_rsa",    "credentials", "secret"};
    for (std::size_t i = 0; i < 6; ++i) out.sensitive[i] = std::make_unique<RE2>(sensitive[i]);
    out.debug = std::make_unique<RE2>(
        R"(console\.(log|debug|warn|error)\(|println!\(|dbg!\(|print\(|System\.out\.print|debugger;?)");
    out.todo = std::make_unique<RE2>("TODO|FIXME|HACK|XXX|TEMP");
    return out;
  }();
  return p;
}

struct Scan {
  models::PrScanResult result;
  std::unordered_set<std::string> files;
  std::unordered_map<std::string, uint32_t> added;
  std::vector<std::string> order;  // files in the order of their first added line
};

int on_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line,
            void* payload) {
  if (line->origin != GIT_DIFF_LINE_ADDITION) return 0;
  const char* path = delta->new_file.path;
  if (!path || !services::is_valid_utf8(path)) return 0;
  auto* s = static_cast<Scan*>(payload);
  std::string p(path);
  if (s->files.insert(p).second) s->order.push_back(p);
  ++s->result.stats.lines_added;
  ++s->added[p];
  std::string_view content(line->content, line->content_len);
  if (!services::is_valid_utf8(content)) return 0;
  auto b = content.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return 0;
  auto e = content.find_last_not_of(" \t\r\n\f\v");
  std::string_view snippet = content.substr(b, e - b + 1);
  const auto& pats = patterns();
  std::optional<uint32_t> number;
  if (line->new_lineno > 0) number = static_cast<uint32_t>(line->new_lineno);
  if (RE2::PartialMatch(snippet, *pats.debug))
    s->result.issues.push_back({"debug", p, number, std::string(snippet), "warning"});
  if (RE2::PartialMatch(snippet, *pats.todo))
    s->result.issues.push_back({"todo", p, number, std::string(snippet), "info"});
  return 0;
}

}  // namespace

Result<models::PrScanResult> scan_pr_issues(git_repository* repo, const std::string& source_branch,
                                            const std::string& target_branch) {
  git_reference* sref = nullptr;
  if (git_reference_dwim(&sref, repo, source_branch.c_str()) < 0)
    return err("Could not resolve source branch '" + source_branch + "': " + last_error());
  std::unique_ptr<git_reference, void (*)(git_reference*)> source_ref(sref, git_reference_free);
  git_reference* tref = nullptr;
  if (git_reference_dwim(&tref, repo, target_branch.c_str()) < 0)
    return err("Could not resolve target branch '" + target_branch + "': " + last_error());
  std::unique_ptr<git_reference, void (*)(git_reference*)> target_ref(tref, git_reference_free);
  git_object* so = nullptr;
  if (git_reference_peel(&so, source_ref.get(), GIT_OBJECT_COMMIT) < 0)
    return err("Error resolving source commit: " + last_error());
  git_oid source_id = *git_object_id(so);
  git_object_free(so);
  git_object* to = nullptr;
  if (git_reference_peel(&to, target_ref.get(), GIT_OBJECT_COMMIT) < 0)
    return err("Error resolving target commit: " + last_error());
  git_oid target_id = *git_object_id(to);
  git_object_free(to);
  git_oid base_id;
  if (git_merge_base(&base_id, repo, &source_id, &target_id) < 0)
    return err("Could not find merge base: " + last_error());
  git_commit* base = nullptr;
  if (git_commit_lookup(&base, repo, &base_id) < 0)
    return err("Error finding merge base commit: " + last_error());
  git_tree* base_tree = nullptr;
  int rc = git_commit_tree(&base_tree, base);
  git_commit_free(base);
  if (rc < 0) return err("Error getting base tree: " + last_error());
  std::unique_ptr<git_tree, void (*)(git_tree*)> old_tree(base_tree, git_tree_free);
  git_commit* source = nullptr;
  if (git_commit_lookup(&source, repo, &source_id) < 0)
    return err("Error finding source commit: " + last_error());
  git_tree* st = nullptr;
  rc = git_commit_tree(&st, source);
  git_commit_free(source);
  if (rc < 0) return err("Error getting source tree: " + last_error());
  std::unique_ptr<git_tree, void (*)(git_tree*)> new_tree(st, git_tree_free);
  git_diff* d = nullptr;
  if (git_diff_tree_to_tree(&d, repo, old_tree.get(), new_tree.get(), nullptr) < 0)
    return err("Error computing diff: " + last_error());
  std::unique_ptr<git_diff, void (*)(git_diff*)> diff(d, git_diff_free);

  Scan scan;
  const auto& pats = patterns();
  std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const char* path = git_diff_get_delta(diff.get(), i)->new_file.path;
    if (!path || !services::is_valid_utf8(path)) continue;
    for (const auto& re : pats.sensitive)
      if (RE2::PartialMatch(path, *re)) {
        scan.result.issues.push_back(
            {"sensitive", path, std::nullopt, "Sensitive file: " + std::string(path), "warning"});
        break;
      }
  }
  if (git_diff_foreach(diff.get(), nullptr, nullptr, nullptr, on_line, &scan) < 0)
    return err("Error scanning diff: " + last_error());
  for (const auto& path : scan.order) {
    uint32_t count = scan.added[path];
    if (count > 500)
      scan.result.issues.push_back(
          {"large_file", path, std::nullopt, std::to_string(count) + " lines added", "info"});
  }
  scan.result.stats.files_scanned = static_cast<uint32_t>(scan.files.size());
  scan.result.stats.issues_found = static_cast<uint32_t>(scan.result.issues.size());
  return std::move(scan.result);
}

}  // namespace sarovel::ai
