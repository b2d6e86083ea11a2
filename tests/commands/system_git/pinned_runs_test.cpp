// A stored repository whose folder lost its `.git` and sits inside another repository: every
// command that runs git is refused, and git itself shows the outer repository untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "commands/branches/branch_merge_fixture.h"
#include "services/repository/undo_service.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;

// libgit2's refusal to open the folder as a repository (it searches no parent either).
bool opening_refused(const std::string& text) {
  // The second text counts as a refusal because the outer repository does have an origin. Failing
  // to find it shows that the outer configuration wasn't used.
  return text.find("could not find repository at") != std::string::npos ||
         text.find("Remote 'origin' not found") != std::string::npos;
}

class PinnedRunsTest : public test::BranchMergeFixture {
 protected:
  // Everything of the outer repository a misdirected run could change, as git reports it.
  static std::map<std::string, std::string> state_of(const GitRepo& r, const GitRepo& remote) {
    // One named entry per aspect, so a mismatch between two snapshots shows which part changed.
    std::map<std::string, std::string> s;
    s["refs"] = r.git("for-each-ref", "--format=%(refname) %(objectname)");
    s["head"] = r.git("symbolic-ref", "-q", "HEAD");
    s["stash"] = r.git("stash", "list", "--format=%H %gs");
    s["index"] = r.git("ls-files", "-s", "-z");
    s["status"] = r.git("status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored");
    s["diff"] = r.git("diff", "--binary");
    s["config"] = r.git("config", "--local", "--list", "-z");
    s["worktrees"] = r.git("worktree", "list", "--porcelain");
    s["remote refs"] = remote.git("for-each-ref", "--format=%(refname) %(objectname)");
    // Only presence is recorded for these. They are traces of a bisect, merge, rebase, fetch or
    // submodule run, and each is compared with the earlier snapshot, since some may exist from the
    // setup.
    for (const char* f : {"BISECT_START", "BISECT_LOG", "ORIG_HEAD", "MERGE_HEAD", "rebase-apply",
                          "rebase-merge", "FETCH_HEAD", "modules"})
      s[f] = fs::exists(r.path() / ".git" / f) ? "present" : "absent";
    // The file's actual text, so losing or replacing the uncommitted edit is noticed.
    s["sub/b.txt"] = r.read_file("sub/b.txt");
    return s;
  }
};

