// The dashboard's cards over real repositories: every health class with its ahead/behind
// checked against git, an operation in progress, folders that went away, an unborn and a
// detached HEAD, and the store's order for both the profile and the collection command.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "ipc/json.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;

// Builds real git repositories in known states, stores a row for each and checks the status cards
// that come back. Store holds the database and the single profile p1; add ties a folder to that
// profile, and all asks for the profile's cards. Repositories are shaped first and read
// afterwards, so a card describes the finished state. Cards are matched to repositories by
// position, which works because the tests hand out tab orders in the same sequence as their
// expectations.
struct Store {
  test::TempEnv env;
  test::Harness h;
  std::shared_ptr<db::Database> db;

  Store() {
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
  }
  // The row's name is its id, and order becomes the tab order the cards are sorted by. A failed
  // write throws, so a test stops there instead of going on with a card too few.
  models::Repository add(const std::string& id, const std::filesystem::path& path, int order,
                         std::optional<std::string> collection = std::nullopt, bool open = true) {
    models::Repository row;
    row.id = id;
    row.name = id;
    row.path = path.string();
    row.profile_id = "p1";
    row.is_open = open;
    row.tab_order = order;
    row.collection_id = collection;
    auto up = db->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return *up;
  }
  json::Value all() { return h.ok_json("get_all_repos_status", R"({"profileId":"p1"})"); }
};

// `git rev-list --left-right --count main...@{upstream}` as the pair (ahead, behind).
std::pair<int, int> git_ahead_behind(const GitRepo& r) {
  // The left side is main, so the first number counts commits only main has (ahead) and the second
  // those only its upstream has (behind). Naming main instead of HEAD keeps the result independent
  // of what is checked out.
  std::istringstream in(r.git("rev-list", "--left-right", "--count", "main...main@{upstream}"));
  int a = 0, b = 0;
  in >> a >> b;
  return {a, b};
}

// A repository whose main is `ahead` commits past and `behind` commits short of origin/main,
// with an unstaged change when `dirty`.
void shape(GitRepo& r, int ahead, int behind, bool dirty) {
  // Both sides grow from this commit, so it is the merge base and counts for neither. With ahead 2
  // and behind 3, origin/main gets three commits of its own and main two, and git counts 2 and 3.
  r.commit_file("base.txt", "base\n", "base");
  // Nothing is fetched from this remote. It has to exist because git accepts origin/main as an
  // upstream only when a configured remote's fetch rule covers that reference.
  r.add_remote("origin", r.path().string() + "/.git");
  r.checkout_new_branch("upstream-work");
  for (int i = 0; i < behind; ++i)
    r.commit_file("up" + std::to_string(i) + ".txt", "u\n", "upstream " + std::to_string(i));
  // Writes the remote-tracking reference by hand, in place of a fetch. With behind at 0 it points
  // at the base commit.
  r.git("update-ref", "refs/remotes/origin/main", "HEAD");
  r.checkout("main");
  // The forced form is needed when behind is above 0, since main does not contain those commits.
  // They stay reachable through origin/main.
  r.git("branch", "-q", "-D", "upstream-work");
  r.git("branch", "-q", "--set-upstream-to=origin/main");
  for (int i = 0; i < ahead; ++i)
    r.commit_file("mine" + std::to_string(i) + ".txt", "m\n", "mine " + std::to_string(i));
  // base.txt is already tracked, so the edit counts as one unstaged change and not as an untracked
  // file.
  if (dirty) r.write_file("base.txt", "edited\n");
}

