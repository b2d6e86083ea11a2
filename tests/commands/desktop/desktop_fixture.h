#pragma once
// What the desktop-service tests share: a home of their own, a store with one repository row,
// a dispatcher harness, and waiting for a condition with a generous deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel::test {

// Polls `done` until it holds or `seconds` pass; the machine may be busy, so the deadline is
// long and nothing depends on how fast it comes true.
inline bool wait_until(const std::function<bool()>& done, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The payloads of the recorded events named `name`, in order.
inline std::vector<std::string> event_payloads(const RecordingAppHandle& app, const std::string& name) {
  std::vector<std::string> out;
  for (auto& [event, payload] : app.events())
    if (event == name) out.push_back(payload);
  return out;
}

class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override { db_ = test::open_app_store(env_, h_); }

  // Adds a repository row for `folder` and returns its id.
  std::string add_repo(const std::filesystem::path& folder, const std::string& id = "repo-1") {
    models::Repository row;
    row.id = id;
    row.name = folder.filename().string();
    row.path = folder.string();
    row.is_open = true;
    auto stored = db_->upsert_repository(row);
    EXPECT_TRUE(stored.ok()) << stored.error();
    return stored.ok() ? stored->id : id;
  }

  TempEnv env_;
  std::shared_ptr<db::Database> db_;
  Harness h_;
};

}  // namespace sarovel::test
