// Tags and the reflog, checked against git: `git cat-file -p`, `git for-each-ref`,
// `git ls-remote --tags` on a bare repository and behind the authenticated smart-HTTP server,
// and `git reflog`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/remotes/remote_fixture.h"
#include "services/system_git/git_executable.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

// A hook that leaves a mark whenever the system git pushes; libgit2 runs no hooks.
void mark_pushes(const GitRepo& r, const fs::path& mark) {
  auto hook = r.path() / ".git" / "hooks" / "pre-push";
  fs::create_directories(hook.parent_path());
  std::ofstream(hook) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  fs::permissions(hook, fs::perms::owner_all);
}

class TagCommandsTest : public RemoteFixture {
 protected:
  json::Value ok(const std::string& name, const std::string& row, const std::string& more = "") {
    auto r = call(name, "{\"repoId\":" + jq(row) + more + "}");
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return r.ok ? json::Value::parse(r.body) : json::Value();
  }
  ipc::Reply try_call(const std::string& name, const std::string& row, const std::string& more) {
    return call(name, "{\"repoId\":" + jq(row) + more + "}");
  }
  static std::string tag_args(const std::string& tag, const std::string& remote) {
    return ",\"tagName\":" + jq(tag) + ",\"remoteName\":" + jq(remote);
  }
};

