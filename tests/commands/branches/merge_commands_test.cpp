// Merges, merge predictions and branch comparisons through the dispatcher, checked with git.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

// `git ls-files -u` prints one line per conflict stage, with the path after a tab, so a file
// changed on both sides appears up to three times. The set folds those lines into one path.
std::set<std::string> unmerged_paths(const GitRepo& r) {
  std::set<std::string> out;
  std::istringstream in(r.git("ls-files", "-u"));
  std::string line;
  while (std::getline(in, line)) out.insert(line.substr(line.find('\t') + 1));
  return out;
}

// Binary mode keeps the bytes as they are on disk, so a comparison with an exact string also
// covers line endings.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// main and feature forked at "base"; both change c.txt in conflicting ways and both.txt in
// separate places; each side has a file of its own, feature adds new.txt.
void diverge(GitRepo& r) {
  r.commit_file("c.txt", "base\n", "base");
  // Eight lines leave room for one side to edit the first and the other the last. The unchanged
  // lines between them keep the two hunks apart, so this file merges without a conflict.
  r.write_file("both.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  r.write_file("ours.txt", "o\n");
  r.write_file("theirs.txt", "t\n");
  r.commit_all("files");
  r.checkout_new_branch("feature");
  r.write_file("c.txt", "theirs\n");
  r.write_file("both.txt", "1\n2\n3\n4\n5\n6\n7\nT\n");
  r.write_file("theirs.txt", "t2\n");
  r.write_file("new.txt", "new\n");
  r.commit_all("feature work");
  r.checkout("main");
  r.write_file("c.txt", "ours\n");
  r.write_file("both.txt", "O\n2\n3\n4\n5\n6\n7\n8\n");
  r.write_file("ours.txt", "o2\n");
  // The helper returns with main checked out, so a merge that follows has main as its first parent
  // and feature as the incoming side.
  r.commit_all("main work");
}

class Merge : public test::BranchMergeFixture {};

TEST_F(Merge, FastForwardChecksOutFirstThenCommits) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "one");
  r.write_file("keep.txt", "k\n");
  r.commit_all("keep");
  r.checkout_new_branch("feature");
  r.commit_file("a.txt", "2\n", "two");
  r.commit_file("b.txt", "b\n", "add b");
  r.checkout("main");
  auto id = add_row(r);
  std::string old_head = r.head();

  // A local change to a file the merge brings in refuses it; nothing moves, the edit stays.
  r.write_file("a.txt", "local\n");
  // The last argument is a fragment of JSON that starts with a comma, to follow the fields already
  // in the request.
  auto refused = call("merge_branch", id, ",\"branchName\":\"feature\"");
  ASSERT_FALSE(refused.ok);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after the prefix is left open except for the file name checked next.
  EXPECT_EQ(refused.body.rfind("Error merging: ", 0), 0u);
  EXPECT_NE(refused.body.find("a.txt"), std::string::npos) << refused.body;
  EXPECT_EQ(r.head(), old_head);
  EXPECT_EQ(r.read_file("a.txt"), "local\n");
  EXPECT_FALSE(r.exists("b.txt"));
  // The blocking edit has to go before the second attempt, which would otherwise be refused for
  // the same file.
  r.git("checkout", "--", "a.txt");

  // An unrelated local edit survives; HEAD gets a two-parent commit with the incoming tree.
  r.write_file("keep.txt", "mine\n");
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), true);
  // %P prints the parents in order, separated by a space. The old head must come first; merely
  // moving the branch to feature would leave feature's own single parent here.
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%P")), old_head + " " + r.rev_parse("feature"));
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%B")), "Merge branch 'feature'");
  // main has no commit that feature lacks, so the merged tree must be exactly feature's tree.
  EXPECT_EQ(trim(r.git("rev-parse", "HEAD^{tree}")), trim(r.git("rev-parse", "feature^{tree}")));
  // The blank first column says the index matches the new HEAD, and the M in the second says only
  // the work tree differs. Staging the local edit during the merge would change this output.
  EXPECT_EQ(r.git("status", "--porcelain"), " M keep.txt\n");
  EXPECT_EQ(r.read_file("b.txt"), "b\n");
  auto log = last_log();
  EXPECT_EQ(log.args, (std::vector<std::string>{"merge", "feature"}));
  EXPECT_EQ(log.status, models::RunStatus::Success);

  // The undo entry goes back to the old head, once the work tree is clean again.
  auto hist = undo_->history(id);
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].undo_data["previous_head"], old_head);
  EXPECT_EQ(hist[0].undo_data["reset_mode"], "hard");
  r.git("checkout", "--", "keep.txt");
  // Going back has to restore the files as well as HEAD: b.txt came in with the merge and must be
  // gone afterwards.
  ASSERT_TRUE(call("undo_last_operation", id).ok);
  EXPECT_EQ(r.head(), old_head);
  EXPECT_FALSE(r.exists("b.txt"));

  // Already contained: true, nothing written, an entry all the same.
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"main\""), true);
  EXPECT_EQ(r.head(), old_head);

  // A detached HEAD names itself in the message.
  r.git("checkout", "-q", "--detach", old_head);
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), true);
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%s")), "Merge branch 'feature' into HEAD");
}

