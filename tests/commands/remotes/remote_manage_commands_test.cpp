// Remote management, integration mapping, remote tags and the connection test through the
// dispatcher, checked with `git remote -v` and the store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "commands/remotes/clone_fixture.h"
#include "db/remote_mappings.h"
#include "services/remotes/clone_servers.h"
#include "services/remotes/remote_manage.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::cq;
using test::GitRepo;

class RemoteManage : public test::CloneFixture {
 protected:
  std::string add_row(const GitRepo& r) {
    models::Repository row;
    row.id = "row-" + std::to_string(++rows_);
    row.name = "r";
    row.path = r.path().string();
    auto up = db_->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }
  void add_integration(const std::string& id) {
    if (!db_->get_profile("p1").value()) {
      models::Profile p;
      p.id = "p1";
      p.name = "P";
      auto added = db_->insert_profile(p);
      if (!added) throw std::runtime_error(added.error());
    }
    auto sql =
        "INSERT INTO integrations (id, integration_type, owner_profile_id, created_at) VALUES ('" +
        id + "', 'gitlab', 'p1', 0);";
    db_->with_connection([&](sqlite3* conn) {
      char* msg = nullptr;
      int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg);
      std::string text = msg ? msg : "";
      sqlite3_free(msg);
      if (rc != SQLITE_OK) throw std::runtime_error(text);
    });
  }
  ipc::Reply call(const std::string& name, const std::string& repo_id,
                  const std::string& more = "") {
    return h_.invoke(name, "{\"repoId\":" + cq(repo_id) + more + "}");
  }
  json::Value remotes(const std::string& repo_id) {
    auto r = call("get_remotes", repo_id);
    EXPECT_TRUE(r.ok) << r.body;
    return r.ok ? json::Value::parse(r.body) : json::Value();
  }
  int rows_ = 0;
};

TEST_F(RemoteManage, AddRenameSetUrlRemoveCheckedWithGit) {
  src_.commit_file("a.txt", "1\n", "one");
  auto id = add_row(src_);

  EXPECT_TRUE(
      call("add_remote", id, ",\"name\":\"origin\",\"url\":\"https://example.invalid/a.git\"").ok);
  EXPECT_EQ(last_log().command, "git remote");
  EXPECT_EQ(last_log().args,
            (std::vector<std::string>{"add", "origin", "https://example.invalid/a.git"}));
  EXPECT_EQ(test::trim(src_.git("remote", "-v")),
            "origin\thttps://example.invalid/a.git (fetch)\norigin\thttps://example.invalid/a.git "
            "(push)");

  auto dup =
      call("add_remote", id, ",\"name\":\"origin\",\"url\":\"https://example.invalid/b.git\"");
  ASSERT_FALSE(dup.ok);
  EXPECT_EQ(dup.body.rfind("Error adding remote: ", 0), 0u) << dup.body;
  EXPECT_EQ(last_log().error, dup.body);
  EXPECT_EQ(test::trim(src_.git("remote", "get-url", "origin")), "https://example.invalid/a.git");

  EXPECT_TRUE(call("rename_remote", id, ",\"oldName\":\"origin\",\"newName\":\"upstream\"").ok);
  EXPECT_TRUE(
      call("set_remote_url", id, ",\"name\":\"upstream\",\"url\":\"https://example.invalid/c.git\"")
          .ok);
  EXPECT_EQ(last_log().args,
            (std::vector<std::string>{"set-url", "upstream", "https://example.invalid/c.git"}));
  EXPECT_EQ(test::trim(src_.git("remote", "-v")),
            "upstream\thttps://example.invalid/c.git "
            "(fetch)\nupstream\thttps://example.invalid/c.git (push)");

  // A URL change for a remote that does not exist creates nothing.
  auto ghost =
      call("set_remote_url", id, ",\"name\":\"ghost\",\"url\":\"https://example.invalid/g.git\"");
  ASSERT_FALSE(ghost.ok);
  EXPECT_EQ(ghost.body.rfind("Error updating URL: ", 0), 0u) << ghost.body;
  EXPECT_EQ(src_.run({"config", "--get-regexp", "^remote\\.ghost\\."}).out, "");

  EXPECT_TRUE(call("remove_remote", id, ",\"name\":\"upstream\"").ok);
  EXPECT_EQ(src_.git("remote", "-v"), "");
  auto gone = call("remove_remote", id, ",\"name\":\"upstream\"");
  EXPECT_EQ(gone.body.rfind("Error removing remote: ", 0), 0u) << gone.body;

  // Names and URLs that git could read as options never reach the configuration.
  for (const char* more : {",\"name\":\"-x\",\"url\":\"https://example.invalid/x.git\"",
                           ",\"name\":\"x\",\"url\":\"--upload-pack=evil\""}) {
    auto r = call("add_remote", id, more);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind("Error adding remote: Invalid remote ", 0), 0u) << r.body;
  }
  EXPECT_EQ(src_.git("remote"), "");

  // Lookup failures and argument errors.
  EXPECT_EQ(call("add_remote", "nope", ",\"name\":\"a\",\"url\":\"b\"").body,
            "Repository not found");
  auto bad = h_.invoke("add_remote", "{\"repoId\":" + cq(id) + ",\"name\":1,\"url\":\"b\"}");
  EXPECT_EQ(bad.body.rfind("invalid args `name` for command `add_remote`", 0), 0u) << bad.body;
}

