#include "ipc/dispatcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>

#include "app/command_families.h"
#include "support/gate.h"
#include "support/harness.h"

namespace sarovel::ipc {
namespace {

struct Counter {
  std::atomic<int> runs{0};
};

Registry test_registry(std::shared_ptr<std::latch> gate = nullptr) {
  Registry r;
  // The same decoder shape as the real open_repo: state, then one required and two optional keys.
  r.sync("open_repo", [](Call& c) -> Outcome {
    auto& counter = c.state<Counter>("db");
    auto path = c.arg<std::string>("path");
    auto profile = c.opt<std::string>("profileId");
    auto collection = c.opt<std::string>("collectionId");
    ++counter.runs;
    json::Value out = {{"path", path},
                       {"profile", profile ? json::Value(*profile) : json::Value()},
                       {"collection", collection ? json::Value(*collection) : json::Value()}};
    return ok(out);
  });
  r.sync("get_undo_history", [](Call& c) -> Outcome {
    auto repo = c.arg<std::string>("repoId");
    return ok(std::vector<std::string>{repo});
  });
  r.async("get_tags", [gate](Call& c) -> Outcome {
    auto who = c.arg<std::string>("who");
    if (gate) gate->wait();
    return ok(who);
  });
  r.sync("push_tag", [](Call&) -> Outcome { return ok(); });
  r.sync("get_or_create_default_collection", [](Call& c) -> Outcome {
    auto id = c.arg<std::string>("profileId");
    return fail("no store for " + id);
  });
  r.async("get_reflog", [](Call& c) -> Outcome {
    auto n = c.arg<uint32_t>("maxCount");
    return reply(c.blocking([n]() -> Result<uint32_t> {
      if (n == 0) throw std::runtime_error("boom");
      return n * 2;
    }));
  });
  r.async("get_stashes", [](Call&) -> Outcome { throw std::runtime_error("body exploded"); });
  return r;
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { h.state().manage<Counter>("db", counter); }
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  test::Harness h{test_registry()};
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"push_tag", true},                            // 8 bytes
      {"get_or_create_default_collection", true},    // 32 bytes
      {"get_tag", false},                            // 7 bytes
      {"get_or_create_default_collections", false},  // 33 bytes
      {"PUSH_TAG", false},
      {"push_tag ", false},
      {" push_tag", false},
      {"push_ta", false},
      {"", false},
      {"stage_files", false},  // in the table, but no body yet
  };
  for (const auto& c : cases) {
    auto r = h.invoke(c.name, R"({"profileId":"p"})");
    if (c.found) {
      EXPECT_NE(r.body, "Command " + c.name + " not found") << c.name;
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body, "Command " + c.name + " not found");
    }
  }
}