TEST_F(Merge, CleanMergeCommitAndItsUndo) {
  GitRepo empty;
  auto empty_id = add_row(empty);
  // The repository has no commit yet, so HEAD has nothing to merge into. The failure must leave no
  // undo entry behind.
  auto unborn = call("merge_branch", empty_id, ",\"branchName\":\"main\"");
  ASSERT_FALSE(unborn.ok);
  EXPECT_EQ(unborn.body.rfind("Error merging: ", 0), 0u);
  EXPECT_TRUE(undo_->history(empty_id).empty());

  GitRepo r;
  r.commit_file("a.txt", "a\n", "base");
  r.checkout_new_branch("feature");
  r.commit_file("f.txt", "f\n", "feature");
  r.checkout("main");
  // Now each side has a commit the other lacks, so this takes a real three-way merge, unlike the
  // fast-forward case.
  r.commit_file("m.txt", "m\n", "main");
  auto id = add_row(r);
  std::string before = r.head();
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), true);
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%P")), before + " " + r.rev_parse("feature"));
  EXPECT_EQ(r.git("status", "--porcelain"), "");
  EXPECT_FALSE(r.exists(".git/MERGE_HEAD"));
  EXPECT_EQ(r.read_file("f.txt"), "f\n");
  ASSERT_EQ(undo_->history(id).size(), 1u);
  EXPECT_EQ(undo_->history(id)[0].description, "Merge branch feature");
  ASSERT_TRUE(call("undo_last_operation", id).ok);
  EXPECT_EQ(r.head(), before);
  EXPECT_EQ(r.git("status", "--porcelain"), "");
  EXPECT_FALSE(r.exists("f.txt"));
}

