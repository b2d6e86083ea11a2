// Stale branches, the user's own branches and outgoing commits, checked against git itself
// (for-each-ref, log, rev-list, merge-base) on small repositories with fixed dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "commands/branches/branch_merge_fixture.h"
#include "services/branches/branch_reports.h"
#include "services/repository/git_service.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;
namespace svc = services;

constexpr int64_t kDay = 86400;

// One field of a commit as git prints it.
std::string show(const GitRepo& r, const std::string& format, const std::string& rev) {
  return trim(r.git("log", "-1", "--format=" + format, "--end-of-options", rev, "--"));
}

int64_t commit_time(const GitRepo& r, const std::string& rev) {
  return std::stoll(show(r, "%ct", rev));
}

bool is_ancestor(const GitRepo& r, const std::string& a, const std::string& b) {
  auto run = r.run({"merge-base", "--is-ancestor", a, b});
  return run.exit_code == 0;
}

// The commits `rev-list` gives, newest first.
std::vector<std::string> rev_list(const GitRepo& r, const std::vector<std::string>& args) {
  std::vector<std::string> a = {"rev-list"};
  a.insert(a.end(), args.begin(), args.end());
  return test::nonempty_lines(r.git_args(a));
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> names(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

// Commits with the given author at `when` (author and committer date); the committer stays the
// repository's user.
std::string commit_as(GitRepo& r, int64_t when, const std::string& name, const std::string& email,
                      const std::string& file, const std::string& message) {
  r.write_file(file, message + "\n");
  r.git("add", "--all");
  const std::string date = std::to_string(when) + " +0000";
  platform::ProcessOptions o;
  o.set("GIT_AUTHOR_NAME", name).set("GIT_AUTHOR_EMAIL", email);
  o.set("GIT_AUTHOR_DATE", date).set("GIT_COMMITTER_DATE", date);
  auto run = r.run({"commit", "--quiet", "--no-verify", "-m", message}, o);
  if (!run.success()) throw std::runtime_error("commit failed: " + run.err);
  return r.head();
}

// A commit on top of HEAD written byte for byte (git commit would re-encode an author name that
// is not UTF-8 as if it were Latin-1); HEAD's branch moves to it.
std::string raw_commit(GitRepo& r, const std::string& author, const std::string& message) {
  std::string tree = trim(r.git("rev-parse", "HEAD^{tree}"));
  std::string text = "tree " + tree + "\nparent " + r.head() + "\nauthor " + author +
                     " <bytes@example.com> 1600100000 +0000\ncommitter Test User " +
                     "<test@example.com> 1600100000 +0000\n\n" + message + "\n";
  platform::ProcessOptions o;
  o.stdin_data = text;
  auto run = r.run({"hash-object", "-t", "commit", "-w", "--literally", "--stdin"}, o);
  if (!run.success()) throw std::runtime_error("hash-object failed: " + run.err);
  std::string oid = trim(run.out);
  r.git("update-ref", "HEAD", oid);
  return oid;
}

// A bare origin that `r` pushes to and fetches from.
struct WithOrigin {
  GitRepo origin = GitRepo::bare();
  void attach(GitRepo& r) const { r.add_remote("origin", origin.path().string()); }
};

class BranchReports : public test::BranchMergeFixture {
 protected:
  svc::GitService open(const GitRepo& r) {
    auto g = svc::GitService::open(r.path().string());
    if (!g) throw std::runtime_error(g.error());
    return std::move(g).value();
  }
};

// ---------------------------------------------------------------------------------------------
// Stale branches

TEST_F(BranchReports, InactiveDaysAreWholeDaysRoundedDown) {
  struct Case {
    int64_t age;
    uint32_t days;
  } cases[] = {{0, 0},          {kDay - 1, 0},       {kDay, 1}, {30 * kDay - 1, 29},
               {30 * kDay, 30}, {31 * kDay - 1, 30}, {-1, 0},   {-5 * kDay, 0}};
  const int64_t t = 1700000000;
  for (const auto& c : cases) EXPECT_EQ(svc::days_inactive(t + c.age, t), c.days) << c.age;
}

// The threshold is inclusive at the second a tip turns exactly that many days old.
TEST_F(BranchReports, StaleThresholdAtItsBoundary) {
  GitRepo r;
  add_row(r);
  r.use_fixed_dates(1700000000, 3600);
  r.commit_file("a.txt", "1\n", "old work");
  r.create_branch("old");
  r.commit_file("a.txt", "2\n", "current work");
  const int64_t tip = commit_time(r, "refs/heads/old");
  auto g = open(r);

  struct Case {
    int64_t now_offset;
    uint32_t threshold;
    bool listed;
    uint32_t days;
  } cases[] = {
      {30 * kDay, 30, true, 30},         // exactly 30 days
      {30 * kDay - 1, 30, false, 0},     // one second short
      {30 * kDay + 3600, 30, true, 30},  // 30 days and an hour
      {30 * kDay - 3600, 30, false, 0},  // 29 days and 23 hours
      {31 * kDay - 1, 31, false, 0},     // the same at 31 days
      {31 * kDay, 31, true, 31},
      {0, 0, true, 0},      // threshold 0 keeps everything
      {-kDay, 0, true, 0},  // a tip dated in the future is 0 days old
      {-kDay, 1, false, 0},
  };
  for (const auto& c : cases) {
    auto list = svc::get_stale_branches(g.raw(), c.threshold, tip + c.now_offset);
    ASSERT_TRUE(list.ok()) << list.error();
    // main is the current branch and never listed.
    ASSERT_EQ(list->size(), c.listed ? 1u : 0u) << c.now_offset << " " << c.threshold;
    if (c.listed) {
      EXPECT_EQ((*list)[0].name, "old");
      EXPECT_EQ((*list)[0].days_inactive, c.days);
    }
  }
}

// The command's own default of 30 days, measured against the clock.
TEST_F(BranchReports, StaleCommandDefaultsToThirtyDays) {
  GitRepo r;
  auto id = add_row(r);
  const int64_t now = now_seconds();
  r.use_fixed_dates(now - 30 * kDay - 3600);
  r.commit_file("a.txt", "1\n", "thirty days and an hour");
  r.create_branch("kept");
  r.use_fixed_dates(now - 30 * kDay + 3600);
  r.commit_file("a.txt", "2\n", "twenty-nine days and 23 hours");
  r.create_branch("fresh");
  r.use_fixed_dates(now);
  r.commit_file("a.txt", "3\n", "today");

  for (const std::string more : {"", ",\"daysThreshold\":null"}) {
    auto list = ok("get_stale_branches", id, more);
    ASSERT_EQ(names(list), std::vector<std::string>{"kept"}) << more;
    EXPECT_EQ(list[0]["days_inactive"], 30);
  }
  EXPECT_EQ(names(ok("get_stale_branches", id, ",\"daysThreshold\":29")),
            (std::vector<std::string>{"kept", "fresh"}));
}

// Every field against git, over local and remote-tracking branches, merged or not.
TEST_F(BranchReports, StaleBranchesMatchGit) {
  GitRepo r;
  auto id = add_row(r);
  WithOrigin o;
  o.attach(r);
  r.use_fixed_dates(1600000000, 600);
  r.commit_file("a.txt", "1\n", "base");
  r.checkout_new_branch("feature/merged");
  r.commit_file("m.txt", "m\n", "merged work");
  r.checkout("main");
  r.git("merge", "--no-ff", "--no-edit", "feature/merged");
  r.commit_file("a.txt", "2\n", "main moves on");
  r.checkout_new_branch("unmerged");
  r.commit_file("u.txt", "u\n", "unmerged work");
  r.checkout("main");
  r.create_branch("at-head");
  r.git("push", "--quiet", "origin", "main", "feature/merged", "unmerged");
  r.git("fetch", "--quiet", "origin");
  r.git("remote", "set-head", "origin", "main");
  // A commit with an author name that is not UTF-8 at the tip of one branch.
  r.checkout_new_branch("bytes");
  raw_commit(r, "Jos\xe9", "latin-1 author");
  r.checkout("main");

  auto list = ok("get_stale_branches", id, ",\"daysThreshold\":0");
  ASSERT_TRUE(list.is_array());

  // Expected: every branch git lists but the current one and origin/HEAD.
  const std::string head = r.head();
  std::map<std::string, std::pair<std::string, bool>> expected;  // name -> (full ref, remote)
  for (const auto& line :
       test::nonempty_lines(r.git("for-each-ref", "--format=%(refname) %(refname:lstrip=2)",
                                  "refs/heads", "refs/remotes"))) {
    auto sp = line.find(' ');
    std::string full = line.substr(0, sp), name = line.substr(sp + 1);
    bool remote = full.starts_with("refs/remotes/");
    if (!remote && name == "main") continue;
    if (remote && name.ends_with("/HEAD")) continue;
    expected[name] = {full, remote};
  }
  ASSERT_EQ(list.size(), expected.size()) << list.dump();
  EXPECT_TRUE(expected.count("origin/main"));

  int64_t previous = 0;
  for (const auto& e : list) {
    std::string name = e["name"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.count(name));
    const auto& [full, remote] = expected[name];
    std::string oid = r.rev_parse(full);
    EXPECT_EQ(e["is_remote"], remote);
    EXPECT_EQ(e["last_commit_oid"], oid);
    EXPECT_EQ(e["last_commit_short_oid"], oid.substr(0, 7));
    EXPECT_EQ(e["last_commit_timestamp"], commit_time(r, full));
    EXPECT_EQ(e["last_commit_message"], show(r, "%s", full));
    EXPECT_EQ(e["email"], show(r, "%ae", full));
    if (name == "bytes")
      EXPECT_EQ(e["author"], "");
    else
      EXPECT_EQ(e["author"], show(r, "%an", full));
    EXPECT_EQ(e["is_merged"], oid != head && is_ancestor(r, oid, head));
    EXPECT_EQ(e["is_squash_merged"], false);
    EXPECT_TRUE(e.contains("pr_url") && e["pr_url"].is_null());
    // Oldest first.
    EXPECT_GE(e["last_commit_timestamp"].get<int64_t>(), previous);
    previous = e["last_commit_timestamp"];
  }
  auto find = [&](const std::string& n) {
    for (const auto& e : list)
      if (e["name"] == n) return e;
    return json::Value();
  };
  // The cases that matter, spelled out: merged and left behind, merged on the remote side too,
  // at HEAD's own commit, and not merged.
  EXPECT_EQ(find("feature/merged")["is_merged"], true);
  EXPECT_EQ(find("origin/feature/merged")["is_merged"], true);
  EXPECT_EQ(find("at-head")["is_merged"], false);
  EXPECT_EQ(find("origin/main")["is_merged"], false);
  EXPECT_EQ(find("unmerged")["is_merged"], false);
}

TEST_F(BranchReports, StaleWithDetachedOrUnbornHead) {
  GitRepo r;
  auto id = add_row(r);
  r.use_fixed_dates(1600000000, 600);
  const std::string first = r.commit_file("a.txt", "1\n", "one");
  r.commit_file("a.txt", "2\n", "two");
  r.create_branch("old", first);

  // Detached at main's commit: main is a candidate like any other and measured against it.
  r.git("checkout", "--quiet", "--detach", "main");
  auto detached = ok("get_stale_branches", id, ",\"daysThreshold\":0");
  ASSERT_EQ(names(detached), (std::vector<std::string>{"old", "main"}));
  EXPECT_EQ(detached[0]["is_merged"], true);
  EXPECT_EQ(detached[1]["is_merged"], false);

  // HEAD on a branch that has no commit yet: nothing is current and nothing is merged.
  r.git("symbolic-ref", "HEAD", "refs/heads/unborn");
  auto unborn = ok("get_stale_branches", id, ",\"daysThreshold\":0");
  ASSERT_EQ(names(unborn), (std::vector<std::string>{"old", "main"}));
  for (const auto& e : unborn) EXPECT_EQ(e["is_merged"], false);
}

// ---------------------------------------------------------------------------------------------
// The user's own branches

TEST_F(BranchReports, MyBranchesMatchGit) {
  GitRepo r;
  auto id = add_row(r);
  WithOrigin o;
  o.attach(r);
  r.use_fixed_dates(1600000000, 600);
  const std::string me = "Dev.Person@Example.COM";
  int64_t t = 1600000000;
  commit_as(r, t += 600, "Dev", me, "a.txt", "main by me");  // main: oldest of mine, but current
  r.checkout_new_branch("tracked");
  commit_as(r, t += 600, "Dev", "dev.person@example.com", "t.txt", "tracked 1");
  r.git("push", "--quiet", "-u", "origin", "tracked");
  commit_as(r, t += 600, "Dev", me, "t.txt", "tracked 2, not pushed");
  // The upstream moves on too: one ahead, one behind.
  r.git("update-ref", "refs/remotes/origin/tracked",
        trim(r.git("commit-tree", "-p", "refs/remotes/origin/tracked", "-m", "remote work",
                   "refs/remotes/origin/tracked^{tree}")));
  r.checkout("main");
  r.checkout_new_branch("theirs-tip");
  commit_as(r, t += 600, "Dev", me, "x.txt", "mine first");
  commit_as(r, t += 600, "Other", "other@example.com", "x.txt", "theirs on top");
  r.checkout("main");
  r.checkout_new_branch("z-local-upstream");
  commit_as(r, t += 600, "Dev", me, "l.txt", "on top of main");
  r.git("branch", "--set-upstream-to=main", "z-local-upstream");
  r.checkout("main");
  commit_as(r, t += 600, "Dev", me, "a.txt", "main moves");  // local-upstream is now 1 behind main
  r.checkout_new_branch("newest");
  commit_as(r, t += 600, "Ünal", "ÜNAL@example.com", "n.txt", "another address");
  r.checkout("main");

  // An address that differs only in case matches; the answer carries it in lower case.
  auto list = ok("get_my_branches", id, ",\"authorEmail\":" + jq("DEV.PERSON@example.com"));
  ASSERT_EQ(names(list), (std::vector<std::string>{"main", "z-local-upstream", "tracked"}))
      << list.dump();
  for (const auto& e : list) {
    std::string name = e["name"];
    SCOPED_TRACE(name);
    std::string full = "refs/heads/" + name;
    std::string oid = r.rev_parse(full);
    EXPECT_EQ(e["is_head"], name == "main");
    EXPECT_EQ(e["last_commit_oid"], oid);
    EXPECT_EQ(e["last_commit_short_oid"], oid.substr(0, 7));
    EXPECT_EQ(e["last_commit_message"], show(r, "%s", full));
    EXPECT_EQ(e["last_commit_timestamp"], commit_time(r, full));
    EXPECT_EQ(e["author"], show(r, "%an", full));
    EXPECT_EQ(e["email"], "dev.person@example.com");
    std::string upstream = trim(r.git("for-each-ref", "--format=%(upstream:short)", full));
    if (upstream.empty()) {
      EXPECT_TRUE(e["upstream"].is_null());
      EXPECT_EQ(e["ahead"], 0);
      EXPECT_EQ(e["behind"], 0);
    } else {
      EXPECT_EQ(e["upstream"], upstream);
      auto counts = test::nonempty_lines(
          r.git("rev-list", "--left-right", "--count",
                full + "..." + trim(r.git("for-each-ref", "--format=%(upstream)", full))));
      ASSERT_EQ(counts.size(), 1u);
      std::istringstream in(counts[0]);
      int ahead = -1, behind = -1;
      in >> ahead >> behind;
      EXPECT_EQ(e["ahead"], ahead);
      EXPECT_EQ(e["behind"], behind);
    }
  }
  EXPECT_EQ(list[2]["ahead"], 1);
  EXPECT_EQ(list[2]["behind"], 1);
  EXPECT_EQ(list[1]["upstream"], "main");
  EXPECT_EQ(list[1]["behind"], 1);

  // Beyond ASCII: "Ü" and "ü" are one letter in two cases.
  auto other = ok("get_my_branches", id, ",\"authorEmail\":" + jq("ünal@EXAMPLE.com"));
  ASSERT_EQ(names(other), std::vector<std::string>{"newest"});
  EXPECT_EQ(other[0]["email"], "ünal@example.com");
  EXPECT_EQ(other[0]["author"], "Ünal");

  EXPECT_EQ(ok("get_my_branches", id, ",\"authorEmail\":\"nobody@example.com\""),
            json::Value::array());
}

TEST_F(BranchReports, MyBranchesOrderAndInactivity) {
  GitRepo r;
  add_row(r);
  r.use_fixed_dates(1600000000, kDay);
  r.commit_file("a.txt", "1\n", "current, oldest");
  r.checkout_new_branch("b1");
  r.commit_file("b.txt", "1\n", "b1");
  r.checkout("main");
  r.checkout_new_branch("b3");
  r.commit_file("c.txt", "1\n", "b2");
  r.commit_file("c.txt", "2\n", "b3");
  r.checkout("main");
  r.create_branch("b1-twin", "b1");  // same tip as b1: keeps the iteration order after b1
  auto g = open(r);
  const int64_t main_time = commit_time(r, "refs/heads/main");
  auto list = svc::list_my_branches(g.raw(), "TEST@example.com", main_time + 10 * kDay + 5);
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<std::string> got;
  for (const auto& b : *list) got.push_back(b.name);
  EXPECT_EQ(got, (std::vector<std::string>{"main", "b3", "b1", "b1-twin"}));
  EXPECT_EQ((*list)[0].days_inactive, 10u);
  EXPECT_EQ((*list)[1].days_inactive, 7u);
  EXPECT_EQ((*list)[2].days_inactive, 9u);
}

// ---------------------------------------------------------------------------------------------
// Outgoing commits

TEST_F(BranchReports, OutgoingCommitsMatchRevList) {
  GitRepo r;
  auto id = add_row(r);
  WithOrigin o;
  o.attach(r);
  r.use_fixed_dates(1600000000, 600);
  r.commit_file("a.txt", "1\n", "base");
  r.git("push", "--quiet", "-u", "origin", "main");
  r.checkout_new_branch("feature");
  r.git("push", "--quiet", "-u", "origin", "feature");
  r.commit_file("f.txt", "1\n", "first");
  r.commit_file("f.txt", "2\n", "second");
  raw_commit(r, "\xff\xfe", "third\n\nwith a body");
  // A tag of the branch's own name points elsewhere: the branch is still what is measured.
  r.tag("feature", "main");

  auto list = ok("get_outgoing_commits", id, ",\"branchName\":\"feature\"");
  auto expected = rev_list(r, {"refs/heads/feature", "^refs/remotes/origin/feature"});
  ASSERT_EQ(list.size(), 3u) << list.dump();
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& e = list[i];
    EXPECT_EQ(e["oid"], expected[i]);
    EXPECT_EQ(e["short_oid"], expected[i].substr(0, 7));
    EXPECT_EQ(e["message"], show(r, "%s", expected[i]));
    EXPECT_EQ(e["email"], show(r, "%ae", expected[i]));
    EXPECT_EQ(e["timestamp"], commit_time(r, expected[i]));
    if (i == 0)
      EXPECT_EQ(e["author"], "Unknown");
    else
      EXPECT_EQ(e["author"], show(r, "%an", expected[i]));
  }

  // Upstream work merged into the branch is not outgoing; the merge commit is.
  r.git("push", "--quiet", "origin", "refs/heads/feature:refs/heads/feature");
  r.git("fetch", "--quiet", "origin");
  r.git("update-ref", "refs/remotes/origin/feature",
        trim(r.git("commit-tree", "-p", "refs/remotes/origin/feature", "-m", "upstream side",
                   "refs/remotes/origin/feature^{tree}")));
  r.git("merge", "--quiet", "--no-ff", "--no-edit", "refs/remotes/origin/feature");
  r.commit_file("f.txt", "4\n", "after the merge");
  auto merged = ok("get_outgoing_commits", id, ",\"branchName\":\"feature\"");
  std::set<std::string> got;
  for (const auto& e : merged) got.insert(e["oid"]);
  auto want = rev_list(r, {"refs/heads/feature", "^refs/remotes/origin/feature"});
  EXPECT_EQ(got, std::set<std::string>(want.begin(), want.end()));
  EXPECT_EQ(merged.size(), 2u);
}

TEST_F(BranchReports, OutgoingCommitsEmptyAndFailures) {
  GitRepo r;
  auto id = add_row(r);
  WithOrigin o;
  o.attach(r);
  r.commit_file("a.txt", "1\n", "base");
  r.git("push", "--quiet", "-u", "origin", "main");
  // behind: its upstream has passed it.
  r.create_branch("behind");
  r.commit_file("a.txt", "2\n", "later");
  r.git("push", "--quiet", "origin", "main", "main:behind");
  r.git("fetch", "--quiet", "origin");
  r.git("branch", "--set-upstream-to=origin/behind", "behind");
  r.create_branch("no-upstream");
  // Configured, but its remote-tracking branch was never fetched.
  r.create_branch("unfetched");
  r.git("config", "branch.unfetched.remote", "origin");
  r.git("config", "branch.unfetched.merge", "refs/heads/unfetched");

  EXPECT_EQ(ok("get_outgoing_commits", id, ",\"branchName\":\"behind\""), json::Value::array());
  EXPECT_EQ(ok("get_outgoing_commits", id, ",\"branchName\":\"main\""), json::Value::array());

  const std::string lead = "Error getting outgoing commits: ";
  struct Case {
    std::string branch;
    std::string error;
  } cases[] = {
      {"no-upstream", "No upstream tracking branch configured"},
      {"unfetched", "No upstream tracking branch configured"},
      {"origin/main", "Could not find local branch 'origin/main'"},
      {"nope", "Could not resolve branch 'nope'"},
      {"--all", "Could not resolve branch '--all'"},
  };
  for (const auto& c : cases) {
    auto reply = call("get_outgoing_commits", id, ",\"branchName\":" + jq(c.branch));
    EXPECT_FALSE(reply.ok) << c.branch;
    EXPECT_EQ(reply.body, lead + c.error);
  }
}

// ---------------------------------------------------------------------------------------------
// The commands' frame

TEST_F(BranchReports, ArgumentsRowAndOpeningFailures) {
  GitRepo r;
  auto id = add_row(r);
  r.commit_file("a.txt", "1\n", "base");

  for (const std::string bad : {"-1", "1.5", "4294967296", "\"30\"", "true"}) {
    auto reply = call("get_stale_branches", id, ",\"daysThreshold\":" + bad);
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_TRUE(
        reply.body.starts_with("invalid args `daysThreshold` for command `get_stale_branches`"))
        << reply.body;
  }
  EXPECT_TRUE(call("get_stale_branches", id, ",\"daysThreshold\":4294967295").ok);
  EXPECT_FALSE(call("get_my_branches", id).ok);
  EXPECT_FALSE(call("get_outgoing_commits", id).ok);

  const std::pair<std::string, std::string> commands[] = {
      {"get_stale_branches", ""},
      {"get_my_branches", ",\"authorEmail\":\"a@b.c\""},
      {"get_outgoing_commits", ",\"branchName\":\"main\""},
  };
  for (const auto& [name, more] : commands) {
    auto missing = call(name, "no-such-row", more);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.body, "Repository not found") << name;
  }

  // A row whose folder is no repository any more.
  GitRepo gone;
  auto gone_id = add_row(gone);
  std::filesystem::remove_all(gone.path() / ".git");
  for (const auto& [name, more] : commands) {
    auto reply = call(name, gone_id, more);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.body.starts_with("Error opening repository: ")) << name << ": " << reply.body;
  }
}

}  // namespace
}  // namespace sarovel