TEST_F(TagCommandsTest, CreatesLightweightAndAnnotatedTagsAtHeadAndAtACommit) {
  GitRepo r;
  r.use_fixed_dates();
  auto first = r.commit_file("a.txt", "1\n", "first");
  r.commit_file("a.txt", "2\n", "second");
  add_profile("p1");
  sql_->exec("UPDATE profiles SET git_name='Profile Tagger', git_email='tagger@example.org'");
  auto row = add_row(r, "p1");

  struct Case {
    const char* name;
    std::string tag;
    std::string more;  // commitOid and message
    std::string target;
    bool annotated;
    std::vector<std::string> log_words;
  };
  const std::vector<Case> cases = {
      {"lightweight at HEAD", "v-light", "", r.head(), false, {"tag", "v-light"}},
      {"lightweight at a commit",
       "v-old",
       ",\"commitOid\":" + jq(first),
       first,
       false,
       {"tag", "v-old"}},
      {"annotated at HEAD",
       "v-ann",
       ",\"message\":\"release notes\"",
       r.head(),
       true,
       {"tag", "-a", "v-ann", "-m", "release notes"}},
      {"annotated at a commit, empty message",
       "v-empty",
       ",\"commitOid\":" + jq(first) + ",\"message\":\"\"",
       first,
       true,
       {"tag", "-a", "v-empty", "-m", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ok("create_tag", row, ",\"tagName\":" + jq(c.tag) + c.more);
    EXPECT_EQ(t["name"], c.tag);
    EXPECT_EQ(t["is_annotated"], c.annotated);
    EXPECT_EQ(t["commit_oid"], c.target);
    EXPECT_EQ(t["short_oid"], c.target.substr(0, 7));
    EXPECT_EQ(trim(r.git("rev-parse", c.tag + "^{commit}")), c.target);
    EXPECT_EQ(trim(r.git("cat-file", "-t", c.tag)), c.annotated ? "tag" : "commit");
    EXPECT_EQ(command_log::get_command_log().back().args, c.log_words);
    if (c.annotated) {
      auto body = r.git("cat-file", "-p", c.tag);
      EXPECT_NE(body.find("tagger Profile Tagger <tagger@example.org>"), std::string::npos) << body;
      EXPECT_EQ(t["author"], "Profile Tagger");
      EXPECT_EQ(t["email"], "tagger@example.org");
    } else {
      EXPECT_TRUE(t["message"].is_null());
      EXPECT_TRUE(t["author"].is_null());
      EXPECT_EQ(t["timestamp"].get<int64_t>(),
                std::stoll(trim(r.git("log", "-1", "--format=%ct", c.target))));
    }
  }

  // An existing name is refused and the tag keeps its target.
  auto again = try_call("create_tag", row, ",\"tagName\":\"v-old\"");
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.body.rfind("Error creating tag: ", 0), 0u) << again.body;
  EXPECT_EQ(trim(r.git("rev-parse", "v-old")), first);

  ok("delete_tag", row, ",\"tagName\":\"v-light\"");
  EXPECT_EQ(r.run({"rev-parse", "--verify", "-q", "refs/tags/v-light"}).exit_code, 1);
}

TEST_F(TagCommandsTest, ListIsNewestFirstAsForEachRefReportsThem) {
  GitRepo r;
  r.use_fixed_dates(1700000000, 3600);
  for (int i = 0; i < 6; ++i) {
    r.commit_file("a.txt", std::to_string(i) + "\n", "c" + std::to_string(i));
    if (i % 2)
      r.annotated_tag("t" + std::to_string(i), "note " + std::to_string(i));
    else
      r.tag("t" + std::to_string(i));
  }
  // A remote-tracking tag reference, as some fetch configurations keep them.
  r.git("update-ref", "refs/remotes/origin/tags/rt", "HEAD~1");
  auto row = add_row(r);

  // Listed again after tags moved, appeared and went: what a listing kept of earlier targets
  // must never stand in for the new ones.
  auto same_as_git = [&](const char* when) {
    SCOPED_TRACE(when);
    auto list = ok("get_tags", row);
    const std::string fmt =
        "%(refname:strip=2)|%(objecttype)|%(*objectname)|%(objectname)|%(taggername)|"
        "%(taggerdate:unix)|%(committerdate:unix)";
    struct Row {
      std::string name, type, peeled, oid, tagger;
      int64_t when;
    };
    std::vector<Row> git_rows;
    for (auto& l : nonempty_lines(r.git("for-each-ref", "--format=" + fmt, "refs/tags"))) {
      std::vector<std::string> f;
      std::stringstream in(l);
      std::string part;
      while (std::getline(in, part, '|')) f.push_back(part);
      f.resize(7);
      bool annotated = f[1] == "tag";
      git_rows.push_back({f[0], f[1], f[2], f[3], f[4], std::stoll(annotated ? f[5] : f[6])});
    }
    std::stable_sort(git_rows.begin(), git_rows.end(),
                     [](const Row& a, const Row& b) { return a.when > b.when; });
    EXPECT_EQ(list["local"].size(), git_rows.size());
    if (list["local"].size() != git_rows.size()) return list;
    for (size_t i = 0; i < git_rows.size(); ++i) {
      const auto& t = list["local"][i];
      const auto& g = git_rows[i];
      EXPECT_EQ(t["name"], g.name);
      EXPECT_EQ(t["is_annotated"], g.type == "tag");
      EXPECT_EQ(t["commit_oid"], g.type == "tag" ? g.peeled : g.oid);
      EXPECT_EQ(t["timestamp"].get<int64_t>(), g.when) << g.name;
      if (g.type == "tag") {
        EXPECT_EQ(t["author"], g.tagger);
      }
    }
    return list;
  };
  auto list = same_as_git("first listing");
  ASSERT_EQ(list["remote"].size(), 1u);
  EXPECT_EQ(list["remote"][0]["name"], "rt");

  r.commit_file("a.txt", "moved\n", "after the tags");
  r.git("tag", "-f", "-a", "t1", "-m", "moved note");
  r.git("tag", "-f", "t2");
  r.git("tag", "-d", "t3");
  r.annotated_tag("t9", "new note");
  same_as_git("after tags moved, one went and one came");

  GitRepo empty;
  empty.commit_file("a.txt", "a\n", "a");
  auto list2 = ok("get_tags", add_row(empty));
  EXPECT_EQ(list2["local"].size(), 0u);
  EXPECT_EQ(list2["remote"].size(), 0u);
}

TEST_F(TagCommandsTest, PushAndRemoteDeleteOnABareRepositoryWithoutGit) {
  GitRepo bare = GitRepo::bare();
  GitRepo local = GitRepo::clone(bare.path().string());
  identity(local);
  local.commit_file("a.txt", "a\n", "a");
  local.git("push", "-q", "origin", "HEAD:main");
  // A remote branch named like the tag must survive the tag's deletion.
  local.git("push", "-q", "origin", "HEAD:refs/heads/v1");
  local.annotated_tag("v1", "one");
  TempDir marks;
  const auto mark = marks.path() / "pushed";
  mark_pushes(local, mark);
  auto row = add_row(local);

  ok("push_tag", row, tag_args("v1", "origin"));
  EXPECT_NE(bare.git("ls-remote", "--tags", ".").find("refs/tags/v1"), std::string::npos);
  EXPECT_EQ(command_log::get_command_log().back().args,
            (std::vector<std::string>{"push", "origin", "v1"}));

  ok("delete_remote_tag", row, tag_args("v1", "origin"));
  EXPECT_EQ(bare.git("ls-remote", "--tags", "."), "");
  EXPECT_NE(bare.git("ls-remote", "--heads", ".").find("refs/heads/v1"), std::string::npos);
  EXPECT_EQ(command_log::get_command_log().back().args,
            (std::vector<std::string>{"push", "origin", "--delete", "v1"}));
  // Without stored authentication the system git never started.
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(TagCommandsTest, PushAndRemoteDeleteThroughTheAuthenticatedServer) {
  const std::string token = "tok-tag-push-secret";
  const std::string header = git_executable::basic_auth_header("alice", token).substr(15);
  TempDir root;
  auto served = served_repo(root.path(), {"main", "refs/heads/v2"});
  GitHttpServer server(root.path(), header, token);

  GitRepo local = GitRepo::clone(served.string());
  local.git("remote", "set-url", "origin", server.url("repo.git"));
  identity(local);
  local.tag("v2");
  TempDir marks;
  const auto mark = marks.path() / "pushed";
  mark_pushes(local, mark);
  auto row = add_row_with_token(local, "http://127.0.0.1:" + std::to_string(server.port()), token);

  auto ls_remote = [&](const std::string& kind) {
    return platform::run_process({"git", "-C", served.string(), "ls-remote", kind, "."})->out;
  };
  ok("push_tag", row, tag_args("v2", "origin"));
  EXPECT_NE(ls_remote("--tags").find("refs/tags/v2"), std::string::npos);
  EXPECT_TRUE(fs::exists(mark));  // the system git pushed, with the stored token
  ok("delete_remote_tag", row, tag_args("v2", "origin"));
  EXPECT_EQ(ls_remote("--tags"), "");
  EXPECT_NE(ls_remote("--heads").find("refs/heads/v2"), std::string::npos);
  EXPECT_FALSE(server.secret_on_a_command_line());
  EXPECT_EQ(everything_shown().find(token), std::string::npos);
}

TEST_F(TagCommandsTest, ReflogMatchesGitReflog) {
  GitRepo r;
  r.use_fixed_dates();
  r.commit_file("a.txt", "1\n", "one");
  r.create_branch("x");
  r.commit_file("a.txt", "2\n", "two");
  r.checkout("x");
  r.commit_file("b.txt", "b\n", "on x");
  r.checkout("main");
  auto row = add_row(r);

  struct Case {
    const char* name;
    std::string more;
    std::string ref;
    std::optional<int> n;
  };
  const std::vector<Case> cases = {
      {"HEAD by default", "", "HEAD", std::nullopt},
      {"a branch", ",\"refName\":\"refs/heads/x\"", "refs/heads/x", std::nullopt},
      {"two entries", ",\"maxEntries\":2", "HEAD", 2},
      {"none", ",\"maxEntries\":0", "HEAD", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ok("get_reflog", row, c.more);
    auto want = nonempty_lines(r.git("reflog", "show", "--format=%H|%gs|%gn|%ge|%s", c.ref));
    if (c.n && want.size() > static_cast<size_t>(*c.n)) want.resize(*c.n);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i]["index"], i);
      EXPECT_EQ(got[i]["oid_new"].get<std::string>() + "|" + got[i]["message"].get<std::string>() +
                    "|" + got[i]["author"].get<std::string>() + "|" +
                    got[i]["email"].get<std::string>() + "|" + got[i]["summary"].get<std::string>(),
                want[i]);
    }
  }
  // The branch's first entry created it: all zeros before.
  auto branch = ok("get_reflog", row, ",\"refName\":\"refs/heads/x\"");
  EXPECT_EQ(branch.back()["oid_old"], std::string(40, '0'));
  EXPECT_EQ(branch.back()["short_oid_old"], "0000000");

  // A reference that git keeps no reflog for has none, and reading it leaves none behind.
  r.tag("v1");
  ASSERT_EQ(r.run({"reflog", "exists", "refs/tags/v1"}).exit_code, 1);
  auto tag = ok("get_reflog", row, ",\"refName\":\"refs/tags/v1\"");
  EXPECT_EQ(tag.size(), 0u);
  EXPECT_EQ(r.run({"reflog", "exists", "refs/tags/v1"}).exit_code, 1);

  // Any valid name without a log answers the empty list; none is made, as git has none.
  for (const char* name : {"refs/heads/none", "refs/heads/main/deeper", "refs/remotes/o/x"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(r.run({"reflog", "exists", name}).exit_code, 1);
    EXPECT_EQ(ok("get_reflog", row, ",\"refName\":" + jq(name)).dump(), "[]");
    EXPECT_EQ(r.run({"reflog", "exists", name}).exit_code, 1);
  }
}

TEST_F(TagCommandsTest, ReflogDefaultsTo500AndKeepsEntriesOfPrunedCommits) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "one");
  auto head = r.head();
  auto row = add_row(r);
  // 600 moves written as the file git keeps, and one to a commit that does not exist.
  std::string log;
  const std::string zero(40, '0');
  const std::string gone = "1234567890123456789012345678901234567890";
  for (int i = 0; i < 600; ++i)
    log += zero + " " + head + " Mover <m@example.com> " + std::to_string(1700000000 + i) +
           " +0000\tmove " + std::to_string(i) + "\n";
  log += head + " " + gone + " Mover <m@example.com> 1700009999 +0000\tto a pruned commit\n";
  std::ofstream(r.path() / ".git" / "logs" / "HEAD", std::ios::trunc) << log;

  auto got = ok("get_reflog", row);
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got[0]["oid_new"], gone);
  EXPECT_EQ(got[0]["summary"], "");
  EXPECT_EQ(got[0]["message"], "to a pruned commit");
  EXPECT_EQ(got[0]["timestamp"], 1700009999);
  EXPECT_EQ(got[1]["summary"], "one");
  EXPECT_EQ(got[499]["message"], "move 101");
  EXPECT_EQ(nonempty_lines(r.git("reflog", "-n", "500")).size(), 500u);
}

}  // namespace
}  // namespace sarovel::test
