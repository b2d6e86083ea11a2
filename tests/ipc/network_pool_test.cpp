// Commands that talk to a remote have a pool of their own: a crowd of fetches from a remote that
// never answers (more of them than there are workers) holds that pool and its queue, and the
// repository's reads still answer while every one of the fetches is waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "commands/remotes/remote_fixture.h"
#include "ipc/runtime.h"
#include "services/history/graph_cache.h"
#include "services/system_git/network_limits.h"
#include "support/silent_server.h"

namespace sarovel::test {
namespace {

namespace nl = network_limits;
using namespace std::chrono_literals;

bool ready(std::future<ipc::Reply>& f) { return f.wait_for(0s) == std::future_status::ready; }

class NetworkPool : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    h_.state().manage<services::RepoCache>("cache", std::make_shared<services::RepoCache>());
    // Far beyond the test: only the end of the server ends the fetches.
    nl::Limits l;
    l.stall = l.connect = std::chrono::seconds(300);
    previous_ = nl::set(l);
  }
  void TearDown() override {
    nl::set(previous_);
    RemoteFixture::TearDown();
  }
  nl::Limits previous_;
};

TEST_F(NetworkPool, ReadsAnswerWhileFetchesFromASilentRemoteFillTheNetworkPool) {
  // One more fetch than the asynchronous workers, as many open repositories on a stalled
  // network send with the page's automatic fetch; a trickle of a byte every ten seconds keeps
  // each of them waiting.
  constexpr std::size_t kFetches = 64 + 8;
  auto server = std::make_unique<SilentServer>(10s);
  GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  repo.commit_file("a.txt", "two\n", "second");
  repo.add_remote("origin", server->http_url());
  const std::string row = add_row(repo);
  const std::string args = "{\"repoId\":" + jq(row);

  std::vector<std::future<ipc::Reply>> fetches;
  for (std::size_t i = 0; i < kFetches; ++i)
    fetches.push_back(h_.send("fetch_repo", args + ",\"remoteName\":\"origin\"}"));
  // The pool is full: as many fetches as it has threads wait on the remote, the rest in its
  // queue.
  ASSERT_TRUE(server->wait_accepted(ipc::kNetworkThreads, 60s)) << server->accepted();

  struct Read {
    const char* command;
    std::string args;
  };
  for (const Read& read : {Read{"get_repo_status", args + "}"},
                           Read{"get_commit_graph", args + ",\"maxCommits\":10}"}}) {
    SCOPED_TRACE(read.command);
    auto reply = h_.send(read.command, read.args);
    // A guard far inside the fetches' stall limit, not a measure of speed.
    ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
    auto r = reply.get();
    EXPECT_TRUE(r.ok) << r.body;
    std::size_t answered = 0;
    for (auto& f : fetches) answered += ready(f) ? 1 : 0;
    EXPECT_EQ(answered, 0u) << "the read waited for fetches to end";
  }
  EXPECT_EQ(server->accepted(), ipc::kNetworkThreads)
      << "the pool ran more fetches than it has threads";

  // The remote goes away: every fetch ends, those that waited in the queue included.
  server.reset();
  for (auto& f : fetches) {
    ASSERT_EQ(f.wait_for(120s), std::future_status::ready);
    auto r = f.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind("Error fetching: ", 0), 0u) << r.body;
  }
}

}  // namespace
}  // namespace sarovel::test
