#include "services/branch_list.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "services/git_service.h"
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
