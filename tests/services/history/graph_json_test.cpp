// The graph's text written while its rows are given up is the record writer's text, byte for
// byte, for a graph large enough to be written that way.
#include "services/history/graph_json.h"

#include <gtest/gtest.h>

#include <string>

#include "ipc/json.h"
#include "services/history/commit_index.h"
#include "services/history/graph_builder.h"
#include "services/history/history_fixture.h"
#include "services/repository/git_service.h"
#include "support/git_repo.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

TEST(GraphJson, ReleasingWriterEqualsTheRecordWriter) {
  for (size_t rows : {size_t(3), size_t(25000)}) {
    models::CommitGraph g;
    for (size_t i = 0; i < rows; ++i) {
      models::GraphNode n;
      n.oid = std::string(40, "0123456789abcdef"[i % 16]) + std::to_string(i);
      n.short_oid = n.oid.substr(0, 7);
      n.message = i % 7 == 0 ? "quote \" back\\slash \x01 caf\xc3\xa9" : "subject " + std::to_string(i);
      if (i % 3 == 0) n.body = "body\n\nsecond paragraph \xff broken";
      n.author = "Ann";
      n.email = "ann@example.com";
      n.timestamp = 1600000000 + int64_t(i);
      n.parents = {n.oid, "p" + std::to_string(i)};
      if (i % 100 == 0) n.branches.push_back({"main", false, i == 0});
      if (i % 250 == 0) n.tags.push_back({"v" + std::to_string(i), i % 500 == 0});
      if (i % 50 == 0) n.signature = models::SignatureInfo{};
      n.is_merge = i % 11 == 0;
      n.lane = int32_t(i % 400);
      n.x = double(i % 400) * 16.5;
      n.y = double(i) * 28;
      g.nodes.push_back(std::move(n));
      g.edges.push_back({g.nodes.back().oid, "p" + std::to_string(i), int32_t(i % 400),
                         int32_t((i + 1) % 400), "#7AA2F7"});
    }
    g.stashes.push_back({});
    g.lane_count = 400;
    g.total_commits = uint32_t(rows);
    g.has_more = true;
    const std::string expected = json::to_json(g);
    models::CommitGraph copy = g;
    EXPECT_EQ(services::graph_to_json_releasing(std::move(copy)), expected) << rows;
    EXPECT_TRUE(copy.nodes.empty());
  }
}

// The text written as the rows are laid out is the text of the built graph's records: on a
// history longer than one batch of rows, with merges, tags, a stash and branches, whole and cut
// short, with the commit index and with libgit2's walk.
TEST(GraphJson, TextWrittenWhileLayingOutEqualsTheRecords) {
  test::TempEnv env;
  test::GitRepo repo;
  std::string s;
  for (int v = 0; v < 9000; ++v) {
    const bool side = v % 50 >= 40;
    s += std::string("commit refs/heads/") + (side ? "side" : "main") + "\n";
    s += "committer Ann <ann@example.com> " + std::to_string(1600000000 + v * 60) + " +0000\n";
    std::string msg = "change " + std::to_string(v) + (v % 3 ? "\n\nbody \"quoted\"\n" : "\n");
    s += "data " + std::to_string(msg.size()) + "\n" + msg;
    if (v % 50 == 40) s += "from refs/heads/main\n";
    if (v % 50 == 0 && v) s += "merge refs/heads/side\n";
    s += "M 100644 inline f" + std::to_string(v % 7) + ".txt\ndata <<EOM\n" + std::to_string(v) + "\nEOM\n\n";
    if (v % 1000 == 0) s += "tag v" + std::to_string(v) + "\nfrom refs/heads/main\ntagger T <t@example.com> 1600000000 +0000\ndata 2\nt\n\n";
  }
  platform::ProcessOptions in;
  in.stdin_data = s;
  ASSERT_TRUE(repo.run({"fast-import", "--quiet"}, in).success());
  repo.git("reset", "-q", "--hard", "main");
  repo.write_file("f1.txt", "stashed\n");
  repo.git("stash", "-q");
  for (bool graph_file : {false, true}) {
    if (graph_file) repo.git("commit-graph", "write", "--reachable");
    for (uint32_t limit : {UINT32_MAX, 8192u, 100u}) {
      SCOPED_TRACE(std::to_string(limit) + (graph_file ? " with a commit-graph" : ""));
      services::CommitIndex::forget_all();
      auto svc = services::GitService::open(repo.path().string());
      ASSERT_TRUE(svc);
      auto built = services::build_commit_graph(svc->raw(), limit);
      ASSERT_TRUE(built) << built.error();
      ASSERT_GT(built->nodes.size(), 0u);
      auto text = services::build_commit_graph_json(svc->raw(), limit);
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, json::to_json(*built));
    }
  }
}

}  // namespace
}  // namespace sarovel
