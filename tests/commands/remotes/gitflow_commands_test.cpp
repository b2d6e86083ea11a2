// Git-flow through the dispatcher, checked with git.
#include <gtest/gtest.h>

#include "commands/remotes/repo_tools_fixture.h"

namespace sarovel {
namespace {

using test::cq;

const char* kConfig =
    ",\"config\":{\"initialized\":false,\"master_branch\":\"master\",\"develop_branch\":"
    "\"develop\","
    "\"feature_prefix\":\"feature/\",\"release_prefix\":\"release/\",\"hotfix_prefix\":\"hotfix/\","
    "\"support_prefix\":\"support/\",\"version_tag_prefix\":\"v\"}";

class GitFlow : public test::RepoToolsFixture {
 protected:
  void SetUp() override {
    RepoToolsFixture::SetUp();
    src_ = test::GitRepo(test::GitRepo::Options{"master", false});
    // libgit2 reads the identity of merges and tags from the repository's own configuration here.
    src_.git("config", "user.name", "Flow Tester");
    src_.git("config", "user.email", "flow@sarovel.invalid");
    src_.commit_file("a.txt", "1\n", "one");
    id_ = add_row(src_);
  }
  void init() { ASSERT_TRUE(call("init_gitflow", id_, kConfig).ok); }
  std::string id_;
};

TEST_F(GitFlow, InitMakesDevelopAtMasterAndLeavesHead) {
  auto r = ok("init_gitflow", id_, kConfig);
  EXPECT_EQ(r["initialized"], true);
  EXPECT_EQ(src_.current_branch(), "master");
  EXPECT_EQ(src_.rev_parse("develop"), src_.rev_parse("master"));
  EXPECT_EQ(src_.git("config", "--get-regexp", "gitflow"),
            "gitflow.branch.master master\ngitflow.branch.develop develop\ngitflow.prefix.feature "
            "feature/\n"
            "gitflow.prefix.release release/\ngitflow.prefix.hotfix "
            "hotfix/\ngitflow.prefix.support support/\n"
            "gitflow.prefix.versiontag v\n");
  EXPECT_EQ(last_log().command, "git flow init");
}

TEST_F(GitFlow, StatusTable) {
  auto before = ok("get_gitflow_status", id_);
  EXPECT_EQ(before["config"]["initialized"], false);
  EXPECT_EQ(before["config"]["master_branch"], "main");
  EXPECT_TRUE(before["current_branch"].is_null());
  init();
  src_.create_branch("feature/a/b");
  src_.create_branch("release/1.0");
  src_.create_branch("hotfix/1.0.1");
  src_.create_branch("support/1");
  src_.create_branch("topic");
  struct Case {
    const char* checkout;
    const char* branch;
    const char* type;
  };
  const Case cases[] = {{"master", "master", "master"},
                        {"develop", "develop", "develop"},
                        {"feature/a/b", "feature/a/b", "feature"},
                        {"release/1.0", "release/1.0", "release"},
                        {"hotfix/1.0.1", "hotfix/1.0.1", "hotfix"},
                        {"support/1", "support/1", "support"},
                        {"topic", "topic", "other"},
                        {"HEAD~0^{commit}", "HEAD", "other"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checkout);
    src_.git("checkout", "-q", c.checkout);
    auto st = ok("get_gitflow_status", id_);
    EXPECT_EQ(st["current_branch"], c.branch);
    EXPECT_EQ(st["current_type"], c.type);
    EXPECT_EQ(st["active_features"], json::Value::parse("[\"a/b\"]"));
    EXPECT_EQ(st["active_releases"], json::Value::parse("[\"1.0\"]"));
    EXPECT_EQ(st["active_hotfixes"], json::Value::parse("[\"1.0.1\"]"));
  }
}

TEST_F(GitFlow, FeatureStartAndFinish) {
  init();
  EXPECT_EQ(ok("gitflow_start_feature", id_, ",\"name\":\"login\""), "feature/login");
  EXPECT_EQ(src_.current_branch(), "feature/login");
  src_.commit_file("login.txt", "l\n", "login");
  EXPECT_EQ(ok("gitflow_finish_feature", id_, ",\"name\":\"login\""), "develop");
  EXPECT_EQ(src_.current_branch(), "develop");
  EXPECT_EQ(src_.read_file("login.txt"), "l\n");
  EXPECT_EQ(src_.run({"rev-parse", "--verify", "-q", "feature/login"}).exit_code, 1);
  EXPECT_EQ(last_log().command, "git flow feature finish");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"login"}));
}

// libgit2's failures carry their class and code, as every mapped error's text does.
TEST_F(GitFlow, ALibraryFailureKeepsItsClassAndCode) {
  init();
  src_.create_branch("feature/taken");
  auto r = call("gitflow_start_feature", id_, ",\"name\":\"taken\"");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.body.rfind("Error creating branch 'feature/taken': ", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("; class=Reference (4); code=Exists (-4)"), std::string::npos) << r.body;
}

