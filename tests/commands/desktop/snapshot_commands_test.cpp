// Time-travel snapshots on real repositories, checked with git and on disk, and their rows in a
// real store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/snapshots.h"
#include "desktop_fixture.h"
#include "services/desktop/snapshots.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

std::string q(const std::string& s) { return json::to_json(s); }

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class Snapshots : public test::DesktopFixture {
 protected:
  json::Value call(const std::string& name, const std::string& args) {
    auto r = h_.invoke(name, args);
    if (!r.ok) return json::Value("error: " + r.body);
    return json::Value::parse(r.body);
  }
  json::Value snapshot(const std::string& repo) {
    return call("create_snapshot", "{\"repoId\":" + q(repo) + "}");
  }
  json::Value restore_file(const std::string& repo, const std::string& oid,
                           const std::string& path) {
    return call("restore_snapshot_file", "{\"repoId\":" + q(repo) + ",\"stashOid\":" + q(oid) +
                                             ",\"filePath\":" + q(path) + "}");
  }
  json::Value restore_all(const std::string& repo, const std::string& oid) {
    return call("restore_snapshot_all", "{\"repoId\":" + q(repo) + ",\"stashOid\":" + q(oid) + "}");
  }
  size_t rows(const std::string& repo) {
    return call("get_snapshots", "{\"repoId\":" + q(repo) + "}").size();
  }
};

TEST_F(Snapshots, NothingToKeepGivesNullAndNoRow) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto repo = add_repo(r.path());
  EXPECT_TRUE(snapshot(repo).is_null());
  r.write_file("new.txt", "untracked only\n");
  EXPECT_TRUE(snapshot(repo).is_null());
  EXPECT_EQ(rows(repo), 0u);
}

TEST_F(Snapshots, EveryKindOfChangeIsListedByItsRealPathAndRestoresToItsBytesAndMode) {
  GitRepo r;
  r.commit_file("old name.txt", "renamed\n", "first");
  r.write_file("edited.txt", "before\n");
  r.write_file("tool.sh", "#!/bin/sh\n");
  r.commit_all("second");
  auto repo = add_repo(r.path());

  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += "\r\n\xff\xfe";
  r.write_file("edited.txt", "after\n");
  r.git("mv", "old name.txt", "new name.txt");
  r.write_file("dir/caf\xc3\xa9 menu.txt", "accent and blank\n");
  r.write_file("data.bin", binary);
  r.write_file("tool.sh", "#!/bin/sh\necho run\n");
  ::chmod(r.file("tool.sh").c_str(), 0755);
  r.git("add", "-A");
  r.write_file("untracked.txt", "not part of a snapshot\n");

  auto s = snapshot(repo);
  ASSERT_TRUE(s.is_object()) << s.dump();
  std::vector<std::string> files = s["files"].get<std::vector<std::string>>();
  std::sort(files.begin(), files.end());
  const std::vector<std::string> expected = {"data.bin", "dir/caf\xc3\xa9 menu.txt", "edited.txt",
                                             "new name.txt", "tool.sh"};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(s["file_count"].get<int>(), 5);
  EXPECT_EQ(s["description"].get<std::string>(), "5 files on main");
  auto oid = s["stash_oid"].get<std::string>();

  // The snapshot touched nothing.
  EXPECT_EQ(r.read_file("edited.txt"), "after\n");
  EXPECT_TRUE(r.git("stash", "list").empty());

  std::map<std::string, std::string> kept;
  std::map<std::string, mode_t> modes;
  for (auto& f : expected) {
    kept[f] = bytes_of(r.file(f));
    modes[f] = mode_of(r.file(f));
  }
  r.git("reset", "-q", "--hard");
  r.git("clean", "-qfd");
  ::umask(022);
  for (auto& f : expected) {
    SCOPED_TRACE(f);
    auto done = restore_file(repo, oid, f);
    EXPECT_TRUE(done.is_null()) << done.dump();
    EXPECT_EQ(bytes_of(r.file(f)), kept[f]);
    EXPECT_EQ(mode_of(r.file(f)), modes[f]);
  }
  EXPECT_EQ(mode_of(r.file("tool.sh")), 0755u);
}

