// A repository whose remote URL carries a password: the program's row and its answers go
// without it, while the repository's own configuration keeps it and fetching still works.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "commands/remotes/remote_fixture.h"
#include "services/system_git/git_executable.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class StoredRemoteUrl : public RemoteFixture {};

TEST_F(StoredRemoteUrl, OpeningKeepsThePasswordOutOfTheStoreAndFetchStillUsesIt) {
  const std::string password = "pw-5e4d3c2b1a-secret";
  const std::string header = git_executable::basic_auth_header("alice", password).substr(15);
  TempDir root;
  GitRepo seed = GitRepo::bare();
  const auto served = root.path() / "repo.git";
  ASSERT_TRUE(
      platform::run_process({"git", "clone", "-q", "--bare", seed.path().string(), served.string()})
          ->success());
  GitHttpServer server(root.path(), header, password);
  const std::string with_password =
      "http://alice:" + password + "@127.0.0.1:" + std::to_string(server.port()) + "/repo.git";
  const std::string without =
      "http://alice@127.0.0.1:" + std::to_string(server.port()) + "/repo.git";

  GitRepo local;
  identity(local);
  local.commit_file("a.txt", "one\n", "first");
  local.add_remote("origin", with_password);
  const std::string config_before = slurp(local.path() / ".git" / "config");

  auto opened = call("open_repo", "{\"path\":" + jq(local.path().string()) + "}");
  ASSERT_TRUE(opened.ok) << opened.body;
  auto row = json::Value::parse(opened.body);
  EXPECT_EQ(row["remote_url"], without);
  const std::string id = row["id"].get<std::string>();
  EXPECT_EQ(sql_->value("SELECT remote_url FROM repositories WHERE id = '" + id + "'"), without);
  EXPECT_EQ(call("get_repository", "{\"id\":" + jq(id) + "}").body.find(password),
            std::string::npos);

  // Someone pushes to the served repository; fetching through the remote as configured brings it
  // in.
  GitRepo other = GitRepo::clone(served.string());
  identity(other);
  auto theirs = other.commit_file("b.txt", "two\n", "second");
  other.git("push", "-q", "origin", "HEAD:main");
  auto fetched = call("fetch_repo", "{\"repoId\":" + jq(id) + ",\"remoteName\":\"origin\"}");
  ASSERT_TRUE(fetched.ok) << fetched.body;
  EXPECT_EQ(local.rev_parse("refs/remotes/origin/main"), theirs);
  auto seen = server.auth_headers();
  EXPECT_NE(std::find(seen.begin(), seen.end(), header), seen.end());

  EXPECT_EQ(slurp(local.path() / ".git" / "config"), config_before)
      << "the repository's own settings are not rewritten";
  EXPECT_EQ(everything_shown().find(password), std::string::npos);
  auto raw_store = slurp(db_->file()) + slurp(db_->file().string() + "-wal");
  EXPECT_EQ(raw_store.find(password), std::string::npos) << "no trace of it in the store's files";
}

// A token can ride in the query as well as in the user part: the row keeps neither, but keeps
// the parameters that carry no secret, and the repository's own setting is left as it was.
TEST_F(StoredRemoteUrl, ATokenInTheQueryIsKeptOutOfTheStore) {
  struct Case {
    std::string url, stored;
  };
  const std::vector<Case> cases = {
      {"https://host.example/r.git?private_token=tok-q1", "https://host.example/r.git"},
      {"https://host.example/r.git?access_token=tok-q2&ref=main",
       "https://host.example/r.git?ref=main"},
      {"https://host.example/r.git?ref=main&token=tok-q3&view=1",
       "https://host.example/r.git?ref=main&view=1"},
      {"https://oauth2:tok-q4@host.example/r.git?PASSWORD=tok-q5",
       "https://oauth2@host.example/r.git"},
      {"HTTP://host.example/r.git?key=tok-q6#top", "HTTP://host.example/r.git#top"},
      {"https://host.example/r.git?X-Amz-Signature=tok-q7&X-Amz-Date=1",
       "https://host.example/r.git?X-Amz-Date=1"},
      {"https://host.example/r.git?ref=main", "https://host.example/r.git?ref=main"},
      // Outside http(s) a "?" is part of the path.
      {"ssh://git@host.example/r?key.git", "ssh://git@host.example/r?key.git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    GitRepo local;
    local.commit_file("a.txt", "one\n", "first");
    local.add_remote("origin", c.url);
    auto opened = call("open_repo", "{\"path\":" + jq(local.path().string()) + "}");
    ASSERT_TRUE(opened.ok) << opened.body;
    auto row = json::Value::parse(opened.body);
    EXPECT_EQ(row["remote_url"], c.stored);
    const std::string id = row["id"].get<std::string>();
    EXPECT_EQ(sql_->value("SELECT remote_url FROM repositories WHERE id = '" + id + "'"), c.stored);
    EXPECT_EQ(local.git("config", "remote.origin.url"), c.url + "\n");
  }
  auto raw_store = slurp(db_->file()) + slurp(db_->file().string() + "-wal");
  for (const char* secret : {"tok-q1", "tok-q2", "tok-q3", "tok-q4", "tok-q5", "tok-q6", "tok-q7"})
    EXPECT_EQ(raw_store.find(secret), std::string::npos) << secret;
  EXPECT_EQ(everything_shown().find("tok-q"), std::string::npos);
}

}  // namespace
}  // namespace sarovel::test
