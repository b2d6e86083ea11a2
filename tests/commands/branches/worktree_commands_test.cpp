// Linked worktrees, checked against `git worktree list --porcelain`; and one table of bad input
// to every stash, tag, reflog and worktree command: a clear text and nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "commands/branches/branch_merge_fixture.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;
using test::TempDir;

// path -> {"branch": short name, "locked": "1"/""}, from git's porcelain listing.
std::map<std::string, std::map<std::string, std::string>> git_worktrees(const GitRepo& r) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::istringstream in(r.git("worktree", "list", "--porcelain"));
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.rfind("worktree ", 0) == 0) {
      current = line.substr(9);
      out[current]["locked"] = "";
    } else if (line.rfind("branch refs/heads/", 0) == 0) {
      out[current]["branch"] = line.substr(18);
    } else if (line.rfind("locked", 0) == 0) {
      out[current]["locked"] = "1";
    } else if (line == "prunable" || line.rfind("prunable ", 0) == 0) {
      out[current]["prunable"] = "1";
    }
  }
  return out;
}

class WorktreeCommandsTest : public test::BranchMergeFixture {
 protected:
  std::string wt_args(const std::string& path, const std::string& branch, bool create) {
    return ",\"path\":" + jq(path) + ",\"branch\":" + jq(branch) +
           ",\"createBranch\":" + (create ? "true" : "false");
  }
  std::string name_arg(const std::string& name, std::optional<bool> force = std::nullopt) {
    std::string s = ",\"name\":" + jq(name);
    if (force) s += std::string(",\"force\":") + (*force ? "true" : "false");
    return s;
  }
  // Our listing against git's: the same paths, branches and locks.
  void expect_listing_matches(const GitRepo& r, const std::string& row) {
    auto ours = ok("list_worktrees", row);
    auto theirs = git_worktrees(r);
    ASSERT_EQ(ours.size(), theirs.size());
    for (const auto& w : ours) {
      auto path = w["path"].get<std::string>();
      ASSERT_TRUE(theirs.count(path)) << path;
      EXPECT_EQ(w["head"], theirs[path]["branch"]) << path;
      EXPECT_EQ(w["locked"].get<bool>(), theirs[path]["locked"] == "1") << path;
    }
  }
};

TEST_F(WorktreeCommandsTest, AddListLockUnlockAndRemoveAsGitSeesThem) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  r.create_branch("existing");
  auto row = add_row(r);
  TempDir place;

  auto only = ok("list_worktrees", row);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["name"], "main");
  EXPECT_EQ(only[0]["is_main"], true);
  EXPECT_EQ(only[0]["path"], r.path().string());
  EXPECT_EQ(only[0]["head"], "main");

  const std::string fresh = (place.path() / "feature-x").string();
  auto added = ok("add_worktree", row, wt_args(fresh, "feature-x", true));
  EXPECT_EQ(added["name"], "feature-x");
  EXPECT_EQ(added["path"], fresh);
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"add", "-b", "feature-x", fresh}));
  const std::string old = (place.path() / "old").string();
  ok("add_worktree", row, wt_args(old, "existing", false));
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"add", old, "existing"}));
  EXPECT_EQ(test::trim(r.git("rev-parse", "feature-x")), r.head());
  expect_listing_matches(r, row);

  ok("lock_worktree", row, name_arg("feature-x"));
  auto twice = call("lock_worktree", row, name_arg("feature-x"));
  EXPECT_FALSE(twice.ok);
  // The real cause, never a text an earlier libgit2 call left behind.
  EXPECT_EQ(twice.body,
            "Error locking worktree: 'feature-x' is already locked; class=Worktree (32); "
            "code=Locked (-14)");
  EXPECT_NE(r.run({"worktree", "lock", fresh}).exit_code, 0);
  expect_listing_matches(r, row);

  // Locked: refused without force, the folder stays.
  auto locked = call("remove_worktree", row, name_arg("feature-x", false));
  ASSERT_FALSE(locked.ok);
  EXPECT_EQ(locked.body,
            "Error removing worktree: Worktree is locked. Use force=true to force removal.");
  EXPECT_TRUE(fs::exists(fresh));
  ok("unlock_worktree", row, name_arg("feature-x"));
  ok("unlock_worktree", row, name_arg("feature-x"));  // already unlocked: nothing to do
  expect_listing_matches(r, row);

  // Dirty: tracked edits or untracked files are refused without force, as git refuses them.
  struct Dirt {
    const char* name;
    std::string file;
  };
  for (const Dirt& d : {Dirt{"edited", "a.txt"}, Dirt{"untracked", "new.txt"}}) {
    SCOPED_TRACE(d.name);
    fs::path target = fs::path(fresh) / d.file;
    std::ofstream(target) << "work not committed\n";
    auto dirty = call("remove_worktree", row, name_arg("feature-x", false));
    ASSERT_FALSE(dirty.ok);
    EXPECT_NE(dirty.body.find("uncommitted or untracked"), std::string::npos) << dirty.body;
    EXPECT_TRUE(fs::exists(target));
    auto git_says = r.run({"worktree", "remove", fresh});
    EXPECT_NE(git_says.exit_code, 0);
    if (std::string(d.name) == "edited")
      r.run({"-C", fresh, "checkout", "--", "a.txt"});
    else
      fs::remove(target);
  }

  ok("remove_worktree", row, name_arg("feature-x", false));
  EXPECT_FALSE(fs::exists(fresh));
  // Locked and forced: gone too, with its folder.
  ok("lock_worktree", row, name_arg("old"));
  std::ofstream(fs::path(old) / "scratch.txt") << "x\n";
  ok("remove_worktree", row, name_arg("old", true));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"remove", "--force", "old"}));
  expect_listing_matches(r, row);
}

