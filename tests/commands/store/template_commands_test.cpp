// Branch and commit template commands against a real store file.
#include <gtest/gtest.h>

#include <regex>

#include "db/ids.h"
#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class StoreTemplates : public StoreFixture {
 protected:
  json::Value create_commit(const std::string& name, const std::string& text = "t", const std::string& cat = "c") {
    return ok("create_commit_template", json::Value{{"name", name}, {"template", text}, {"category", cat}}.dump());
  }
  json::Value create_branch(const std::string& name, const std::string& pattern = "p/{name}") {
    return ok("create_branch_template", json::Value{{"name", name}, {"pattern", pattern}}.dump());
  }
  // The stored (non-built-in) commit templates of a listing, as "name:sort_order".
  std::vector<std::string> stored_commit_names() {
    std::vector<std::string> out;
    for (auto& t : ok("get_commit_templates"))
      if (!t["is_builtin"].get<bool>()) out.push_back(t["name"].get<std::string>() + ":" + t["sort_order"].dump());
    return out;
  }
  std::vector<std::string> branch_names() {
    std::vector<std::string> out;
    for (auto& t : ok("get_branch_templates"))
      out.push_back(t["name"].get<std::string>() + ":" + t["sort_order"].dump());
    return out;
  }
};

TEST_F(StoreTemplates, EmptyStoreListsTheTwelveBuiltinsOnly) {
  EXPECT_EQ(h_.invoke("get_branch_templates", "{}").body, "[]");
  auto list = ok("get_commit_templates");
  ASSERT_EQ(list.size(), 12u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"feat", "Feature"},   {"fix", "Bug Fix"},  {"docs", "Documentation"},     {"style", "Style"},
      {"refactor", "Refactor"}, {"perf", "Performance"}, {"test", "Test"},  {"build", "Build"},
      {"ci", "CI"},          {"chore", "Chore"},  {"feat-scope", "Feature (scoped)"}, {"fix-scope", "Bug Fix (scoped)"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(list[i]["id"], "builtin-" + expected[i].first);
    EXPECT_EQ(list[i]["name"], expected[i].second);
    EXPECT_EQ(list[i]["category"], "conventional");
    EXPECT_EQ(list[i]["is_builtin"], true);
    EXPECT_EQ(list[i]["sort_order"], static_cast<int>(i));
    EXPECT_EQ(list[i]["created_at"], 0);
  }
  EXPECT_EQ(list[10]["template"], "feat(scope): ");
  // The exact wire form keeps key order and the trailing blank.
  const std::string body = h_.invoke("get_commit_templates", "{}").body;
  EXPECT_EQ(body.substr(0, body.find('}') + 1),
            R"([{"id":"builtin-feat","name":"Feature","template":"feat: ","category":"conventional",)"
            R"("is_builtin":true,"sort_order":0,"created_at":0})");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM commit_templates"), "0");
}

TEST_F(StoreTemplates, CreatedRecordsAreStoredExactlyAsGiven) {
  const int64_t before = db::now_seconds();
  auto c = create_commit("  Ticket  ", "[ABC-1] \n\nbody ü", "");
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(c["id"].get<std::string>(), uuid)) << c.dump();
  EXPECT_EQ(c["name"], "  Ticket  ");
  EXPECT_EQ(c["template"], "[ABC-1] \n\nbody ü");
  EXPECT_EQ(c["category"], "");  // not the column default 'custom'
  EXPECT_EQ(c["is_builtin"], false);
  EXPECT_EQ(c["sort_order"], 0);
  EXPECT_GE(c["created_at"].get<int64_t>(), before);
  EXPECT_LE(c["created_at"].get<int64_t>(), db::now_seconds());
  EXPECT_EQ(sql_->rows("SELECT id, name, template, category, sort_order, created_at FROM commit_templates"),
            (Rows{{c["id"].get<std::string>(), "  Ticket  ", "[ABC-1] \n\nbody ü", "", "0",
                   std::to_string(c["created_at"].get<int64_t>())}}));

  auto made = h_.invoke("create_branch_template", R"({"name":"","pattern":""})");
  ASSERT_TRUE(made.ok) << made.body;
  auto b = json::Value::parse(made.body);
  EXPECT_TRUE(std::regex_match(b["id"].get<std::string>(), uuid));
  EXPECT_EQ(made.body, R"({"id":")" + b["id"].get<std::string>() + R"(","name":"","pattern":"","sort_order":0,)"
                           R"("created_at":)" + b["created_at"].dump() + "}");
  auto again = h_.invoke("create_branch_template", R"({"name":"","pattern":""})");  // same name twice is allowed
  EXPECT_EQ(h_.invoke("get_branch_templates", "{}").body, "[" + made.body + "," + again.body + "]");
  EXPECT_EQ(json::Value::parse(again.body)["sort_order"], 1);
}

