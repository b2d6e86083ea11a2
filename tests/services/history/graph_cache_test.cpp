// The repository cache's graphs: one build for callers that miss together, the bounds and
// what forgetting a repository takes with it.
#include "services/history/graph_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/repository/git_service.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

using services::GraphCacheLimits;
using services::RepoCache;

// A graph's text of `bytes` bytes.
std::string text(size_t bytes, char fill = 'g') { return std::string(bytes, fill); }
Result<std::string> built(size_t bytes) { return text(bytes); }

// Runs `callers` threads through cache.graph() for one key; the build they share holds until
// all the others are waiting for it, then gives `result`.
struct Crowd {
  RepoCache& cache;
  std::string repo = "repo";
  uint32_t limit = 500;
  uint64_t fingerprint = 42;
  std::atomic<int> built{0};

  std::vector<Result<RepoCache::GraphPtr>> run(int callers,
                                               std::function<Result<std::string>()> result) {
    auto build = [&]() -> Result<std::string> {
      ++built;
      while (cache.waiting(repo, limit, fingerprint) < size_t(callers - 1))
        std::this_thread::yield();
      return result();
    };
    std::vector<std::optional<Result<RepoCache::GraphPtr>>> out(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
      threads.emplace_back(
          [&, i] { out[i].emplace(cache.graph(repo, limit, fingerprint, build)); });
    for (auto& t : threads) t.join();
    std::vector<Result<RepoCache::GraphPtr>> flat;
    for (auto& r : out) flat.push_back(std::move(*r));
    return flat;
  }
};

TEST(GraphCache, CallersThatMissTogetherShareOneBuild) {
  RepoCache cache;
  Crowd crowd{cache};
  auto results = crowd.run(12, [] { return built(30); });
  EXPECT_EQ(crowd.built, 1);
  EXPECT_EQ(cache.builds(), 1u);
  ASSERT_TRUE(results[0].ok());
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), results[0].value());  // the very same graph, not a copy
  }
  EXPECT_EQ(*results[0].value(), text(30));
  EXPECT_EQ(cache.waiting("repo", 500, 42), 0u);

  // Later callers find it stored; another limit or fingerprint is a build of its own.
  auto never = []() -> Result<std::string> { throw std::logic_error("built again"); };
  EXPECT_EQ(cache.graph("repo", 500, 42, never).value(), results[0].value());
  auto other = cache.graph("repo", 1000, 42, [] { return built(3); });
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.value(), results[0].value());
  EXPECT_EQ(cache.builds(), 2u);
}

TEST(GraphCache, AFailedBuildReachesItsWaitersAndIsNotKept) {
  RepoCache cache;
  Crowd crowd{cache};
  auto results = crowd.run(6, []() -> Result<std::string> { return Err{"reference is corrupt"}; });
  EXPECT_EQ(crowd.built, 1);
  for (const auto& r : results) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "reference is corrupt");
  }
  EXPECT_EQ(cache.graph_count(), 0u);
  EXPECT_FALSE(cache.lookup_graph("repo", 500, 42));

  // The next caller builds again, and that build is kept.
  auto again = cache.graph("repo", 500, 42, [] { return built(2); });
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_EQ(cache.lookup_graph("repo", 500, 42), again.value());

  // A build that throws: every caller sees the exception, nothing is kept, nothing hangs.
  crowd.fingerprint = 43;
  std::atomic<int> threw{0};
  std::vector<std::thread> threads;
  auto build = [&]() -> Result<std::string> {
    while (cache.waiting("repo", 500, 43) < 3) std::this_thread::yield();
    throw std::runtime_error("out of memory");
  };
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      try {
        (void)cache.graph("repo", 500, 43, build);
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()) == "out of memory") ++threw;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(threw, 4);
  EXPECT_FALSE(cache.lookup_graph("repo", 500, 43));
  EXPECT_EQ(cache.graph_count(), 1u);
}