TEST_F(DispatcherTest, ArgumentsDecodeByKey) {
  struct Case {
    const char* args;
    bool ok;
    const char* body;
  };
  const Case cases[] = {
      {R"({"path":"/r"})", true, R"({"collection":null,"path":"/r","profile":null})"},
      {R"({"path":"/r","profileId":null})", true,
       R"({"collection":null,"path":"/r","profile":null})"},
      {R"({"path":"/r","profileId":"p","collectionId":"c","extra":[1,2]})", true,
       R"({"collection":"c","path":"/r","profile":"p"})"},
      {R"({"path":5})", false,
       "invalid args `path` for command `open_repo`: invalid type: integer `5`, expected a string"},
      {R"({"path":"/r","profileId":7})", false,
       "invalid args `profileId` for command `open_repo`: invalid type: integer `7`, expected a "
       "string"},
      {R"({})", false,
       "invalid args `path` for command `open_repo`: command open_repo missing required key path"},
      {R"({"Path":"/r"})", false,
       "invalid args `path` for command `open_repo`: command open_repo missing required key path"},
      {R"([1,2])", false,
       "invalid args `path` for command `open_repo`: command open_repo missing required key path"},
  };
  for (const auto& c : cases) {
    int before = counter->runs;
    auto r = h.invoke("open_repo", c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args << " -> " << r.body;
    EXPECT_EQ(r.body, c.body) << c.args;
    EXPECT_EQ(counter->runs - before, c.ok ? 1 : 0)
        << "the body runs only when every argument reads";
  }
  auto r = h.invoke("get_undo_history", "{}");
  EXPECT_EQ(r.body,
            "invalid args `repoId` for command `get_undo_history`: command get_undo_history "
            "missing required key repoId");
}

TEST_F(DispatcherTest, BytesPayloadAndMissingState) {
  std::promise<Reply> p;
  Request req;
  req.name = "get_undo_history";
  req.bytes_payload = true;
  req.respond = [&](Reply r) { p.set_value(std::move(r)); };
  h.dispatcher().invoke(std::move(req));
  EXPECT_EQ(p.get_future().get().body,
            "invalid args `repoId` for command `get_undo_history`: command get_undo_history "
            "expected a value for key "
            "repoId but the IPC call used a bytes payload");

  test::Harness bare{test_registry()};
  auto r = bare.invoke("open_repo", R"({"path":"/r"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("`db`"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("open_repo"), std::string::npos) << r.body;
}

TEST_F(DispatcherTest, ErrorsAndNullsAreAnsweredAsSuch) {
  auto r = h.invoke("push_tag");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  r = h.invoke("get_or_create_default_collection", R"({"profileId":"p1"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "no store for p1");
  r = h.invoke("get_stashes");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "body exploded");
  r = h.invoke("get_reflog", R"({"maxCount":4})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "8");
  r = h.invoke("get_reflog", R"({"maxCount":0})");
  EXPECT_EQ(r.body, "Task error: boom");
}

TEST(Dispatcher, LaterSyncCommandIsAnsweredWhileAnAsyncOneWaits) {
  auto gate = std::make_shared<std::latch>(1);
  test::Harness h{test_registry(gate)};
  h.state().manage<Counter>("db", std::make_shared<Counter>());
  auto slow = h.send("get_tags", R"({"who":"async"})");
  auto quick = h.invoke("open_repo", R"({"path":"/x"})");
  EXPECT_TRUE(quick.ok);
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate->count_down();
  auto late = slow.get();
  EXPECT_TRUE(late.ok);
  EXPECT_EQ(late.body, "\"async\"");
}

TEST(Dispatcher, SyncCommandsRunOneAtATimeInArrivalOrder) {
  Registry r;
  auto order = std::make_shared<std::vector<int>>();
  auto active = std::make_shared<std::atomic<int>>(0);
  auto overlap = std::make_shared<std::atomic<bool>>(false);
  r.sync("push_tag", [=](Call& c) -> Outcome {
    if (++*active > 1) *overlap = true;
    int n = c.arg<int>("n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    order->push_back(n);
    --*active;
    return ok();
  });
  test::Harness h{std::move(r)};
  std::vector<std::future<Reply>> futs;
  for (int i = 0; i < 50; ++i)
    futs.push_back(h.send("push_tag", "{\"n\":" + std::to_string(i) + "}"));
  for (auto& f : futs) EXPECT_TRUE(f.get().ok);
  EXPECT_FALSE(*overlap);
  ASSERT_EQ(order->size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ((*order)[i], i);
}

// What bodies did, in the order they did it, from any thread.
class Journal {
 public:
  void add(std::string what) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(what));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

using test::Gate;
using test::answered;

TEST(Dispatcher, ALongSyncCommandHoldsOnlyTheLaterSyncCommandsOfItsRepository) {
  // delete_files and stage_files run long (a list of paths); get_undo_history and get_profiles
  // are plain synchronous commands, one of a repository and one of none.
  auto release = std::make_shared<Gate>();
  auto journal = std::make_shared<Journal>();
  Registry r;
  r.sync("delete_files", [=](Call& c) -> Outcome {
    auto repo = c.arg<std::string>("repoId");
    if (repo == "held") release->wait();
    journal->add("delete " + repo);
    return ok();
  });
  r.sync("stage_files", [=](Call& c) -> Outcome {
    journal->add("stage " + c.arg<std::string>("repoId"));
    return ok();
  });
  r.sync("get_undo_history", [=](Call& c) -> Outcome {
    journal->add("undo " + c.arg<std::string>("repoId"));
    return ok();
  });
  r.sync("get_profiles", [=](Call&) -> Outcome {
    journal->add("profiles");
    return ok();
  });
  test::Harness h{std::move(r)};
  const auto guard = std::chrono::seconds(30);  // against a hang only
  // Opened before the harness goes, even when an assertion ends the test early.
  struct OpenAtExit {
    std::shared_ptr<Gate> gate;
    ~OpenAtExit() { gate->open(); }
  } open_at_exit{release};

  auto held = h.send("delete_files", R"({"repoId":"held","paths":[]})");
  auto same_plain = h.send("get_undo_history", R"({"repoId":"held"})");
  auto same_long = h.send("stage_files", R"({"repoId":"held","paths":[]})");
  auto other_plain = h.send("get_undo_history", R"({"repoId":"free"})");
  auto other_long = h.send("delete_files", R"({"repoId":"free","paths":[]})");
  auto profiles = h.send("get_profiles");

  // Everything that does not touch the held repository answers while its deletion waits.
  EXPECT_TRUE(answered(profiles, guard));
  EXPECT_TRUE(answered(other_plain, guard));
  EXPECT_TRUE(answered(other_long, guard));
  EXPECT_FALSE(answered(held));
  EXPECT_FALSE(answered(same_plain)) << "a later command of the repository overtook its deletion";
  EXPECT_FALSE(answered(same_long));

  release->open();
  for (auto* f : {&held, &same_plain, &same_long}) {
    ASSERT_TRUE(answered(*f, guard));
    EXPECT_TRUE(f->get().ok);
  }
  // The held repository's commands ran in the order they were sent.
  std::vector<std::string> of_held;
  for (const auto& e : journal->entries())
    if (e.ends_with(" held")) of_held.push_back(e);
  EXPECT_EQ(of_held, (std::vector<std::string>{"delete held", "undo held", "stage held"}));

  // Once its queue is empty the repository's plain commands are the command thread's again,
  // and a long one waits for every synchronous command sent before it.
  auto plain = h.send("get_undo_history", R"({"repoId":"held"})");
  auto last = h.send("delete_files", R"({"repoId":"held2","paths":[]})");
  ASSERT_TRUE(answered(plain, guard));
  ASSERT_TRUE(answered(last, guard));
  auto entries = journal->entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2], "undo held");
  EXPECT_EQ(entries.back(), "delete held2");
}

TEST(Dispatcher, ALongSyncCommandWaitsForTheSyncCommandsSentBeforeIt) {
  auto release = std::make_shared<Gate>();
  auto journal = std::make_shared<Journal>();
  Registry r;
  r.sync("get_undo_history", [=](Call& c) -> Outcome {
    release->wait();
    journal->add("undo " + c.arg<std::string>("repoId"));
    return ok();
  });
  r.sync("delete_files", [=](Call& c) -> Outcome {
    journal->add("delete " + c.arg<std::string>("repoId"));
    return ok();
  });
  test::Harness h{std::move(r)};
  auto first = h.send("get_undo_history", R"({"repoId":"r"})");
  auto second = h.send("delete_files", R"({"repoId":"r","paths":[]})");
  release->open();
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(journal->entries(), (std::vector<std::string>{"undo r", "delete r"}));
}

// The name of the pool the calling thread belongs to.
std::string pool_of_this_thread() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Dispatcher, CommandsThatTalkToARemoteRunOnTheNetworkPoolInTheirRepositorysOrder) {
  // push_tag (synchronous) and pull_branch (asynchronous) talk to a remote; stage_files is a
  // long synchronous command of the repository's own pool, get_undo_history a plain one.
  auto release = std::make_shared<Gate>();
  auto journal = std::make_shared<Journal>();
  auto note = [journal](const std::string& what, Call& c) {
    journal->add(what + " " + c.arg<std::string>("repoId") + " on " + pool_of_this_thread());
  };
  Registry r;
  r.sync("push_tag", [=](Call& c) -> Outcome {
    if (c.arg<std::string>("repoId") == "held") release->wait();
    note("push", c);
    return ok();
  });
  r.sync("stage_files", [=](Call& c) -> Outcome {
    note("stage", c);
    return ok();
  });
  r.async("pull_branch", [=](Call& c) -> Outcome {
    note("pull", c);
    // Its blocking work stays on its own thread.
    return reply(c.blocking([]() -> Result<std::string> { return pool_of_this_thread(); }));
  });
  r.sync("get_undo_history", [=](Call& c) -> Outcome {
    note("undo", c);
    return ok();
  });
  test::Harness h{std::move(r)};
  const auto guard = std::chrono::seconds(30);  // against a hang only
  struct OpenAtExit {
    std::shared_ptr<Gate> gate;
    ~OpenAtExit() { gate->open(); }
  } open_at_exit{release};

  auto push = h.send("push_tag", R"({"repoId":"held"})");
  auto stage = h.send("stage_files", R"({"repoId":"held","paths":[]})");
  auto pull = h.send("pull_branch", R"({"repoId":"held"})");
  auto undo = h.send("get_undo_history", R"({"repoId":"held"})");
  auto elsewhere = h.send("push_tag", R"({"repoId":"free"})");
  EXPECT_TRUE(answered(elsewhere, guard));
  for (auto* f : {&stage, &pull, &undo})
    EXPECT_FALSE(answered(*f)) << "a later command of the repository overtook its push";

  release->open();
  for (auto* f : {&push, &stage, &undo}) {
    ASSERT_TRUE(answered(*f, guard));
    EXPECT_TRUE(f->get().ok);
  }
  ASSERT_TRUE(answered(pull, guard));
  auto pulled = pull.get();
  EXPECT_EQ(pulled.body, "\"sarovel-net\"");
  std::vector<std::string> of_held;
  for (const auto& e : journal->entries())
    if (e.find(" held ") != std::string::npos) of_held.push_back(e);
  EXPECT_EQ(of_held, (std::vector<std::string>{"push held on sarovel-net",
                                               "stage held on sarovel-repo",
                                               "pull held on sarovel-net",
                                               "undo held on sarovel-repo"}));
}

TEST(Dispatcher, EveryRequestIsAnsweredExactlyOnce) {
  std::atomic<int> answers{0};
  {
    ReplyGuard g([&](Reply) { ++answers; });
    g.answer(Reply{true, "1"});
    g.answer(Reply{true, "2"});
  }
  EXPECT_EQ(answers, 1);
  std::string dropped;
  {
    ReplyGuard g([&](Reply r) { dropped = r.body; });
  }
  EXPECT_EQ(dropped.rfind("Task error: ", 0), 0u);
}

TEST(CommandTable, RegistrationFollowsTheTable) {
  auto table = command_table();
  EXPECT_EQ(table.size(), 394u);
  std::size_t sync = 0;
  std::set<std::string_view> names;
  for (const auto& c : table) {
    sync += c.kind == CommandKind::Sync;
    names.insert(c.name);
    EXPECT_EQ(find_command(c.name), &c - table.data());
  }
  EXPECT_EQ(sync, 251u);
  EXPECT_EQ(names.size(), 394u);

  Registry r;
  EXPECT_THROW(r.sync("not_a_command", [](Call&) { return ok(); }), std::logic_error);
  EXPECT_THROW(r.sync("get_tags", [](Call&) { return ok(); }),
               std::logic_error);  // asynchronous in the table
  r.sync("push_tag", [](Call&) { return ok(); });
  EXPECT_THROW(r.sync("push_tag", [](Call&) { return ok(); }), std::logic_error);

  // Every family the program registers goes through the same checks: building the full
  // registry must not throw, and all it holds is in the table.
  Registry all;
  ASSERT_NO_THROW(app::register_all_commands(all));
  for (auto name : all.registered()) EXPECT_GE(find_command(name), 0) << name;
}

}  // namespace
}  // namespace sarovel::ipc
