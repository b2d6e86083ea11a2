// The features' own checks and bounds, the pull-request scan on real branches.
#include <gtest/gtest.h>

#include "ai_fixture.h"

namespace sarovel::test {
namespace {

class AiFeatures : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    fixed_repo();
    configure("openai_compatible");
  }
};

TEST_F(AiFeatures, CommitMessageChecks) {
  EXPECT_EQ(fails("generate_commit_message", R"({"repoId":"r1"})"),
            "No staged changes to generate a message from.");
  repo_.write_file("untracked.txt", "u\n");
  EXPECT_EQ(fails("generate_commit_message", R"({"repoId":"r1"})"),
            "No staged changes to generate a message from.");
  EXPECT_TRUE(fake_.requests().empty());
  repo_.git("add", "untracked.txt");
  // Blanks of any kind are no answer: ASCII, no-break spaces, the wide ones, a zero-width space.
  for (const char* blank : {" \n\t ", "\u00a0\u00a0", "\u3000\u2003\n\u202f", "\u200b\u00a0 "}) {
    fake_.reply(blank);
    EXPECT_EQ(fails("generate_commit_message", R"({"repoId":"r1"})"),
              "The AI returned an empty response. Please try again.")
        << blank;
  }
  fake_.reply("\u00a0feat: keep \u00e9 \u00a0\n");
  EXPECT_EQ(ok("generate_commit_message", R"({"repoId":"r1"})"), "feat: keep \u00e9");
  EXPECT_EQ(fails("generate_commit_message", R"({"repoId":"nope"})"), "Repository not found");
  // A cut inside a two-byte character ends before it; 0 leaves an empty diff block.
  repo_.write_file("untracked.txt", "é\n");
  repo_.git("add", "untracked.txt");
  fake_.reply("ok");
  for (int limit : {0, 10}) {
    configure("openai_compatible", std::nullopt, "en", limit);
    ok("generate_commit_message", R"({"repoId":"r1"})");
    auto p = last_prompt();
    auto diff = p.substr(p.find("```\n") + 4);
    diff = diff.substr(0, diff.size() - 4);
    EXPECT_EQ(diff, std::string("diff --git a/untracked.txt b/untracked.txt").substr(0, limit))
        << limit;
  }
}

TEST_F(AiFeatures, ExplanationChecks) {
  auto r = h_.invoke("explain_commit", R"({"repoId":"r1","commitOid":"xyz"})");
  EXPECT_EQ(r.body.rfind("Invalid commit OID: ", 0), 0u) << r.body;
  auto empty = repo_.commit_empty("empty");
  EXPECT_EQ(fails("explain_commit", R"({"repoId":"r1","commitOid":")" + empty + "\"}"),
            "No changes in this commit");
}

TEST_F(AiFeatures, DescriptionsAndStorylinesAreBounded) {
  repo_.checkout_new_branch("feature");
  for (int i = 0; i < 60; ++i)
    repo_.commit_file("f/" + std::to_string(i % 3) + ".txt", std::to_string(i),
                      "c" + std::to_string(i));
  fake_.reply("text");
  ok("generate_pr_description", R"({"repoId":"r1","baseBranch":"main","headBranch":"feature"})");
  auto p = last_prompt();
  auto commits = p.substr(p.find("Commits:\n") + 9);
  commits = commits.substr(0, commits.find("\n\nChanged files:"));
  EXPECT_EQ(std::count(commits.begin(), commits.end(), '\n') + 1, 50);
  EXPECT_EQ(fails("generate_pr_description",
                  R"({"repoId":"r1","baseBranch":"feature","headBranch":"main"})"),
            "No commits between these branches.");
  // 150 files: 100 lines in a storyline.
  for (int i = 0; i < 150; ++i) repo_.write_file("many/" + std::to_string(i) + ".txt", "x\n");
  repo_.commit_all("many");
  ok("generate_branch_storyline", R"({"repoId":"r1","branchName":"feature","baseBranch":"main"})");
  p = last_prompt();
  auto files = p.substr(p.find("Changed files:\n") + 15);
  EXPECT_EQ(std::count(files.begin(), files.end(), '\n') + 1, 100);
  // A description's file lines stop at four times the diff bound, at a line end.
  configure("openai_compatible", std::nullopt, "en", 100);
  ok("generate_pr_description", R"({"repoId":"r1","baseBranch":"main","headBranch":"feature"})");
  p = last_prompt();
  files = p.substr(p.find("Changed files:\n") + 15);
  EXPECT_LE(files.size(), 400u);
  EXPECT_TRUE(files.ends_with(")")) << files;
}

