#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "services/system_git/fake_git.h"
#include "services/system_git/git_executable.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace ge = git_executable;
using test::FakeGit;
using test::FakeGitSpec;

// Runs that change PATH must not be the first to fill the process-wide git path.
class SystemGitTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    real_git_ = ge::cached_system_git_path();
    ASSERT_TRUE(real_git_) << "these tests need git on PATH";
    env_.set("GIT_TERMINAL_PROMPT", std::nullopt);
    env_.set("GIT_SSH_COMMAND", std::nullopt);
    env_.set("GIT_SSH", std::nullopt);
    // The runners act on the repository of their folder; the fake git is run in one.
    std::filesystem::create_directories(work_dir());
    auto init = platform::run_process({*real_git_, "init", "-q", work_dir()});
    ASSERT_TRUE(init.ok() && init->success());
  }
  std::string work_dir() const {
    return (std::filesystem::canonical(env_.root()) / "work").string();
  }
  std::string work() const { return work_dir(); }
  std::optional<std::string> real_git_;
};

// ---- version --------------------------------------------------------------------------------

TEST(SystemGitVersion, ParsesTheVersionLine) {
  struct Case {
    const char* output;
    uint32_t major, minor, patch;
    const char* full;
  } cases[] = {
      {"git version 2.39.5\n", 2, 39, 5, "git version 2.39.5"},
      {"git version 2.45.1.windows.1\r\n", 2, 45, 1, "git version 2.45.1.windows.1"},
      {"git version 2.39.3 (Apple Git-146)\n", 2, 39, 3, "git version 2.39.3 (Apple Git-146)"},
      {"git version 2", 2, 0, 0, "git version 2"},
      {"git version 2.x.7", 2, 0, 7, "git version 2.x.7"},
      {"git version 2.45.1-rc0", 2, 45, 0, "git version 2.45.1-rc0"},
      {"git version 2.+45.1", 2, 45, 1, "git version 2.+45.1"},
      {"git version 99999999999.1.1", 0, 1, 1, "git version 99999999999.1.1"},
      {"  git\xC2\xA0version\xE2\x80\x83"
       "2.40.0\xE3\x80\x80",
       2, 40, 0,
       "git\xC2\xA0version\xE2\x80\x83"
       "2.40.0"},
  };
  for (const auto& c : cases) {
    auto v = ge::parse_git_version(c.output);
    ASSERT_TRUE(v.ok()) << c.output << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.output;
    EXPECT_EQ(v->minor, c.minor) << c.output;
    EXPECT_EQ(v->patch, c.patch) << c.output;
    EXPECT_EQ(v->full, c.full) << c.output;
  }
  for (const char* garbage :
       {"git version +2.45.1", "git version", "", "\xFF\xFE garbage", "v2.3"}) {
    auto v = ge::parse_git_version(garbage);
    ASSERT_FALSE(v.ok()) << garbage;
    EXPECT_EQ(v.error(), "Error executing Git: Unrecognized version format");
  }
}

TEST(SystemGitVersion, ConfigFromEnvironmentNeedsTwoThirtyOne) {
  auto at = [](uint32_t a, uint32_t b) {
    return ge::supports_config_env(ge::GitVersion{a, b, 0, ""});
  };
  EXPECT_FALSE(at(2, 30));
  EXPECT_TRUE(at(2, 31));
  EXPECT_TRUE(at(2, 45));
  EXPECT_TRUE(at(3, 0));
  EXPECT_FALSE(at(1, 99));
}

TEST_F(SystemGitTest, QueriesRealAndFakeExecutables) {
  auto real = ge::query_git_version(*real_git_);
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_EQ(real->full.rfind("git version ", 0), 0u) << real->full;
  EXPECT_GE(real->major, 2u);

  FakeGit old(FakeGitSpec().with_version("git version 2.30.9\n"));
  FakeGit fresh(FakeGitSpec().with_version("git version 2.31.0\n"));
  FakeGit broken(FakeGitSpec().with_version("git version 2.40.0\n", 1));
  auto v = ge::query_git_version(fresh.path());
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, (ge::GitVersion{2, 31, 0, "git version 2.31.0"}));
  EXPECT_TRUE(ge::supports_config_env(fresh.path()));
  EXPECT_FALSE(ge::supports_config_env(old.path()));
  EXPECT_FALSE(ge::supports_config_env(broken.path()));
  EXPECT_FALSE(ge::supports_config_env("/nonexistent/git"));

  auto failed = ge::query_git_version(broken.path());
  EXPECT_EQ(failed.error(), "Error executing Git: Could not get Git version");
  auto missing = ge::query_git_version("/nonexistent/git");
  EXPECT_EQ(missing.error(), "IO error: No such file or directory (os error 2)");
}

