#include "services/ai/pr_scan.h"

#include <git2.h>
#include <re2/re2.h>

#include <array>
#include <memory>
#include <thread>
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

// What one file's added lines give; files are scanned on several threads and put together in
// diff order, so the answer is the same as one pass would give.
struct FileScan {
  uint32_t added = 0;
  std::vector<models::ScanIssue> issues;
  std::string error;
};

struct Job {
  std::string path;
  git_oid old_id{}, new_id{};
  bool has_old = false, has_new = false;
};

void scan_line(const std::string& path, const git_diff_line* line, FileScan& out) {
  ++out.added;
  std::string_view content(line->content, line->content_len);
  auto b = content.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return;
  auto e = content.find_last_not_of(" \t\r\n\f\v");
  std::string_view snippet = content.substr(b, e - b + 1);
  const auto& pats = patterns();
  bool debug = RE2::PartialMatch(snippet, *pats.debug);
  bool todo = RE2::PartialMatch(snippet, *pats.todo);
  if ((!debug && !todo) || !services::is_valid_utf8(content)) return;
  std::optional<uint32_t> number;
  if (line->new_lineno > 0) number = static_cast<uint32_t>(line->new_lineno);
  if (debug) out.issues.push_back({"debug", path, number, std::string(snippet), "warning"});
  if (todo) out.issues.push_back({"todo", path, number, std::string(snippet), "info"});
}

// The files of jobs[first, first + stride, ...] on an opening of the repository of its own.
void scan_files(const std::string& git_dir, const std::vector<Job>& jobs,
                std::vector<FileScan>& out, std::size_t first, std::size_t stride) {
  git_repository* repo = nullptr;
  if (git_repository_open(&repo, git_dir.c_str()) < 0) {
    for (std::size_t i = first; i < jobs.size(); i += stride) out[i].error = last_error();
    return;
  }
  for (std::size_t i = first; i < jobs.size(); i += stride) {
    const Job& job = jobs[i];
    git_blob* old_blob = nullptr;
    git_blob* new_blob = nullptr;
    if ((job.has_old && git_blob_lookup(&old_blob, repo, &job.old_id) < 0) ||
        (job.has_new && git_blob_lookup(&new_blob, repo, &job.new_id) < 0)) {
      out[i].error = last_error();
    } else {
      git_patch* patch = nullptr;
      if (git_patch_from_blobs(&patch, old_blob, job.path.c_str(), new_blob, job.path.c_str(),
                               nullptr) < 0) {
        out[i].error = last_error();
      } else {
        std::size_t hunks = git_patch_num_hunks(patch);
        for (std::size_t h = 0; h < hunks; ++h) {
          int lines = git_patch_num_lines_in_hunk(patch, h);
          for (int l = 0; l < lines; ++l) {
            const git_diff_line* line = nullptr;
            if (git_patch_get_line_in_hunk(&line, patch, h, static_cast<std::size_t>(l)) == 0 &&
                line->origin == GIT_DIFF_LINE_ADDITION)
              scan_line(job.path, line, out[i]);
          }
        }
        git_patch_free(patch);
      }
    }
    git_blob_free(old_blob);
    git_blob_free(new_blob);
  }
  git_repository_free(repo);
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

  models::PrScanResult result;
  const auto& pats = patterns();
  std::vector<Job> jobs;
  std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    const char* path = d->new_file.path;
    if (!path || !services::is_valid_utf8(path)) continue;
    for (const auto& re : pats.sensitive)
      if (RE2::PartialMatch(path, *re)) {
        result.issues.push_back(
            {"sensitive", path, std::nullopt, "Sensitive file: " + std::string(path), "warning"});
        break;
      }
    // Only what a file has in the source can be an added line; folders of submodules have no lines.
    if (d->status == GIT_DELTA_DELETED || d->new_file.mode == GIT_FILEMODE_COMMIT) continue;
    Job job;
    job.path = path;
    job.has_new = true;
    job.new_id = d->new_file.id;
    if (d->status != GIT_DELTA_ADDED && d->old_file.mode != GIT_FILEMODE_COMMIT &&
        !git_oid_is_zero(&d->old_file.id)) {
      job.has_old = true;
      job.old_id = d->old_file.id;
    }
    jobs.push_back(std::move(job));
  }
  // Reading and comparing the blobs is the whole cost; it is shared out among a few threads.
  std::vector<FileScan> files(jobs.size());
  std::size_t threads =
      std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), jobs.size()});
  std::string git_dir = git_repository_path(repo);
  if (threads <= 1) {
    scan_files(git_dir, jobs, files, 0, 1);
  } else {
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back([&, t] { scan_files(git_dir, jobs, files, t, threads); });
    for (auto& th : pool) th.join();
  }
  std::unordered_set<std::string> scanned;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!files[i].error.empty()) return err("Error scanning diff: " + files[i].error);
    if (files[i].added == 0) continue;
    scanned.insert(jobs[i].path);
    result.stats.lines_added += files[i].added;
    for (auto& issue : files[i].issues) result.issues.push_back(std::move(issue));
  }
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (files[i].added > 500)
      result.issues.push_back({"large_file", jobs[i].path, std::nullopt,
                               std::to_string(files[i].added) + " lines added", "info"});
  result.stats.files_scanned = static_cast<uint32_t>(scanned.size());
  result.stats.issues_found = static_cast<uint32_t>(result.issues.size());
  return result;
}

}  // namespace sarovel::ai
