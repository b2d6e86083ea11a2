#include <git2.h>
#include <gtest/gtest.h>

#include <future>

#include "db/database.h"
#include "platform/process.h"
#include "services/history/graph_cache.h"
#include "services/repository/git_service.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using services::RepoCache;
using test::GitRepo;

struct Fixture {
  test::TempEnv env;
  test::Harness h;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<RepoCache> cache = std::make_shared<RepoCache>();
  GitRepo repo;
  std::string id = "repo-1";

  Fixture() {
    auto d = db::Database::open(env.data_home() / "com.sarovel.dev");
    if (!d) throw std::runtime_error(d.error());
    db = *d;
    h.state().manage<db::Database>("db", db);
    h.state().manage<RepoCache>("cache", cache);
    models::Repository row;
    row.id = id;
    row.name = "r";
    row.path = repo.path().string();
    auto up = db->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    id = up->id;
    repo.use_fixed_dates();
    repo.commit_file("a.txt", "1\n", "first");
  }
  uint64_t fingerprint() {
    auto svc = services::GitService::open(repo.path().string());
    return services::compute_refs_fingerprint(svc->raw());
  }
  // What a graph is kept under: the references and what else the history is read from.
  uint64_t graph_fingerprint() {
    auto svc = services::GitService::open(repo.path().string());
    return services::compute_history_fingerprint(svc->raw(), false);
  }
  std::string args(const char* extra = "") { return std::string(R"({"repoId":")") + id + "\"" + extra + "}"; }
};

TEST(GraphCommands, CacheFollowsTheReferences) {
  Fixture f;
  auto first = f.h.invoke("get_commit_graph", f.args());
  ASSERT_TRUE(first.ok) << first.body;
  uint64_t fp = f.graph_fingerprint();
  auto stored = f.cache->lookup_graph(f.id, 500, fp);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, first.body);

  // Work-tree edits, staging and configuration move no reference: the stored graph answers.
  f.repo.write_file("a.txt", "2\n");
  f.repo.git("add", "a.txt");
  f.repo.git("config", "user.name", "Someone Else");
  EXPECT_EQ(f.graph_fingerprint(), fp);
  auto again = f.h.invoke("get_commit_graph", f.args(R"(,"maxCommits":null)"));
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(f.cache->lookup_graph(f.id, 500, fp), stored);  // not rebuilt

  // Another limit is its own entry; both stay.
  auto other = f.h.invoke("get_commit_graph", f.args(R"(,"maxCommits":1000)"));
  ASSERT_TRUE(other.ok);
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 1000, fp));
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 500, fp));

  // A commit, a tag, a stash, a checkout: each changes the fingerprint and the next call rebuilds.
  std::vector<uint64_t> seen{fp};
  f.repo.commit_all("second");
  seen.push_back(f.graph_fingerprint());
  f.repo.tag("v1");
  seen.push_back(f.graph_fingerprint());
  f.repo.write_file("a.txt", "3\n");
  f.repo.git("stash", "push", "-q");
  seen.push_back(f.graph_fingerprint());
  f.repo.git("checkout", "-q", "--detach");
  seen.push_back(f.graph_fingerprint());
  for (size_t i = 1; i < seen.size(); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]);
  auto rebuilt = f.h.ok_json("get_commit_graph", f.args());
  EXPECT_EQ(rebuilt["total_commits"], 2);
  EXPECT_EQ(rebuilt["stashes"].size(), 1u);
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 500, f.graph_fingerprint()));

  // The branch list lives in the same entry and leaves the graphs alone.
  auto branches = f.h.ok_json("get_branches", f.args());
  EXPECT_EQ(branches["current"], "HEAD");
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 500, f.graph_fingerprint()));
  EXPECT_TRUE(f.cache->lookup_branches(f.id, f.fingerprint()));
}

// Scrolling down a long history asks for ever longer graphs; the cache keeps the two graphs last
// used for a repository, not one for every step on the way.
TEST(GraphCommands, LongerStepsDoNotPileUpInTheCache) {
  Fixture f;
  f.repo.commit_file("a.txt", "2\n", "second");
  uint64_t fp = f.graph_fingerprint();
  for (uint32_t limit : {1u, 2u, 4u, 8u}) {
    auto g = f.h.ok_json("get_commit_graph",
                         f.args((",\"maxCommits\":" + std::to_string(limit)).c_str()));
    EXPECT_EQ(g["has_more"], limit < 2) << limit;
  }
  EXPECT_FALSE(f.cache->lookup_graph(f.id, 1, fp));
  EXPECT_FALSE(f.cache->lookup_graph(f.id, 2, fp));
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 4, fp));
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 8, fp));

  // A graph read again counts as used: the other one makes room.
  f.h.ok_json("get_commit_graph", f.args(R"(,"maxCommits":4)"));
  f.h.ok_json("get_commit_graph", f.args(R"(,"maxCommits":500)"));
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 4, fp));
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 500, fp));
  EXPECT_FALSE(f.cache->lookup_graph(f.id, 8, fp));

  // Each repository has its own two.
  f.cache->store_graph("other", 500, fp, std::make_shared<const std::string>("{}"));
  EXPECT_TRUE(f.cache->lookup_graph(f.id, 4, fp));
  EXPECT_TRUE(f.cache->lookup_graph("other", 500, fp));
}

