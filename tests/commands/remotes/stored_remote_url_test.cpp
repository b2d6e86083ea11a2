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

}  // namespace
}  // namespace sarovel::test