TEST_F(WorktreeCommandsTest, ListingFromALinkedWorktreeAndWithAFolderDeletedByHand) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto row = add_row(r);
  TempDir place;
  const std::string linked = (place.path() / "linked").string();
  const std::string doomed = (place.path() / "doomed").string();
  r.git("worktree", "add", "-q", "-b", "linked", linked);
  r.git("worktree", "add", "-q", "-b", "doomed", doomed);
  r.git("worktree", "lock", linked);
  fs::remove_all(doomed);

  auto from_main = ok("list_worktrees", row);
  ASSERT_EQ(from_main.size(), 3u);
  auto theirs = git_worktrees(r);
  for (const auto& w : from_main) {
    auto path = w["path"].get<std::string>();
    ASSERT_TRUE(theirs.count(path)) << path;
    EXPECT_EQ(w["locked"].get<bool>(), theirs[path]["locked"] == "1");
  }
  EXPECT_EQ(from_main[0]["path"], r.path().string());

  // Opened as a repository of its own, the linked worktree still names the real main tree.
  models::Repository lrow;
  lrow.id = "linked-row";
  lrow.name = "linked";
  lrow.path = linked;
  ASSERT_TRUE(db_->upsert_repository(lrow).ok());
  auto from_linked = ok("list_worktrees", "linked-row");
  ASSERT_EQ(from_linked.size(), 3u);
  EXPECT_EQ(from_linked[0]["name"], "main");
  EXPECT_EQ(from_linked[0]["path"], r.path().string());
  EXPECT_EQ(from_linked[0]["head"], "main");
}