TEST(GraphCache, KeepsAtMostSoManyGraphsLeastRecentlyUsedOut) {
  RepoCache cache(GraphCacheLimits{3, size_t(1) << 30});
  auto g = std::make_shared<const std::string>(text(5));
  cache.store_graph("a", 500, 1, g);
  cache.store_graph("a", 1000, 1, g);
  cache.store_graph("b", 500, 1, g);
  EXPECT_TRUE(cache.lookup_graph("a", 500, 1));  // now the most recently used
  cache.store_graph("c", 500, 1, g);
  EXPECT_EQ(cache.graph_count(), 3u);
  EXPECT_FALSE(cache.lookup_graph("a", 1000, 1));
  EXPECT_TRUE(cache.lookup_graph("a", 500, 1));
  EXPECT_TRUE(cache.lookup_graph("b", 500, 1));
  EXPECT_TRUE(cache.lookup_graph("c", 500, 1));

  // A new fingerprint takes its key's place rather than another.
  cache.store_graph("c", 500, 2, g);
  EXPECT_EQ(cache.graph_count(), 3u);
  EXPECT_FALSE(cache.lookup_graph("c", 500, 1));
  EXPECT_TRUE(cache.lookup_graph("c", 500, 2));
}

TEST(GraphCache, ARepositoryKeepsTheGraphsOfItsTwoLimitsUsedLast) {
  RepoCache cache;
  auto g = std::make_shared<const std::string>(text(5));
  for (uint32_t limit : {500u, 1000u, 2000u}) cache.store_graph("a", limit, 1, g);
  cache.store_graph("b", 500, 1, g);
  EXPECT_FALSE(cache.lookup_graph("a", 500, 1));
  EXPECT_TRUE(cache.lookup_graph("a", 1000, 1));  // now used after 2000
  cache.store_graph("a", 4000, 1, g);
  EXPECT_FALSE(cache.lookup_graph("a", 2000, 1));
  EXPECT_TRUE(cache.lookup_graph("a", 1000, 1));
  EXPECT_TRUE(cache.lookup_graph("a", 4000, 1));
  EXPECT_TRUE(cache.lookup_graph("b", 500, 1));
  EXPECT_EQ(cache.graph_count(), 3u);
  EXPECT_EQ(cache.graph_bytes(), 3 * g->capacity());
}

TEST(GraphCache, KeepsAtMostSoManyBytes) {
  // Long enough to live on the heap, so that their capacity is their size.
  auto small = std::make_shared<const std::string>(text(100, 's'));
  auto large = std::make_shared<const std::string>(text(1000, 'l'));
  const size_t s = small->capacity(), l = large->capacity();

  RepoCache cache(GraphCacheLimits{100, l + s + s / 2});
  cache.store_graph("a", 100, 1, small);
  cache.store_graph("b", 100, 1, small);
  cache.store_graph("c", 100, 1, small);
  EXPECT_EQ(cache.graph_bytes(), 3 * s);
  cache.lookup_graph("a", 100, 1);
  cache.store_graph("a", 1000, 1, large);  // room for it and one small one: the recent "a"
  EXPECT_EQ(cache.graph_count(), 2u);
  EXPECT_EQ(cache.graph_bytes(), l + s);
  EXPECT_TRUE(cache.lookup_graph("a", 100, 1));
  EXPECT_TRUE(cache.lookup_graph("a", 1000, 1));

  // More than the whole budget is handed out but never kept, and it pushes nothing out; the
  // older graph of its key is stale and goes.
  RepoCache tight(GraphCacheLimits{100, s * 2});
  tight.store_graph("a", 100, 1, small);
  tight.store_graph("b", 1000, 1, small);
  auto got = tight.graph("b", 1000, 2, [] { return built(1000); });
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()->size(), 1000u);
  EXPECT_FALSE(tight.lookup_graph("b", 1000, 2));
  EXPECT_FALSE(tight.lookup_graph("b", 1000, 1));
  EXPECT_TRUE(tight.lookup_graph("a", 100, 1));
  EXPECT_EQ(tight.graph_bytes(), s);

  // What a build leaves unused at the end of its text is not kept, nor counted.
  RepoCache roomy;
  auto wide = roomy.graph("w", 500, 1, [] {
    std::string t = text(100);
    t.reserve(4000);
    return Result<std::string>(std::move(t));
  });
  ASSERT_TRUE(wide.ok());
  EXPECT_LT(wide.value()->capacity(), 200u);
  EXPECT_EQ(roomy.graph_bytes(), wide.value()->capacity());
}

