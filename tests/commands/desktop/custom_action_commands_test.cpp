// Custom actions: their rows in a real store, and runs of real git (or of a stand-in named in the
// settings) on real repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "services/desktop/custom_actions.h"
#include "support/store_fixture.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
namespace ca = custom_actions;
using test::GitRepo;

std::string q(const std::string& s) { return json::to_json(s); }

TEST(CustomActionWords, Splitting) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  };
  std::vector<Case> cases = {
      {"log --oneline -n 5", {"log", "--oneline", "-n", "5"}},
      {"  log\t\t--stat  ", {"log", "--stat"}},
      {"commit -m 'two words'", {"commit", "-m", "two words"}},
      {"commit -m \"it's fine\"", {"commit", "-m", "it's fine"}},
      {"commit -m 'say \"hi\"'", {"commit", "-m", "say \"hi\""}},
      {"a\"b c\"d", {"ab cd"}},
      {"back\\ slash", {"back\\", "slash"}},
      {"line\nbreak", {"line\nbreak"}},
      {"open 'quote never closed", {"open", "quote never closed"}},
      {"x '' y", {"x", "y"}},
      {"   ", {}},
      {"\"\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ca::split_command_words(c.command), c.words) << c.command;
}

TEST(CustomActionWords, Expansion) {
  struct Case {
    std::vector<std::string> words;
    ca::Variables vars;
    std::vector<std::string> out;
  };
  std::vector<Case> cases = {
      {{"log", "${BRANCH}"}, {}, {"log", "main"}},
      {{"-C", "${REPO_PATH}/sub"}, {}, {"-C", "/r/p/sub"}},
      {{"show", "${COMMIT}"}, {}, {"show", ""}},
      {{"-m", "${MSG} done"}, {{"MSG", "fix it"}}, {"-m", "fix it done"}},
      {{"${A}${A}"}, {{"A", "x"}}, {"xx"}},
      {{"${UNKNOWN}"}, {}, {"${UNKNOWN}"}},
      // a value that holds a reference is seen by a later variable, never by its own
      {{"${A}"}, {{"A", "${B}"}, {"B", "b"}}, {"b"}},
      {{"${A}"}, {{"A", "${A}"}}, {"${A}"}},
      // the map cannot change the built-in branch or path
      {{"${BRANCH}"}, {{"BRANCH", "other"}}, {"main"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ca::expand_action_variables(c.words, "main", "/r/p", "", c.vars), c.out);
}

class CustomActions : public test::DesktopFixture {
 protected:
  void TearDown() override { ca::run_limits() = {}; }

  std::string create(const std::optional<std::string>& repo, const std::string& name,
                     const std::string& command) {
    auto a = h_.ok_json("create_custom_action",
                        std::string("{\"repoId\":") + (repo ? q(*repo) : "null") +
                            ",\"name\":" + q(name) + ",\"command\":" + q(command) +
                            R"(,"description":"","showOutput":true,"confirmBeforeRun":false})");
    return a["id"].get<std::string>();
  }
  json::Value run(const std::string& repo, const std::string& action,
                  const std::string& vars = "null") {
    auto r =
        h_.invoke("run_custom_action", "{\"repoId\":" + q(repo) + ",\"actionId\":" + q(action) +
                                           ",\"variableValues\":" + vars + "}");
    if (!r.ok) return json::Value(r.body);
    return json::Value::parse(r.body);
  }
  // Points the settings' git at a script of the test's own.
  void use_git(const fs::path& script) {
    auto config = h_.ok_json("get_git_config");
    config["git_path"] = script.string();
    auto r = h_.invoke("set_git_config", "{\"config\":" + config.dump() + "}");
    ASSERT_TRUE(r.ok) << r.body;
  }
  // A stand-in git: the branch and settings questions go to the real git; any other run records
  // its arguments (one per NUL) and then does `body`.
  fs::path fake_git(const std::string& body) {
    auto dir = env_.root() / "fakebin";
    fs::create_directories(dir);
    auto p = dir / "git";
    std::ofstream(p) << "#!/bin/sh\n"
                        "case \"$1\" in rev-parse|config) exec git \"$@\";; esac\n"
                        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > "
                     << (env_.root() / "argv").string() << "\n"
                     << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  std::vector<std::string> recorded_argv() {
    std::ifstream in(env_.root() / "argv", std::ios::binary);
    std::vector<std::string> out;
    std::string word;
    while (std::getline(in, word, '\0')) out.push_back(word);
    return out;
  }
};

TEST_F(CustomActions, RowsKeepPositionsAndScopes) {
  GitRepo a, b;
  auto ra = add_repo(a.path(), "ra");
  auto rb = add_repo(b.path(), "rb");
  auto first = h_.ok_json(
      "create_custom_action",
      R"({"repoId":null,"name":"g","command":"status","description":"d","showOutput":false,"confirmBeforeRun":true})");
  EXPECT_EQ(first["sort_order"].get<int>(), 0);
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(first["repo_id"].is_null());
  create(ra, "in a", "log");
  test::Sql sql(db_->file());
  sql.exec("UPDATE custom_actions SET sort_order = 5 WHERE name = 'in a'");
  EXPECT_EQ(
      h_.ok_json(
            "create_custom_action",
            "{\"repoId\":" + q(rb) +
                R"(,"name":"in b","command":"x","description":"","showOutput":true,"confirmBeforeRun":false})")
          ["sort_order"]
              .get<int>(),
      6);

  auto names = [&](const std::string& args) {
    std::vector<std::string> out;
    for (auto& x : h_.ok_json("get_custom_actions", args))
      out.push_back(x["name"].get<std::string>());
    return out;
  };
  EXPECT_EQ(names("{\"repoId\":" + q(ra) + "}"), (std::vector<std::string>{"g", "in a"}));
  EXPECT_EQ(names("{\"repoId\":" + q(rb) + "}"), (std::vector<std::string>{"g", "in b"}));
  EXPECT_EQ(names("{}"), (std::vector<std::string>{"g"}));

  auto id = first["id"].get<std::string>();
  EXPECT_TRUE(
      h_.ok_json(
            "update_custom_action",
            "{\"id\":" + q(id) +
                R"(,"name":"renamed","command":"log","description":"","showOutput":true,"confirmBeforeRun":false})")
          .get<bool>());
  EXPECT_FALSE(
      h_.ok_json(
            "update_custom_action",
            R"({"id":"nope","name":"n","command":"c","description":"","showOutput":true,"confirmBeforeRun":false})")
          .get<bool>());
  EXPECT_EQ(names("{}"), (std::vector<std::string>{"renamed"}));
  EXPECT_TRUE(h_.ok_json("delete_custom_action", "{\"id\":" + q(id) + "}").get<bool>());
  EXPECT_FALSE(h_.ok_json("delete_custom_action", "{\"id\":" + q(id) + "}").get<bool>());
}

TEST_F(CustomActions, RunsRealGitWithItsWords) {
  GitRepo r;
  for (int i = 0; i < 4; ++i)
    r.commit_file("a.txt", std::to_string(i), "commit " + std::to_string(i));
  auto repo = add_repo(r.path());
  auto action = create(repo, "recent", "log --oneline -n ${N}");
  auto out = run(repo, action, R"({"N":"2"})");
  EXPECT_TRUE(out["success"].get<bool>());
  EXPECT_EQ(out["stdout"].get<std::string>(), r.git("log", "--oneline", "-n", "2"));
  EXPECT_EQ(out["stderr"].get<std::string>(), "");

  auto failing = run(repo, create(repo, "bad", "log no-such-rev"));
  EXPECT_FALSE(failing["success"].get<bool>());
  EXPECT_EQ(failing["stdout"].get<std::string>(), "");
  EXPECT_EQ(failing["stderr"].get<std::string>().rfind(
                "Git command failed: fatal: ambiguous argument", 0),
            0u);

  struct Refusal {
    std::string command;
    std::string vars;
    std::string error;
  };
  std::vector<Refusal> refusals = {
      {"push ${WHERE}", R"({"WHERE":"--force"})", "Unsafe WHERE value (starts with '-')"},
      {"show ${COMMIT}", R"({"COMMIT":"-p"})", "Unsafe commit value (starts with '-')"},
      {"   ", "null", "Empty command"},
      {"''", "null", "Empty command"},
  };
  for (const auto& c : refusals) {
    auto got = run(repo, create(repo, "x", c.command), c.vars);
    EXPECT_EQ(got, json::Value(c.error)) << c.command;
  }
  EXPECT_EQ(run(repo, "no-such-action"), json::Value("Action not found: Query returned no rows"));
  EXPECT_EQ(run("no-such-repo", action),
            json::Value("Repository not found: Query returned no rows"));
  auto bad_vars =
      h_.invoke("run_custom_action", "{\"repoId\":" + q(repo) + ",\"actionId\":" + q(action) +
                                         R"(,"variableValues":{"N":2}})");
  EXPECT_FALSE(bad_vars.ok);
  EXPECT_NE(bad_vars.body.find("invalid args `variableValues`"), std::string::npos)
      << bad_vars.body;
}

TEST_F(CustomActions, AValueIsOneArgumentAndNoShellSeesIt) {
  GitRepo r;
  r.commit_file("a.txt", "a", "first");
  auto repo = add_repo(r.path());
  use_git(fake_git("exit 0"));
  auto action = create(repo, "echo", "commit -m ${MSG} --author=\"${WHO}\"");
  const std::vector<std::string> values = {"two words",      "it's \"quoted\"",
                                           "a; touch pwned", "$(touch pwned)",
                                           "`touch pwned`",  "x && touch pwned | y"};
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    auto vars = "{\"MSG\":" + q(v) + ",\"WHO\":" + q("A " + v) + "}";
    auto out = run(repo, action, vars);
    ASSERT_TRUE(out.is_object()) << out.dump();
    EXPECT_TRUE(out["success"].get<bool>());
    EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"commit", "-m", v, "--author=A " + v}));
    EXPECT_FALSE(fs::exists(r.path() / "pwned"));
  }
}

