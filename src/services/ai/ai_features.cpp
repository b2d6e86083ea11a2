#include "services/ai/ai_features.h"

#include <git2.h>

#include <algorithm>
#include <limits>

#include "services/ai/ai_diff.h"
#include "services/ai/ai_prompts.h"
#include "services/ai/ai_provider.h"
#include "services/branches/branch_reports.h"
#include "services/branches/git_branches.h"
#include "services/repository/git_service.h"

namespace sarovel::ai {

namespace {

using services::GitService;

constexpr const char* kEmptyReply = "The AI returned an empty response. Please try again.";

Result<GitService> open_repo(const std::string& path) {
  auto svc = GitService::open(path);
  if (!svc) return err("Error opening repository: " + svc.error());
  return svc;
}

// The length of the Unicode white space (or zero-width space) that begins `s`, or 0.
std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  const unsigned cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
  return space ? 3 : 0;
}

// The reply without white space at either end, Unicode's included: a reply of no-break spaces
// and the like is as empty as one of blanks.
Result<std::string> trimmed_reply(Result<std::string> reply) {
  if (!reply) return reply;
  std::string_view t = *reply;
  while (std::size_t n = space_at(t)) t.remove_prefix(n);
  while (!t.empty()) {
    std::size_t start = t.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = space_at(t.substr(start));
    if (n == 0 || start + n != t.size()) break;
    t.remove_suffix(n);
  }
  if (t.empty()) return err(kEmptyReply);
  return std::string(t);
}

// The bound on what the squash plan and a conflict suggestion send: four times the diff length,
// or none when the setting is 0 (these have no bound of their own to fall back on).
std::size_t send_bound(const AiConfig& config) {
  const std::size_t limit = diff_limit(config);
  return limit == 0 ? std::numeric_limits<std::size_t>::max() : limit * 4;
}

std::string too_long(const char* what, std::size_t size, std::size_t bound) {
  return std::string(what) + " is too long to send (" + std::to_string(size) +
         " bytes; the bound is " + std::to_string(bound) +
         ", four times the maximum diff length in Settings > AI).";
}

// The commit where the branch and its upstream meet: a plan's rebase starts there, so every
// outgoing commit is in its steps and none that the upstream has.
Result<std::string> upstream_merge_base(git_repository* repo, const std::string& branch) {
  git_reference* local = nullptr;
  if (git_branch_lookup(&local, repo, branch.c_str(), GIT_BRANCH_LOCAL) < 0)
    return err("Could not find local branch '" + branch + "'");
  git_reference* upstream = nullptr;
  int rc = git_branch_upstream(&upstream, local);
  git_oid a{}, b{};
  bool ok = rc == 0 && git_reference_name_to_id(&a, repo, git_reference_name(local)) == 0 &&
            git_reference_name_to_id(&b, repo, git_reference_name(upstream)) == 0;
  git_reference_free(upstream);
  git_reference_free(local);
  if (!ok) return err("No upstream tracking branch configured");
  git_oid base;
  if (git_merge_base(&base, repo, &a, &b) < 0)
    return err("Could not find merge base: " + std::string(git_error_last()->message));
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &base);
  return std::string(hex);
}

}  // namespace

Result<std::string> generate_commit_message(const AiConfig& config, const std::string& path) {
  auto svc = open_repo(path);
  if (!svc) return svc.take_error();
  std::size_t limit = diff_limit(config);
  auto diff = staged_diff_text(svc->raw(), limit);
  if (!diff) return diff.take_error();
  if (trim_text(*diff).empty()) return err("No staged changes to generate a message from.");
  std::string prompt = commit_message_prompt(config.language, cut_utf8(*diff, limit));
  return trimmed_reply(send_ai_prompt(config, prompt, kCommitMessageTokens,
                                      {.commit_subject_from_reasoning = true}));
}

Result<std::string> explain_commit(const AiConfig& config, const std::string& path,
                                   const std::string& oid) {
  auto svc = open_repo(path);
  if (!svc) return svc.take_error();
  git_oid id;
  if (git_oid_fromstr(&id, oid.c_str()) < 0)
    return err("Invalid commit OID: " + std::string(git_error_last()->message));
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, svc->raw(), &id) < 0)
    return err("Commit not found: " + std::string(git_error_last()->message));
  const char* m = git_commit_message(c);
  std::string message = m && services::is_valid_utf8(m) ? m : "";
  git_commit_free(c);
  std::size_t limit = diff_limit(config);
  auto diff = commit_diff_text(svc->raw(), oid, limit);
  if (!diff) return diff.take_error();
  if (trim_text(*diff).empty()) return err("No changes in this commit");
  std::string prompt = explanation_prompt(config.language, message, cut_utf8(*diff, limit));
  return trimmed_reply(send_ai_prompt(config, prompt, kExplanationTokens));
}

