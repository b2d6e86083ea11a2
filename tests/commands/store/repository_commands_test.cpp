// Repository rows and the repository list and tab commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "db/ids.h"
#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> ids_of(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r["id"].get<std::string>());
  return out;
}

class StoreRepositories : public StoreFixture {};

TEST(StoreRepoPath, NormalisedFormKeepsCaseAndResolvesLinks) {
  TempEnv env;
  auto real = env.root() / "Work" / "MyRepo";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, env.root() / "link");
  const std::string r = real.string();
  struct Case {
    std::string given, want;
  } cases[] = {
      {r, r},
      {r + "/", r},
      {r + "///", r},
      {(env.root() / "link").string(), r},
      {(env.root() / "Work" / "." / "MyRepo" / "").string(), r},
      // A folder that does not exist keeps its text, case included, without trailing slashes.
      {"/No/Such/Place/", "/No/Such/Place"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(db::normalize_repo_path(c.given), c.want) << c.given;
}

TEST_F(StoreRepositories, LookupByPathIsExactOnTheNormalisedForm) {
  auto real = env_.root() / "Code" / "Sarovel";
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(env_.root() / "Code" / "sarovel");  // another folder
  add_repo("r1", real.string() + "/");
  EXPECT_EQ(sql_->value("SELECT path FROM repositories"), real.string());

  auto by = [&](const std::string& p) -> std::optional<std::string> {
    auto r = db_->get_repository_by_path(p);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok() || !r->has_value()) return std::nullopt;
    return (*r)->id;
  };
  EXPECT_EQ(by(real.string()), "r1");
  EXPECT_EQ(by(real.string() + "//"), "r1");
  std::filesystem::create_directory_symlink(real, env_.root() / "alias");
  EXPECT_EQ(by((env_.root() / "alias").string()), "r1");
  EXPECT_EQ(by((env_.root() / "Code" / "sarovel").string()), std::nullopt);
  EXPECT_EQ(by((env_.root() / "Code" / "SAROVEL").string()), std::nullopt);
}

TEST_F(StoreRepositories, UpsertUpdatesInPlaceAndKeepsDependentRows) {
  auto dir = env_.root() / "repo";
  std::filesystem::create_directories(dir);
  auto p = create_profile("Work");
  add_repo("r1", dir.string(), p);
  sql_->exec("UPDATE repositories SET created_at = 7");
  sql_->exec("INSERT INTO integrations (id, integration_type, owner_profile_id, created_at) VALUES ('i1', 'github', '" +
             p + "', 1)");
  sql_->exec(R"sql(
    INSERT INTO remote_integrations VALUES ('r1', 'origin', 'i1');
    INSERT INTO time_travel_snapshots (id, repo_id, stash_oid, timestamp) VALUES ('s1', 'r1', 'abc', 1);
    INSERT INTO custom_actions (id, repo_id, name, command, created_at) VALUES ('a1', 'r1', 'x', 'status', 1);
  )sql");

  // Same id: every column of the record is written, created_at stays.
  models::Repository again;
  again.id = "r1";
  again.name = "renamed";
  again.path = dir.string();
  again.remote_url = "https://example.invalid/r.git";
  again.last_opened = 900;
  again.is_open = false;
  again.tab_order = 4;
  again.issue_tracker = "jira";
  auto stored = db_->upsert_repository(again);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->id, "r1");
  EXPECT_EQ(sql_->rows("SELECT id, name, remote_url, profile_id, last_opened, is_open, tab_order, issue_tracker, "
                       "created_at FROM repositories"),
            (Rows{{"r1", "renamed", "https://example.invalid/r.git", "NULL", "900", "0", "4", "jira", "7"}}));

  // A new id for a known folder: the known row keeps its id.
  again.id = "fresh-id";
  again.path = dir.string() + "/";
  again.name = "third";
  stored = db_->upsert_repository(again);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->id, "r1");
  EXPECT_EQ(stored->path, dir.string());
  EXPECT_EQ(sql_->rows("SELECT id, name FROM repositories"), (Rows{{"r1", "third"}}));

  EXPECT_EQ(sql_->value("SELECT count(*) FROM remote_integrations"), "1");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM time_travel_snapshots"), "1");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM custom_actions"), "1");
}

