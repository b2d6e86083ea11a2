// One query over a profile's open repositories: commits, branches and file lines, their caps,
// letter case beyond ASCII, a name holding ":", a tag-only commit, and settings that must not
// change the pattern's meaning; with the system git and without it for commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "ipc/json.h"
#include "services/history/repo_search.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;

struct Fixture {
  test::TempEnv env;
  test::Harness h;
  std::shared_ptr<db::Database> db;
  GitRepo one;
  GitRepo two;
  std::vector<models::Repository> rows;

  Fixture() {
    auto d = db::Database::open(env.data_home() / "com.sarovel.dev");
    if (!d) throw std::runtime_error(d.error());
    db = *d;
    h.state().manage<db::Database>("db", db);
    models::Profile p;
    p.id = "p1";
    p.name = "Work";
    p.git_name = "W";
    p.git_email = "w@x";
    if (auto s = db->insert_profile(p); !s) throw std::runtime_error(s.error());
    add(one, "one", 0);
    add(two, "two", 1);
    one.use_fixed_dates(1700000000, 60);
    two.use_fixed_dates(1700000030, 60);
    one.commit_file("notes.txt", "Das ist ein ärger\nnothing here\n", "Ärger im Paradies");
    two.commit_file("a:b.txt", "colon ÄRGER line\n", "second repo ärger");
    one.commit_file("plain.txt", "x\n", "unrelated");
    // reachable only from a tag: not searched
    one.git("checkout", "-q", "--orphan", "lonely");
    one.commit_file("t.txt", "t\n", "tagged ärger only");
    one.git("tag", "only-tag");
    one.checkout("main");
    one.git("branch", "-D", "lonely");
    one.create_branch("feature/ÄRGER-fix");
    two.create_branch("release");
  }
  void add(const GitRepo& r, const char* name, int order) {
    models::Repository row;
    row.id = name;
    row.name = name;
    row.path = r.path().string();
    row.profile_id = "p1";
    row.is_open = true;
    row.tab_order = order;
    auto up = db->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    rows.push_back(*up);
  }
  json::Value search(const char* command, const std::string& query, const std::string& extra = "") {
    return h.ok_json(command, R"({"profileId":"p1","query":)" + json::to_json(query) + extra + "}");
  }
};

TEST(SearchCommands, OneQueryOverTheProfilesRepositories) {
  Fixture f;
  // "ÄRGER" in any case finds "ärger" in messages, lines and branch names
  auto commits = f.search("search_commits", "  ÄRGER ");
  ASSERT_EQ(commits.size(), 2u) << commits.dump();
  EXPECT_EQ(commits[0]["message"].get<std::string>(), "second repo ärger");  // newest first
  EXPECT_EQ(commits[0]["repo_id"].get<std::string>(), "two");
  EXPECT_EQ(commits[1]["message"].get<std::string>(), "Ärger im Paradies");
  auto files = f.search("search_file_contents", "ÄRGER");
  ASSERT_EQ(files.size(), 2u) << files.dump();
  EXPECT_EQ(files[0]["file_path"].get<std::string>(), "notes.txt");
  EXPECT_EQ(files[0]["line_number"].get<int>(), 1);
  EXPECT_EQ(files[0]["matching_line"].get<std::string>(), "Das ist ein ärger");
  EXPECT_EQ(files[1]["file_path"].get<std::string>(), "a:b.txt");
  EXPECT_EQ(files[1]["repo_name"].get<std::string>(), "two");
  auto branches = f.search("search_branches", "ärger");
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(branches[0]["branch_name"].get<std::string>(), "feature/ÄRGER-fix");
  EXPECT_FALSE(branches[0]["is_head"].get<bool>());
  auto main = f.search("search_branches", "MAIN");
  ASSERT_EQ(main.size(), 2u);
  EXPECT_TRUE(main[0]["is_head"].get<bool>());
  EXPECT_EQ(f.search("search_commits", "   ").size(), 0u);

  // a pattern is git's basic regular expression whatever the settings say
  f.one.git("config", "grep.patternType", "perl");
  f.one.git("config", "color.ui", "always");
  EXPECT_EQ(f.search("search_file_contents", "ein .rger").size(), 1u);
  EXPECT_EQ(f.search("search_file_contents", "rger+").size(), 0u)
      << "a basic expression's + is a plain character";
}

