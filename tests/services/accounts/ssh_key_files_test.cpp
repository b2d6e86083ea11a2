// What the key-file readers say about keys that the real ssh-keygen made, of every type and
// format it writes, protected or not: ssh-keygen's own answers (its fingerprint line's type, the
// public file it wrote beside the key) are the truth they are held to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "services/accounts/ssh_keys.h"
#include "support/temp_env.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;
using services::accounts::key_has_passphrase;
using services::accounts::openssh_key_facts;
using services::accounts::read_public_key;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "algorithm base64" of a public-key line, without its comment.
std::string key_part(const std::string& line) {
  auto first = line.find(' ');
  if (first == std::string::npos) return line;
  auto second = line.find_first_of(" \n", first + 1);
  return line.substr(0, second);
}

std::string run(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv);
  EXPECT_TRUE(r.ok() && r->success()) << argv.back() << ": " << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : "";
}

TEST(SshKeyFiles, EachKeyIsJudgedAsSshKeygenWroteIt) {
  TempEnv env;
  auto keygen = platform::find_program("ssh-keygen");
  ASSERT_TRUE(keygen) << "ssh-keygen is needed";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* passphrase;
    bool container;  // written as an openssh-key-v1 container (else PEM)
    const char* type;
  };
  const Case cases[] = {
      {"ed_open", {"-t", "ed25519"}, "", true, "ed25519"},
      {"ed_locked", {"-t", "ed25519"}, "pass-9b1e", true, "ed25519"},
      {"rsa_open", {"-t", "rsa", "-b", "1024"}, "", true, "rsa"},
      {"rsa_locked", {"-t", "rsa", "-b", "1024"}, "pass-47cc", true, "rsa"},
      {"ecdsa_open", {"-t", "ecdsa", "-b", "256"}, "", true, "ecdsa"},
      {"ecdsa_locked", {"-t", "ecdsa", "-b", "384"}, "pass-0d3f", true, "ecdsa"},
      {"rsa_pem_open", {"-t", "rsa", "-b", "1024", "-m", "PEM"}, "", false, "rsa"},
      {"rsa_pem_locked", {"-t", "rsa", "-b", "1024", "-m", "PEM"}, "pass-a5e0", false, "rsa"},
      {"ecdsa_pem_open", {"-t", "ecdsa", "-b", "256", "-m", "PEM"}, "", false, "ecdsa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path key = env.root() / c.name;
    std::vector<std::string> argv = {*keygen, "-q", "-C", "fixture", "-N", c.passphrase,
                                     "-f", key.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    run(argv);
    std::string public_line = read(key.string() + ".pub");
    // ssh-keygen's fingerprint line ends with the type in capitals: "... (ED25519)".
    std::string fingerprint = run({*keygen, "-l", "-f", key.string() + ".pub"});
    std::string expected_type = std::string("(") + c.type + ")";
    std::transform(expected_type.begin(), expected_type.end(), expected_type.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    ASSERT_NE(fingerprint.find(expected_type), std::string::npos) << fingerprint;
    // Without the public file the readers have only the private one.
    fs::remove(key.string() + ".pub");
    const bool locked = *c.passphrase != '\0';

    auto facts = openssh_key_facts(read(key));
    ASSERT_EQ(facts.has_value(), c.container);
    if (facts) {
      EXPECT_EQ(facts->key_type, c.type);
      EXPECT_EQ(facts->encrypted, locked);
      EXPECT_EQ(facts->public_line, key_part(public_line));
    }
    auto has = key_has_passphrase(key);
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_EQ(*has, locked);

    auto pub = read_public_key(key);
    if (!c.container && locked) {
      // A protected PEM key keeps its public half encrypted too.
      EXPECT_FALSE(pub.ok());
    } else {
      ASSERT_TRUE(pub.ok()) << pub.error();
      EXPECT_EQ(key_part(*pub), key_part(public_line));
    }
  }
}

TEST(SshKeyFiles, TextsThatAreNoContainerGiveNoFacts) {
  TempEnv env;
  auto keygen = platform::find_program("ssh-keygen");
  ASSERT_TRUE(keygen) << "ssh-keygen is needed";
  fs::path key = env.root() / "k";
  run({*keygen, "-q", "-t", "ed25519", "-N", "", "-C", "fixture", "-f", key.string()});
  const std::string text = read(key);
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const std::string end = "-----END OPENSSH PRIVATE KEY-----";
  const std::string body = text.substr(begin.size(), text.find(end) - begin.size());
  for (const std::string& bad : {
           std::string(),
           read(key.string() + ".pub"),
           begin + "\n" + body,                            // cut before its end line
           begin + "\nbm90IGEga2V5IGF0IGFsbA==\n" + end,  // Base64 of another text
           begin + "\n%%%%\n" + end,                       // not Base64
           begin + "\n" + body.substr(1, 40) + "\n" + end,  // cut before its public blob
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(openssh_key_facts(bad).has_value());
  }
  // Whatever stands around the block, as in a file someone pasted into.
  auto padded = openssh_key_facts("pasted:\n" + text + "\ntrailing words\n");
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->public_line, key_part(read(key.string() + ".pub")));
}

}  // namespace
}  // namespace sarovel::test