TEST_F(StoreRepositories, ListsAndTheirOrders) {
  auto p = create_profile("Work");
  add_repo("a", "/r/a", p, 100, 2);
  add_repo("b", "/r/b", p, 300, 1);
  add_repo("c", "/r/c", std::nullopt, 200, 1);
  add_repo("d", "/r/d", p, 400, 1);
  ok("close_repository", R"({"id":"d"})");

  EXPECT_EQ(ids_of(ok("get_all_repositories")), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(ids_of(ok("get_repositories")), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(ids_of(ok("get_repositories_by_profile", R"({"profileId":")" + p + "\"}")),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(ok("get_repositories_by_profile", R"({"profileId":"none"})").empty());

  // Reopened, d comes back by its unchanged tab order and then its new last_opened.
  const int64_t before = db::now_seconds();
  ok("reopen_repository", R"({"id":"d"})");
  auto d = ok("get_repository", R"({"id":"d"})");
  EXPECT_TRUE(d["is_open"].get<bool>());
  EXPECT_GE(d["last_opened"].get<int64_t>(), before);
  EXPECT_LE(d["last_opened"].get<int64_t>(), db::now_seconds());
  EXPECT_EQ(ids_of(ok("get_repositories")), (std::vector<std::string>{"d", "b", "c", "a"}));

  ok("close_repository", R"({"id":"a"})");
  ok("update_repo_last_opened", R"({"id":"a"})");
  EXPECT_TRUE(ok("get_repository", R"({"id":"a"})")["is_open"].get<bool>());
}

TEST_F(StoreRepositories, RecordJsonAndFlagReading) {
  add_repo("r1", "/r/one");
  EXPECT_EQ(h_.invoke("get_repository", R"({"id":"r1"})").body,
            R"({"id":"r1","name":"r1","path":"/r/one","remote_url":null,"profile_id":null,"last_opened":100,)"
            R"("is_open":true,"collection_id":null,"tab_order":0,"issue_tracker":null})");
  EXPECT_EQ(h_.invoke("get_repository", R"({"id":"nope"})").body, "null");
  sql_->exec("UPDATE repositories SET is_open = 2");
  EXPECT_FALSE(ok("get_repository", R"({"id":"r1"})")["is_open"].get<bool>());
  EXPECT_TRUE(ok("get_repositories").empty());
  // A row that cannot be read fails the list as a whole.
  sql_->exec("UPDATE repositories SET tab_order = 5000000000");
  EXPECT_EQ(fails("get_all_repositories"), "Error getting repositories: Integer 5000000000 out of range at index 8");
}

// How a remote URL is kept and answered: a plain user name stays, a password or a token in
// the user part does not.
struct UrlCase {
  std::string given, kept;
};
const UrlCase kUrlCases[] = {
    {"https://user:tok-123@host.example/o/r.git", "https://user@host.example/o/r.git"},
    {"https://:tok-123@host.example/o/r.git", "https://host.example/o/r.git"},
    {"https://user:@host.example/r", "https://user@host.example/r"},
    {"http://alice:pa:ss@127.0.0.1:8080/r.git", "http://alice@127.0.0.1:8080/r.git"},
    {"https://ann%40corp:p%40ss@host.example/r", "https://ann%40corp@host.example/r"},
    {"https://u:pw@[::1]:8443/r", "https://u@[::1]:8443/r"},
    {"HTTPS://x-access-token:ghs_abc123@github.com/o/r", "HTTPS://x-access-token@github.com/o/r"},
    {"https://oauth2:glpat-Xy12Ab34Cd56@gitlab.com/g/p.git", "https://oauth2@gitlab.com/g/p.git"},
    // A token standing alone as the user name.
    {"https://ghp_16C7e42F292c6912E7710c838347Ae178B4a@github.com/o/r.git",
     "https://github.com/o/r.git"},
    {"https://github_pat_11ABCDEFG0123456789_abc@github.com/o/r", "https://github.com/o/r"},
    {"https://glpat-Xy12Ab34Cd56@gitlab.example/g/p", "https://gitlab.example/g/p"},
    {"https://w2x3y4z5abcdefghijklmnopq7rstuvwxyzabcdefg23456789@dev.azure.com/org/p/_git/r",
     "https://dev.azure.com/org/p/_git/r"},
    {"ssh://git:pw@host.example:2222/r.git", "ssh://git@host.example:2222/r.git"},
    // Kept as they are.
    {"https://user@host.example/o/r.git", "https://user@host.example/o/r.git"},
    {"https://my-organisation@dev.azure.com/my-organisation/p/_git/r",
     "https://my-organisation@dev.azure.com/my-organisation/p/_git/r"},
    {"ssh://git@host.example/r.git", "ssh://git@host.example/r.git"},
    {"git@github.com:o/r.git", "git@github.com:o/r.git"},
    {"https://host.example/path/with@sign:colon", "https://host.example/path/with@sign:colon"},
    {"/srv/git/r.git", "/srv/git/r.git"},
    {"file:///srv/git/r.git", "file:///srv/git/r.git"},
    {"", ""},
};

TEST_F(StoreRepositories, RemoteUrlIsStoredAndAnsweredWithoutItsSecret) {
  int n = 0;
  for (const auto& c : kUrlCases) {
    const std::string id = "r" + std::to_string(++n);
    models::Repository r;
    r.id = id;
    r.name = id;
    r.path = "/r/" + id;
    r.remote_url = c.given;
    r.is_open = true;
    auto stored = db_->upsert_repository(r);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->remote_url.value_or("<none>"), c.kept) << c.given;
    EXPECT_EQ(sql_->value("SELECT remote_url FROM repositories WHERE id = '" + id + "'"), c.kept)
        << c.given;
    EXPECT_EQ(ok("get_repository", R"({"id":")" + id + "\"}")["remote_url"], c.kept) << c.given;
  }
  // No remote stays none.
  add_repo("plain", "/r/plain");
  EXPECT_TRUE(ok("get_repository", R"({"id":"plain"})")["remote_url"].is_null());
}

