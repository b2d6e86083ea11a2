#include "services/system_git/command_log.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/harness.h"

namespace sarovel {
namespace {

using models::RunStatus;
namespace cl = command_log;

// The log is process-wide; every test starts from an empty one.
class CommandLogTest : public ::testing::Test {
 protected:
  void SetUp() override { cl::clear_command_log(); }
  void TearDown() override { cl::clear_command_log(); }
};

TEST_F(CommandLogTest, EntryLifecycleAndEvents) {
  test::RecordingAppHandle app;
  auto id = cl::log_command(&app, "git", {"tag", "-a", "v1", "-m", "first"});
  auto log = cl::get_command_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, id);
  EXPECT_EQ(log[0].command, "git");
  EXPECT_EQ(log[0].args, (std::vector<std::string>{"tag", "-a", "v1", "-m", "first"}));
  EXPECT_EQ(log[0].status, RunStatus::Running);
  EXPECT_FALSE(log[0].duration_ms.has_value());
  EXPECT_GT(log[0].timestamp, 1'600'000'000'000);  // milliseconds, not seconds

  cl::log_command_success(&app, id);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "command-log");
  auto first = json::Value::parse(events[0].second);
  auto second = json::Value::parse(events[1].second);
  // Every key, in declaration order, nulls written out.
  EXPECT_EQ(events[0].second,
            "{\"id\":" + std::to_string(id) + ",\"timestamp\":" + std::to_string(log[0].timestamp) +
                ",\"command\":\"git\",\"args\":[\"tag\",\"-a\",\"v1\",\"-m\","
                "\"first\"],\"status\":\"running\",\"duration_ms\":null,\"error\":null}");
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["timestamp"], first["timestamp"]);
  EXPECT_EQ(second["status"], "success");
  EXPECT_TRUE(second["duration_ms"].is_number_unsigned());
  EXPECT_TRUE(second["error"].is_null());
}

TEST_F(CommandLogTest, ErrorsAndLaterReports) {
  auto a = cl::log_command(nullptr, "git am", {"/tmp/x.patch"});
  auto b = cl::log_command(nullptr, "git reset --hard HEAD", {});
  cl::log_command_error(nullptr, a, "");
  cl::log_command_error(nullptr, b, "first");
  cl::log_command_success(nullptr, b);  // a success after an error keeps the text
  auto log = cl::get_command_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].status, RunStatus::Error);
  ASSERT_TRUE(log[0].error.has_value());
  EXPECT_EQ(*log[0].error, "");  // empty, not null
  EXPECT_TRUE(log[0].duration_ms.has_value());
  EXPECT_EQ(log[1].status, RunStatus::Success);
  EXPECT_EQ(log[1].error, std::optional<std::string>("first"));
}

TEST_F(CommandLogTest, CapDropsOldestAndDroppedIdsAreIgnored) {
  test::RecordingAppHandle app;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(cl::log_command(nullptr, "git", {std::to_string(i)}));
  auto log = cl::get_command_log();
  ASSERT_EQ(log.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(log[i].id, ids[50 + i]);

  cl::log_command_success(&app, ids[0]);
  cl::log_command_error(&app, ids[49], "gone");
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(cl::get_command_log(), log);

  cl::clear_command_log();
  EXPECT_TRUE(cl::get_command_log().empty());
  cl::log_command_success(&app, ids[120]);
  EXPECT_TRUE(app.events().empty());
  // Ids go on after a clear.
  EXPECT_EQ(cl::log_command(nullptr, "git", {}), ids.back() + 1);
}

TEST_F(CommandLogTest, ConcurrentWritersKeepIdOrderAndUniqueIds) {
  test::RecordingAppHandle app;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto id = cl::log_command(&app, "git", {});
        cl::log_command_success(&app, id);
      }
    });
  for (auto& t : threads) t.join();
  auto log = cl::get_command_log();
  ASSERT_EQ(log.size(), 80u);
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LT(log[i - 1].id, log[i].id);
  for (const auto& e : log) EXPECT_EQ(e.status, RunStatus::Success);
  // Events for new entries leave in id order.
  uint64_t last = 0;
  for (const auto& [name, payload] : app.events()) {
    auto j = json::Value::parse(payload);
    if (j["status"] != "running") continue;
    EXPECT_GT(j["id"].get<uint64_t>(), last);
    last = j["id"].get<uint64_t>();
  }
}

TEST_F(CommandLogTest, CommandsReadAndClear) {
  test::Harness h;
  auto id = cl::log_command(nullptr, "git lfs prune", {});
  auto j = h.ok_json("get_command_log");
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["id"], id);
  EXPECT_EQ(j[0]["command"], "git lfs prune");
  EXPECT_TRUE(j[0]["args"].is_array());
  EXPECT_TRUE(h.ok_json("clear_command_log").is_null());
  EXPECT_TRUE(h.ok_json("get_command_log").empty());
  EXPECT_TRUE(h.app().events().empty());
}

}  // namespace
}  // namespace sarovel