TEST_F(Snapshots, RestoringAllAppliesTheSnapshotOrSaysWhyNot) {
  GitRepo r;
  r.commit_file("a.txt", "1\n2\n3\n", "first");
  r.commit_file("b.txt", "b\n", "second");
  auto repo = add_repo(r.path());
  r.write_file("a.txt", "1\nchanged\n3\n");
  r.write_file("b.txt", "b too\n");
  auto oid = snapshot(repo)["stash_oid"].get<std::string>();

  r.git("reset", "-q", "--hard");
  EXPECT_EQ(restore_all(repo, oid), json::Value("Snapshot restored successfully"));
  EXPECT_EQ(r.git("diff", "HEAD"), r.git("diff", oid + "^1", oid));

  // Local edits that the snapshot would overwrite: git's own refusal, and the edits stay.
  r.git("reset", "-q", "--hard");
  r.write_file("a.txt", "1\nmine\n3\n");
  auto refused = restore_all(repo, oid).get<std::string>();
  EXPECT_EQ(refused.find("Snapshot expired"), std::string::npos) << refused;
  EXPECT_NE(refused.find("a.txt"), std::string::npos) << refused;
  EXPECT_EQ(r.read_file("a.txt"), "1\nmine\n3\n");

  // Once git has collected the stash commit, the snapshot is gone.
  r.git("reset", "-q", "--hard");
  r.git("gc", "-q", "--prune=now");
  const std::string expired =
      "error: Snapshot expired \xE2\x80\x94 the stash object may have been garbage collected";
  EXPECT_EQ(restore_all(repo, oid), json::Value(expired));
  EXPECT_EQ(restore_file(repo, oid, "a.txt"), json::Value(expired));
}

// A submodule whose git folder is still kept but whose work tree is gone: git's `stash create`
// answers, and so does the snapshot, with the same tree. A .git that names no repository stops
// git, and the snapshot says which submodule and why.
TEST_F(Snapshots, ASubmoduleWithoutItsWorkTreeIsTakenAsGitTakesIt) {
  struct Case {
    const char* name;
    std::function<void(GitRepo&)> make;
    bool git_answers;
  };
  const std::vector<Case> cases = {
      {"work tree deleted", [](GitRepo& r) { fs::remove_all(r.file("libs")); }, true},
      {"dropped by a branch and its folder deleted",
       [](GitRepo& r) {
         r.git("rm", "-q", "--cached", "libs");
         r.git("commit", "-q", "-m", "drop libs");
         fs::remove_all(r.file("libs"));
       },
       true},
      {"moved away",
       [](GitRepo& r) { fs::rename(r.file("libs"), r.path().parent_path() / "elsewhere"); }, true},
      {".git naming a missing folder",
       [](GitRepo& r) { r.write_file("libs/.git", "gitdir: ../.git/modules/gone\n"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "repo-" + std::to_string(&c - cases.data());
    GitRepo sub;
    sub.commit_file("lib.c", "int lib;\n", "lib");
    GitRepo r;
    r.commit_file("app.c", "int main;\n", "app");
    r.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(),
          "libs");
    r.git("commit", "-q", "-m", "add libs");
    c.make(r);
    r.write_file("app.c", "int main(void);\n");
    auto repo = add_repo(r.path(), id);

    auto theirs = r.run({"stash", "create"});
    EXPECT_EQ(theirs.success(), c.git_answers) << theirs.err;
    auto s = snapshot(repo);
    if (!c.git_answers) {
      ASSERT_TRUE(s.is_string()) << s.dump();
      auto text = s.get<std::string>();
      EXPECT_NE(text.find("libs"), std::string::npos) << text;
      EXPECT_NE(text.find("not a git repository"), std::string::npos) << text;
      EXPECT_EQ(rows(repo), 0u);
      continue;
    }
    ASSERT_TRUE(s.is_object()) << s.dump();
    auto oid = s["stash_oid"].get<std::string>();
    EXPECT_EQ(r.rev_parse(oid + "^{tree}"), r.rev_parse(test::trim(theirs.out) + "^{tree}"));
    EXPECT_EQ(r.rev_parse(oid + "^2^{tree}"), r.rev_parse(test::trim(theirs.out) + "^2^{tree}"));
  }
}

TEST_F(Snapshots, BadIdsAndPathsAreRefusedAndNothingIsWritten) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto repo = add_repo(r.path());
  r.write_file("a.txt", "b\n");
  auto oid = snapshot(repo)["stash_oid"].get<std::string>();
  auto outside = env_.root() / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, r.file("out"));

  struct Case {
    std::string oid;
    std::string path;
  };
  std::vector<Case> cases = {
      {"--output=" + (env_.root() / "written").string(), "a.txt"},
      {"HEAD", "a.txt"},
      {oid.substr(0, 12), "a.txt"},
      {oid + " ", "a.txt"},
      {oid, "../x"},
      {oid, (env_.root() / "abs.txt").string()},
      {oid, "src/../x"},
      {oid, "out/x"},
      {oid, "out/deeper/x"},
      {oid, ".git/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid + " " + c.path);
    auto got = restore_file(repo, c.oid, c.path);
    ASSERT_TRUE(got.is_string()) << got.dump();
    EXPECT_EQ(got.get<std::string>().rfind("error: ", 0), 0u);
    if (c.path == "a.txt") {
      auto all = restore_all(repo, c.oid);
      EXPECT_EQ(all.get<std::string>().rfind("error: Invalid snapshot id", 0), 0u) << all.dump();
    }
  }
  EXPECT_FALSE(fs::exists(env_.root() / "written"));
  EXPECT_FALSE(fs::exists(env_.root() / "x"));
  EXPECT_FALSE(fs::exists(env_.root() / "abs.txt"));
  EXPECT_FALSE(fs::exists(r.file("src")));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(r.read_file("a.txt"), "b\n");
}

TEST_F(Snapshots, DetachedHeadAndCounts) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  r.git("checkout", "-q", "--detach");
  auto repo = add_repo(r.path());
  r.write_file("a.txt", "b\n");
  auto s = snapshot(repo);
  EXPECT_TRUE(s["branch_name"].is_null());
  EXPECT_EQ(s["description"].get<std::string>(), "1 file on detached HEAD");
  for (int i = 0; i < 6; ++i) {
    r.write_file("a.txt", std::to_string(i));
    snapshot(repo);
  }
  EXPECT_EQ(rows(repo), 7u);
  EXPECT_EQ(call("get_snapshots", "{\"repoId\":" + q(repo) + ",\"limit\":5}").size(), 5u);
  auto id = s["id"].get<std::string>();
  EXPECT_EQ(call("delete_snapshot", "{\"snapshotId\":" + q(id) + "}"), json::Value(true));
  EXPECT_EQ(call("delete_snapshot", "{\"snapshotId\":" + q(id) + "}"), json::Value(false));
  EXPECT_EQ(call("delete_all_snapshots", "{\"repoId\":" + q(repo) + "}"), json::Value(6));
  EXPECT_EQ(rows(repo), 0u);
}

