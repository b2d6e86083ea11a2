#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/system_git/fake_git.h"
#include "services/system_git/git_config_file.h"
#include "services/system_git/git_executable.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
namespace gc = git_config;
namespace ge = git_executable;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string json_string(const std::string& s) { return json::to_json(s); }

class GitSettingsCommandsTest : public test::TempEnvTest {
 protected:
  fs::path file() const { return env_.config_home() / "sarovel" / "git_config.json"; }
  test::Harness h;
};

TEST_F(GitSettingsCommandsTest, GetAndSet) {
  auto r = h.invoke("get_git_config");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(
      r.body,
      R"({"use_cli_for_network":true,"git_path":null,"bundled_git_path":null,)"
      R"("refresh_interval_seconds":30,"auto_pull_on_checkout":false,"auto_fetch_enabled":false,)"
      R"("auto_fetch_interval_seconds":600,"auto_stash_on_checkout":false,"external_diff_tool":null,)"
      R"("external_merge_tool":null,"learning_mode_enabled":false,"snapshots_enabled":false,)"
      R"("snapshot_interval_seconds":300,"detect_permission_changes":false})");

  auto set = h.invoke("set_git_config", R"({"config":{"use_cli_for_network":false,"unknown":1}})");
  ASSERT_TRUE(set.ok) << set.body;
  EXPECT_EQ(set.body, "null");
  auto j = h.ok_json("get_git_config");
  EXPECT_EQ(j["use_cli_for_network"], false);
  EXPECT_EQ(j.size(), 14u);
  EXPECT_FALSE(j.contains("unknown"));

  // Array form, cut short after the three required positions and one more.
  ASSERT_TRUE(h.invoke("set_git_config", R"({"config":[true,"/opt/git",null,45]})").ok);
  j = h.ok_json("get_git_config");
  EXPECT_EQ(j["git_path"], "/opt/git");
  EXPECT_EQ(j["refresh_interval_seconds"], 45);
}

TEST_F(GitSettingsCommandsTest, RefusedSavesLeaveTheFileByteIdentical) {
  ASSERT_TRUE(
      h.invoke("set_git_config", R"({"config":{"use_cli_for_network":false,"git_path":"/g"}})").ok);
  const std::string before = slurp(file());
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"config":{"git_path":"/other"}})",
       "invalid args `config` for command `set_git_config`: missing field `use_cli_for_network`"},
      {R"({"config":{"use_cli_for_network":true,"refresh_interval_seconds":-1}})", nullptr},
      {R"({"config":{"use_cli_for_network":true,"snapshot_interval_seconds":4294967296}})",
       nullptr},
      {R"({"config":{"use_cli_for_network":true,"auto_fetch_interval_seconds":30.5}})", nullptr},
      {R"({"config":[true]})", nullptr},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = h.invoke("set_git_config", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    if (c.error) {
      EXPECT_EQ(r.body, c.error);
    }
    EXPECT_EQ(r.body.rfind("invalid args `config` for command `set_git_config`: ", 0), 0u)
        << r.body;
    EXPECT_EQ(slurp(file()), before) << c.args;
  }
}

TEST_F(GitSettingsCommandsTest, BundledGitOnLinux) {
  // The download is refused at once: nothing is fetched and nothing is written.
  auto r = h.invoke("download_bundled_git");
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.body.find("package manager"), std::string::npos) << r.body;
  EXPECT_FALSE(fs::exists(env_.config_home() / "sarovel"));

  EXPECT_EQ(h.ok_json("is_mingit_available"), false);
  test::TempDir d;
  std::string bundled = (d.path() / "git").string();
  ASSERT_TRUE(
      h.invoke("set_git_config", R"({"config":{"use_cli_for_network":true,"bundled_git_path":)" +
                                     json_string(bundled) + "}}")
          .ok);
  EXPECT_EQ(h.ok_json("is_mingit_available"), false);  // recorded but missing
  std::ofstream(bundled) << "";
  EXPECT_EQ(h.ok_json("is_mingit_available"), true);

  const std::string before = slurp(file());
  EXPECT_FALSE(h.invoke("download_bundled_git").ok);
  EXPECT_EQ(slurp(file()), before);
}

class SystemGitCommandsTest : public test::TempEnvTest {
 protected:
  void SetUp() override { ASSERT_TRUE(ge::cached_system_git_path()); }
  test::Harness h;
};

TEST_F(SystemGitCommandsTest, SystemGitState) {
  auto real = ge::cached_system_git_path();
  auto info = h.ok_json("detect_system_git");
  EXPECT_EQ(info["path"], *real);
  EXPECT_EQ(info["version"]["full"].get<std::string>().rfind("git version ", 0), 0u);
  // Keys in the order written: path, version; major, minor, patch, full.
  auto body = h.invoke("detect_system_git").body;
  std::size_t last = 0;
  for (const char* k :
       {"\"path\"", "\"version\"", "\"major\"", "\"minor\"", "\"patch\"", "\"full\""}) {
    auto at = body.find(k);
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GE(at, last) << k;
    last = at;
  }
  EXPECT_EQ(h.ok_json("is_git_cli_available"), true);
  EXPECT_EQ(h.ok_json("get_effective_git_path"), *real);
}

TEST_F(SystemGitCommandsTest, VersionOfTheEffectiveGit) {
  test::FakeGit chosen(test::FakeGitSpec().with_version("git version 2.31.0\n"));
  std::string args =
      R"({"config":{"use_cli_for_network":true,"git_path":)" + json_string(chosen.path()) + "}}";
  ASSERT_TRUE(h.invoke("set_git_config", args).ok);
  EXPECT_EQ(h.ok_json("get_effective_git_path"), chosen.path());
  auto r = h.invoke("get_git_version");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, R"({"major":2,"minor":31,"patch":0,"full":"git version 2.31.0"})");

  test::FakeGit failing(test::FakeGitSpec().with_version("whatever", 1));
  args =
      R"({"config":{"use_cli_for_network":true,"git_path":)" + json_string(failing.path()) + "}}";
  ASSERT_TRUE(h.invoke("set_git_config", args).ok);
  r = h.invoke("get_git_version");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Error executing Git: Could not get Git version");
}

}  // namespace
}  // namespace sarovel
