// Histories with a missing or corrupt object in the middle: every history read the page makes
// fails where git fails on the same repository, with a text that names the object, and answers
// where git answers. Nothing steps round the damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/history/history_command_fixture.h"
#include "services/history/file_blame.h"
#include "services/history/file_history.h"
#include "services/history/repo_stats.h"
#include "services/repository/git_service.h"

namespace sarovel {
namespace {

using test::GitRepo;
namespace fs = std::filesystem;

enum class Damage { Missing, Corrupt };

struct Fixture : test::HistoryCommandFixture {
  std::string middle;  // the commit whose objects are damaged

  Fixture() : HistoryCommandFixture("damaged") {
    std::string text;
    for (int i = 1; i <= 5; ++i) {
      text += "line " + std::to_string(i) + "\n";
      repo.write_file("f.txt", text);
      repo.write_file("d/g.txt", "g" + std::to_string(i) + "\n");
      std::string c = repo.commit_all("change " + std::to_string(i));
      if (i == 3) middle = c;
    }
  }
  std::string object_of(const std::string& rev) const { return repo.rev_parse(rev); }
  void damage(const std::string& object, Damage how) const {
    fs::path file = repo.path() / ".git" / "objects" / object.substr(0, 2) / object.substr(2);
    if (how == Damage::Missing) {
      fs::remove(file);
      return;
    }
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a zlib stream";
  }
};

// The page's history reads, each with the git command line that reads the same history.
struct Read {
  const char* family;
  const char* command;
  std::string args;  // after repoId
  std::vector<std::string> git;
};

std::vector<Read> reads(const std::string& middle) {
  return {
      {"graph", "get_commit_graph", "", {"log", "--branches", "--format=%H %P %s"}},
      {"file history",
       "get_file_history",
       R"(,"filePath":"f.txt")",
       {"log", "--numstat", "--format=%H %an %s", "--", "f.txt"}},
      {"blame",
       "get_file_blame",
       R"(,"filePath":"f.txt","commitOid":null)",
       {"blame", "--porcelain", "HEAD", "--", "f.txt"}},
      {"statistics", "get_repo_stats", "", {"log", "--numstat", "--format=%H %an %ae %ct", "HEAD"}},
      {"authors", "get_repository_authors", "", {"log", "--format=%an %ae", "HEAD"}},
      {"ownership", "get_file_ownership", "", {"log", "--raw", "--no-merges", "HEAD"}},
      {"commit details",
       "get_commit_diff",
       R"(,"commitOid":")" + middle + "\"",
       {"show", "--name-status", "--format=%H %s", middle}},
      {"file at a commit",
       "get_file_diff",
       R"(,"commitOid":")" + middle + R"(","filePath":"f.txt","ignoreWhitespace":false)",
       {"show", "--format=", middle, "--", "f.txt"}},
      {"search", "search_commits", "", {"log", "--format=%H %B", "HEAD", "--branches"}},
  };
}

TEST(DamagedHistory, EveryHistoryReadFailsWhereGitFailsNamingTheObject) {
  struct Case {
    const char* name;
    std::string rev;  // what is damaged, relative to the middle commit
    Damage how;
    // With a commit-graph file that still lists the commit, only reading it finds the damage.
    bool commit_graph = false;
  };
  const std::vector<Case> cases{
      {"blob missing", ":f.txt", Damage::Missing},
      {"blob corrupt", ":f.txt", Damage::Corrupt},
      {"tree missing", ":d", Damage::Missing},
      {"tree corrupt", ":d", Damage::Corrupt},
      {"commit missing", "", Damage::Missing},
      {"commit corrupt", "", Damage::Corrupt},
      {"commit missing, commit-graph file", "", Damage::Missing, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.commit_graph) f.repo.git("commit-graph", "write", "--reachable");
    const std::string object = f.object_of(f.middle + c.rev);
    f.damage(object, c.how);
    for (const auto& r : reads(f.middle)) {
      SCOPED_TRACE(std::string(c.name) + ", " + r.family);
      const bool git_fails = !f.repo.run(r.git).success();
      auto reply = r.command == std::string("search_commits")
                       ? f.h.invoke(r.command, R"({"profileId":"p1","query":"change"})")
                       : f.h.invoke(r.command, f.args(r.args));
      EXPECT_EQ(reply.ok, !git_fails) << reply.body.substr(0, 300);
      if (git_fails && !reply.ok) {
        EXPECT_NE(reply.body.find(object), std::string::npos) << reply.body;
      }
    }
  }
}

// Without the system git the in-process readers hold to the same rule.
TEST(DamagedHistory, InProcessReadersFailNamingTheObject) {
  for (Damage how : {Damage::Missing, Damage::Corrupt}) {
    Fixture f;
    const std::string blob = f.object_of(f.middle + ":f.txt");
    f.damage(blob, how);
    auto svc = services::GitService::open(f.repo.path().string());
    ASSERT_TRUE(svc);
    auto history = services::history::get_file_history(svc->raw(), "f.txt", 100, std::nullopt);
    ASSERT_FALSE(history);
    EXPECT_NE(history.error().find(blob), std::string::npos) << history.error();
    auto blame = services::history::blame_file(svc->raw(), "f.txt", std::nullopt, std::nullopt);
    ASSERT_FALSE(blame) << blame->lines.size();
    EXPECT_NE(blame.error().find(blob), std::string::npos) << blame.error();
    auto stats = services::history::collect_repo_stats(svc->raw(), 100, std::nullopt);
    ASSERT_FALSE(stats);
    EXPECT_NE(stats.error().find(blob), std::string::npos) << stats.error();
  }
}

}  // namespace
}  // namespace sarovel
