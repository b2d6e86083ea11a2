// The graph's text written while its rows are given up is the record writer's text, byte for
// byte, for a graph large enough to be written that way.
#include "services/history/graph_json.h"

#include <gtest/gtest.h>

#include <string>

#include "ipc/json.h"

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

}  // namespace
}  // namespace sarovel