// ---- discovery ------------------------------------------------------------------------------

TEST_F(SystemGitTest, DiscoveryPrefersPathThenFixedPlacesInOrder) {
  FakeGit on_path;
  test::TempDir empty, fixed;
  std::string first = (fixed.path() / "first-git").string();
  std::string second = (fixed.path() / "second-git").string();
  std::ofstream(first) << "";
  std::ofstream(second) << "";

  env_.set("PATH", empty.path().string() + ":" + on_path.bin_dir().string());
  EXPECT_EQ(ge::find_system_git_in({first, second}), on_path.path());

  env_.set("PATH", empty.path().string());
  EXPECT_EQ(ge::find_system_git_in({"/nonexistent/git", second, first}), second);
  EXPECT_EQ(ge::find_system_git_in({"/nonexistent/git"}), std::nullopt);

  // The cached answer stays what the first reader found.
  EXPECT_EQ(ge::cached_system_git_path(), real_git_);
}

// ---- runners --------------------------------------------------------------------------------

TEST_F(SystemGitTest, RunGitWithRealGit) {
  test::GitRepo repo;
  std::string head = repo.commit_file("a.txt", "a\n", "first");
  auto out = ge::run_git(*real_git_, {"rev-parse", "HEAD"}, repo.path());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, head + "\n");  // not trimmed

  // Messages come in English whatever the user's language, ending as git wrote them.
  env_.set("LANG", "de_DE.UTF-8");
  auto bad = ge::run_git(*real_git_, {"rev-parse", "--verify", "no-such-ref"}, repo.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Git command failed: fatal: Needed a single revision\n");

  // Standard input is closed when not fed, so a reader of it ends at once.
  auto empty = ge::run_git(*real_git_, {"hash-object", "--stdin"}, repo.path());
  EXPECT_EQ(*empty, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
  auto fed = ge::run_git_with_stdin(*real_git_, {"hash-object", "--stdin"}, repo.path(), "hello\n");
  EXPECT_EQ(*fed, "ce013625030ba8dba906f756967f9e9ca394464a\n");
}

TEST_F(SystemGitTest, RunnersSetANonInteractiveEnvironment) {
  FakeGit fake(FakeGitSpec().with_output("out", "", 0));
  auto r = ge::run_git_with_env(fake.path(), {"rebase", "-i", "--autosquash", "HEAD~2"}, work(),
                                {{"GIT_SEQUENCE_EDITOR", "true"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "out");
  EXPECT_EQ(fake.argv(),
            (std::vector<std::string>{fake.path(), "rebase", "-i", "--autosquash", "HEAD~2"}));
  EXPECT_EQ(fake.cwd(), work());
  auto env = fake.env();
  EXPECT_EQ(env["GIT_SEQUENCE_EDITOR"], "true");
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(env["LC_ALL"], "C");
  EXPECT_EQ(env["GIT_SSH_COMMAND"], ge::PLAIN_SSH_COMMAND);
  EXPECT_EQ(env["HOME"], env_.home().string());  // the caller's environment is kept
  EXPECT_EQ(std::string(ge::PLAIN_SSH_COMMAND).size(), 77u);

  // An ssh command the user set up is theirs to keep on plain runs.
  env_.set("GIT_SSH_COMMAND", "ssh -F /home/me/custom");
  ASSERT_TRUE(ge::run_git(fake.path(), {"status"}, work()).ok());
  EXPECT_EQ(fake.env()["GIT_SSH_COMMAND"], "ssh -F /home/me/custom");
}

TEST_F(SystemGitTest, FailureTexts) {
  struct Case {
    FakeGitSpec spec;
    const char* plain;   // run_git, _with_env, _with_stdin
    const char* remote;  // run_git_with_ssh, _with_token
  } cases[] = {
      {FakeGitSpec().with_output("", "only stderr", 0), nullptr,
       nullptr},  // exit 0: success, empty value
      {FakeGitSpec().with_output("", "fatal: bad\n", 128), "Git command failed: fatal: bad\n",
       "Git command failed: fatal: bad\n"},
      {FakeGitSpec().with_output("a line\n", "", 1),
       "Git command failed: ", "Git command failed: a line\n"},
      {FakeGitSpec().with_output("", "", 1),
       "Git command failed: ", "Git command failed: Git exited with code 1"},
      // curl's low-speed abort: the remote stopped answering.
      {FakeGitSpec().with_output("",
                                 "fatal: unable to access 'http://h/r.git/': Operation too slow. "
                                 "Less than 1 bytes/sec transferred the last 30 seconds\n",
                                 128),
       "Git command failed: fatal: unable to access 'http://h/r.git/': Operation too slow. Less "
       "than 1 bytes/sec transferred the last 30 seconds\n",
       "Git command failed: The remote stopped answering: nothing arrived from it for 30 seconds, "
       "so the run was stopped. Check the network connection and the remote's address, then try "
       "again."},
  };
  for (const auto& c : cases) {
    FakeGit fake(c.spec);
    std::vector<Result<std::string>> plain;
    plain.push_back(ge::run_git(fake.path(), {"x"}, work()));
    plain.push_back(ge::run_git_with_env(fake.path(), {"x"}, work(), {}));
    plain.push_back(ge::run_git_with_stdin(fake.path(), {"x"}, work(), "in"));
    std::vector<Result<std::string>> remote;
    remote.push_back(ge::run_git_with_ssh(fake.path(), {"x"}, work(), std::nullopt));
    remote.push_back(ge::run_git_with_token(fake.path(), {"x"}, work(), "u", "t"));
    for (auto& r : plain) {
      if (c.plain == nullptr) {
        EXPECT_EQ(*r, "");
      } else {
        EXPECT_EQ(r.error(), c.plain);
      }
    }
    for (auto& r : remote) {
      if (c.remote == nullptr) {
        EXPECT_EQ(*r, "");
      } else {
        EXPECT_EQ(r.error(), c.remote);
      }
    }
  }
}

TEST_F(SystemGitTest, MissingExecutableIsAnIoErrorForEveryRunner) {
  const std::string missing = "/nonexistent/bin/git";
  const std::string text = "IO error: No such file or directory (os error 2)";
  EXPECT_EQ(ge::run_git(missing, {"status"}, work()).error(), text);
  EXPECT_EQ(ge::run_git_with_env(missing, {"status"}, work(), {{"A", "b"}}).error(), text);
  EXPECT_EQ(ge::run_git_with_stdin(missing, {"apply"}, work(), "x").error(), text);
  EXPECT_EQ(ge::run_git_with_ssh(missing, {"fetch"}, work(), std::nullopt).error(), text);
  // The token runner asks the version first and refuses without it; still no command line.
  auto token = ge::run_git_with_token(missing, {"fetch"}, work(), "u", "t");
  EXPECT_NE(token.error().find("Git 2.31 or newer"), std::string::npos) << token.error();
}

TEST_F(SystemGitTest, StdinIsFedAndClosed) {
  FakeGit fake;
  std::string patch = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n";
  ASSERT_TRUE(ge::run_git_with_stdin(fake.path(), {"apply", "--cached", "-"}, work(), patch).ok());
  EXPECT_EQ(fake.stdin_text(), patch);
  ASSERT_TRUE(ge::run_git_with_stdin(fake.path(), {"apply"}, work(), "").ok());
  EXPECT_EQ(fake.stdin_text(), "");
}

TEST_F(SystemGitTest, SshKeyPaths) {
  FakeGit fake;
  auto ok = ge::run_git_with_ssh(fake.path(), {"ls-remote", "origin"}, work(),
                                 std::string("/home/user name/.ssh/id_ed25519"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  auto env = fake.env();
  // Connecting, and a server that goes silent later, are bounded by the network limits.
  EXPECT_EQ(env["GIT_SSH_COMMAND"],
            "ssh -i \"/home/user name/.ssh/id_ed25519\" -o IdentitiesOnly=yes -o "
            "StrictHostKeyChecking=accept-new -o BatchMode=yes -o ConnectTimeout=30 -o "
            "ServerAliveInterval=10 -o ServerAliveCountMax=2");
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");

  ASSERT_TRUE(ge::run_git_with_ssh(fake.path(), {"fetch"}, work(), std::nullopt).ok());
  EXPECT_EQ(fake.env()["GIT_SSH_COMMAND"],
            "ssh -o StrictHostKeyChecking=accept-new -o BatchMode=yes -o ConnectTimeout=30 -o "
            "ServerAliveInterval=10 -o ServerAliveCountMax=2");
  EXPECT_EQ(fake.env()["GIT_SSH_COMMAND"], ge::network_ssh_command());

  FakeGit untouched;
  EXPECT_EQ(ge::run_git_with_ssh(untouched.path(), {"fetch"}, work(), std::string()).error(),
            "Error executing Git: SSH key path is empty");
  ASSERT_EQ(ge::INVALID_KEY_PATH_CHARS.size(), 18u);
  for (char c : ge::INVALID_KEY_PATH_CHARS) {
    std::string key = "/home/u/.ssh/id";
    key.insert(key.begin() + 8, c);
    EXPECT_EQ(ge::run_git_with_ssh(untouched.path(), {"fetch"}, work(), key).error(),
              "Error executing Git: SSH key path contains invalid characters")
        << static_cast<int>(c);
  }
  EXPECT_FALSE(ge::validate_ssh_key_path("C:\\Users\\name\\.ssh\\id_rsa").ok());
  EXPECT_EQ(*ge::validate_ssh_key_path("C:/Users/name/.ssh/id_rsa"), "C:/Users/name/.ssh/id_rsa");
  EXPECT_FALSE(untouched.ran());
}

TEST_F(SystemGitTest, TokenTravelsInTheEnvironmentOnly) {
  const std::string token = "ghp_S3cretTokenValue";
  FakeGit fake(FakeGitSpec().with_version("git version 2.43.0\n"));
  auto r = ge::run_git_with_token(fake.path(), {"push", "origin", "main"}, work(), "x-access-token",
                                  token);
  ASSERT_TRUE(r.ok()) << r.error();
  // The stall limit's settings come first; they hold nothing secret.
  EXPECT_EQ(fake.argv(),
            (std::vector<std::string>{fake.path(), "-c", "http.lowSpeedLimit=1", "-c",
                                      "http.lowSpeedTime=30", "push", "origin", "main"}));
  std::string base64 = "eC1hY2Nlc3MtdG9rZW46Z2hwX1MzY3JldFRva2VuVmFsdWU=";
  std::string cmdline = fake.raw_cmdline();
  EXPECT_EQ(cmdline.find(token), std::string::npos);
  EXPECT_EQ(cmdline.find(base64), std::string::npos);
  EXPECT_EQ(cmdline.find("extraheader"), std::string::npos);
  auto env = fake.env();
  EXPECT_EQ(env["GIT_CONFIG_COUNT"], "2");
  EXPECT_EQ(env["GIT_CONFIG_KEY_0"], "http.extraheader");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_0"], "Authorization: Basic " + base64);
  // git would send the header on to wherever a redirect points.
  EXPECT_EQ(env["GIT_CONFIG_KEY_1"], "http.followRedirects");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_1"], "false");
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(env["GIT_SSH_COMMAND"], ge::network_ssh_command());

  EXPECT_EQ(ge::basic_auth_header("", "tok"), "Authorization: Basic OnRvaw==");
  EXPECT_EQ(ge::basic_auth_header("u", ""), "Authorization: Basic dTo=");
  EXPECT_EQ(ge::basic_auth_header("ab", "c"), "Authorization: Basic YWI6Yw==");
}

TEST_F(SystemGitTest, TokenIsRefusedByOldOrUnknownGit) {
  for (const char* version : {"git version 2.30.9\n", "git version 1.8.3.1\n", "not a version\n"}) {
    FakeGit fake(FakeGitSpec().with_version(version));
    auto r = ge::run_git_with_token(fake.path(), {"fetch", "origin"}, work(), "u", "secret");
    ASSERT_FALSE(r.ok()) << version;
    EXPECT_EQ(r.error().rfind("Error executing Git: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("Git 2.31 or newer"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("secret"), std::string::npos);
    EXPECT_FALSE(fake.ran()) << version;
  }
}

TEST_F(SystemGitTest, RealGitReadsTheHeaderFromTheEnvironment) {
  auto r = ge::run_git_with_token(*real_git_, {"config", "--get", "http.extraheader"}, work(),
                                  "user", "tok");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Authorization: Basic dXNlcjp0b2s=\n");
}

TEST_F(SystemGitTest, AuthRunnerUsesTheSystemGitWithTheCredentials) {
  using Auth = ge::GitCliAuth;
  auto header = ge::run_git_with_auth({"config", "--get", "http.extraheader"}, work(),
                                      Auth{Auth::HttpsToken{"user", "tok"}});
  ASSERT_TRUE(header.has_value());
  ASSERT_TRUE(header->ok()) << header->error();
  EXPECT_EQ(**header, "Authorization: Basic dXNlcjp0b2s=\n");

  auto bad_key = ge::run_git_with_auth({"fetch"}, work(), Auth{Auth::SshKey{"/home/u/.ssh/id;rm"}});
  ASSERT_TRUE(bad_key.has_value());
  EXPECT_EQ(bad_key->error(), "Error executing Git: SSH key path contains invalid characters");

  // Without credentials git runs plainly; a failure comes back as its text.
  auto none = ge::run_git_with_auth({"rev-parse", "--verify", "HEAD"}, work(), Auth{});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->error().rfind("Git command failed: fatal: ", 0), 0u) << none->error();
}

TEST_F(SystemGitTest, ARunThatNeverEndsIsStopped) {
  FakeGit fake(FakeGitSpec().hanging());
  auto r = ge::run_git(fake.path(), {"fetch"}, work(), std::chrono::seconds(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Git command failed: git did not finish within 1 second and was stopped");
}

}  // namespace
}  // namespace sarovel