Result<models::DecomposeResult> decompose_changes(const AiConfig& config, const std::string& path) {
  auto svc = open_repo(path);
  if (!svc) return svc.take_error();
  std::size_t limit = diff_limit(config) * 4;
  auto changes = working_tree_diff_text(svc->raw(), limit);
  if (!changes) return changes.take_error();
  if (trim_text(changes->text).empty() && changes->files.empty())
    return err("No working tree changes to decompose.");
  // The file list is bounded like the diff; files left out of the prompt still land in the
  // "remaining changes" group when the reply is read.
  std::string files = bounded_file_list(changes->files, limit, nullptr);
  std::string prompt = decomposition_prompt(config.language, files, cut_utf8(changes->text, limit));
  auto reply = send_ai_prompt(config, prompt, kDecompositionTokens);
  if (!reply) return reply.take_error();
  return read_decomposition(*reply, changes->files);
}

Result<std::string> generate_pr_description(const AiConfig& config, const std::string& path,
                                            const std::string& base_branch,
                                            const std::string& head_branch) {
  auto svc = open_repo(path);
  if (!svc) return svc.take_error();
  auto cmp = services::compare_branches(svc->raw(), base_branch, head_branch);
  if (!cmp) return err("Error comparing branches: " + cmp.error());
  if (cmp->ahead_commits.empty()) return err("No commits between these branches.");
  std::string prompt = pr_description_prompt(config.language, *cmp, diff_limit(config) * 4);
  return trimmed_reply(send_ai_prompt(config, prompt, kPrDescriptionTokens));
}

Result<std::string> generate_branch_storyline(const AiConfig& config, const std::string& path,
                                              const std::string& branch,
                                              const std::string& base_branch) {
  auto svc = open_repo(path);
  if (!svc) return svc.take_error();
  auto cmp = services::compare_branches(svc->raw(), base_branch, branch);
  if (!cmp) return err("Error comparing branches: " + cmp.error());
  if (cmp->ahead_commits.empty()) return err("No commits between these branches.");
  std::string prompt = storyline_prompt(config.language, branch, base_branch, *cmp);
  return trimmed_reply(send_ai_prompt(config, prompt, kStorylineTokens));
}

Result<models::SquashPlan> suggest_squash_plan(const AiConfig& config, const std::string& path,
                                               const std::string& branch) {
  auto opened = GitService::open(path);
  if (!opened) return opened.take_error();
  auto outgoing = services::get_outgoing_commits(opened->raw(), branch);
  if (!outgoing) return outgoing.take_error();
  if (outgoing->empty()) return err("No outgoing commits found on this branch.");
  // The walk gives the newest first; the model reads them oldest first.
  std::vector<models::CommitSummary> commits(outgoing->rbegin(), outgoing->rend());
  std::string list;
  std::vector<std::string> ids;
  for (const auto& c : commits) {
    auto headers = commit_diff_headers(opened->raw(), c.oid);
    std::string names = squash_file_names(headers ? *headers : std::string());
    list += "- " + c.short_oid + " " + c.message + " | " + c.author + " | files: " + names + "\n";
    ids.push_back(c.oid);
  }
  std::size_t bound = send_bound(config);
  if (list.size() > bound) return err(too_long("The commit list", list.size(), bound));
  auto onto = upstream_merge_base(opened->raw(), branch);
  if (!onto) return onto.take_error();
  auto reply = send_ai_prompt(config, squash_prompt(config.language, list), kSquashTokens);
  if (!reply) return reply.take_error();
  auto plan = read_squash_plan(*reply, ids);
  if (plan) plan->onto = *onto;
  return plan;
}

Result<std::string> suggest_conflict_resolution(const AiConfig& config,
                                                const std::string& file_path,
                                                const std::string& ours,
                                                const std::string& theirs) {
  std::size_t bound = send_bound(config);
  if (ours.size() > bound) return err(too_long("Our side of the file", ours.size(), bound));
  if (theirs.size() > bound) return err(too_long("Their side of the file", theirs.size(), bound));
  auto reply = send_ai_prompt(config, conflict_prompt(config.language, file_path, ours, theirs),
                              kConflictTokens);
  if (!reply) return reply.take_error();
  return read_conflict_reply(*reply);
}

}  // namespace sarovel::ai