TEST_F(GitFlow, ReleaseFinishTagsMasterMergeAndMergesIntoDevelop) {
  init();
  ok("gitflow_start_release", id_, ",\"version\":\"1.0.0\"");
  src_.commit_file("version.txt", "1.0.0\n", "bump");
  EXPECT_EQ(
      ok("gitflow_finish_release", id_, ",\"version\":\"1.0.0\",\"tagMessage\":\"First release\""),
      "develop");
  EXPECT_EQ(test::trim(src_.git("cat-file", "-t", "v1.0.0")), "tag");
  EXPECT_EQ(src_.rev_parse("v1.0.0^{commit}"), src_.rev_parse("master"));
  EXPECT_EQ(test::trim(src_.git("rev-list", "--parents", "-n", "1", "master")).size(), 40u * 3 + 2)
      << "a merge";
  EXPECT_EQ(test::trim(src_.git("show", "develop:version.txt")), "1.0.0");
  EXPECT_EQ(src_.run({"merge-base", "--is-ancestor", "v1.0.0^2", "develop"}).exit_code, 0);
  EXPECT_EQ(src_.run({"rev-parse", "--verify", "-q", "release/1.0.0"}).exit_code, 1);
  EXPECT_NE(src_.git("tag", "-n", "v1.0.0").find("First release"), std::string::npos);
}

TEST_F(GitFlow, HotfixWhoseTagExistsFailsAtTheTag) {
  init();
  src_.tag("v1.0.1", "master");
  ok("gitflow_start_hotfix", id_, ",\"version\":\"1.0.1\"");
  src_.commit_file("fix.txt", "f\n", "fix");
  auto r = call("gitflow_finish_hotfix", id_, ",\"version\":\"1.0.1\"");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.body.rfind("Error creating tag: ", 0), 0u) << r.body;
  EXPECT_EQ(last_log().error, r.body);
  EXPECT_EQ(src_.current_branch(), "master");
  EXPECT_EQ(src_.read_file("fix.txt"), "f\n");
  EXPECT_EQ(src_.run({"rev-parse", "--verify", "-q", "hotfix/1.0.1"}).exit_code, 0);
}

// A finish of a branch that is gone (finished already, never started) is refused before HEAD
// moves: it stays where it was, and nothing is merged or tagged.
TEST_F(GitFlow, FinishOfAMissingBranchLeavesHeadWhereItWas) {
  init();
  src_.checkout("develop");
  const std::string develop = src_.head();
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"gitflow_finish_feature", ",\"name\":\"gone\"", "Branch 'feature/gone' not found"},
      {"gitflow_finish_release", ",\"version\":\"9.0\"", "Branch 'release/9.0' not found"},
      {"gitflow_finish_hotfix", ",\"version\":\"9.0.1\"", "Branch 'hotfix/9.0.1' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(c.command, id_, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(last_log().error, r.body);
    EXPECT_EQ(src_.current_branch(), "develop");
    EXPECT_EQ(src_.head(), develop);
    EXPECT_EQ(src_.rev_parse("master"), develop);
    EXPECT_EQ(src_.git("tag"), "");
  }
}

TEST_F(GitFlow, ReleaseConflictingOnDevelop) {
  init();
  ok("gitflow_start_release", id_, ",\"version\":\"2.0\"");
  src_.commit_file("a.txt", "release\n", "release edit");
  src_.checkout("develop");
  src_.commit_file("a.txt", "develop\n", "develop edit");
  src_.checkout("release/2.0");
  auto r = call("gitflow_finish_release", id_, ",\"version\":\"2.0\"");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.body,
            "Merge conflicts while merging release into develop. Release was tagged on master. "
            "Resolve conflicts manually.");
  EXPECT_EQ(src_.current_branch(), "develop");
  EXPECT_TRUE(src_.exists(".git/MERGE_HEAD"));
  EXPECT_EQ(src_.rev_parse("v2.0^{commit}"), src_.rev_parse("master"));
  EXPECT_NE(src_.git("tag", "-n", "v2.0").find("Release 2.0"), std::string::npos);
}

TEST_F(GitFlow, FinishWithUncommittedTrackedChangesIsRefused) {
  init();
  ok("gitflow_start_release", id_, ",\"version\":\"3.0\"");
  src_.commit_file("r.txt", "r\n", "release work");
  struct Case {
    const char* name;
    bool stage;
  };
  for (auto c : {Case{"staged", true}, Case{"unstaged", false}}) {
    SCOPED_TRACE(c.name);
    src_.write_file("a.txt", "edited\n");
    if (c.stage) src_.git("add", "a.txt");
    const std::string master = src_.rev_parse("master"), develop = src_.rev_parse("develop");
    auto r = call("gitflow_finish_release", id_, ",\"version\":\"3.0\"");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind("Uncommitted changes to tracked files (a.txt)", 0), 0u) << r.body;
    EXPECT_EQ(src_.current_branch(), "release/3.0");
    EXPECT_EQ(src_.rev_parse("master"), master);
    EXPECT_EQ(src_.rev_parse("develop"), develop);
    EXPECT_EQ(src_.run({"rev-parse", "--verify", "-q", "v3.0"}).exit_code, 1);
    EXPECT_EQ(src_.read_file("a.txt"), "edited\n");
    src_.git("reset", "-q", "--hard");
  }
  // An untracked file does not stand in the way.
  src_.write_file("notes.txt", "n\n");
  EXPECT_TRUE(call("gitflow_finish_release", id_, ",\"version\":\"3.0\"").ok);
}

TEST_F(GitFlow, NotInitializedIsRefusedWithoutConsoleEntry) {
  EXPECT_EQ(call("gitflow_start_feature", id_, ",\"name\":\"x\"").body,
            "Git-flow is not initialized. Please initialize it first.");
  EXPECT_EQ(call("gitflow_finish_release", id_, ",\"version\":\"1\"").body,
            "Git-flow is not initialized.");
  EXPECT_TRUE(command_log::get_command_log().empty());
}

}  // namespace
}  // namespace sarovel