TEST_F(RemoteManage, TheListingShowsNoPasswordOrTokenAndTheConfigurationKeepsThem) {
  src_.commit_file("a.txt", "1\n", "one");
  auto id = add_row(src_);
  struct Case {
    const char* name;
    std::string url, shown;
  };
  const Case cases[] = {
      {"pw", "https://user:s3cret@example.invalid/a.git", "https://user@example.invalid/a.git"},
      {"tok", "https://ghp_abcdefghijklmnopqrstuvwxyz0123456789@example.invalid/b.git",
       "https://example.invalid/b.git"},
      {"query", "https://example.invalid/c.git?private_token=s3cret&ref=main",
       "https://example.invalid/c.git?ref=main"},
      {"plain", "git@example.invalid:d.git", "git@example.invalid:d.git"},
  };
  for (const auto& k : cases) src_.add_remote(k.name, k.url);
  src_.git("remote", "set-url", "--push", "pw", "https://other:pushpw@example.invalid/p.git");
  auto list = remotes(id);
  ASSERT_EQ(list.size(), 4u);
  for (const auto& k : cases) {
    bool found = false;
    for (const auto& r : list) {
      if (r["name"] != k.name) continue;
      found = true;
      EXPECT_EQ(r["url"], k.shown) << k.name;
      EXPECT_EQ(r["fetch_url"], k.shown) << k.name;
    }
    EXPECT_TRUE(found) << k.name;
    EXPECT_EQ(test::trim(src_.git("remote", "get-url", k.name)), k.url) << k.name;
  }
  for (const auto& r : list)
    if (r["name"] == "pw") EXPECT_EQ(r["push_url"], "https://other@example.invalid/p.git");
}

TEST_F(RemoteManage, ListingAndTheMappingFollowTheRemote) {
  src_.commit_file("a.txt", "1\n", "one");
  auto id = add_row(src_);
  EXPECT_EQ(remotes(id), json::Value::array());

  src_.add_remote("origin", "https://example.invalid/o.git");
  src_.add_remote("backup", "https://example.invalid/b.git");
  src_.git("remote", "set-url", "--push", "backup", "https://example.invalid/push.git");
  add_integration("int-1");
  add_integration("int-2");
  ASSERT_TRUE(
      call("set_remote_integration", id, ",\"remoteName\":\"origin\",\"integrationId\":\"int-1\"")
          .ok);
  ASSERT_TRUE(
      call("set_remote_integration", id, ",\"remoteName\":\"origin\",\"integrationId\":\"int-2\"")
          .ok);

  auto r = call("get_remotes", id);
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(
      r.body,
      "[{\"name\":\"backup\",\"url\":\"https://example.invalid/b.git\",\"fetch_url\":\"https://"
      "example.invalid/"
      "b.git\",\"push_url\":\"https://example.invalid/"
      "push.git\"},{\"name\":\"origin\",\"url\":\"https://"
      "example.invalid/o.git\",\"fetch_url\":\"https://example.invalid/o.git\",\"push_url\":null,"
      "\"integration_id\":\"int-2\"}]");

  auto missing =
      call("set_remote_integration", id, ",\"remoteName\":\"origin\",\"integrationId\":\"none\"");
  EXPECT_EQ(missing.body.rfind("Error configuring integration: ", 0), 0u) << missing.body;
  EXPECT_EQ(remotes(id)[1]["integration_id"], "int-2");

  // Renaming moves the credentials with the remote; a remote added under the old name starts
  // without any.
  ASSERT_TRUE(call("rename_remote", id, ",\"oldName\":\"origin\",\"newName\":\"upstream\"").ok);
  ASSERT_TRUE(
      call("add_remote", id, ",\"name\":\"origin\",\"url\":\"https://example.invalid/new.git\"")
          .ok);
  auto list = remotes(id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["name"], "origin");
  EXPECT_FALSE(list[1].contains("integration_id"));
  EXPECT_EQ(list[2]["name"], "upstream");
  EXPECT_EQ(list[2]["integration_id"], "int-2");

  // Removing the remote removes its mapping.
  ASSERT_TRUE(call("remove_remote", id, ",\"name\":\"upstream\"").ok);
  auto pairs = db::get_remote_integrations(*db_, id);
  ASSERT_TRUE(pairs.ok());
  EXPECT_TRUE(pairs->empty());

  // A mapping left by a remote removed outside the program is not inherited either.
  ASSERT_TRUE(
      call("set_remote_integration", id, ",\"remoteName\":\"stale\",\"integrationId\":\"int-1\"")
          .ok);
  ASSERT_TRUE(
      call("add_remote", id, ",\"name\":\"stale\",\"url\":\"https://example.invalid/s.git\"").ok);
  for (const auto& remote : remotes(id))
    EXPECT_FALSE(remote.contains("integration_id")) << remote.dump();

  EXPECT_TRUE(call("clear_remote_integration", id, ",\"remoteName\":\"nothing\"").ok);
}

