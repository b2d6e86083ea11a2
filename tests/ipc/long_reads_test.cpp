// The long-read pool: long history reads run apart from the short ones, below them in priority,
// identical ones share one run, and no pool keeps threads it no longer needs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ipc/dispatcher.h"
#include "ipc/runtime.h"
#include "support/gate.h"
#include "support/harness.h"

namespace sarovel::ipc {
namespace {

using test::Gate;
using test::answered;

// Waits (polling) until `done` holds or a minute has passed; says which.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct Runs {
  std::atomic<int> stats{0};
  std::atomic<int> started{0};
  std::atomic<int> niceness{-100};
  std::atomic<bool> blocking_on_own_thread{false};
};

Registry long_read_registry(std::shared_ptr<Runs> runs, std::shared_ptr<Gate> gate) {
  Registry r;
  // A long read: counts its runs, waits at the gate, hands blocking work off as real bodies do.
  r.async("get_repo_stats", [runs, gate](Call& c) -> Outcome {
    auto max = c.arg<uint32_t>("maxCommits");
    ++runs->started;
    errno = 0;
    runs->niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    auto self = std::this_thread::get_id();
    auto r = c.blocking([&]() -> Result<uint32_t> {
      runs->blocking_on_own_thread = std::this_thread::get_id() == self;
      gate->wait();
      return max;
    });
    ++runs->stats;
    return reply(r);
  });
  // A short read.
  r.async("get_tags", [](Call&) -> Outcome { return ok(std::string("tags")); });
  // A synchronous long read, which leaves the command thread.
  r.sync("search_file_contents", [gate](Call&) -> Outcome {
    gate->wait();
    return ok(std::string("found"));
  });
  r.sync("get_profiles", [](Call&) -> Outcome { return ok(std::string("profiles")); });
  // Cheap synchronous reads that leave the command thread: they answer at once.
  r.sync("search_commits", [](Call&) -> Outcome { return ok(std::string("commits")); });
  r.sync("list_worktrees", [](Call&) -> Outcome { return ok(std::string("worktrees")); });
  return r;
}

TEST(LongReads, IdenticalReadsShareOneRunAndAnswersAreKeptPerFingerprint) {
  auto runs = std::make_shared<Runs>();
  auto gate = std::make_shared<Gate>();
  test::Harness h{long_read_registry(runs, gate)};
  std::atomic<uint64_t> refs{1};
  h.dispatcher().set_read_fingerprint([&](std::string_view, const json::Value&) -> std::optional<uint64_t> {
    return refs.load();
  });

  auto first = h.send("get_repo_stats", R"({"repoId":"r","maxCommits":5})");
  ASSERT_TRUE(eventually([&] { return runs->started == 1; }));
  auto same = h.send("get_repo_stats", R"({"maxCommits":5,"repoId":"r"})");  // keys in another order
  auto other = h.send("get_repo_stats", R"({"repoId":"r","maxCommits":6})");
  ASSERT_TRUE(eventually([&] { return runs->started == 2; }));
  gate->open();
  for (auto* f : {&first, &same, &other}) ASSERT_TRUE(answered(*f, std::chrono::seconds(60)));
  auto a = first.get(), b = same.get(), c = other.get();
  EXPECT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_EQ(a.body, "5");
  EXPECT_EQ(b.body, "5");
  EXPECT_EQ(c.body, "6");
  EXPECT_EQ(runs->stats, 2);

  // The references have not moved: the kept answer, no run.
  EXPECT_EQ(h.invoke("get_repo_stats", R"({"repoId":"r","maxCommits":5})").body, "5");
  EXPECT_EQ(runs->stats, 2);
  // They have: read again.
  refs = 2;
  EXPECT_EQ(h.invoke("get_repo_stats", R"({"repoId":"r","maxCommits":5})").body, "5");
  EXPECT_EQ(runs->stats, 3);
  // Without a fingerprint nothing is given again.
  h.dispatcher().set_read_fingerprint(nullptr);
  h.invoke("get_repo_stats", R"({"repoId":"r","maxCommits":5})");
  EXPECT_EQ(runs->stats, 4);
}

TEST(LongReads, ShortReadsAnswerWhileTheLongReadPoolIsFullAndLongReadsRunBelowThem) {
  auto runs = std::make_shared<Runs>();
  auto gate = std::make_shared<Gate>();
  test::Harness h{long_read_registry(runs, gate)};
  // Many more different long reads, asynchronous and synchronous, than the pool has threads.
  std::vector<std::future<Reply>> held;
  for (int i = 0; i < 40; ++i)
    held.push_back(h.send("get_repo_stats", "{\"repoId\":\"r\",\"maxCommits\":" + std::to_string(i) + "}"));
  for (int i = 0; i < 4; ++i) held.push_back(h.send("search_file_contents", R"({"profileId":"p","query":"x"})"));
  ASSERT_TRUE(eventually([&] { return runs->started >= 2; }));
  EXPECT_LE(runs->started.load(), static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2)));

  EXPECT_EQ(h.invoke("get_tags").body, "\"tags\"");
  EXPECT_EQ(h.invoke("get_profiles").body, "\"profiles\"");
  for (auto& f : held) EXPECT_FALSE(answered(f));
  EXPECT_EQ(runs->niceness, 10);
  EXPECT_TRUE(runs->blocking_on_own_thread);

  gate->open();
  for (auto& f : held) {
    ASSERT_TRUE(answered(f, std::chrono::seconds(60)));
    EXPECT_TRUE(f.get().ok);
  }
}

