// SSH keys made and read in a temporary $HOME/.ssh, and the connection test against an sshd
// of the test's own on 127.0.0.1.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "commands/remotes/ssh_server.h"
#include "platform/process.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quoted(const std::string& s) { return json::to_json(s); }

class SshKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_ = env_.home() / ".ssh";
    // A recording ssh-keygen first on PATH: it keeps its argument vector and environment.
    bin_ = env_.root() / "record-bin";
    fs::create_directories(bin_);
    auto real = platform::find_program("ssh-keygen");
    ASSERT_TRUE(real) << "ssh-keygen is needed";
    std::ofstream w(bin_ / "ssh-keygen");
    w << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (env_.root() / "keygen.log").string()
      << "'\nenv >> '" << (env_.root() / "keygen.log").string() << "'\nexec " << *real
      << " \"$@\"\n";
    w.close();
    fs::permissions(bin_ / "ssh-keygen", fs::perms::owner_all);
    env_.set("PATH", bin_.string() + ":" + std::getenv("PATH"));
  }

  std::string keygen_log() { return read(env_.root() / "keygen.log"); }

  // The public line that `ssh-keygen -y` reads back from the private key with the passphrase.
  std::string read_back(const fs::path& key, const std::string& passphrase) {
    auto r =
        platform::run_process({"/usr/bin/ssh-keygen", "-y", "-P", passphrase, "-f", key.string()});
    if (!r.ok() || !r->success()) return "";
    std::string out = r->out.substr(0, r->out.find('\n'));
    return out.substr(0, out.find(' ', out.find(' ') + 1));
  }

  TempEnv env_;
  Harness h_;
  fs::path ssh_, bin_;
};