TEST(DashboardCommands, HealthClassFollowsTheFirstRuleThatHolds) {
  // Rows that satisfy several rules fix the order: 2 ahead, 3 behind and dirty is diverged, while
  // 2 ahead and dirty is uncommitted, not unpushed. Divergence therefore comes before local
  // changes, and those come before being only ahead or only behind.
  struct Case {
    int ahead, behind;
    bool dirty;
    const char* status_type;
  } cases[] = {
      {2, 3, true, "diverged"},  {2, 3, false, "diverged"},   {2, 0, true, "uncommitted"},
      {2, 0, false, "unpushed"}, {0, 3, true, "uncommitted"}, {0, 3, false, "behind"},
      {0, 0, false, "clean"},    {0, 0, true, "uncommitted"},
  };
  Store s;
  std::vector<GitRepo> repos;
  for (const auto& c : cases) {
    repos.emplace_back();
    shape(repos.back(), c.ahead, c.behind, c.dirty);
  }
  for (std::size_t i = 0; i < repos.size(); ++i)
    s.add("r" + std::to_string(i), repos[i].path(), int(i));
  auto cards = s.all();
  // Must stop the test on a mismatch, because the loop below indexes cards by case number.
  ASSERT_EQ(cards.size(), std::size(cases)) << cards.dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& card = cards[i];
    SCOPED_TRACE(card.dump());
    auto [ga, gb] = git_ahead_behind(repos[i]);
    // Checks the setup against the table first, so that a wrongly shaped repository is not
    // mistaken for a wrong card.
    EXPECT_EQ(ga, c.ahead);
    EXPECT_EQ(gb, c.behind);
    EXPECT_EQ(card["repo_id"].get<std::string>(), "r" + std::to_string(i));
    EXPECT_EQ(card["ahead"].get<int>(), ga);
    EXPECT_EQ(card["behind"].get<int>(), gb);
    EXPECT_EQ(card["status_type"].get<std::string>(), c.status_type);
    EXPECT_EQ(card["has_changes"].get<bool>(), c.dirty);
    EXPECT_EQ(card["unstaged_count"].get<int>(), c.dirty ? 1 : 0);
    EXPECT_EQ(card["current_branch"].get<std::string>(), "main");
    auto subject = repos[i].git("log", "-1", "--format=%s");
    // Drops the newline git prints after the subject, which the card's message does not have.
    subject.pop_back();
    EXPECT_EQ(card["last_commit_message"].get<std::string>(), subject);
    EXPECT_EQ(card["last_commit_timestamp"].get<int64_t>(),
              std::stoll(repos[i].git("log", "-1", "--format=%ct")));
    EXPECT_TRUE(card["accessible"].get<bool>());
  }
}

TEST(DashboardCommands, ConflictedMergeWinsOverEverythingElse) {
  Store s;
  GitRepo r;
  shape(r, 2, 3, true);
  // Discards the edit made by shape, so that the branch switches and the merge start from an
  // unmodified base.txt.
  r.git("checkout", "-q", "--", "base.txt");
  r.commit_file("a.txt", "a\n", "a");
  r.commit_file("b.txt", "b\n", "b");
  r.checkout_new_branch("other");
  // Moves only the new branch back, to before a.txt and b.txt existed. Each side then adds both
  // files with different text, which gives two add/add conflicts.
  r.git("reset", "-q", "--hard", "HEAD~2");
  r.commit_file("a.txt", "other a\n", "other a");
  r.commit_file("b.txt", "other b\n", "other b");
  r.checkout("main");
  // The merge is expected to fail and is left unfinished, so the card sees a merge in progress.
  // Main is by now 4 ahead and 3 behind, so conflict must also win over diverged.
  auto merge = r.run({"merge", "other"});
  ASSERT_FALSE(merge.success());
  s.add("m", r.path(), 0);
  auto card = s.all()[0];
  SCOPED_TRACE(card.dump());
  EXPECT_EQ(card["status_type"].get<std::string>(), "conflict");
  EXPECT_TRUE(card["has_conflicts"].get<bool>());
  EXPECT_EQ(card["conflict_count"].get<int>(), 2);
  EXPECT_TRUE(card["is_merging"].get<bool>());
  EXPECT_FALSE(card["is_rebasing"].get<bool>());
}