TEST_F(CustomActions, ARunEndsAtItsLimitAndItsOutputIsCapped) {
  GitRepo r;
  r.commit_file("a.txt", "a", "first");
  auto repo = add_repo(r.path());
  ca::run_limits().time = std::chrono::seconds(1);
  use_git(fake_git("sleep 600 & wait"));
  auto slow = run(repo, create(repo, "slow", "slow"));
  EXPECT_FALSE(slow["success"].get<bool>());
  EXPECT_NE(
      slow["stderr"].get<std::string>().find("did not finish within 1 second and was stopped"),
      std::string::npos)
      << slow.dump();

  ca::run_limits() = {};
  use_git(
      fake_git("head -c 5242880 /dev/zero | tr '\\0' 'a'; head -c 3000000 /dev/zero | tr '\\0' 'e' "
               ">&2; exit 1"));
  auto big = run(repo, create(repo, "big", "big"));
  EXPECT_FALSE(big["success"].get<bool>());
  auto text = big["stderr"].get<std::string>();
  EXPECT_LT(text.size(), (std::size_t{2} << 20) + 4096);
  EXPECT_NE(text.find("[Standard error cut at 1.0 MiB: " + std::to_string(3000000 - (1 << 20)) +
                      " more bytes were not kept]"),
            std::string::npos);
  EXPECT_NE(text.find("[Standard output cut at 1.0 MiB: " + std::to_string(5242880 - (1 << 20)) +
                      " more bytes were not kept]"),
            std::string::npos);
}