TEST_F(Merge, ConflictStopsWithMessageAndIsContinued) {
  GitRepo r;
  diverge(r);
  auto id = add_row(r);
  std::string main_head = r.head();

  // A conflict is an ordinary result for the caller, a successful call returning false, while the
  // run log records the same merge as an error.
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
  auto log = last_log();
  EXPECT_EQ(log.status, models::RunStatus::Error);
  EXPECT_EQ(log.error, "Merge with conflicts - requires manual resolution");
  // The merge made no commit, so there is no finished step for an undo entry to take back.
  EXPECT_TRUE(undo_->history(id).empty());
  EXPECT_EQ(unmerged_paths(r), (std::set<std::string>{"c.txt"}));
  EXPECT_EQ(read_all(r.file(".git/MERGE_MSG")),
            "Merge branch 'feature'\n\n# Conflicts:\n#\tc.txt\n");
  EXPECT_EQ(trim(r.git("rev-parse", "MERGE_HEAD")), r.rev_parse("feature"));

  // Committing while the conflict stands fails and keeps the merge.
  auto early = call("commit_merge", id, ",\"message\":\"\"");
  ASSERT_FALSE(early.ok);
  EXPECT_EQ(early.body.rfind("Error committing merge: ", 0), 0u);
  EXPECT_TRUE(r.exists(".git/MERGE_HEAD"));

  // The doubled backslash reaches the request as a JSON escape, so the file gets "resolved"
  // followed by a real newline.
  EXPECT_TRUE(
      ok("write_conflict_resolution", id, ",\"filePath\":\"c.txt\",\"content\":\"resolved\\n\"")
          .is_null());
  EXPECT_TRUE(ok("mark_conflict_resolved", id, ",\"filePath\":\"c.txt\"").is_null());
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"add", "c.txt"}));
  // Adding the file replaces its conflict stages with a single normal entry, which is what lets
  // the commit below go through.
  EXPECT_TRUE(unmerged_paths(r).empty());
  // With an empty message the commit takes its text from the prepared merge message. The check on
  // %B shows that the "# Conflicts:" lines are dropped from it.
  auto made = ok("commit_merge", id, ",\"message\":\"\"");
  ASSERT_TRUE(made.is_string());
  EXPECT_EQ(made.get<std::string>(), r.head());
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%B")), "Merge branch 'feature'");
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%P")), main_head + " " + r.rev_parse("feature"));
  EXPECT_EQ(r.git("status", "--porcelain"), "");
  EXPECT_FALSE(r.exists(".git/MERGE_HEAD"));
  EXPECT_EQ(r.read_file("both.txt"), "O\n2\n3\n4\n5\n6\n7\nT\n");

  // Nothing in progress any more: refused instead of a one-parent commit of the index.
  auto again = call("commit_merge", id, ",\"message\":\"x\"");
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.body, "Error committing merge: No merge in progress");
  // HEAD is still the merge commit, so the refused call added nothing on top of it.
  EXPECT_EQ(made.get<std::string>(), r.head());
}

TEST_F(Merge, AbortResetsOnlyWhatTheMergeTouched) {
  GitRepo r;
  diverge(r);
  r.write_file("notes.txt", "n\n");
  // notes.txt is committed on main only, so the merge has no reason to touch it and an unsaved
  // edit there does not block the merge.
  r.commit_all("notes");
  auto id = add_row(r);
  std::string head = r.head();
  r.write_file("notes.txt", "my unsaved edit\n");
  r.write_file("scratch.txt", "untracked\n");

  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
  // This proves the conflicted merge did put new.txt in the work tree. Without it, the later check
  // that the file is gone could pass for nothing.
  ASSERT_TRUE(r.exists("new.txt"));
  EXPECT_TRUE(ok("abort_merge", id).is_null());
  EXPECT_EQ(r.head(), head);
  EXPECT_FALSE(r.exists(".git/MERGE_HEAD"));
  EXPECT_FALSE(r.exists(".git/MERGE_MSG"));
  EXPECT_FALSE(r.exists("new.txt"));
  EXPECT_EQ(r.read_file("c.txt"), "ours\n");
  EXPECT_EQ(r.read_file("notes.txt"), "my unsaved edit\n");
  // The status shows just the two local changes from before the merge, with nothing staged. A
  // plain hard reset would have lost the notes.txt edit.
  EXPECT_EQ(r.git("status", "--porcelain"), " M notes.txt\n?? scratch.txt\n");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"merge", "--abort"}));
}