// A history long enough that building its graph takes a while, so that requests sent together
// all miss the cache at once.
void import_history(GitRepo& repo, int commits) {
  std::string stream;
  for (int mark = 1; mark <= commits; ++mark) {
    stream += "commit refs/heads/main\nmark :" + std::to_string(mark) +
              "\ncommitter C <c@example.com> " + std::to_string(1700000000 + mark) +
              " +0000\ndata <<EOM\ncommit " + std::to_string(mark) + "\nEOM\n";
    if (mark > 1) stream += "from :" + std::to_string(mark - 1) + "\n";
    stream += "\n";
  }
  platform::ProcessOptions o;
  o.stdin_data = stream;
  auto r = repo.run({"fast-import", "--quiet", "--force"}, o);
  if (r.exit_code != 0) throw std::runtime_error(r.err);
  repo.git("reset", "-q", "--hard", "main");
}

TEST(GraphCommands, ConcurrentColdRequestsShareOneBuild) {
  Fixture f;
  import_history(f.repo, 8000);
  constexpr int kClients = 16;
  std::vector<std::future<ipc::Reply>> replies;
  for (int i = 0; i < kClients; ++i)
    replies.push_back(f.h.send("get_commit_graph", f.args(R"(,"maxCommits":8000)")));
  std::vector<std::string> bodies;
  for (auto& r : replies) {
    auto reply = r.get();
    ASSERT_TRUE(reply.ok) << reply.body;
    bodies.push_back(std::move(reply.body));
  }
  EXPECT_EQ(f.cache->builds(), 1u);
  for (const auto& b : bodies) EXPECT_EQ(b, bodies.front());
  EXPECT_EQ(json::Value::parse(bodies.front())["total_commits"], 8000);
}

TEST(GraphCommands, Failures) {
  Fixture f;
  auto missing = f.h.invoke("get_commit_graph", R"({"repoId":"nope"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "Repository not found");
  auto branches_missing = f.h.invoke("get_branches", R"({"repoId":"nope"})");
  EXPECT_EQ(branches_missing.body, "Repository not found");
  for (const char* bad : {R"(,"maxCommits":-1)", R"(,"maxCommits":1.5)", R"(,"maxCommits":4294967296)"}) {
    auto r = f.h.invoke("get_commit_graph", f.args(bad));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.body.find("invalid args `maxCommits` for command `get_commit_graph`"), std::string::npos) << r.body;
  }
  std::filesystem::remove_all(f.repo.path() / ".git");
  auto gone = f.h.invoke("get_commit_graph", f.args());
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.body.rfind("Error opening repository: ", 0), 0u) << gone.body;
  auto gone_b = f.h.invoke("get_branches", f.args());
  EXPECT_EQ(gone_b.body.rfind("Error opening repository: ", 0), 0u) << gone_b.body;
}

TEST(GraphCommands, BranchListIsCachedUntilAReferenceMoves) {
  Fixture f;
  auto first = f.h.ok_json("get_branches", f.args());
  EXPECT_EQ(first["local"][0]["name"], "main");
  auto stored = f.cache->lookup_branches(f.id, f.fingerprint());
  ASSERT_TRUE(stored);
  // Only an upstream setting changes: the stored list still answers.
  f.repo.git("config", "branch.main.remote", "origin");
  f.h.ok_json("get_branches", f.args());
  EXPECT_EQ(f.cache->lookup_branches(f.id, f.fingerprint()), stored);
  f.repo.create_branch("topic");
  auto second = f.h.ok_json("get_branches", f.args());
  EXPECT_EQ(second["local"].size(), 2u);
}

TEST(GraphCommands, FingerprintIsSipHash13) {
  // Reference values of SipHash-1-3 with zero keys (as CPython hashes bytes with a zero seed).
  EXPECT_EQ(services::siphash13("a"), 4644417185603328019ULL);
  EXPECT_EQ(services::siphash13("abcdefgh"), 4574395652268504554ULL);
  EXPECT_EQ(services::siphash13(std::string("refs/heads/main\xff") + std::string(12, '\0')), 5546630068947912790ULL);
}

}  // namespace
}  // namespace sarovel
