// Which addresses a GitHub client sends its token to when a reply names its next page: those
// below its own API root, with scheme and host compared as addresses compare them (without case)
// and the path exactly.
#include <gtest/gtest.h>

#include "services/hosting/github/github_client.h"

namespace sarovel::test {
namespace {

using services::hosting::github::Client;

TEST(GithubRoot, NextPagesBelowTheRootWhateverTheHostsSpelling) {
  struct Case {
    const char* base;
    const char* next;
    bool below;
  };
  const Case cases[] = {
      // GitHub writes its links in its own (lower-case) spelling of the host that was typed.
      {"https://GHE.example.com", "https://ghe.example.com/api/v3/repos/a/b/pulls?page=2", true},
      {"https://ghe.example.com", "https://GHE.Example.COM/api/v3/repos/a/b/pulls?page=2", true},
      {"https://GHE.example.com/", "https://ghe.example.com/api/v3/user/repos?page=3", true},
      // The path below the host is no host: its case matters.
      {"https://GHE.example.com", "https://ghe.example.com/API/v3/repos?page=2", false},
      {"https://GHE.example.com", "https://ghe.example.com/api/v3x/repos?page=2", false},
      {"https://GHE.example.com", "https://ghe.example.com/api/v3/../v4/repos?page=2", false},
      {"https://GHE.example.com", "https://ghe.example.com.evil.test/api/v3/repos?page=2", false},
      {"https://GHE.example.com", "http://ghe.example.com/api/v3/repos?page=2", false},
      {"https://GHE.example.com", "https://ghe.example.com:8443/api/v3/repos?page=2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.next);
    auto client = Client::create("t0ken", std::string(c.base));
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(client->below_root(c.next), c.below);
  }
}

}  // namespace
}  // namespace sarovel::test