// Every refusal gives its text, writes nothing to the repository, and leaves git's view as it
// was: references, stash list, status and worktrees.
TEST_F(WorktreeCommandsTest, BadInputIsRefusedWithAClearTextAndChangesNothing) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  r.tag("v1");
  r.add_remote("origin", "/nonexistent/remote.git");
  r.write_file("a.txt", "stashed\n");
  r.git("stash", "push", "-q", "-m", "one");
  r.write_file("a.txt", "local edit\n");
  auto row = add_row(r);
  TempDir place;
  fs::create_directories(place.path() / "there");
  GitRepo other;
  other.commit_file("o.txt", "o\n", "another repository's");
  // Every name below a folder, so that a file made anywhere there shows.
  auto names_below = [](const fs::path& root) {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out += e.path().string() + "\n";
    return out;
  };
  auto snapshot = [&] {
    return r.git("for-each-ref") + r.git("stash", "list") + r.git("status", "--porcelain") +
           r.git("worktree", "list", "--porcelain") + names_below(r.path() / ".git") +
           names_below(place.path()) + names_below(other.path() / ".git");
  };
  // Reference names spelt as paths from the reflog folder: out into the test's folder, and to
  // the other repository's own reflog.
  const fs::path logs = r.path() / ".git" / "logs";
  const std::string climbing = fs::relative(place.path() / "made" / "here", logs).string();
  const std::string others = fs::relative(other.path() / ".git" / "logs" / "HEAD", logs).string();
  const auto before = snapshot();

  struct Case {
    const char* command;
    std::string more;
    std::string expected;  // a part of the answer
  };
  const std::string absent = (place.path() / "new").string();
  const std::vector<Case> cases = {
      {"apply_stash", ",\"stashIndex\":5", "Error applying stash: Stash not found"},
      {"pop_stash", ",\"stashIndex\":1", "Error popping stash: Stash not found"},
      {"drop_stash", ",\"stashIndex\":9", "Error dropping stash: Stash not found"},
      {"apply_stash", ",\"stashIndex\":-1", "invalid args `stashIndex`"},
      {"drop_stash", ",\"stashIndex\":0.5", "invalid args `stashIndex`"},
      {"get_stash_diff", ",\"stashIndex\":3", "Error getting stash diff: Stash not found"},
      {"apply_stash_files", ",\"stashIndex\":0,\"filePaths\":[]", "No files selected"},
      {"apply_stash_files", ",\"stashIndex\":4,\"filePaths\":[\"a.txt\"]",
       "Error applying stash files: Git command failed: "},
      {"rename_stash", ",\"stashIndex\":2,\"newMessage\":\"x\"", "Failed to get stash ref: "},
      {"create_tag", ",\"tagName\":\"bad..name\"",
       "Error creating tag: Invalid tag name: bad..name"},
      {"create_tag", ",\"tagName\":\"-f\"", "Error creating tag: Invalid tag name: -f"},
      {"create_tag", ",\"tagName\":\"v1\"", "Error creating tag: "},
      {"create_tag", ",\"tagName\":\"v2\",\"commitOid\":\"abc\"", "Invalid commit id: abc"},
      {"delete_tag", ",\"tagName\":\"missing\"", "Error deleting tag: "},
      {"push_tag", ",\"tagName\":\"v1\",\"remoteName\":\"upstream\"",
       "Error pushing tag: No remote named upstream is configured"},
      {"push_tag", ",\"tagName\":\"v1\",\"remoteName\":\"--mirror\"",
       "Error pushing tag: No remote named --mirror is configured"},
      {"delete_remote_tag", ",\"tagName\":\"-x\",\"remoteName\":\"origin\"",
       "Error deleting remote tag: Invalid tag name: -x"},
      {"add_worktree", ",\"path\":\"rel/dir\",\"branch\":\"b1\",\"createBranch\":true",
       "Error adding worktree: The worktree path must be absolute: rel/dir"},
      {"add_worktree",
       ",\"path\":" + jq((place.path() / "there").string()) +
           ",\"branch\":\"b2\",\"createBranch\":true",
       "Error adding worktree: The worktree folder already exists: "},
      {"add_worktree", ",\"path\":" + jq(absent) + ",\"branch\":\"nope\",\"createBranch\":false",
       "Error adding worktree: "},
      {"add_worktree", ",\"path\":" + jq(absent) + ",\"branch\":\"main\",\"createBranch\":true",
       "Error adding worktree: "},
      {"remove_worktree", ",\"name\":\"main\",\"force\":false",
       "Error removing worktree: 'main' is not a working tree; class=Worktree (32); code=NotFound "
       "(-3)"},
      {"remove_worktree", ",\"name\":\"nothing\",\"force\":true",
       "Error removing worktree: 'nothing' is not a working tree; class=Worktree (32); "
       "code=NotFound (-3)"},
      {"lock_worktree", ",\"name\":\"nothing\"",
       "Error locking worktree: 'nothing' is not a working tree; class=Worktree (32); "
       "code=NotFound (-3)"},
      {"unlock_worktree", ",\"name\":\"nothing\"",
       "Error unlocking worktree: 'nothing' is not a working tree; class=Worktree (32); "
       "code=NotFound (-3)"},
      {"get_reflog", ",\"maxEntries\":-3", "invalid args `maxEntries`"},
      {"get_reflog", ",\"refName\":" + jq(climbing),
       "Error getting reflog: Invalid reference name: " + climbing},
      {"get_reflog", ",\"refName\":" + jq(others),
       "Error getting reflog: Invalid reference name: " + others},
      {"get_reflog", ",\"refName\":\"refs/heads/../../../HEAD\"",
       "Error getting reflog: Invalid reference name: refs/heads/../../../HEAD"},
      {"get_reflog", ",\"refName\":\"\"", "Error getting reflog: Invalid reference name: "},
      {"get_reflog", ",\"refName\":\"main\"", "Error getting reflog: Invalid reference name: main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.more);
    auto reply = call(c.command, row, c.more);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.body.find(c.expected), std::string::npos) << reply.body;
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(absent));
  }
  EXPECT_FALSE(fs::exists(place.path() / "made"));
}

}  // namespace
}  // namespace sarovel