// The setup makes the outer repository a plausible target, with a remote, a stash, a tag, a patch
// that applies and an uncommitted edit, so a misdirected command would have something to change.
TEST_F(PinnedRunsTest, EveryGitCommandOnAFolderThatLostItsRepositoryLeavesTheOuterOneAlone) {
  GitRepo remote = GitRepo::bare();
  GitRepo outer;
  outer.commit_file("a.txt", "one\n", "first");
  // The oldest commit serves as the good end of a bisect, the start of a patch range and the
  // target of an undo.
  std::string first = outer.head();
  outer.commit_file("sub/b.txt", "committed\n", "second");
  outer.commit_file("sub/c.txt", "c\n", "third");
  outer.git("remote", "add", "origin", remote.path().string());
  outer.git("push", "-q", "origin", "main");
  outer.write_file("sub/b.txt", "stashed\n");
  outer.git("stash", "push", "-q", "-m", "outer stash");
  // Left uncommitted on purpose: staging, a hard reset or applying the stash in the wrong
  // repository would alter it.
  outer.write_file("sub/b.txt", "uncommitted edit\n");
  outer.tag("v1");

  // A patch that applies to the outer repository.
  test::TempDir scratch;
  outer.write_file("sub/new.txt", "new\n");
  outer.git("add", "sub/new.txt");
  // The path limits the commit to the new file, so the pending edit of sub/b.txt stays out of the
  // patch.
  outer.git("commit", "-q", "-m", "to patch", "--", "sub/new.txt");
  fs::path patch = scratch.path() / "p.patch";
  outer.git("format-patch", "-1", "HEAD", "-o", scratch.path().string());
  // format-patch derives the file name from the subject. The folder holds just that one file,
  // which gets a known name here.
  for (auto& e : fs::directory_iterator(scratch.path())) fs::rename(e.path(), patch);
  // Drops the commit, and with it sub/new.txt, so the patch can apply again. With --keep the
  // uncommitted edit survives, where --hard would discard it.
  outer.git("reset", "-q", "--keep", "HEAD~1");

  // The stored repository: the folder `sub`, which holds no `.git` of its own.
  set_identity(outer);
  models::Repository row;
  row.id = "lost";
  row.name = "sub";
  // git started in this folder would search upwards and settle on the outer repository.
  row.path = (outer.path() / "sub").string();
  ASSERT_TRUE(db_->upsert_repository(row).ok());
  const std::string refused = "Not a git repository: " + row.path;

  // Taken after the whole setup; later snapshots must equal it.
  auto before = state_of(outer, remote);

  struct Case {
    const char* command;
    std::string more;
    bool runs_git_first;  // git runs before anything opens the repository in process
  };
  // Both outputs lie outside the outer repository, so its status wouldn't reveal them. Their
  // absence is checked at the end.
  const std::string out_file = (scratch.path() / "out.patch").string();
  const std::string out_dir = (scratch.path() / "range").string();
  const std::vector<Case> cases = {
      {"apply_stash_files", ",\"stashIndex\":0,\"filePaths\":[\"b.txt\"]", false},
      {"rename_stash", ",\"stashIndex\":0,\"newMessage\":\"renamed\"", true},
      {"create_patch", ",\"commitOid\":" + jq(first) + ",\"outputPath\":" + jq(out_file), true},
      {"create_patch_range", ",\"fromCommitOid\":" + jq(first) + ",\"outputDir\":" + jq(out_dir),
       true},
      {"apply_patch", ",\"patchPath\":" + jq(patch.string()), true},
      {"bisect_start", ",\"badCommit\":\"HEAD\",\"goodCommit\":" + jq(first), true},
      {"bisect_bad", "", true},
      {"bisect_good", ",\"commit\":" + jq(first), true},
      {"bisect_skip", "", true},
      {"bisect_reset", "", true},
      {"get_bisect_state", "", true},
      {"stage_all", "", false},
      {"stage_files", ",\"paths\":[\"b.txt\"]", false},
      {"track_lfs_pattern", ",\"pattern\":\"*.bin\"", false},
      {"untrack_lfs_pattern", ",\"pattern\":\"*.bin\"", false},
      {"lfs_pull", "", false},
      {"lfs_prune", "", false},
      {"install_lfs", "", false},
      {"add_submodule", ",\"url\":" + jq(remote.path().string()) + ",\"path\":\"m\"", false},
      {"update_all_submodules", ",\"init\":true", false},
      {"sync_submodules", "", false},
      {"subtree_split", ",\"prefix\":\"sub\"", false},
      {"subtree_add",
       ",\"prefix\":\"t\",\"remoteUrl\":" + jq(remote.path().string()) +
           ",\"remoteRef\":\"main\",\"squash\":true",
       false},
      {"fetch_repo", "", false},
      {"fetch_all_remotes", "", false},
      {"push_branch",
       ",\"branchName\":\"main\",\"remoteName\":\"origin\",\"force\":true,\"forceWithLease\":false",
       false},
      {"pull_branch", ",\"branchName\":\"main\",\"remoteName\":\"origin\"", false},
      {"add_remote", ",\"name\":\"other\",\"url\":" + jq(remote.path().string()), false},
      {"remove_remote", ",\"name\":\"origin\"", false},
      {"list_remote_tags", ",\"remoteName\":\"origin\"", false},
      {"test_remote_connection", ",\"remoteName\":\"origin\"", false},
      {"push_tag", ",\"tagName\":\"v1\",\"remoteName\":\"origin\"", false},
      {"delete_remote_tag", ",\"tagName\":\"v1\",\"remoteName\":\"origin\"", false},
      {"run_rerere", "", false},
      {"create_snapshot", "", false},
      {"autosquash_rebase", ",\"targetCommitOid\":" + jq(first), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = call(c.command, row.id, c.more);
    EXPECT_FALSE(reply.ok) << reply.body;
    // Where git runs first, the refusal must name the stored folder. Otherwise opening the
    // repository in process may fail earlier with its own text, and either answer is accepted.
    if (c.runs_git_first)
      EXPECT_NE(reply.body.find(refused), std::string::npos) << reply.body;
    else
      EXPECT_TRUE(reply.body.find(refused) != std::string::npos || opening_refused(reply.body))
          << reply.body;
    // Compared after each command and not once at the end, so the trace names the command that did
    // the damage.
    EXPECT_EQ(state_of(outer, remote), before);
  }

  // The undo history holds entries for the folder too: a reset of the outer repository's
  // branch, or a branch made there, would be the same fault.
  for (const char* type : {"reflog", "branch_recreate"}) {
    SCOPED_TRACE(type);
    services::UndoEntry e;
    e.id = std::string("undo-") + type;
    e.operation = "commit";
    e.description = "x";
    e.repo_id = row.id;
    e.repo_path = row.path;
    e.undo_type = type;
    e.undo_data = json::Value::object();
    // A hard reset to the first commit in the outer repository would drop two later commits and
    // the pending edit. One data object carries the fields for both undo types: the reset pair and
    // the branch pair.
    e.undo_data["previous_head"] = first;
    e.undo_data["reset_mode"] = "hard";
    e.undo_data["branch_name"] = "revived";
    e.undo_data["commit_oid"] = first;
    // Pushed just before the call, so it is the latest entry when the last operation is undone.
    undo_->push(e);
    auto reply = call("undo_last_operation", row.id);
    EXPECT_FALSE(reply.ok) << reply.body;
    EXPECT_TRUE(reply.body.find(refused) != std::string::npos || opening_refused(reply.body))
        << reply.body;
    EXPECT_EQ(state_of(outer, remote), before);
  }
  // A patch command could read the outer history and write a file without changing that
  // repository, which the snapshots wouldn't show.
  EXPECT_FALSE(fs::exists(out_file));
  EXPECT_FALSE(fs::exists(out_dir));
}

}  // namespace
}  // namespace sarovel