TEST(GraphCache, ForgettingARepositoryDropsItsGraphsAndItsBuildInFlight) {
  RepoCache cache;
  auto g = std::make_shared<const std::string>(text(50));
  cache.store_graph("gone", 500, 1, g);
  cache.store_graph("kept", 500, 1, g);
  cache.store_branches("gone", 1, std::make_shared<const models::BranchList>());

  // The build running while the repository is forgotten still answers its callers, but is not
  // kept for an id that no longer exists.
  std::atomic<bool> forgotten{false};
  std::thread waiter;
  auto build = [&]() -> Result<std::string> {
    waiter = std::thread([&] {
      auto r =
          cache.graph("gone", 1000, 1, [] { return Result<std::string>(Err{"not this one"}); });
      EXPECT_TRUE(r.ok());
    });
    while (cache.waiting("gone", 1000, 1) < 1) std::this_thread::yield();
    cache.forget_repository("gone");
    forgotten = true;
    return built(70);
  };
  auto r = cache.graph("gone", 1000, 1, build);
  waiter.join();
  ASSERT_TRUE(forgotten);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->size(), 70u);
  EXPECT_FALSE(cache.lookup_graph("gone", 1000, 1));
  EXPECT_FALSE(cache.lookup_graph("gone", 500, 1));
  EXPECT_FALSE(cache.lookup_branches("gone", 1));
  EXPECT_TRUE(cache.lookup_graph("kept", 500, 1));
  EXPECT_EQ(cache.graph_count(), 1u);
  EXPECT_EQ(cache.graph_bytes(), g->capacity());
}

// What a long read is kept under moves with everything the answer was read from, also when no
// reference moves: a shallow history made whole, a graft, the commit-graph and pack files, and
// the attributes files. A read that changes nothing leaves it.
TEST(GraphCache, HistoryFingerprintFollowsWhatTheHistoryIsReadFrom) {
  test::GitRepo origin;
  origin.use_fixed_dates();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(origin.commit_file("f.txt", std::to_string(i) + "\n", "c" + std::to_string(i)));
  test::TempDir dir;
  const auto clone = dir.path() / "c";
  auto made = origin.run({"clone", "-q", "--depth", "1", "file://" + origin.path().string(), clone.string()});
  ASSERT_TRUE(made.success()) << made.err;
  auto in_clone = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", clone.string()});
    auto r = origin.run(args);
    if (!r.success()) throw std::runtime_error(r.err);
  };
  auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((clone / rel).parent_path());
    std::ofstream(clone / rel, std::ios::binary) << text;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    bool moves;       // the fingerprint with attributes must move
    bool moves_refs;  // so must the references' own
  };
  const std::vector<Step> steps = {
      {"a status read", [&] { in_clone({"--no-optional-locks", "status", "-s"}); }, false, false},
      {"fetch --unshallow", [&] { in_clone({"fetch", "-q", "--unshallow"}); }, true, false},
      {"a commit-graph file", [&] { in_clone({"commit-graph", "write", "--reachable"}); }, true, false},
      {"a repack", [&] { in_clone({"repack", "-adq"}); }, true, false},
      // (git writes no commit-graph file where there are grafts)
      {"a graft", [&] { write(".git/info/grafts", ids[2] + "\n"); }, true, false},
      {"info/attributes", [&] { write(".git/info/attributes", "*.txt -diff\n"); }, true, false},
      {"the work tree's .gitattributes", [&] { write(".gitattributes", "*.txt binary\n"); }, true, false},
      {"a replacement", [&] { in_clone({"replace", "--graft", ids[3], ids[1]}); }, true, true},
  };
  auto svc = services::GitService::open(clone.string());
  ASSERT_TRUE(svc);
  uint64_t refs = services::compute_refs_fingerprint(svc->raw());
  uint64_t all = services::compute_history_fingerprint(svc->raw(), true);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto now = services::GitService::open(clone.string());
    ASSERT_TRUE(now);
    uint64_t refs_now = services::compute_refs_fingerprint(now->raw());
    uint64_t all_now = services::compute_history_fingerprint(now->raw(), true);
    EXPECT_EQ(refs_now != refs, step.moves_refs);
    EXPECT_EQ(all_now != all, step.moves);
    refs = refs_now;
    all = all_now;
  }
}

}  // namespace
}  // namespace sarovel
