// The clone service: progress coalescing, git's argument list, destination checks, and a
// token-authenticated clone and connection test against http-backend on 127.0.0.1.
#include "services/remotes/git_clone.h"

#include <gtest/gtest.h>

#include <fstream>

#include "services/remotes/clone_servers.h"
#include "services/remotes/remote_manage.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using models::CloneProgress;
using services::CloneProgressSink;

CloneProgress dl(float pct) { return CloneProgress{"downloading", 1, 10, 5, pct}; }

std::vector<std::string> stages_and_percents(const test::RecordingAppHandle& app) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : app.events()) {
    auto v = json::Value::parse(payload);
    out.push_back(v["stage"].get<std::string>() + " " + std::to_string(static_cast<int>(v["percent"].get<float>())));
  }
  return out;
}

TEST(CloneProgressSink, CoalescesWithinAStageAndNeverLosesTheLastReport) {
  test::RecordingAppHandle app;
  auto t = CloneProgressSink::Clock::time_point{};
  CloneProgressSink sink(&app, std::chrono::milliseconds(50), [&] { return t; });

  sink.report(CloneProgress{"starting", 0, 0, 0, 0});
  sink.report(CloneProgress{"starting", 0, 0, 0, 0});  // same stage, too soon: held back
  t += std::chrono::milliseconds(1);
  sink.report(dl(1));   // a new stage goes at once (after the held-back report)
  sink.report(dl(2));   // held back
  t += std::chrono::milliseconds(10);
  sink.report(dl(3));   // still too soon: replaces 2
  t += std::chrono::milliseconds(60);
  sink.report(dl(40));  // interval passed: sent, 3 dropped
  t += std::chrono::milliseconds(1);
  sink.report(dl(99));  // held back, then sent before the final event
  sink.finish(CloneProgress{"complete", 0, 0, 0, 100});

  EXPECT_EQ(stages_and_percents(app),
            (std::vector<std::string>{"starting 0", "starting 0", "downloading 1", "downloading 40", "downloading 99",
                                      "complete 100"}));
  EXPECT_EQ(app.events().front().first, "clone-progress");

  // A flood of reports in one instant gives one event plus the last one.
  test::RecordingAppHandle app2;
  CloneProgressSink flood(&app2, std::chrono::milliseconds(50), [&] { return t; });
  for (int i = 0; i <= 100; ++i) flood.report(dl(static_cast<float>(i)));
  flood.flush();
  EXPECT_EQ(stages_and_percents(app2), (std::vector<std::string>{"downloading 0", "downloading 100"}));
}

TEST(CloneCliArgs, OptionsInOrderAndPositionalsAfterDoubleDash) {
  services::CloneRequest req{"https://example.invalid/r.git", "/tmp/x", 1, true, true};
  EXPECT_EQ(services::clone_cli_args(req),
            (std::vector<std::string>{"clone", "--progress", "--depth", "1", "--filter=blob:none", "--single-branch",
                                      "--", "https://example.invalid/r.git", "/tmp/x"}));
  req = {"u", "p", std::nullopt, false, false};
  EXPECT_EQ(services::clone_cli_args(req), (std::vector<std::string>{"clone", "--progress", "--", "u", "p"}));
}

TEST(CloneTarget, OnlyAbsenceOrAnEmptyFolderIsFree) {
  test::TempDir d;
  fs::create_directories(d.path() / "empty");
  fs::create_directories(d.path() / "full");
  std::ofstream(d.path() / "full" / "f") << "x";
  std::ofstream(d.path() / "file") << "x";
  fs::create_symlink(d.path() / "missing", d.path() / "dangling");
  fs::create_directory_symlink(d.path() / "empty", d.path() / "link-to-empty");
  EXPECT_TRUE(services::clone_target_is_free(d.path() / "absent"));
  EXPECT_TRUE(services::clone_target_is_free(d.path() / "empty"));
  EXPECT_TRUE(services::clone_target_is_free(d.path() / "link-to-empty"));
  EXPECT_FALSE(services::clone_target_is_free(d.path() / "full"));
  EXPECT_FALSE(services::clone_target_is_free(d.path() / "file"));
  EXPECT_FALSE(services::clone_target_is_free(d.path() / "dangling"));
}

class CloneToken : public ::testing::Test {
 protected:
  void SetUp() override {
    src_.commit_file("a.txt", "1\n", "one");
    src_.commit_file("a.txt", "2\n", "two");
    fs::create_directories(work_.path() / "served");
    src_.git("clone", "--bare", "-q", "--", src_.path().string(), (work_.path() / "served" / "r.git").string());
  }
  services::RemoteAuth token(const std::string& secret, int port) {
    services::RemoteAuth a;
    a.value = services::RemoteAuth::HttpsToken{"alice", secret, services::TokenBinding{"127.0.0.1", port}};
    return a;
  }

  test::TempEnv env_;
  test::TempDir work_;
  test::GitRepo src_;
};

TEST_F(CloneToken, TokenReachesOnlyItsServerAndNeverTheEventsOrErrors) {
  test::AuthHttpGit server(work_.path() / "served", "alice", "tok-123456");
  test::RecordingAppHandle app;
  auto out = work_.path() / "out" / "r";
  services::CloneRequest req{server.url("r.git"), out.string(), 1, false, false};

  auto done = services::clone_with_cli(req, token("tok-123456", server.port()), &app);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->workdir().value_or(""), out.string() + "/");
  auto seen = server.authorizations();
  EXPECT_NE(std::find(seen.begin(), seen.end(), git_executable::basic_auth_header("alice", "tok-123456")), seen.end());
  for (const auto& [name, payload] : app.events()) EXPECT_EQ(payload.find("tok-123456"), std::string::npos);

  // A refused token: the folder and its new parent go again, and the error holds no secret.
  auto refused_out = work_.path() / "out2" / "r";
  req.path = refused_out.string();
  auto refused = services::clone_with_cli(req, token("wrong-token-9", server.port()), &app);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Clone failed: ", 0), 0u) << refused.error();
  EXPECT_EQ(refused.error().find("wrong-token-9"), std::string::npos);
  EXPECT_FALSE(fs::exists(work_.path() / "out2"));

  // A token bound to another port is not sent at all.
  auto other_out = work_.path() / "out3";
  req.path = other_out.string();
  auto unbound = services::clone_with_cli(req, token("tok-123456", server.port() + 1), &app);
  EXPECT_FALSE(unbound.ok());
  seen = server.authorizations();
  EXPECT_EQ(seen.back(), "Authorization: ");
}

TEST_F(CloneToken, ConnectionTestWithATokenUsesTheSystemGit) {
  test::AuthHttpGit server(work_.path() / "served", "alice", "tok-123456");
  src_.add_remote("auth", server.url("r.git"));
  services::ConnectionTestInput in;
  in.repo_path = src_.path().string();
  in.remote_name = "auth";
  in.reported_url = server.url("r.git");
  in.config_url = server.url("r.git");
  in.auth = token("tok-123456", server.port());
  auto ok = services::test_remote_connection_blocking(in);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "Connection successful");

  in.auth = token("bad-token-77", server.port());
  auto bad = services::test_remote_connection_blocking(in);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Connection failed: Git command failed: ", 0), 0u) << bad.error();
  EXPECT_EQ(bad.error().find("bad-token-77"), std::string::npos);
}

}  // namespace
}  // namespace sarovel
