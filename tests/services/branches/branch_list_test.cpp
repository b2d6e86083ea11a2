#include "services/branches/branch_list.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "services/repository/git_service.h"
#include "support/git_repo.h"

namespace sarovel {
namespace {

using test::GitRepo;

models::BranchList list(const GitRepo& g) {
  auto svc = services::GitService::open(g.path().string());
  if (!svc) throw std::runtime_error(svc.error());
  auto l = services::list_branches(svc->raw());
  if (!l) throw std::runtime_error(l.error());
  return *l;
}

TEST(BranchList, UpstreamsCountsAndRemoteHead) {
  GitRepo origin;
  origin.use_fixed_dates();
  origin.commit_file("a", "1", "one");
  origin.create_branch("feature");
  GitRepo clone = GitRepo::clone(origin.path().string());
  clone.use_fixed_dates(1800000000);
  clone.commit_file("b", "1", "local work");           // main is 1 ahead
  origin.commit_file("a", "2", "two");
  origin.commit_file("a", "3", "three");
  clone.git("fetch", "-q", "origin");                   // and 2 behind
  clone.create_branch("solo");                          // no upstream

  auto l = list(clone);
  EXPECT_EQ(l.current, std::optional<std::string>("main"));
  ASSERT_EQ(l.local.size(), 2u);
  EXPECT_EQ(json::to_json(l.local[0]),
            R"({"name":"main","is_remote":false,"is_head":true,"upstream":"origin/main","ahead":1,"behind":2})");
  EXPECT_EQ(json::to_json(l.local[1]),
            R"({"name":"solo","is_remote":false,"is_head":false,"upstream":null,"ahead":0,"behind":0})");
  std::vector<std::string> remotes;
  for (const auto& b : l.remote) {
    remotes.push_back(b.name);
    EXPECT_TRUE(b.is_remote);
    EXPECT_FALSE(b.upstream.has_value());
  }
  std::sort(remotes.begin(), remotes.end());  // libgit2's order: loose references before packed ones
  EXPECT_EQ(remotes, (std::vector<std::string>{"origin/feature", "origin/main"}));  // origin/HEAD left out

  // An upstream that was pruned: listed without upstream and with zero counts.
  clone.git("update-ref", "-d", "refs/remotes/origin/main");
  auto pruned = list(clone);
  EXPECT_FALSE(pruned.local[0].upstream.has_value());
  EXPECT_EQ(pruned.local[0].ahead, 0u);
  EXPECT_EQ(pruned.local[0].behind, 0u);
}

// The listing done the plain way, one libgit2 upstream lookup per branch: what the listing
// must keep answering.
models::BranchList list_with_library_upstreams(const GitRepo& g) {
  auto svc = services::GitService::open(g.path().string());
  if (!svc) throw std::runtime_error(svc.error());
  git_repository* repo = svc->raw();
  models::BranchList out;
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    out.current = git_reference_shorthand(head);
    git_reference_free(head);
  }
  for (git_branch_t kind : {GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE}) {
    git_branch_iterator* it = nullptr;
    if (git_branch_iterator_new(&it, repo, kind) < 0) throw std::runtime_error("iterator");
    git_reference* ref = nullptr;
    git_branch_t type;
    while (git_branch_next(&ref, &type, it) == 0) {
      const char* name = nullptr;
      git_branch_name(&name, ref);
      models::BranchInfo b;
      b.name = name;
      if (kind == GIT_BRANCH_REMOTE) {
        b.is_remote = true;
        if (!b.name.ends_with("/HEAD")) out.remote.push_back(b);
        git_reference_free(ref);
        continue;
      }
      b.is_head = out.current == b.name;
      git_reference* up = nullptr;
      if (git_branch_upstream(&up, ref) == 0) {
        const char* up_name = nullptr;
        if (git_branch_name(&up_name, up) == 0) b.upstream = up_name;
        size_t ahead = 0, behind = 0;
        if (git_reference_target(ref) && git_reference_target(up) &&
            git_graph_ahead_behind(&ahead, &behind, repo, git_reference_target(ref), git_reference_target(up)) == 0) {
          b.ahead = static_cast<uint32_t>(ahead);
          b.behind = static_cast<uint32_t>(behind);
        }
        git_reference_free(up);
      }
      git_error_clear();
      out.local.push_back(b);
      git_reference_free(ref);
    }
    git_branch_iterator_free(it);
  }
  return out;
}

TEST(BranchList, UpstreamConfigurationsAnswerAsTheLibraryDoes) {
  GitRepo origin;
  origin.use_fixed_dates();
  origin.commit_file("a", "1", "one");
  origin.create_branch("feature");
  origin.commit_file("a", "2", "two");
  GitRepo clone = GitRepo::clone(origin.path().string());
  clone.use_fixed_dates(1800000000);
  clone.commit_file("b", "1", "local work");
  clone.git("remote", "add", "mirror", origin.path().string());
  clone.git("config", "--replace-all", "remote.mirror.fetch", "+refs/heads/*:refs/remotes/mirror/*");
  clone.git("remote", "add", "neg", origin.path().string());
  clone.git("config", "--add", "remote.neg.fetch", "^refs/heads/feature");
  clone.git("remote", "add", "short", origin.path().string());
  clone.git("config", "--replace-all", "remote.short.fetch", "main:refs/remotes/short/main");
  clone.git("fetch", "-q", "--all");
  clone.git("update-ref", "refs/remotes/short/main", "origin/feature");
  clone.tag("v1", "HEAD~1");
  struct Case {
    const char* branch;
    const char* remote;
    const char* merge;
  };
  const Case cases[] = {
      {"plain", "origin", "refs/heads/feature"},      // the usual remote-tracking upstream
      {"second", "mirror", "refs/heads/main"},        // another remote, another prefix
      {"negative", "neg", "refs/heads/feature"},      // excluded by a negative refspec
      {"notexcluded", "neg", "refs/heads/main"},      // beside a negative refspec
      {"shortspec", "short", "refs/heads/main"},      // a refspec the library qualifies itself
      {"local", ".", "refs/heads/main"},              // a local upstream
      {"tagged", ".", "refs/tags/v1"},                // upstream that is no branch: counts only
      {"noremote", "gone", "refs/heads/main"},        // remote that does not exist
      {"unmapped", "origin", "refs/heads/absent"},    // no such remote-tracking reference
      {"unqualified", "origin", "main"},              // merge name no refspec matches
      {"halfset", "origin", ""},                      // merge missing
  };
  for (const auto& c : cases) {
    clone.create_branch(c.branch, "HEAD~1");
    clone.git("config", std::string("branch.") + c.branch + ".remote", c.remote);
    if (*c.merge) clone.git("config", std::string("branch.") + c.branch + ".merge", c.merge);
  }
  auto fast = list(clone);
  auto plain = list_with_library_upstreams(clone);
  EXPECT_EQ(json::to_json(fast), json::to_json(plain));
  // The cases do reach the interesting answers.
  auto find = [&](const std::string& n) {
    for (const auto& b : fast.local)
      if (b.name == n) return b;
    throw std::runtime_error(n);
  };
  EXPECT_EQ(find("plain").upstream, std::optional<std::string>("origin/feature"));
  EXPECT_EQ(find("second").upstream, std::optional<std::string>("mirror/main"));
  EXPECT_EQ(find("local").upstream, std::optional<std::string>("main"));
  EXPECT_EQ(find("local").behind, 1u);
  EXPECT_FALSE(find("tagged").upstream.has_value());
  EXPECT_FALSE(find("noremote").upstream.has_value());
}

TEST(BranchList, DetachedAndUnborn) {
  GitRepo empty;
  auto e = list(empty);
  EXPECT_FALSE(e.current.has_value());
  EXPECT_TRUE(e.local.empty());
  EXPECT_TRUE(e.remote.empty());

  GitRepo repo;
  repo.commit_file("a", "1", "one");
  repo.git("checkout", "-q", "--detach");
  auto d = list(repo);
  EXPECT_EQ(d.current, std::optional<std::string>("HEAD"));
  ASSERT_EQ(d.local.size(), 1u);
  EXPECT_FALSE(d.local[0].is_head);
}

}  // namespace
}  // namespace sarovel