TEST(DashboardCommands, UnreadableUnbornAndDetachedRepositories) {
  Store s;
  GitRepo gone, not_repo, unborn, detached, fine;
  gone.commit_file("x.txt", "x\n", "x");
  std::filesystem::remove_all(gone.path());
  // Here the folder remains and only its git data goes, unlike the case above where the whole
  // folder is gone. Both must still yield a card.
  std::filesystem::remove_all(not_repo.path() / ".git");
  unborn.write_file("new.txt", "n\n");
  detached.commit_file("x.txt", "x\n", "x");
  detached.commit_file("y.txt", "y\n", "y");
  // HEAD moves back to the commit with subject x, so the card must show that message and not y,
  // the newest one.
  detached.git("checkout", "-q", "--detach", "HEAD~1");
  fine.commit_file("x.txt", "x\n", "only");
  s.add("gone", gone.path(), 0);
  s.add("not_repo", not_repo.path(), 1);
  s.add("unborn", unborn.path(), 2);
  s.add("detached", detached.path(), 3);
  s.add("fine", fine.path(), 4);
  auto cards = s.all();
  ASSERT_EQ(cards.size(), 5u) << cards.dump();
  for (int i : {0, 1}) {
    const auto& c = cards[i];
    SCOPED_TRACE(c.dump());
    EXPECT_FALSE(c["accessible"].get<bool>());
    EXPECT_EQ(c["status_type"].get<std::string>(), "unknown");
    EXPECT_TRUE(c["current_branch"].is_null());
    EXPECT_TRUE(c["last_commit_message"].is_null());
    EXPECT_TRUE(c["last_commit_timestamp"].is_null());
    for (const char* k :
         {"staged_count", "unstaged_count", "untracked_count", "ahead", "behind", "conflict_count"})
      EXPECT_EQ(c[k].get<int>(), 0) << k;
    for (const char* k : {"has_changes", "has_conflicts", "is_merging", "is_rebasing"})
      EXPECT_FALSE(c[k].get<bool>()) << k;
    EXPECT_FALSE(c["repo_path"].get<std::string>().empty());
  }
  // With no commit yet there is neither a branch name nor a timestamp, but the repository is still
  // readable: its one untracked file makes it uncommitted, not unknown.
  EXPECT_TRUE(cards[2]["current_branch"].is_null());
  EXPECT_TRUE(cards[2]["last_commit_timestamp"].is_null());
  EXPECT_EQ(cards[2]["untracked_count"].get<int>(), 1);
  EXPECT_EQ(cards[2]["status_type"].get<std::string>(), "uncommitted");
  EXPECT_TRUE(cards[2]["accessible"].get<bool>());
  // A detached HEAD is reported by the literal name HEAD, whereas the unborn and unreadable
  // repositories give null.
  EXPECT_EQ(cards[3]["current_branch"].get<std::string>(), "HEAD");
  EXPECT_EQ(cards[3]["last_commit_message"].get<std::string>(), "x");
  EXPECT_EQ(cards[3]["status_type"].get<std::string>(), "clean");
  EXPECT_EQ(cards[4]["last_commit_message"].get<std::string>(), "only");
}

TEST(DashboardCommands, CardsFollowTheStoresOrder) {
  Store s;
  std::vector<GitRepo> repos(6);
  for (auto& r : repos) r.commit_file("x.txt", "x\n", "x");
  // inserted in reverse tab order; a closed row is not listed
  for (int i = 5; i >= 0; --i) s.add("r" + std::to_string(i), repos[i].path(), i);
  // Its path differs from r0's, so the two rows do not share a folder. If closed rows were listed,
  // the count below would be 7.
  s.add("closed", repos[0].path().string() + "-closed", 9, std::nullopt, false);
  auto cards = s.all();
  ASSERT_EQ(cards.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(cards[i]["repo_id"].get<std::string>(), "r" + std::to_string(i));

  auto other = s.db->create_collection("p1", "Other");
  ASSERT_TRUE(other) << other.error();
  auto def = s.db->get_or_create_default_collection("p1");
  ASSERT_TRUE(def) << def.error();
  // Moving r1 and r3 leaves r0, r2, r4 and r5 without a chosen collection. That gives the 4
  // default cards, with r5 at index 3, and the closed row must stay out here too.
  ASSERT_TRUE(s.db->set_repository_collection("r1", other->id));
  ASSERT_TRUE(s.db->set_repository_collection("r3", other->id));
  auto in_other = s.h.ok_json("get_collection_status", R"({"collectionId":")" + other->id + "\"}");
  ASSERT_EQ(in_other.size(), 2u);
  EXPECT_EQ(in_other[0]["repo_id"].get<std::string>(), "r1");
  EXPECT_EQ(in_other[1]["repo_id"].get<std::string>(), "r3");
  // the default collection also holds the rows without one
  auto in_default = s.h.ok_json("get_collection_status", R"({"collectionId":")" + def->id + "\"}");
  ASSERT_EQ(in_default.size(), 4u) << in_default.dump();
  EXPECT_EQ(in_default[0]["repo_id"].get<std::string>(), "r0");
  EXPECT_EQ(in_default[3]["repo_id"].get<std::string>(), "r5");

  // A profile with no rows gets a successful empty list, not a refusal: ok_json is used here, not
  // invoke.
  EXPECT_EQ(s.h.ok_json("get_all_repos_status", R"({"profileId":"nobody"})").size(), 0u);
}

}  // namespace
}  // namespace sarovel