TEST_F(SshKeys, GeneratedPairsReadBackWithTheirPassphraseAndModes) {
  struct Case {
    const char* name;
    const char* type;  // null: the default
    const char* passphrase;
    const char* header;
    bool protected_key;
    const char* listed_type;
  };
  const Case cases[] = {
      {"plain_ed", nullptr, nullptr, "-----BEGIN OPENSSH PRIVATE KEY-----", false, "ed25519"},
      {"empty_ed", "ed25519", "", "-----BEGIN OPENSSH PRIVATE KEY-----", false, "ed25519"},
      {"locked_ed", nullptr, "pass-Ed-71c9", "-----BEGIN OPENSSH PRIVATE KEY-----", true,
       "ed25519"},
      {"locked_rsa", "rsa", "pass-Rsa-5e2a", "-----BEGIN RSA PRIVATE KEY-----", true, "rsa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = R"({"keyName":")" + std::string(c.name) + "\"";
    if (c.type) args += R"(,"keyType":")" + std::string(c.type) + "\"";
    if (c.passphrase) args += R"(,"passphrase":)" + quoted(c.passphrase);
    auto r = h_.invoke("generate_ssh_key", args + "}");
    ASSERT_TRUE(r.ok) << r.body;
    auto key = json::Value::parse(r.body);
    fs::path priv = key["private_key_path"].get<std::string>();
    EXPECT_EQ(priv, ssh_ / c.name);
    EXPECT_EQ(key["public_key_path"].get<std::string>(),
              (ssh_ / (std::string(c.name) + ".pub")).string());
    EXPECT_EQ(mode_of(ssh_), 0700u);
    EXPECT_EQ(mode_of(priv), 0600u);
    EXPECT_EQ(mode_of(priv.string() + ".pub"), 0644u);
    EXPECT_EQ(read(priv).rfind(c.header, 0), 0u);
    std::string line = key["public_key"].get<std::string>();
    EXPECT_NE(line.find(" sarovel-generated"), std::string::npos) << line;
    EXPECT_EQ(read(priv.string() + ".pub"), line + "\n");
    std::string pass = c.passphrase ? c.passphrase : "";
    EXPECT_EQ(read_back(priv, pass), line.substr(0, line.rfind(' ')));
    // A protected key does not open without its passphrase.
    EXPECT_EQ(read_back(priv, "wrong-one").empty(), c.protected_key);
    EXPECT_EQ(h_.ok_json("ssh_key_has_passphrase", R"({"path":)" + quoted(priv.string()) + "}"),
              c.protected_key);

    auto listed = h_.ok_json("detect_ssh_keys");
    bool found = false;
    for (const auto& k : listed)
      if (k["filename"] == c.name) {
        found = true;
        EXPECT_EQ(k["key_type"], c.listed_type);
        EXPECT_EQ(k["has_passphrase"], c.protected_key);
      }
    EXPECT_TRUE(found);
    if (c.passphrase && *c.passphrase) {
      EXPECT_EQ(keygen_log().find(c.passphrase), std::string::npos);
    }
  }
}

TEST_F(SshKeys, ListingJudgesEachFile) {
  fs::create_directories(ssh_);
  std::ofstream(ssh_ / "known_hosts") << "github.com ssh-ed25519 AAAA PRIVATE KEY\n";
  std::ofstream(ssh_ / "config") << "# PRIVATE KEY\n";
  std::ofstream(ssh_ / "notes.txt") << "no key here\n";
  auto make = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-C", "fixture", "-f",
                                     (ssh_ / name).string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto r = platform::run_process(argv);
    ASSERT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error());
  };
  make("work.key", {"-t", "ed25519", "-N", ""});
  fs::rename(ssh_ / "work.key.pub", ssh_ / "work.pub");
  make("locked", {"-t", "ed25519", "-N", "fixture-pass"});
  fs::remove(ssh_ / "locked.pub");
  make("legacy_pem", {"-t", "rsa", "-b", "1024", "-m", "PEM", "-N", "fixture-pass"});
  fs::remove(ssh_ / "legacy_pem.pub");

  std::set<std::string> seen;
  for (const auto& k : h_.ok_json("detect_ssh_keys")) {
    std::string name = k["filename"].get<std::string>();
    seen.insert(name + ":" + k["key_type"].get<std::string>() + ":" +
                (k["has_passphrase"].get<bool>() ? "locked" : "open") + ":" +
                (k["public_key"].is_null() ? "nopub" : "pub"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"work.key:ed25519:open:pub", "locked:ed25519:locked:nopub",
                                         "legacy_pem:rsa:locked:nopub"}));

  // The container keeps the public key in the clear; a protected PEM key gives nothing.
  auto pub = h_.ok_json("get_ssh_public_key",
                        R"({"privateKeyPath":)" + quoted((ssh_ / "locked").string()) + "}");
  EXPECT_EQ(pub.get<std::string>().rfind("ssh-ed25519 AAAA", 0), 0u);
  auto r = h_.invoke("get_ssh_public_key",
                     R"({"privateKeyPath":)" + quoted((ssh_ / "legacy_pem").string()) + "}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body,
            "Error getting public key: SSH error: Cannot extract the public key from an encrypted "
            "key without the passphrase");
  EXPECT_EQ(h_.ok_json("get_ssh_public_key",
                       R"({"privateKeyPath":)" + quoted((ssh_ / "work.key").string()) + "}"),
            read(ssh_ / "work.pub").substr(0, read(ssh_ / "work.pub").size() - 1));

  struct Validation {
    fs::path path;
    const char* error;  // null: valid
  };
  for (const auto& v :
       {Validation{ssh_ / "work.key", nullptr},
        Validation{ssh_ / "nope", "The key file does not exist"},
        Validation{ssh_, "The path is not a file"},
        Validation{ssh_ / "notes.txt", "The file does not appear to be an SSH private key"}}) {
    auto got = h_.invoke("validate_ssh_key", R"({"path":)" + quoted(v.path.string()) + "}");
    if (v.error)
      EXPECT_EQ(got.body, std::string("Error validating key: SSH error: ") + v.error);
    else
      EXPECT_EQ(got.body, "true");
  }
}

TEST_F(SshKeys, BadOrTakenNamesWriteNothing) {
  fs::create_directories(ssh_);
  std::ofstream(ssh_ / "taken") << "mine\n";
  fs::create_directories(env_.home() / "outside");
  auto listing = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(env_.home()))
      out.insert(e.path().string());
    return out;
  };
  auto before = listing();
  struct Case {
    const char* json_name;
    const char* error;
  };
  for (const Case& c :
       {Case{R"("")", "A key name must be a plain file name: "},
        Case{R"(".")", "A key name must be a plain file name: ."},
        Case{R"("..")", "A key name must be a plain file name: .."},
        Case{R"("../outside/k")", "A key name must be a plain file name: ../outside/k"},
        Case{R"("a/b")", "A key name must be a plain file name: a/b"},
        Case{R"("taken")", "A key with this name already exists: taken"}}) {
    SCOPED_TRACE(c.json_name);
    auto r = h_.invoke("generate_ssh_key", std::string(R"({"keyName":)") + c.json_name + "}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, std::string("Error generating SSH key: SSH error: ") + c.error);
  }
  auto nul = h_.invoke("generate_ssh_key", R"({"keyName":"a\u0000b"})");
  EXPECT_FALSE(nul.ok);
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(read(ssh_ / "taken"), "mine\n");
}

