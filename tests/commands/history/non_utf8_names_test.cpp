// Names that are not UTF-8 in the history reads and in references, sent back as the page got
// them (each ill-formed byte repaired to U+FFFD): the reads answer what git answers for the
// real name, and a tag or branch so named is the one deleted. Two names shown alike are refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/history/history_command_fixture.h"

namespace sarovel {
namespace {

using test::GitRepo;

const std::string kCafe = "caf\xE9.txt";  // Latin-1 e-acute: not UTF-8
const std::string kShown = "caf\xEF\xBF\xBD.txt";

size_t count_lines(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) ++n;
  return n;
}

struct Fixture : test::HistoryCommandFixture {
  Fixture() : HistoryCommandFixture("names") {
    std::string text;
    for (int i = 1; i <= 5; ++i) {
      text += "line " + std::to_string(i) + "\n";
      repo.write_file(kCafe, text);
      repo.write_file("other.txt", std::to_string(i) + "\n");
      repo.commit_all("change " + std::to_string(i));
    }
  }
};

TEST(NonUtf8Names, HistoryReadsOfAFileAnswerAsGitDoesForItsRealName) {
  Fixture f;
  // The name as the page has it: from a reply.
  auto owners = f.h.ok_json("get_file_ownership", f.args());
  std::string shown;
  for (const auto& file : owners["files"])
    if (file["path"].get<std::string>() != "other.txt") shown = file["path"].get<std::string>();
  ASSERT_EQ(shown, kShown);
  for (const auto& file : owners["files"]) {
    if (file["path"].get<std::string>() == kShown) {
      EXPECT_EQ(file["total_commits"].get<size_t>(),
                count_lines(f.repo.git("log", "--format=%H", "--", kCafe)));
    }
  }

  const std::string path = R"(,"filePath":")" + shown + "\"";
  auto hist = f.h.ok_json("get_file_history", f.args(path));
  EXPECT_EQ(hist["total_commits"].get<size_t>(), 5u);
  EXPECT_EQ(hist["path"].get<std::string>(), kShown);
  std::istringstream log(f.repo.git("log", "--format=%H", "--", kCafe));
  for (const auto& e : hist["entries"]) {
    std::string want;
    std::getline(log, want);
    EXPECT_EQ(e["oid"].get<std::string>(), want);
  }

  auto blame = f.h.ok_json("get_file_blame", f.args(path + R"(,"commitOid":null)"));
  ASSERT_EQ(blame["total_lines"].get<size_t>(), 5u);
  EXPECT_EQ(blame["unique_commits"].get<size_t>(), 5u);
  EXPECT_EQ(blame["lines"][0]["commit_oid"].get<std::string>(),
            f.repo.git("log", "--format=%H", "--reverse", "--", kCafe).substr(0, 40));

  auto ids = f.h.ok_json("get_commits_for_file", f.args(path));
  EXPECT_EQ(ids.size(), 5u);
  auto range =
      f.h.ok_json("get_file_history_for_range", f.args(path + R"(,"startLine":1,"endLine":2)"));
  EXPECT_EQ(range["total_commits"].get<size_t>(),
            count_lines(f.repo.git("log", "--format=%H", "-s", "-L1,2:" + kCafe)));

  // A second name shown alike: which file is meant cannot be told, so the read is refused.
  f.repo.write_file("caf\xE8.txt", "x\n");
  f.repo.commit_all("twin");
  auto twin = f.h.invoke("get_file_history", f.args(path));
  EXPECT_FALSE(twin.ok);
  EXPECT_NE(twin.body.find("More than one file"), std::string::npos) << twin.body;
}

TEST(NonUtf8Names, TagsAndBranchesAreFoundByTheNameTheListShowed) {
  Fixture f;
  f.repo.git("tag", "rel-\xE9");
  f.repo.git("branch", "topic-\xE9");
  auto tags = f.h.ok_json("get_tags", f.args());
  ASSERT_EQ(tags["local"].size(), 1u);
  const std::string tag = tags["local"][0]["name"].get<std::string>();
  EXPECT_EQ(tag, "rel-\xEF\xBF\xBD");
  auto deleted = f.h.invoke("delete_tag", f.args(R"(,"tagName":")" + tag + "\""));
  EXPECT_TRUE(deleted.ok) << deleted.body;
  EXPECT_EQ(f.repo.git("tag", "-l"), "");

  auto gone = f.h.invoke("delete_branch", f.args(R"(,"branchName":"topic-)"
                                                 "\xEF\xBF\xBD"
                                                 R"(","isRemote":false)"));
  EXPECT_TRUE(gone.ok) << gone.body;
  EXPECT_EQ(f.repo.git("branch", "--list", "topic-*"), "");

  // Two tags shown alike: neither is deleted.
  f.repo.git("tag", "v-\xE9");
  f.repo.git("tag", "v-\xE8");
  auto refused = f.h.invoke("delete_tag", f.args(R"(,"tagName":"v-)"
                                                 "\xEF\xBF\xBD"
                                                 R"(")"));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("More than one reference"), std::string::npos) << refused.body;
  EXPECT_EQ(count_lines(f.repo.git("tag", "-l")), 2u);
}

}  // namespace
}  // namespace sarovel
