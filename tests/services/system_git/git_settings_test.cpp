#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "services/system_git/git_config_file.h"
#include "services/system_git/git_executable.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
namespace gc = git_config;
using models::GitConfig;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class GitSettingsTest : public test::TempEnvTest {
 protected:
  fs::path file() const { return env_.config_home() / "sarovel" / "git_config.json"; }
  void put(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file().parent_path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(GitSettingsTest, PathAndDefaults) {
  EXPECT_EQ(gc::git_config_path(), file());
  GitConfig d = gc::get_git_config();
  EXPECT_EQ(d, GitConfig{});
  EXPECT_TRUE(d.use_cli_for_network);
  EXPECT_EQ(d.refresh_interval_seconds, 30u);
  EXPECT_EQ(d.auto_fetch_interval_seconds, 600u);
  EXPECT_EQ(d.snapshot_interval_seconds, 300u);
  EXPECT_FALSE(d.git_path.has_value());
  EXPECT_FALSE(fs::exists(file().parent_path()));  // reading never creates anything
}

TEST_F(GitSettingsTest, SavesTheExactFileForm) {
  GitConfig c;
  c.use_cli_for_network = false;
  c.git_path = "/opt/git \"new\"/bin\\git";
  c.refresh_interval_seconds = 4294967295u;
  c.auto_fetch_enabled = true;
  c.external_merge_tool = "meld";
  c.detect_permission_changes = true;
  ASSERT_TRUE(gc::set_git_config(c).ok());  // creates the missing folders
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"use_cli_for_network\": false,\n"
            "  \"git_path\": \"/opt/git \\\"new\\\"/bin\\\\git\",\n"
            "  \"bundled_git_path\": null,\n"
            "  \"refresh_interval_seconds\": 4294967295,\n"
            "  \"auto_pull_on_checkout\": false,\n"
            "  \"auto_fetch_enabled\": true,\n"
            "  \"auto_fetch_interval_seconds\": 600,\n"
            "  \"auto_stash_on_checkout\": false,\n"
            "  \"external_diff_tool\": null,\n"
            "  \"external_merge_tool\": \"meld\",\n"
            "  \"learning_mode_enabled\": false,\n"
            "  \"snapshots_enabled\": false,\n"
            "  \"snapshot_interval_seconds\": 300,\n"
            "  \"detect_permission_changes\": true\n"
            "}");
  EXPECT_EQ(gc::get_git_config(), c);
  EXPECT_EQ(siblings(), std::vector<std::string>{"git_config.json"});  // no temporary left
}

TEST_F(GitSettingsTest, ReadingRules) {
  GitConfig only_false;
  only_false.use_cli_for_network = false;
  GitConfig empty_path;
  empty_path.git_path = "";
  GitConfig max_interval;
  max_interval.snapshot_interval_seconds = 4294967295u;
  GitConfig short_array;
  short_array.use_cli_for_network = false;
  short_array.git_path = "/g";
  short_array.refresh_interval_seconds = 5;
  const std::string all_but_required =
      R"({"git_path":"/x","refresh_interval_seconds":1,"auto_pull_on_checkout":true,)"
      R"("auto_fetch_enabled":true,"auto_fetch_interval_seconds":2,"auto_stash_on_checkout":true,)"
      R"("learning_mode_enabled":true,"snapshots_enabled":true,"snapshot_interval_seconds":3})";

  struct Case {
    std::string text;
    std::optional<GitConfig> expect;  // none: the file does not read (defaults)
  } cases[] = {
      {R"({"use_cli_for_network": false})", only_false},
      {R"({"use_cli_for_network": false, "future_key": [1, {"x": 2}]})", only_false},
      {" \t\r\n{\"use_cli_for_network\": false}\r\n\t ", only_false},
      {R"({"use_cli_for_network": true, "git_path": ""})", empty_path},
      {R"({"use_cli_for_network": true, "git_path": null})", GitConfig{}},
      {R"({"use_cli_for_network": true, "snapshot_interval_seconds": 4294967295})", max_interval},
      {R"([true, null, null])", GitConfig{}},
      {R"([false, "/g", null, 5])", short_array},
      {all_but_required, std::nullopt},
      {R"({"use_cli_for_network": true, "git_path": "/a", "git_path": "/b"})", std::nullopt},
      {R"({"use_cli_for_network": true, "refresh_interval_seconds": 4294967296})", std::nullopt},
      {R"({"use_cli_for_network": true, "refresh_interval_seconds": -1})", std::nullopt},
      {R"({"use_cli_for_network": true, "refresh_interval_seconds": 30.5})", std::nullopt},
      {R"({"use_cli_for_network": "yes"})", std::nullopt},
      {R"({"Use_Cli_For_Network": true})", std::nullopt},
      {R"({"use_cli_for_network": true} x)", std::nullopt},
      {R"({"use_cli_for_network": true}{})", std::nullopt},
      {R"([true])", std::nullopt},
      {R"([true,null,null,30,false,false,600,false,null,null,false,false,300,false,1])",
       std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
      {"{\"use_cli_for_network\": true, \"git_path\": \"\xFF\"}", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(gc::get_git_config(), c.expect.value_or(GitConfig{})) << c.text;
    EXPECT_EQ(gc::from_file_text(c.text).ok(), c.expect.has_value()) << c.text;
  }
  EXPECT_EQ(
      gc::from_file_text(R"({"use_cli_for_network": true, "git_path": "/a", "git_path": "/b"})")
          .error()
          .rfind("duplicate field `git_path` at line 1 column ", 0),
      0u);
  EXPECT_EQ(
      gc::from_file_text(all_but_required).error().rfind("missing field `use_cli_for_network`", 0),
      0u);
  EXPECT_EQ(gc::from_file_text("[true]").error().rfind("invalid length 1", 0), 0u);

  // A folder where the file should be reads as the defaults too.
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_EQ(gc::get_git_config(), GitConfig{});
}

TEST_F(GitSettingsTest, UnknownKeysGoAtTheNextSave) {
  put(R"({"use_cli_for_network": false, "future_key": 1})");
  auto c = gc::get_git_config();
  ASSERT_TRUE(gc::set_git_config(c).ok());
  EXPECT_EQ(slurp(file()).find("future_key"), std::string::npos);
  EXPECT_EQ(siblings(), std::vector<std::string>{"git_config.json"});
}

TEST_F(GitSettingsTest, BrokenFileIsKeptAsideBeforeASave) {
  const std::string broken =
      "{\n  \"use_cli_for_network\": false,\n  \"git_path\": \"/opt/git\"\n";  // cut off
  put(broken);
  EXPECT_EQ(gc::get_git_config(), GitConfig{});
  EXPECT_EQ(slurp(file()), broken);  // reading leaves it alone

  ASSERT_TRUE(gc::update_git_config([](GitConfig& c) { c.auto_fetch_enabled = true; }).ok());
  auto names = siblings();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "git_config.json");
  EXPECT_EQ(names[1].rfind("git_config.json.broken-", 0), 0u) << names[1];
  EXPECT_EQ(slurp(file().parent_path() / names[1]), broken);
  GitConfig expect;
  expect.auto_fetch_enabled = true;
  EXPECT_EQ(gc::get_git_config(), expect);

  // A good file is simply replaced.
  ASSERT_TRUE(gc::set_git_config(GitConfig{}).ok());
  EXPECT_EQ(siblings().size(), 2u);
}

TEST_F(GitSettingsTest, SavesAreOwnerOnlyWhateverTheUmask) {
  // In octal, as chmod writes them.
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0
               ? (std::stringstream() << std::oct << std::showbase << (st.st_mode & 07777)).str()
               : std::string("missing");
  };
  const mode_t previous = ::umask(0);  // the widest a caller could have
  // A new folder, then a folder and a file that an older save left open to others.
  auto first = gc::set_git_config(GitConfig{});
  const std::string new_folder = mode_of(file().parent_path()), new_file = mode_of(file());
  ::chmod(file().parent_path().c_str(), 0755);
  ::chmod(file().c_str(), 0644);
  GitConfig c;
  c.auto_fetch_enabled = true;
  auto r = gc::update_git_config([&](GitConfig& g) { g = c; });
  ::umask(previous);  // before any assertion can end the test
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(new_folder, "0700");
  EXPECT_EQ(new_file, "0600");
  EXPECT_EQ(mode_of(file().parent_path()), "0700");
  EXPECT_EQ(mode_of(file()), "0600");
  EXPECT_EQ(gc::get_git_config(), c);
}

TEST_F(GitSettingsTest, FailedSavesLeaveTheFileAsItWas) {
  GitConfig c;
  c.git_path = "/usr/bin/git";
  ASSERT_TRUE(gc::set_git_config(c).ok());
  const std::string before = slurp(file());

  // The write of the new text fails halfway (the file-size limit stands in for a full disk).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  GitConfig other;
  other.external_diff_tool = "meld";
  auto r = gc::set_git_config(other);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Error saving configuration: File too large (os error 27)");
  EXPECT_EQ(slurp(file()), before);
  EXPECT_EQ(siblings(), std::vector<std::string>{"git_config.json"});

  // No folder can be made under a regular file.
  test::TempDir d;
  std::ofstream(d.path() / "plain") << "x";
  env_.set("XDG_CONFIG_HOME", (d.path() / "plain").string());
  EXPECT_EQ(gc::set_git_config(other).error(),
            "Error creating directory: Not a directory (os error 20)");
}

TEST_F(GitSettingsTest, ConcurrentSavesNeverLeaveAPartialFile) {
  ASSERT_TRUE(gc::set_git_config(GitConfig{}).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = slurp(file());
      if (!gc::from_file_text(text).ok()) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        GitConfig c;
        c.git_path = std::string(static_cast<std::size_t>(1 + (t * 37 + i * 11) % 300), 'a' + t);
        EXPECT_TRUE(gc::set_git_config(c).ok());
      }
    });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(siblings(), std::vector<std::string>{"git_config.json"});
}

TEST_F(GitSettingsTest, UpdatesUnderTheLockLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(gc::update_git_config([](GitConfig& c) { ++c.refresh_interval_seconds; }).ok());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gc::get_git_config().refresh_interval_seconds, 30u + 80u);
}

TEST_F(GitSettingsTest, EffectiveGitPath) {
  test::TempDir d;
  std::string chosen = (d.path() / "chosen-git").string();
  std::string bundled = (d.path() / "bundled-git").string();
  std::ofstream(bundled) << "";
  GitConfig c;
  c.git_path = chosen;  // missing
  c.bundled_git_path = bundled;
  EXPECT_EQ(gc::effective_git_path(c), bundled);
  std::ofstream(chosen) << "";
  EXPECT_EQ(gc::effective_git_path(c), chosen);
  c.git_path = "/nonexistent/git";
  c.bundled_git_path = "/nonexistent/bundled";
  EXPECT_EQ(gc::effective_git_path(c), git_executable::cached_system_git_path());
}

}  // namespace
}  // namespace sarovel