TEST_F(CustomActions, APrePushHookStopsAForcedPushWithItsMessage) {
  auto remote = GitRepo::bare();
  auto odd = env_.root() / "mirror-f.git";
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  r.git("init", "-q", "--bare", odd.string());
  r.add_remote("origin", remote.path().string());
  r.add_remote("dashed", odd.string());
  r.git("push", "-q", "origin", "main");
  auto repo = add_repo(r.path());
  std::string hook;
  for (auto& t : h_.ok_json("get_hook_templates"))
    if (t["name"].get<std::string>() == "Prevent force push to main")
      hook = t["content"].get<std::string>();
  ASSERT_TRUE(h_.invoke("save_hook", "{\"repoId\":" + q(repo) +
                                         R"(,"hookName":"pre-push","content":)" + q(hook) + "}")
                  .ok);

  r.git("commit", "-q", "--amend", "-m", "rewritten");
  auto forced = run(repo, create(repo, "force", "push --force origin main"));
  EXPECT_FALSE(forced["success"].get<bool>());
  EXPECT_NE(forced["stderr"].get<std::string>().find("Force push to 'main' is not allowed"),
            std::string::npos)
      << forced.dump();
  EXPECT_NE(r.rev_parse("HEAD"), remote.rev_parse("main"));

  auto plain = run(repo, create(repo, "plain", "push dashed main"));
  EXPECT_TRUE(plain["success"].get<bool>()) << plain.dump();
}

}  // namespace
}  // namespace sarovel
