// Replacement refs (`git replace --graft`) as git reads them: every history read the page makes
// shows the history git shows, before the replacement, with it, and with GIT_NO_REPLACE_OBJECTS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/history/history_command_fixture.h"

namespace sarovel {
namespace {

using test::GitRepo;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

struct Fixture : test::HistoryCommandFixture {
  std::vector<std::string> commits;

  Fixture() : HistoryCommandFixture("replaced") {
    std::string text;
    for (int i = 1; i <= 30; ++i) {
      text += "line " + std::to_string(i) + "\n";
      commits.push_back(repo.commit_file("f.txt", text, "step " + std::to_string(i)));
    }
    // The commit index reads the shape from here, as it stood before any replacement.
    repo.git("commit-graph", "write", "--reachable");
  }

  // `rows` keys the graph cache: the environment belongs to the process, so a graph cached
  // before it changed is not asked for again.
  void expect_as_git(const std::string& when, int rows = 100) {
    SCOPED_TRACE(when);
    auto shape = lines(repo.git("log", "--format=%H %P", "--branches"));
    for (auto& l : shape)
      if (l.back() == ' ') l.pop_back();  // a root commit's empty parent list
    auto graph = h.ok_json("get_commit_graph", args(R"(,"maxCommits":)" + std::to_string(rows)));
    ASSERT_EQ(graph["nodes"].size(), shape.size());
    std::set<std::string> want(shape.begin(), shape.end()), got;
    for (const auto& n : graph["nodes"]) {
      std::string line = n["oid"].get<std::string>();
      for (const auto& p : n["parents"]) line += " " + p.get<std::string>();
      got.insert(line);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(graph["edges"].size(), shape.size() - 1);

    const size_t total = lines(repo.git("rev-list", "HEAD")).size();
    auto stats = h.ok_json("get_repo_stats", args());
    EXPECT_EQ(stats["total_commits"].get<size_t>(), total);
    uint64_t inserted = 0;
    for (const auto& l : lines(repo.git("log", "--format=", "--numstat", "HEAD")))
      inserted += std::stoull(l);
    EXPECT_EQ(stats["authors"][0]["insertions"].get<uint64_t>(), inserted);
    auto owners = h.ok_json("get_file_ownership", args());
    EXPECT_EQ(owners["commits_analyzed"].get<size_t>(), total);

    auto found = h.ok_json("search_commits", R"({"profileId":"p1","query":"step"})");
    EXPECT_EQ(found.size(), total);

    auto hist = h.ok_json("get_file_history", args(R"(,"filePath":"f.txt")"));
    EXPECT_EQ(hist["total_commits"].get<size_t>(),
              lines(repo.git("log", "--format=%H", "--", "f.txt")).size());
    auto blame = h.ok_json("get_file_blame", args(R"(,"filePath":"f.txt","commitOid":null)"));
    std::set<std::string> blamed;
    for (const auto& l : lines(repo.git("blame", "--porcelain", "HEAD", "--", "f.txt")))
      if (l.size() > 41 && l[40] == ' ' && l.find_first_not_of("0123456789abcdef") == 40)
        blamed.insert(l.substr(0, 40));
    EXPECT_EQ(blame["unique_commits"].get<size_t>(), blamed.size());
  }
};

TEST(ReplaceRefs, HistoryReadsShowTheHistoryGitShows) {
  Fixture f;
  f.expect_as_git("no replacement");
  // step 20 grafted onto step 5: steps 6 to 19 leave the history
  f.repo.git("replace", "--graft", f.commits[19], f.commits[4]);
  ASSERT_EQ(f.repo.git("rev-list", "--count", "HEAD"), "16\n");
  f.expect_as_git("step 20 grafted onto step 5");
  {
    setenv("GIT_NO_REPLACE_OBJECTS", "1", 1);
    ASSERT_EQ(f.repo.git("rev-list", "--count", "HEAD"), "30\n");
    f.expect_as_git("GIT_NO_REPLACE_OBJECTS", 101);
    unsetenv("GIT_NO_REPLACE_OBJECTS");
  }
  f.repo.git("replace", "-d", f.commits[19]);
  f.expect_as_git("replacement deleted");
}

}  // namespace
}  // namespace sarovel
