// Each feature's prompt from one fixed repository, byte for byte, with its request's token limit.
// Set SAROVEL_UPDATE_GOLDEN=1 to write the files anew (then read every one before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ai_fixture.h"

namespace sarovel::test {
namespace {

// __FILE__ is relative to the build folder, where the program itself lies.
std::filesystem::path golden_dir() {
  std::filesystem::path file(__FILE__);
  if (file.is_relative()) file = std::filesystem::path(SAROVEL_BINARY).parent_path() / file;
  return file.parent_path() / "golden";
}

void expect_golden(const std::string& name, const std::string& text) {
  auto path = golden_dir() / (name + ".txt");
  if (std::getenv("SAROVEL_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(golden_dir());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(text, ss.str()) << name;
}

class AiGolden : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    fixed_repo();
    configure("openai_compatible");
  }
  int last_max_tokens() { return fake_.last()->json()["max_tokens"].get<int>(); }
};

TEST_F(AiGolden, CommitMessage) {
  repo_.write_file("src/app.txt", "alpha\nBETA\ngamma\ndelta\n");
  repo_.git("add", "src/app.txt");
  repo_.write_file("README.md", "# Demo\nunstaged\n");
  fake_.reply("  feat(app): shout beta  \n");
  EXPECT_EQ(ok("generate_commit_message", R"({"repoId":"r1"})"), "feat(app): shout beta");
  expect_golden("commit_message", last_prompt());
  EXPECT_EQ(last_max_tokens(), 512);
}

TEST_F(AiGolden, Explanation) {
  auto head = repo_.head();
  fake_.reply("It adds a readme.");
  EXPECT_EQ(ok("explain_commit", R"({"repoId":"r1","commitOid":")" + head + "\"}"),
            "It adds a readme.");
  expect_golden("explanation", last_prompt());
  EXPECT_EQ(last_max_tokens(), 1024);
}

TEST_F(AiGolden, Decomposition) {
  repo_.write_file("src/app.txt", "alpha\nBETA\ngamma\n");
  repo_.git("add", "src/app.txt");
  repo_.write_file("README.md", "# Demo\nmore\n");
  repo_.write_file("docs/new.md", "new\n");
  fake_.reply(R"([{"message":"feat: a","description":"d","files":["src/app.txt"]}])");
  ok("decompose_changes", R"({"repoId":"r1"})");
  expect_golden("decomposition", last_prompt());
  EXPECT_EQ(last_max_tokens(), 4096);
}

TEST_F(AiGolden, PrDescriptionAndStoryline) {
  repo_.checkout_new_branch("feature");
  repo_.commit_file("src/app.txt", "alpha\nbeta\ngamma\nmore\n", "feat: more app");
  repo_.commit_file("lib/x.txt", "x\n", "fix: add x");
  fake_.reply("## Summary\n- it");
  EXPECT_EQ(ok("generate_pr_description",
               R"({"repoId":"r1","baseBranch":"main","headBranch":"feature"})"),
            "## Summary\n- it");
  expect_golden("pr_description", last_prompt());
  EXPECT_EQ(last_max_tokens(), 2048);
  ok("generate_branch_storyline", R"({"repoId":"r1","branchName":"feature","baseBranch":"main"})");
  expect_golden("storyline", last_prompt());
  EXPECT_EQ(last_max_tokens(), 2048);
}

TEST_F(AiGolden, SquashPlan) {
  auto remote = GitRepo::bare();
  repo_.add_remote("origin", remote.path().string());
  repo_.git("push", "-q", "-u", "origin", "main");
  auto a = repo_.commit_file("src/app.txt", "alpha\nbeta\ngamma\n1\n", "wip");
  repo_.git("mv", "README.md", "READ ME.md");
  auto b = repo_.commit_all("rename readme");
  fake_.reply(R"([{"action":"squash","message":"feat: x","description":"d","commit_oids":[")" +
              a.substr(0, 7) + R"(",")" + b.substr(0, 7) + R"("]}])");
  configure("openai_compatible", std::nullopt, "fr");
  auto plan = ok("suggest_squash_plan", R"({"repoId":"r1","branchName":"main"})");
  EXPECT_EQ(plan["groups"][0]["commit_oids"], nlohmann::json::array({a, b}));
  EXPECT_EQ(plan["total_commits"], 2);
  EXPECT_EQ(plan["onto"], repo_.rev_parse("origin/main"));
  expect_golden("squash_plan", last_prompt());
  EXPECT_EQ(last_max_tokens(), 4096);
}

TEST_F(AiGolden, ConflictSuggestion) {
  fake_.reply("```text\nmerged\n```");
  EXPECT_EQ(ok("suggest_conflict_resolution",
               R"({"filePath":"a.txt","oursContent":"ours\n","theirsContent":"theirs\n"})"),
            "merged");
  expect_golden("conflict_en", last_prompt());
  configure("openai_compatible", std::nullopt, "de");
  ok("suggest_conflict_resolution",
     R"({"filePath":"a.txt","oursContent":"o","theirsContent":"t"})");
  expect_golden("conflict_de", last_prompt());
  EXPECT_EQ(last_max_tokens(), 2048);
}

}  // namespace
}  // namespace sarovel::test