TEST(LongReads, CheapReadsOffTheCommandThreadAnswerWhileEveryLongReadThreadIsHeld) {
  auto runs = std::make_shared<Runs>();
  auto gate = std::make_shared<Gate>();
  test::Harness h{long_read_registry(runs, gate)};
  const int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2));
  // Every thread of the long-read pool held, and more long reads, of both kinds, queued behind.
  std::vector<std::future<Reply>> held;
  for (int i = 0; i < threads + 8; ++i)
    held.push_back(h.send("get_repo_stats", "{\"repoId\":\"r\",\"maxCommits\":" + std::to_string(i) + "}"));
  for (int i = 0; i < 4; ++i) held.push_back(h.send("search_file_contents", R"({"profileId":"p","query":"x"})"));
  ASSERT_TRUE(eventually([&] { return runs->started == threads; }));

  struct Case {
    const char* name;
    const char* args;
    const char* body;
  };
  for (const Case& c : {Case{"search_commits", R"({"profileId":"p","query":"x"})", "\"commits\""},
                        Case{"list_worktrees", R"({"repoId":"r"})", "\"worktrees\""}}) {
    SCOPED_TRACE(c.name);
    auto f = h.send(c.name, c.args);
    // Queued behind the held long reads, it would never answer while the gate is shut.
    ASSERT_TRUE(answered(f, std::chrono::seconds(60)));
    EXPECT_EQ(f.get().body, c.body);
  }
  for (auto& f : held) EXPECT_FALSE(answered(f));
  gate->open();
  for (auto& f : held) ASSERT_TRUE(answered(f, std::chrono::seconds(60)));
}

TEST(SharedReads, IdenticalCommitDiffsUnderWayShareOneRunAndNothingIsKept) {
  auto runs = std::make_shared<Runs>();
  auto gate = std::make_shared<Gate>();
  Registry r;
  r.async("get_commit_diff", [runs, gate](Call& c) -> Outcome {
    auto oid = c.arg<std::string>("commitOid");
    ++runs->started;
    gate->wait();
    return ok(oid);
  });
  test::Harness h{std::move(r)};
  // A fingerprint is there, yet a commit's diff is not kept: only long reads are.
  h.dispatcher().set_read_fingerprint([](std::string_view, const json::Value&) -> std::optional<uint64_t> {
    return 1;
  });
  std::vector<std::future<Reply>> same;
  for (int i = 0; i < 5; ++i) same.push_back(h.send("get_commit_diff", R"({"repoId":"r","commitOid":"a"})"));
  auto other = h.send("get_commit_diff", R"({"repoId":"r","commitOid":"b"})");
  ASSERT_TRUE(eventually([&] { return runs->started == 2; }));
  gate->open();
  for (auto& f : same) {
    ASSERT_TRUE(answered(f, std::chrono::seconds(60)));
    Reply reply = f.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text(), "\"a\"");
  }
  ASSERT_TRUE(answered(other, std::chrono::seconds(60)));
  EXPECT_EQ(other.get().text(), "\"b\"");
  EXPECT_EQ(runs->started, 2);
  EXPECT_EQ(h.invoke("get_commit_diff", R"({"repoId":"r","commitOid":"a"})").body, "\"a\"");
  EXPECT_EQ(runs->started, 3);
}

TEST(ThreadPool, IdleThreadsEndAndTheNextJobStartsOneAgain) {
  ThreadPool pool("test-pool", 8, ThreadPool::Options{.idle_exit = std::chrono::milliseconds(50)});
  auto gate = std::make_shared<Gate>();
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) pool.post([&] {
      gate->wait();
      ++done;
    });
  ASSERT_TRUE(eventually([&] { return pool.threads() == 8; }));
  gate->open();
  ASSERT_TRUE(eventually([&] { return done == 8; }));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_LE(pool.threads(), 1u);
}

}  // namespace
}  // namespace sarovel::ipc