TEST_F(StoreRepositories, RowsStoredWithASecretAreAnsweredWithoutIt) {
  auto p = create_profile("Work");
  int n = 0;
  for (const auto& c : kUrlCases) {
    const std::string id = "old" + std::to_string(++n);
    std::string quoted = "'";
    for (char ch : c.given) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    quoted += "'";
    sql_->exec(
        "INSERT INTO repositories (id, name, path, remote_url, profile_id, last_opened, "
        "created_at) VALUES ('" +
        id + "', 'x', '/old/" + id + "', " + quoted + ", '" + p + "', " + std::to_string(n) +
        ", 1)");
  }
  const std::string by_profile = R"({"profileId":")" + p + "\"}";
  const auto collection = ok("get_or_create_default_collection", by_profile);
  const std::string by_collection =
      R"({"collectionId":")" + collection["id"].get<std::string>() + "\"}";
  for (auto [command, args] : {std::pair<const char*, std::string>{"get_all_repositories", "{}"},
                               {"get_repositories", "{}"},
                               {"get_repositories_by_profile", by_profile},
                               {"get_repositories_by_collection", by_collection}}) {
    auto list = ok(command, args);
    ASSERT_EQ(list.size(), std::size(kUrlCases)) << command;
    for (const auto& row : list) {
      const std::string id = row["id"].get<std::string>();
      const auto& c = kUrlCases[std::stoi(id.substr(3)) - 1];
      EXPECT_EQ(row["remote_url"], c.kept) << command << " " << c.given;
    }
  }

  // The next start rewrites them in the file as well.
  ASSERT_TRUE(db::Database::open(app_dir_).ok());
  n = 0;
  for (const auto& c : kUrlCases)
    EXPECT_EQ(sql_->value("SELECT remote_url FROM repositories WHERE id = 'old" +
                          std::to_string(++n) + "'"),
              c.kept)
        << c.given;
}

TEST_F(StoreRepositories, UnknownIdsChangeNothingAndSucceed) {
  add_repo("r1", "/r/one");
  for (const char* cmd : {"close_repository", "reopen_repository", "update_repo_last_opened", "remove_repository"})
    EXPECT_TRUE(ok(cmd, R"({"id":"nope"})").is_null()) << cmd;
  EXPECT_TRUE(ok("set_repo_profile", R"({"repoId":"nope","profileId":null})").is_null());
  EXPECT_TRUE(ok("set_issue_tracker", R"({"repoId":"nope","tracker":"jira"})").is_null());
  EXPECT_EQ(sql_->rows("SELECT id, is_open, last_opened FROM repositories"), (Rows{{"r1", "1", "100"}}));
  EXPECT_FALSE(db_->delete_repository("nope").value());
}

TEST_F(StoreRepositories, RemovingARepositoryDropsItsCachedGraphsAndBranches) {
  add_repo("r1", "/r/one");
  add_repo("r2", "/r/two");
  auto graph = std::make_shared<const std::string>("{}");
  auto branches = std::make_shared<const models::BranchList>();
  for (const char* id : {"r1", "r2"}) {
    cache_->store_graph(id, 500, 7, graph);
    cache_->store_graph(id, 1000, 7, graph);
    cache_->store_branches(id, 7, branches);
  }
  ok("remove_repository", R"({"id":"r1"})");
  EXPECT_FALSE(cache_->lookup_graph("r1", 500, 7));
  EXPECT_FALSE(cache_->lookup_graph("r1", 1000, 7));
  EXPECT_FALSE(cache_->lookup_branches("r1", 7));
  EXPECT_EQ(cache_->graph_count(), 2u);
  EXPECT_TRUE(cache_->lookup_graph("r2", 500, 7));
  EXPECT_TRUE(cache_->lookup_branches("r2", 7));
}