TEST_F(Snapshots, ThinningKeepsTheFirstOfEachHourInsideItsWindow) {
  GitRepo r;
  auto repo = add_repo(r.path());
  const int64_t day = 1700000000 / 86400 * 86400;  // a midnight
  auto at = [&](int h, int m) { return day + h * 3600 + m * 60; };
  struct Row {
    const char* id;
    int64_t ts;
  };
  std::vector<Row> rows_in = {{"0205", at(2, 5)}, {"0210", at(2, 10)}, {"0240", at(2, 40)},
                              {"0305", at(3, 5)}, {"0359", at(3, 59)}, {"0400", at(4, 0)},
                              {"0401", at(4, 1)}, {"0100", at(1, 0)}};
  for (auto& row : rows_in) {
    models::TimeTravelSnapshot s;
    s.id = row.id;
    s.repo_id = repo;
    s.stash_oid = std::string(40, 'a');
    s.timestamp = row.ts;
    ASSERT_TRUE(db::insert_snapshot(*db_, s).ok());
  }
  // from 02:10 (considered) to 04:00 (not touched)
  auto deleted = db::thin_snapshots(*db_, repo, db::SnapshotWindow{at(2, 10), at(4, 0)});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 2);
  std::set<std::string> left;
  auto listed = db::get_snapshots(*db_, repo, 100);
  ASSERT_TRUE(listed.ok());
  for (auto& s : *listed) left.insert(s.id);
  EXPECT_EQ(left, (std::set<std::string>{"0100", "0205", "0210", "0305", "0400", "0401"}));
  EXPECT_EQ(*db::delete_snapshots_before(*db_, repo, at(2, 10)), 2);
  EXPECT_EQ(db::get_snapshots(*db_, repo, 0)->size(), 0u);
}

TEST_F(Snapshots, UnreadableFileListsReadAsEmpty) {
  GitRepo r;
  auto repo = add_repo(r.path());
  models::TimeTravelSnapshot s;
  s.id = "odd";
  s.repo_id = repo;
  s.stash_oid = std::string(40, 'b');
  s.timestamp = 1;
  ASSERT_TRUE(db::insert_snapshot(*db_, s).ok());
  auto conn = db_->with_connection([](sqlite3* c) {
    return sqlite3_exec(c, "UPDATE time_travel_snapshots SET files_json = '{\"a\":1}'", nullptr,
                        nullptr, nullptr);
  });
  ASSERT_EQ(conn, SQLITE_OK);
  auto listed = db::get_snapshots(*db_, repo, 10);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].files.empty());
}

}  // namespace
}  // namespace sarovel