TEST(RemoteManageConfig, OnlyTheStrictFormCountsInTheConfigFile) {
  auto t = services::parse_config_remotes(
      "[core]\n\tbare = false\n"
      "[remote \"origin\"]\r\n\turl = https://a/o.git\r\n\tpushurl = https://a/p.git\n"
      "[remote \"nospace\"]\n\turl=https://a/n.git\n"
      "[remote \"pushonly\"]\n\tpushurl = https://a/x.git\n"
      "[remote \"trailing\"] # note\n\turl = https://a/t.git\n"
      "[remote \"dup\"]\n\turl = https://a/1.git\n\turl = https://a/2.git\n"
      "[remote \"\"]\n\turl = https://a/empty.git");
  ASSERT_EQ(t.count("origin"), 1u);
  EXPECT_EQ(t["origin"].url, "https://a/o.git");
  EXPECT_EQ(t["origin"].push_url.value_or(""), "https://a/p.git");
  EXPECT_EQ(t.count("nospace"), 0u);
  EXPECT_EQ(t.count("pushonly"), 0u);
  EXPECT_EQ(t.count("trailing"), 0u);
  EXPECT_EQ(t["dup"].url, "https://a/2.git");
  EXPECT_EQ(t[""].url, "https://a/empty.git");
}

class RemoteTags : public RemoteManage {};

TEST_F(RemoteTags, ListsOriginsTagsOnceEachInRemoteOrder) {
  auto bare = make_served();
  GitRepo other = GitRepo::bare();
  GitRepo clone = GitRepo::clone(bare.string());
  clone.add_remote("other", other.path().string());
  auto id = add_row(clone);
  // A tag only in the other remote is not listed.
  src_.tag("elsewhere");
  src_.git("push", "-q", other.path().string(), "refs/tags/elsewhere");

  auto r = call("list_remote_tags", id);
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "[\"v1\",\"v2\"]");
  EXPECT_TRUE(command_log::get_command_log().empty());

  GitRepo lonely;
  lonely.commit_file("a.txt", "1\n", "one");
  auto none = call("list_remote_tags", add_row(lonely));
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(none.body.rfind("Remote not found: ", 0), 0u) << none.body;
}

TEST(RemoteTagsParse, LinesAndReferences) {
  struct Case {
    const char* line;
    std::optional<std::string> tag;
  };
  std::vector<Case> cases{
      {"abc\trefs/tags/v1", "v1"},
      {"abc\trefs/tags/v1^{}", std::nullopt},
      {"abc refs/tags/release/2.0", "release/2.0"},
      {"abc\trefs/heads/main", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"abc\trefs/tags/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(services::parse_remote_tag_line(c.line), c.tag) << c.line;
}

class ConnectionTest : public RemoteManage {};

TEST_F(ConnectionTest, AnswersForEachKindOfRemote) {
  auto bare = make_served();
  test::GitDaemon daemon(served());
  GitRepo empty = GitRepo::bare();
  src_.add_remote("local", bare.string());
  src_.add_remote("daemon", daemon.url("src.git"));
  src_.add_remote("empty", empty.path().string());
  src_.add_remote("closed",
                  "git://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/x.git");
  // Only in the config file, in a form git reads but our strict reading skips.
  src_.git("config", "remote.onlyconfig.url", bare.string());
  auto id = add_row(src_);
  auto test_remote = [&](const std::string& name) {
    return call("test_remote_connection", id, ",\"remoteName\":" + cq(name));
  };

  for (const char* name : {"local", "daemon", "onlyconfig"}) {
    auto r = test_remote(name);
    ASSERT_TRUE(r.ok) << name << ": " << r.body;
    auto text = json::Value::parse(r.body).get<std::string>();
    EXPECT_EQ(text.rfind("Connection successful. Refs: HEAD, ", 0), 0u) << text;
    // At most five names: HEAD, two branches, and tags.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 4) << text;
  }
  EXPECT_EQ(test_remote("empty").body, "\"Connection successful (empty repository)\"");
  auto closed = test_remote("closed");
  ASSERT_FALSE(closed.ok);
  EXPECT_EQ(closed.body.rfind("Connection error: ", 0), 0u) << closed.body;
  EXPECT_EQ(test_remote("nope").body, "Remote 'nope' not found");
  EXPECT_EQ(test_remote("-x").body, "Remote '-x' not found");
  EXPECT_TRUE(command_log::get_command_log().empty());
}

}  // namespace
}  // namespace sarovel