TEST_F(StoreRepositories, ProfileAndIssueTrackerAreSetAndCleared) {
  auto p = create_profile("Work");
  add_repo("r1", "/r/one");
  ok("set_repo_profile", R"({"repoId":"r1","profileId":")" + p + "\"}");
  ok("set_issue_tracker", R"({"repoId":"r1","tracker":"jira"})");
  EXPECT_EQ(sql_->rows("SELECT profile_id, issue_tracker FROM repositories"), (Rows{{p, "jira"}}));
  ok("set_repo_profile", R"({"repoId":"r1"})");
  ok("set_issue_tracker", R"({"repoId":"r1","tracker":null})");
  EXPECT_EQ(sql_->rows("SELECT profile_id, issue_tracker FROM repositories"), (Rows{{"NULL", "NULL"}}));

  // A store failure reaches the page as the bare store text.
  sql_->exec("CREATE TRIGGER no_tracker BEFORE UPDATE OF issue_tracker ON repositories "
             "BEGIN SELECT RAISE(ABORT, 'tracker refused'); END");
  EXPECT_EQ(fails("set_issue_tracker", R"({"repoId":"r1","tracker":"github"})"), "tracker refused");
}

TEST_F(StoreRepositories, TabOrderIsWrittenPairByPair) {
  for (const char* id : {"a", "b", "c", "d", "e"}) add_repo(id, std::string("/r/") + id);
  ok("update_tab_order", R"({"repoOrders":[["a",5],["b",4],["c",-3]]})");
  EXPECT_EQ(sql_->rows("SELECT id, tab_order FROM repositories ORDER BY id"),
            (Rows{{"a", "5"}, {"b", "4"}, {"c", "-3"}, {"d", "0"}, {"e", "0"}}));
  EXPECT_TRUE(ok("update_tab_order", R"({"repoOrders":[]})").is_null());

  // A failure on the third pair keeps the first two and writes none after it.
  sql_->exec("CREATE TRIGGER stop_c BEFORE UPDATE OF tab_order ON repositories WHEN NEW.id = 'c' "
             "BEGIN SELECT RAISE(ABORT, 'no moving c'); END");
  EXPECT_EQ(fails("update_tab_order", R"({"repoOrders":[["a",10],["b",11],["c",12],["d",13],["e",14]]})"),
            "Error updating tab order: no moving c");
  EXPECT_EQ(sql_->rows("SELECT id, tab_order FROM repositories ORDER BY id"),
            (Rows{{"a", "10"}, {"b", "11"}, {"c", "-3"}, {"d", "0"}, {"e", "0"}}));
}

TEST_F(StoreRepositories, MalformedTabOrdersAreRejectedBeforeAnyWrite) {
  add_repo("a", "/r/a");
  const std::string lead = "invalid args `repoOrders` for command `update_tab_order`: ";
  struct Case {
    const char* orders;
    std::string error;
  } cases[] = {
      {R"([["a",1,2]])", "invalid length 3, expected fewer elements in array"},
      {R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
      {R"([[1,1]])", "invalid type: integer `1`, expected a string"},
      {R"([["a",1.5]])", "invalid type: floating point `1.5`, expected i32"},
      {R"([["a",2147483648]])", "invalid value: integer `2147483648`, expected i32"},
      {R"([["a",1],"b"])", "invalid type: string \"b\", expected a tuple of size 2"},
      {R"({"a":1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fails("update_tab_order", std::string(R"({"repoOrders":)") + c.orders + "}"), lead + c.error)
        << c.orders;
  EXPECT_EQ(fails("update_tab_order", "{}"),
            lead + "command update_tab_order missing required key repoOrders");
  EXPECT_EQ(sql_->value("SELECT tab_order FROM repositories"), "0");
}

}  // namespace
}  // namespace sarovel::test

namespace sarovel::test {
namespace {

// Commands run on several threads at once; the one lock keeps the connection to one user.
TEST_F(StoreRepositories, ConcurrentCallsShareTheOneConnection) {
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        models::Repository r;
        r.id = id;
        r.name = id;
        r.path = "/r/" + id;
        r.is_open = true;
        if (!db_->upsert_repository(r).ok()) ++failures;
        if (!db_->set_tab_order({{id, i}}).ok()) ++failures;
        auto back = db_->get_repository(id);
        if (!back.ok() || !back->has_value() || (*back)->tab_order != i) ++failures;
        if (!db_->get_open_repositories().ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sql_->value("SELECT count(*) FROM repositories"), std::to_string(kThreads * kEach));
}

}  // namespace
}  // namespace sarovel::test