TEST_F(Merge, PredictionMatchesTheMerge) {
  GitRepo r;
  diverge(r);
  auto id = add_row(r);
  auto p = ok("predict_merge_conflicts", id, ",\"incomingBranch\":\"feature\"");
  EXPECT_EQ(p["base_branch"], "main");
  EXPECT_EQ(p["incoming_branch"], "feature");
  EXPECT_EQ(p["has_conflicts"], true);
  EXPECT_EQ(p["is_up_to_date"], false);
  EXPECT_EQ(p["is_fast_forward"], false);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : p["files"]) files.emplace_back(f["path"], f["status"]);
  // Vectors compare in order, so this fixes the sorting too: conflicts, clean merges, ours only,
  // theirs only, and by path within a status, as new.txt before theirs.txt shows.
  EXPECT_EQ(files,
            (std::vector<std::pair<std::string, std::string>>{{"c.txt", "conflicting"},
                                                              {"both.txt", "cleanmerge"},
                                                              {"ours.txt", "oursonly"},
                                                              {"new.txt", "theirsonly"},
                                                              {"theirs.txt", "theirsonly"}}));
  EXPECT_EQ(p["conflict_count"], 1);
  EXPECT_EQ(p["clean_merge_count"], 1);
  EXPECT_EQ(p["ours_only_count"], 1);
  EXPECT_EQ(p["theirs_only_count"], 2);
  // The preview wrote nothing.
  EXPECT_EQ(r.git("status", "--porcelain"), "");
  EXPECT_FALSE(r.exists(".git/MERGE_HEAD"));

  // The real merge runs on the same state the prediction saw, so its unmerged paths can be held
  // against the files predicted to conflict.
  EXPECT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
  std::set<std::string> predicted;
  for (const auto& f : p["files"])
    if (f["status"] == "conflicting") predicted.insert(f["path"].get<std::string>());
  EXPECT_EQ(unmerged_paths(r), predicted);
  // The conflicted merge has to be cleared here, since git refuses to switch branches while the
  // index has unmerged entries.
  ASSERT_TRUE(call("abort_merge", id).ok);

  auto same = ok("predict_merge_conflicts", id, ",\"incomingBranch\":\"main\"");
  EXPECT_EQ(same["is_up_to_date"], true);
  EXPECT_TRUE(same["files"].empty());
  r.git("checkout", "-q", "-b", "later", "feature");
  r.commit_file("z.txt", "z\n", "later");
  // With feature checked out, later is exactly one commit ahead, so z.txt is the one incoming
  // file.
  r.git("checkout", "-q", "feature");
  auto ff = ok("predict_merge_conflicts", id, ",\"incomingBranch\":\"later\"");
  EXPECT_EQ(ff["is_fast_forward"], true);
  EXPECT_EQ(ff["theirs_only_count"], 1);
  EXPECT_EQ(ff["files"][0]["path"], "z.txt");
  auto by_id =
      call("predict_merge_conflicts", id, ",\"incomingBranch\":" + jq(r.rev_parse("later")));
  // Git itself would resolve this full commit id, but the prediction does not take it as a branch
  // name.
  ASSERT_FALSE(by_id.ok);
  EXPECT_EQ(by_id.body, "Error predicting merge conflicts: Could not resolve branch '" +
                            r.rev_parse("later") + "'");
}

class BranchCompare : public test::BranchMergeFixture {};