TEST(SearchCommands, CapsAndTheInProcessWalk) {
  Fixture f;
  for (int i = 0; i < 230; ++i) f.one.commit_empty("bulk change " + std::to_string(i));
  {
    std::string many;
    for (int i = 0; i < 300; ++i) many += "needle " + std::to_string(i) + "\n";
    for (int i = 0; i < 90; ++i) f.two.write_file("n" + std::to_string(i) + ".txt", many);
    f.two.commit_all("needles");
  }
  struct Case {
    const char* command;
    const char* query;
    std::string extra;
    size_t count;
  };
  const std::vector<Case> cases{
      {"search_commits", "bulk", "", 50},
      {"search_commits", "bulk", R"(,"maxResults":500)", 200},
      {"search_commits", "bulk", R"(,"maxResults":0)", 0},
      {"search_commits", "bulk", R"(,"maxResults":null)", 50},
      {"search_file_contents", "needle", "", 50},
      {"search_file_contents", "needle", R"(,"maxResults":1000)", 200},
      {"search_file_contents", "needle", R"(,"maxResults":0)", 0},
  };
  for (auto& c : cases)
    EXPECT_EQ(f.search(c.command, c.query, c.extra).size(), c.count) << c.command << c.extra;
  // three lines a file at most
  auto files = f.search("search_file_contents", "needle", R"(,"maxResults":200)");
  EXPECT_EQ(files[2]["file_path"].get<std::string>(), "n0.txt");
  EXPECT_EQ(files[3]["file_path"].get<std::string>(), "n1.txt");

  // the in-process walk finds what git's log finds
  for (const char* q : {"ärger", "bulk change 1", "test@"}) {
    auto with_git = *services::history::search_commits(f.rows, q, 200, "/usr/bin/git");
    auto without = *services::history::search_commits(f.rows, q, 200, std::nullopt);
    EXPECT_EQ(with_git, without) << q;
    EXPECT_FALSE(with_git.empty()) << q;
  }
}

// Equal commit times and a parent dated after its child: the matches keep the order of git's
// own walk over HEAD and the local branches, before the stable sort by time.
TEST(SearchCommands, CommitsOfEqualTimesKeepGitsWalkOrder) {
  test::TempEnv env;
  GitRepo r;
  r.use_fixed_dates(1700000000, 0);
  r.commit_file("a.txt", "1\n", "walk base");
  r.checkout_new_branch("side");
  r.commit_file("s.txt", "1\n", "walk side one");
  r.commit_file("s.txt", "2\n", "walk side two");
  r.checkout("main");
  r.commit_file("a.txt", "2\n", "walk main one");
  r.use_fixed_dates(1600000000, 0);
  r.commit_file("a.txt", "3\n", "walk main older");
  r.use_fixed_dates(1700000000, 0);
  r.commit_file("a.txt", "4\n", "walk main newest");
  r.create_branch("other", "side~1");
  models::Repository row;
  row.id = "r";
  row.name = "r";
  row.path = r.path().string();
  std::vector<std::string> walk;
  std::istringstream log(r.git("log", "--format=%H%x09%ct", "HEAD", "--branches"));
  for (std::string line; std::getline(log, line);) walk.push_back(line);
  // git's walk order, then the stable sort by time that the search applies
  std::stable_sort(walk.begin(), walk.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a.substr(41)) > std::stoll(b.substr(41));
  });
  for (const auto* git : {"/usr/bin/git", ""}) {
    auto searched = services::history::search_commits(
        {row}, "walk", 200, *git ? std::optional<std::string>(git) : std::optional<std::string>());
    ASSERT_TRUE(searched) << searched.error();
    auto& found = *searched;
    ASSERT_EQ(found.size(), walk.size()) << git;
    for (std::size_t i = 0; i < walk.size(); ++i)
      EXPECT_EQ(found[i].oid, walk[i].substr(0, 40)) << git << " " << i;
  }
}

}  // namespace
}  // namespace sarovel