class SshConnection : public SshKeys {
 protected:
  // A key made by the command, authorised at the server or not.
  fs::path key(const std::string& name, const char* passphrase, const SshServer* authorize_at) {
    std::string args = R"({"keyName":")" + name + "\"";
    if (passphrase) args += R"(,"passphrase":")" + std::string(passphrase) + "\"";
    auto k = h_.ok_json("generate_ssh_key", args + "}");
    fs::path p = k["private_key_path"].get<std::string>();
    if (authorize_at) authorize_at->authorize(p.string() + ".pub");
    return p;
  }
  json::Value test(const fs::path& key) {
    return h_.ok_json("test_ssh_connection",
                      R"({"host":"github.com","keyPath":)" + quoted(key.string()) + "}");
  }
};

TEST_F(SshConnection, JudgesTheLoginByWhatTheHostSaysAndHowSshEnded) {
  const SshServerGreeting host_greeting{"",
                                        "echo \"Hi octo! You've successfully authenticated, but "
                                        "there is no shell access.\" >&2; exit 1"};
  SshServer server(host_greeting);
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  SshServer banner_server(
      SshServerGreeting{"Welcome to the test host", host_greeting.force_command});
  if (!banner_server.unavailable.empty()) GTEST_SKIP() << banner_server.unavailable;
  auto real_ssh = platform::find_program("ssh");
  ASSERT_TRUE(real_ssh);
  SshWrapper to_server(*real_ssh, server.port()), to_banner_server(*real_ssh, banner_server.port());
  fs::path good = key("good", nullptr, &server);
  fs::path locked = key("locked", "agentless-pass", &server);
  fs::path stranger = key("stranger", nullptr, nullptr);

  struct Case {
    const char* what;
    const SshWrapper* via;
    fs::path key;
    bool success;
  };
  for (const Case& c :
       {Case{"an accepted key gets the greeting and exit 1", &to_server, good, true},
        Case{"a refused key behind a welcome banner", &to_banner_server, good, false},
        Case{"a key the server does not know", &to_server, stranger, false},
        Case{"a protected key that no agent holds", &to_server, locked, false}}) {
    SCOPED_TRACE(c.what);
    env_.set("PATH", c.via->folder().string() + ":/usr/bin:/bin");
    env_.set("SSH_AUTH_SOCK", std::nullopt);
    auto r = test(c.key);
    EXPECT_EQ(r["success"], c.success);
    EXPECT_EQ(r["message"],
              c.success ? "SSH connection successful" : "Could not establish SSH connection");
  }
  // The destination is one argument after the options, and no passphrase went anywhere.
  auto runs = to_server.runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front(), (std::vector<std::string>{
                              "-T", "-o", "StrictHostKeyChecking=accept-new", "-o", "BatchMode=yes",
                              "-o", "ConnectTimeout=10", "-i", good.string(), "git@github.com"}));
  for (const auto& run : runs)
    for (const auto& arg : run) EXPECT_EQ(arg.find("agentless-pass"), std::string::npos);

  fs::create_directories(env_.root() / "empty-bin");
  env_.set("PATH", (env_.root() / "empty-bin").string());
  EXPECT_EQ(test(good)["success"], false);
}

TEST_F(SshConnection, AgentIsThereWhenItsSocketAcceptsAConnection) {
  fs::path live = env_.root() / "live.sock", dead = env_.root() / "dead.sock";
  auto bound = [](const fs::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, p.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  };
  int live_fd = bound(live);
  ::close(bound(dead));  // the file stays, nobody listens
  struct Case {
    std::optional<std::string> sock;
    bool available;
  };
  for (const Case& c :
       {Case{live.string(), true}, Case{dead.string(), false}, Case{std::nullopt, false},
        Case{(env_.root() / "missing.sock").string(), false}}) {
    SCOPED_TRACE(c.sock.value_or("unset"));
    env_.set("SSH_AUTH_SOCK", c.sock);
    EXPECT_EQ(h_.ok_json("is_ssh_agent_available"), c.available);
  }
  ::close(live_fd);
}

}  // namespace
}  // namespace sarovel::test