TEST_F(StoreTemplates, PositionsFollowTheHighestAfterDeletes) {
  // Same rules for both kinds: highest + 1; deleting the highest frees its number, a gap stays.
  struct Kind {
    std::function<json::Value(const std::string&)> create;
    std::string delete_cmd;
    std::function<std::vector<std::string>()> names;
  };
  std::vector<Kind> kinds = {
      {[&](const std::string& n) { return create_commit(n); }, "delete_commit_template",
       [&] { return stored_commit_names(); }},
      {[&](const std::string& n) { return create_branch(n); }, "delete_branch_template", [&] { return branch_names(); }},
  };
  for (auto& k : kinds) {
    SCOPED_TRACE(k.delete_cmd);
    auto a = k.create("a");
    auto b = k.create("b");
    auto c = k.create("c");
    EXPECT_EQ(k.names(), (std::vector<std::string>{"a:0", "b:1", "c:2"}));
    EXPECT_EQ(ok(k.delete_cmd, R"({"id":")" + c["id"].get<std::string>() + "\"}"), true);
    EXPECT_EQ(k.create("d")["sort_order"], 2);
    EXPECT_EQ(ok(k.delete_cmd, R"({"id":")" + a["id"].get<std::string>() + "\"}"), true);
    EXPECT_EQ(k.create("e")["sort_order"], 3);
    EXPECT_EQ(k.names(), (std::vector<std::string>{"b:1", "d:2", "e:3"}));
    EXPECT_EQ(ok(k.delete_cmd, R"({"id":")" + a["id"].get<std::string>() + "\"}"), false);
    (void)b;
  }
}

TEST_F(StoreTemplates, StoredRowsFollowBuiltinsByPositionThenAge) {
  sql_->exec(
      "INSERT INTO commit_templates (id, name, template, category, sort_order, created_at) VALUES "
      "('n', 'newer', 'x', 'c', 1, 200), ('o', 'older', 'x', 'c', 1, 100), ('z', 'zero', 'x', 'c', 0, 999)");
  sql_->exec(
      "INSERT INTO branch_templates (id, name, pattern, sort_order, created_at) VALUES "
      "('n', 'newer', 'x', 5, 200), ('o', 'older', 'x', 5, 100), ('z', 'zero', 'x', -3, 999)");
  auto list = ok("get_commit_templates");
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list[11]["id"], "builtin-fix-scope");
  EXPECT_EQ(stored_commit_names(), (std::vector<std::string>{"zero:0", "older:1", "newer:1"}));
  EXPECT_EQ(branch_names(), (std::vector<std::string>{"zero:-3", "older:5", "newer:5"}));
}

TEST_F(StoreTemplates, UnreadableRowsAreLeftOutOthersStay) {
  sql_->exec(
      "INSERT INTO commit_templates (id, name, template, category, sort_order, created_at) VALUES "
      "('a', 'good', 'x', 'c', 0, 1), ('b', 'null', 'x', 'c', NULL, 2), ('c', 'huge', 'x', 'c', 4294967296, 3), "
      "('d', 'text', 'x', 'c', 'abc', 4), ('e', 'good2', 'x', 'c', 7, 5)");
  sql_->exec(
      "INSERT INTO branch_templates (id, name, pattern, sort_order, created_at) VALUES "
      "('a', 'good', 'x', 1, 1), ('b', 'null', 'x', NULL, 2), ('c', 'huge', 'x', -2147483649, 3)");
  EXPECT_EQ(stored_commit_names(), (std::vector<std::string>{"good:0", "good2:7"}));
  EXPECT_EQ(branch_names(), (std::vector<std::string>{"good:1"}));

  // The text maximum cannot be read as a position: the new row starts at 0 and is still made.
  auto made = create_commit("after");
  EXPECT_EQ(made["sort_order"], 0);
  EXPECT_EQ(sql_->value("SELECT sort_order FROM commit_templates WHERE name = 'after'"), "0");
}