TEST_F(AiFeatures, SquashPlansAndConflictSidesAboveTheBoundAreRefused) {
  EXPECT_EQ(fails("suggest_squash_plan", R"({"repoId":"r1","branchName":"main"})"),
            "No upstream tracking branch configured");
  auto remote = GitRepo::bare();
  repo_.add_remote("origin", remote.path().string());
  repo_.git("push", "-q", "-u", "origin", "main");
  EXPECT_EQ(fails("suggest_squash_plan", R"({"repoId":"r1","branchName":"main"})"),
            "No outgoing commits found on this branch.");
  for (int i = 0; i < 20; ++i)
    repo_.commit_file("s.txt", std::to_string(i),
                      "a long enough summary line number " + std::to_string(i));
  configure("openai_compatible", std::nullopt, "en", 100);
  auto r = fails("suggest_squash_plan", R"({"repoId":"r1","branchName":"main"})");
  EXPECT_EQ(r.rfind("The commit list is too long to send (", 0), 0u) << r;
  EXPECT_TRUE(fake_.requests().empty());
  std::string big(401, 'x');
  r = fails("suggest_conflict_resolution",
            R"({"filePath":"a","oursContent":")" + big + R"(","theirsContent":"t"})");
  EXPECT_EQ(r.rfind("Our side of the file is too long to send (401 bytes", 0), 0u) << r;
  EXPECT_TRUE(fake_.requests().empty());
  // A plan that leaves a commit out is refused, never handed to a rebase.
  configure("openai_compatible");
  fake_.reply(R"([{"action":"squash","message":"m","description":"d","commit_oids":[")" +
              repo_.head() + R"("]}])");
  r = fails("suggest_squash_plan", R"({"repoId":"r1","branchName":"main"})");
  EXPECT_EQ(r.rfind("The AI's squash plan leaves out the commit ", 0), 0u) << r;
}

// A setting of 0 leaves unbounded what has no bound of its own, and a resolution keeps the
// file's indentation as the model wrote it.
TEST_F(AiFeatures, ASettingOfZeroBoundsNoConflictSuggestionAndIndentationStays) {
  configure("openai_compatible", std::nullopt, "en", 0);
  const std::string args = R"({"filePath":"a.py","oursContent":"x = 1","theirsContent":"x = 2"})";
  for (const auto& [reply, want] : std::vector<std::pair<std::string, std::string>>{
           {"    print(\"sum\", add(10, 20))\n", "    print(\"sum\", add(10, 20))"},
           {"\n\tif x:\n\t\treturn 1\n", "\tif x:\n\t\treturn 1"},
       }) {
    fake_.reply(reply);
    EXPECT_EQ(ok("suggest_conflict_resolution", args), want) << reply;
  }
}

class AiScan : public AiFixture {};

TEST_F(AiScan, FindingsOnRealBranches) {
  repo_.commit_file("base.txt", "base\n", "base");
  add_repo("r1", repo_.path().string());
  repo_.checkout_new_branch("feature");
  repo_.write_file("secrets/id_rsa.pem", "KEY\n");
  repo_.write_file("config/.env", "A=1\n");
  repo_.write_file("app.js",
                   "const a = 1;\n    console.log(a); // TODO remove\nTEMPLATE XXXL\ntodo lower\n");
  std::string five_hundred, five_hundred_one;
  for (int i = 0; i < 500; ++i) five_hundred += "l\n";
  five_hundred_one = five_hundred + "l\n";
  repo_.write_file("big500.txt", five_hundred);
  repo_.write_file("big501.txt", five_hundred_one);
  repo_.commit_all("feature work");
  repo_.checkout("main");
  repo_.commit_file("main_only.txt", "console.log(1)\n", "main moves on");
  auto r =
      ok("scan_pr_issues", R"({"repoId":"r1","sourceBranch":"feature","targetBranch":"main"})");
  std::vector<std::string> got;
  for (const auto& i : r["issues"])
    got.push_back(i["category"].get<std::string>() + " " + i["file_path"].get<std::string>() + " " +
                  (i["line"].is_null() ? std::string("-") : std::to_string(i["line"].get<int>())) +
                  " " + i["snippet"].get<std::string>() + " " + i["severity"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "sensitive config/.env - Sensitive file: config/.env warning",
                     "sensitive secrets/id_rsa.pem - Sensitive file: secrets/id_rsa.pem warning",
                     "debug app.js 2 console.log(a); // TODO remove warning",
                     "todo app.js 2 console.log(a); // TODO remove info",
                     "todo app.js 3 TEMPLATE XXXL info",
                     "large_file big501.txt - 501 lines added info",
                 }));
  EXPECT_EQ(r["stats"].dump(), R"({"files_scanned":5,"issues_found":6,"lines_added":1007})");

  // Deletions only: no line findings.
  repo_.checkout_new_branch("cleanup");
  repo_.delete_file("base.txt");
  repo_.commit_all("remove");
  r = ok("scan_pr_issues", R"({"repoId":"r1","sourceBranch":"cleanup","targetBranch":"main"})");
  EXPECT_EQ(r.dump(),
            R"({"issues":[],"stats":{"files_scanned":0,"issues_found":0,"lines_added":0}})");

  // No common ancestor.
  repo_.git("checkout", "-q", "--orphan", "lonely");
  repo_.commit_file("l.txt", "l\n", "lonely root");
  auto err =
      fails("scan_pr_issues", R"({"repoId":"r1","sourceBranch":"lonely","targetBranch":"main"})");
  EXPECT_EQ(err.rfind("Could not find merge base: ", 0), 0u) << err;
  err = fails("scan_pr_issues", R"({"repoId":"r1","sourceBranch":"nope","targetBranch":"main"})");
  EXPECT_EQ(err.rfind("Could not resolve source branch 'nope': ", 0), 0u) << err;
}

}  // namespace
}  // namespace sarovel::test