TEST_F(BranchCompare, CrissCrossListsOnlyWhatEachSideLacks) {
  GitRepo r;
  r.use_fixed_dates();
  r.commit_file("a.txt", "a\n", "A");
  r.create_branch("feature");
  r.commit_file("m.txt", "m1\n", "B on main");
  r.checkout("feature");
  r.commit_file("f.txt", "f1\n", "C on feature");
  // Criss-cross: each side merges the other's tip, so there are two merge bases.
  r.git("merge", "-q", "--no-edit", "main~0");
  r.checkout("main");
  // feature~1 is C, the tip before feature's merge. Merging feature itself would just fast-forward
  // main, because it already contains B. As it stands, B and C are both merge bases.
  r.git("merge", "-q", "--no-edit", "feature~1");
  r.commit_file("m.txt", "m2\n", "D on main");
  r.checkout("feature");
  r.commit_file("f.txt", "f2\nline\n", "E on feature");
  r.checkout("main");
  // A newline left after trimming means git printed more than one merge base, so the setup really
  // is a criss-cross.
  ASSERT_EQ(trim(r.git("merge-base", "--all", "main", "feature")).find('\n') != std::string::npos,
            true);
  auto id = add_row(r);

  auto c = ok("compare_branches", id, ",\"baseBranch\":\"main\",\"compareBranch\":\"feature\"");
  auto ids = [](const json::Value& list) {
    std::set<std::string> s;
    for (const auto& x : list) s.insert(x["oid"].get<std::string>());
    return s;
  };
  auto revs = [&](const char* range) {
    std::set<std::string> s;
    std::istringstream in(r.git("rev-list", range));
    std::string line;
    while (std::getline(in, line)) s.insert(line);
    return s;
  };
  // Comparing sets checks membership, not order. Each side lacks two commits: its counterpart's
  // merge and the last commit, while B and C are reachable from both.
  EXPECT_EQ(ids(c["ahead_commits"]), revs("main..feature"));
  EXPECT_EQ(ids(c["behind_commits"]), revs("feature..main"));
  EXPECT_EQ(c["ahead_count"], c["ahead_commits"].size());
  EXPECT_EQ(c["behind_count"], c["behind_commits"].size());
  EXPECT_EQ(c["ahead_commits"][0]["short_oid"],
            c["ahead_commits"][0]["oid"].get<std::string>().substr(0, 7));
  auto first = c["ahead_commits"][0]["oid"].get<std::string>();
  EXPECT_EQ(c["ahead_commits"][0]["author"], trim(r.git("log", "-1", "--format=%an", first)));
  EXPECT_EQ(c["ahead_commits"][0]["message"], trim(r.git("log", "-1", "--format=%s", first)));

  // Files tip to tip, with line counts that match git's own.
  std::map<std::string, std::pair<int, int>> numstat;
  std::istringstream ns(r.git("diff", "--numstat", "main", "feature"));
  std::string line;
  while (std::getline(ns, line)) {
    std::istringstream ls(line);
    int add, del;
    std::string path;
    // Splitting on whitespace works because these are text files with no spaces in their names;
    // git prints dashes instead of counts for binary files.
    ls >> add >> del >> path;
    numstat[path] = {add, del};
  }
  // Equal sizes, together with finding every listed path in the map below, tie the result to git's
  // list. Here f.txt counts 2 added and 1 deleted, m.txt 1 and 1, so the totals are 3 and 2.
  ASSERT_EQ(c["files_changed"].size(), numstat.size());
  int total_add = 0, total_del = 0;
  for (const auto& f : c["files_changed"]) {
    auto it = numstat.find(f["path"]);
    ASSERT_NE(it, numstat.end());
    EXPECT_EQ(f["additions"], it->second.first);
    EXPECT_EQ(f["deletions"], it->second.second);
    total_add += it->second.first;
    total_del += it->second.second;
  }
  EXPECT_EQ(c["total_additions"], total_add);
  EXPECT_EQ(c["total_deletions"], total_del);

  auto self = ok("compare_branches", id, ",\"baseBranch\":\"main\",\"compareBranch\":\"main\"");
  EXPECT_EQ(self["ahead_count"], 0);
  EXPECT_TRUE(self["files_changed"].empty());

  // An orphan branch starts without a parent, so its first commit shares no history with main and
  // no merge base exists.
  r.git("checkout", "-q", "--orphan", "lonely");
  r.commit_file("x.txt", "x\n", "unrelated");
  auto unrelated =
      call("compare_branches", id, ",\"baseBranch\":\"main\",\"compareBranch\":\"lonely\"");
  ASSERT_FALSE(unrelated.ok);
  EXPECT_EQ(unrelated.body, "Error comparing branches: Could not find the common ancestor");
  auto by_id = call("compare_branches", id,
                    ",\"baseBranch\":" + jq(r.head()) + ",\"compareBranch\":\"main\"");
  // HEAD is now the commit on lonely. Its id names a real commit, yet it is refused as a base
  // because it is not a branch name.
  ASSERT_FALSE(by_id.ok);
  EXPECT_EQ(by_id.body,
            "Error comparing branches: Could not resolve the base branch '" + r.head() + "'");
}

}  // namespace
}  // namespace sarovel