TEST_F(StoreTemplates, UpdateChangesTextsOnlyAndBuiltinsStay) {
  auto t = create_commit("n", "t", "c");
  create_commit("other");
  const std::string id = t["id"].get<std::string>();
  sql_->exec("UPDATE commit_templates SET created_at = 42 WHERE id = '" + id + "'");
  EXPECT_EQ(ok("update_commit_template",
               json::Value{{"id", id}, {"name", "N2"}, {"template", "fix: x "}, {"category", ""}}.dump()),
            true);
  EXPECT_EQ(sql_->rows("SELECT name, template, category, sort_order, created_at FROM commit_templates WHERE id = '" +
                       id + "'"),
            (Rows{{"N2", "fix: x ", "", "0", "42"}}));

  const std::string before = h_.invoke("get_commit_templates", "{}").body;
  for (const char* missing : {"builtin-feat", "builtin-fix-scope", "no-such-id"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(ok("update_commit_template",
                 json::Value{{"id", missing}, {"name", "X"}, {"template", "X"}, {"category", "X"}}.dump()),
              false);
    EXPECT_EQ(ok("delete_commit_template", json::Value{{"id", missing}}.dump()), false);
  }
  EXPECT_EQ(h_.invoke("get_commit_templates", "{}").body, before);
  EXPECT_EQ(ok("delete_commit_template", json::Value{{"id", id}}.dump()), true);
  EXPECT_EQ(stored_commit_names(), (std::vector<std::string>{"other:1"}));
}

TEST_F(StoreTemplates, BadArgumentsChangeNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  const Case cases[] = {
      {"create_branch_template", R"({"pattern":"p"})", "name"},
      {"create_branch_template", R"({"name":"n","pattern":3})", "pattern"},
      {"create_commit_template", R"({"name":"n","category":"c"})", "template"},
      {"create_commit_template", R"({"name":"n","template":"t","category":null})", "category"},
      {"update_commit_template", R"({"id":"x","name":"n","template":"t"})", "category"},
      {"delete_commit_template", R"({"id":["x"]})", "id"},
      {"delete_branch_template", "{}", "id"},
  };
  auto keep = create_commit("keep");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto err = fails(c.command, c.args);
    EXPECT_NE(err.find(std::string("invalid args `") + c.key + "` for command `" + c.command + "`"),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(sql_->value("SELECT count(*) FROM commit_templates"), "1");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM branch_templates"), "0");

  Harness bare;  // no store under management
  auto r = bare.invoke("get_commit_templates", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("state `db`"), std::string::npos) << r.body;
}

TEST_F(StoreTemplates, StoreFailuresCarryTheirMessages) {
  // Triggers make the single statements fail; the messages name the step.
  sql_->exec("INSERT INTO branch_templates (id, name, pattern, sort_order, created_at) VALUES ('b', 'b', 'p', 0, 1)");
  sql_->exec("CREATE TRIGGER no_upd BEFORE UPDATE ON commit_templates BEGIN SELECT RAISE(ABORT, 'locked row'); END");
  sql_->exec("CREATE TRIGGER no_del BEFORE DELETE ON commit_templates BEGIN SELECT RAISE(ABORT, 'keep it'); END");
  sql_->exec("CREATE TRIGGER no_bdel BEFORE DELETE ON branch_templates BEGIN SELECT RAISE(ABORT, 'keep b'); END");
  sql_->exec("CREATE TRIGGER no_ins BEFORE INSERT ON branch_templates BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto t = create_commit("x");
  const std::string id = json::Value{{"id", t["id"]}}.dump();
  EXPECT_EQ(fails("update_commit_template",
                  json::Value{{"id", t["id"]}, {"name", "n"}, {"template", "t"}, {"category", "c"}}.dump()),
            "Error updating template: locked row");
  EXPECT_EQ(fails("delete_commit_template", id), "Error deleting template: keep it");
  EXPECT_EQ(fails("delete_branch_template", R"({"id":"b"})"), "Error deleting branch template: keep b");
  EXPECT_EQ(fails("create_branch_template", R"({"name":"n","pattern":"p"})"), "Error creating branch template: full");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM branch_templates"), "1");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM commit_templates"), "1");

  sql_->exec("DROP TABLE commit_templates");
  sql_->exec("DROP TABLE branch_templates");
  // The store's connection may still hold the old schema, so the first listing can fail at the
  // query rather than at preparing it; either way it is an error, never an empty list.
  for (const std::string table : {"commit_templates", "branch_templates"}) {
    SCOPED_TRACE(table);
    const std::string cmd = table == "commit_templates" ? "get_commit_templates" : "get_branch_templates";
    const std::string query_lead =
        table == "commit_templates" ? "Error querying templates: " : "Error querying branch templates: ";
    const std::string first = fails(cmd);
    EXPECT_TRUE(first == "Error preparing query: no such table: " + table ||
                first == query_lead + "no such table: " + table)
        << first;
    EXPECT_EQ(fails(cmd), "Error preparing query: no such table: " + table);
  }
  EXPECT_EQ(fails("create_commit_template", R"({"name":"n","template":"t","category":"c"})"),
            "Error creating template: no such table: commit_templates");
}

}  // namespace
}  // namespace sarovel::test
