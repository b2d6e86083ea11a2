// Stash commands and the stash views, checked against git itself: `git stash list`,
// `git rev-parse stash@{N}`, `git status` and `git diff --numstat`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "commands/branches/branch_merge_fixture.h"
#include "platform/process.h"
#include "services/branches/git_stash.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

// Drives the stash commands on real repositories and holds their answers against git's own view of
// the list, the work tree and the index. A test builds a repository, registers it with add_row,
// and passes the row id with a fragment of JSON arguments to ok, where success is expected, or to
// call, where the answer itself is examined. Entries are told apart by commit id, since an index
// shifts whenever the list changes. Where git's behaviour is the measure, the repository is copied
// first and git runs on the copy. The last test checks the branch name parser alone, without a
// repository.
class StashCommandsTest : public test::BranchMergeFixture {
 protected:
  // The stash list as git prints it: each entry's reflog message, newest first.
  static std::vector<std::string> stash_messages(const GitRepo& r) {
    // %gs is the subject in the reflog, not the one in the stash commit. A rename changes the
    // first and leaves the commit as it was, so only this format shows the new message.
    return test::nonempty_lines(r.git("stash", "list", "--format=%gs"));
  }
  // The commit id stays the same when an entry moves, so comparing these lists shows which entry
  // was moved or removed, not just how many are left.
  static std::vector<std::string> stash_ids(const GitRepo& r) {
    return test::nonempty_lines(r.git("stash", "list", "--format=%H"));
  }
  static std::string status(const GitRepo& r) { return r.git("status", "--porcelain"); }
  // The leading comma lets the fragment follow the arguments already there. Index 0 is the newest
  // entry.
  std::string idx(uint64_t i) { return ",\"stashIndex\":" + std::to_string(i); }

  // A stash whose only change is `file` set to `content`.
  void stash_change(GitRepo& r, const std::string& row, const std::string& file,
                    const std::string& content, const std::string& message) {
    // The content must differ from the committed file, as create_stash fails when there is nothing
    // to stash. The stash puts the committed content back, so calls can follow one another, all
    // built on the same commit.
    r.write_file(file, content);
    ok("create_stash", row, ",\"message\":" + jq(message));
  }
};

TEST_F(StashCommandsTest, CreateSavesTrackedChangesUnderTheMessageGiven) {
  GitRepo r;
  r.commit_file("a.txt", "one\n", "first");
  auto row = add_row(r);
  // Stays untracked through the whole test: no stash may take it, and at the end it must not count
  // as something to stash.
  r.write_file("untracked.txt", "u\n");

  struct Case {
    const char* name;
    std::string more;  // the message argument, if any
    std::string expected_message;
    std::vector<std::string> log_words;
  };
  // A missing message and null both give "On main: WIP", not git's default form "WIP on main: <id>
  // <subject>", and the log shows no -m. An empty string counts as a message: the log has -m with
  // an empty word, and nothing follows the colon in the list.
  const std::vector<Case> cases = {
      {"no message", "", "On main: WIP", {"stash", "push"}},
      {"null message", ",\"message\":null", "On main: WIP", {"stash", "push"}},
      {"empty message", ",\"message\":\"\"", "On main:", {"stash", "push", "-m", ""}},
      {"given message",
       ",\"message\":\"my note\"",
       "On main: my note",
       {"stash", "push", "-m", "my note"}},
  };
  size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One version is staged and a second written over it, so HEAD, index and work tree all differ
    // when the stash is made. The case name keeps the content distinct from case to case.
    r.write_file("a.txt", std::string("changed ") + c.name + "\n");
    r.git("add", "a.txt");
    r.write_file("a.txt", std::string("changed again ") + c.name + "\n");
    auto answer = ok("create_stash", row, c.more);
    EXPECT_EQ(answer, json::Value(true));
    ++made;
    auto messages = stash_messages(r);
    // The list grows by one with each case and is never cleared, so the entry just made is at
    // position 0 and the count equals the cases run so far.
    ASSERT_EQ(messages.size(), made);
    EXPECT_EQ(messages[0], c.expected_message);
    // Staged and unstaged changes went; the untracked file stayed.
    EXPECT_EQ(status(r), "?? untracked.txt\n");
    EXPECT_EQ(r.read_file("a.txt"), "one\n");
    EXPECT_EQ(last_log().args, c.log_words);
    auto listed = ok("get_stashes", row);
    ASSERT_EQ(listed.size(), made);
    EXPECT_EQ(listed[0]["message"], c.expected_message);
    EXPECT_EQ(listed[0]["index"], 0);
    EXPECT_EQ(listed[0]["branch_name"], "main");
    // The timestamp is the committer time of the stash commit, in seconds.
    EXPECT_EQ(listed[0]["timestamp"].get<int64_t>(),
              std::stoll(trim(r.git("log", "-1", "--format=%ct", "stash@{0}"))));
  }

  // Nothing to stash: an error, and the list stays as it was.
  auto nothing = call("create_stash", row);
  ASSERT_FALSE(nothing.ok);
  // rfind with position 0 tests for a prefix only; the text after it is left open.
  EXPECT_EQ(nothing.body.rfind("Error creating stash: ", 0), 0u) << nothing.body;
  EXPECT_EQ(stash_messages(r).size(), made);
}

// An index names a position, not an entry: once s1 is dropped from s2, s1, s0, the index 1 means
// s0.
TEST_F(StashCommandsTest, ApplyKeepsPopRemovesDropShiftsTheOlderEntries) {
  GitRepo r;
  r.commit_file("a.txt", "base\n", "first");
  auto row = add_row(r);
  stash_change(r, row, "a.txt", "zero\n", "s0");
  stash_change(r, row, "a.txt", "one\n", "s1");
  stash_change(r, row, "a.txt", "two\n", "s2");
  auto ids = stash_ids(r);  // newest first: s2, s1, s0
  ASSERT_EQ(ids.size(), 3u);

  // Index 1 is s1, whose content is "one". Apply must leave all three ids in place.
  ok("apply_stash", row, idx(1));
  EXPECT_EQ(r.read_file("a.txt"), "one\n");
  EXPECT_EQ(stash_ids(r), ids);
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"stash", "apply", "stash@{1}"}));
  // Clears what apply wrote. Otherwise the status check after the drop would find a.txt modified,
  // and the later pop would meet a local change in the file it has to write.
  r.git("checkout", "--", "a.txt");

  ok("drop_stash", row, idx(1));
  EXPECT_EQ(stash_ids(r), (std::vector<std::string>{ids[0], ids[2]}));
  EXPECT_EQ(trim(r.git("rev-parse", "stash@{1}")), ids[2]);
  EXPECT_EQ(status(r), "");

  // The top entry is still s2, as the drop took the one below it; after the pop only s0 is left.
  ok("pop_stash", row, idx(0));
  EXPECT_EQ(r.read_file("a.txt"), "two\n");
  EXPECT_EQ(stash_ids(r), (std::vector<std::string>{ids[2]}));
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"stash", "pop", "stash@{0}"}));
}

// An apply or pop that leaves a conflict fails naming the file, as `git stash apply` exits 1 on
// a copy of the same repository; the entry stays either way.
TEST_F(StashCommandsTest, AnApplyOrPopThatConflictsFailsNamingTheFilesAndKeepsItsEntry) {
  for (const char* command : {"apply_stash", "pop_stash"}) {
    SCOPED_TRACE(command);
    GitRepo r;
    r.commit_file("a.txt", "base\n", "first");
    r.commit_file("b.txt", "base\n", "second");
    auto row = add_row(r);
    r.write_file("a.txt", "stashed side\n");
    r.write_file("b.txt", "stashed side\n");
    ok("create_stash", row, ",\"message\":\"mine\"");
    // Both sides now change the same line of "base" in different ways, so a three-way merge cannot
    // settle either file. Two files also show how the error joins their names.
    r.write_file("a.txt", "committed side\n");
    r.write_file("b.txt", "committed side\n");
    r.commit_all("theirs");
    auto before = stash_ids(r);

    // The copy has to be taken before the command runs, because a conflicting apply rewrites the
    // index and the files. Git gets no index here and takes the newest entry, the same one as
    // idx(0) below.
    test::TempDir copy;
    std::filesystem::copy(r.path(), copy.path() / "r", std::filesystem::copy_options::recursive);
    auto by_git = platform::run_process({"git", "-C", (copy.path() / "r").string(), "stash",
                                         std::string(command) == "apply_stash" ? "apply" : "pop"});
    ASSERT_TRUE(by_git.ok());
    EXPECT_EQ(by_git->exit_code, 1);

    auto answer = call(command, row, idx(0));
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.body,
              std::string(std::string(command) == "apply_stash" ? "Error applying stash: "
                                                                : "Error popping stash: ") +
                  "The stash was applied with conflicts in a.txt, b.txt and is kept in the list: "
                  "resolve the conflicts, then drop the stash.");
    EXPECT_EQ(stash_ids(r), before);
    // UU marks a file changed on both sides and unmerged: the command reports an error, yet its
    // changes are in the work tree.
    EXPECT_EQ(status(r), "UU a.txt\nUU b.txt\n");
    EXPECT_EQ(last_log().status, models::RunStatus::Error);
  }
}

// An entry without a message, as `git update-ref refs/stash` writes it, beside ordinary ones:
// drop and pop of every index end as git's on a copy, and a refused pop touches nothing.
TEST_F(StashCommandsTest, EntriesWithoutAMessageDropAndPopAsGitsDo) {
  // Builds s2, an entry without a message, and s0, newest first, so the odd entry sits in the
  // middle and has a neighbour on either side.
  auto make = [&](GitRepo& r) {
    auto row = add_row(r);
    r.commit_file("a.txt", "base\n", "first");
    stash_change(r, row, "a.txt", "zero\n", "s0");
    r.write_file("a.txt", "bare\n");
    // `git stash create` only makes the commit: it stores no entry and leaves the work tree
    // changed, hence the checkout after it.
    auto made = trim(r.git("stash", "create"));
    r.git("checkout", "--", "a.txt");
    // Git adds to the log of refs/stash here because s0 has already created that log. With no -m
    // given, the new line has an empty message.
    r.git("update-ref", "refs/stash", made);
    stash_change(r, row, "a.txt", "two\n", "s2");
    return row;
  };
  // Reads bytes unchanged, from a path, since the copy is a plain folder and not a GitRepo.
  auto read_all = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const char* command : {"drop_stash", "pop_stash"}) {
    // Both commands change the list, so each of the six combinations starts from a new repository.
    for (uint64_t at : {0, 1, 2}) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(at));
      GitRepo r;
      auto row = make(r);
      test::TempDir copy;
      std::filesystem::copy(r.path(), copy.path() / "r", std::filesystem::copy_options::recursive);
      auto by_git = platform::run_process({"git", "-C", (copy.path() / "r").string(), "stash",
                                           std::string(command) == "drop_stash" ? "drop" : "pop",
                                           "stash@{" + std::to_string(at) + "}"});
      ASSERT_TRUE(by_git.ok());
      ASSERT_EQ(by_git->exit_code, 0) << by_git->err;
      auto git_list = platform::run_process(
          {"git", "-C", (copy.path() / "r").string(), "stash", "list", "--format=%H %gs"});
      ASSERT_TRUE(git_list.ok());

      ok(command, row, idx(at));
      // The copy holds the same commits, so ids and messages can be compared as raw text,
      // including the line whose message is empty.
      EXPECT_EQ(r.git("stash", "list", "--format=%H %gs"), git_list->out);
      // After a drop both files hold "base"; after a pop they hold "two", "bare" or "zero" for
      // index 0, 1 or 2.
      EXPECT_EQ(r.read_file("a.txt"), read_all(copy.path() / "r" / "a.txt"));
      // The removed entry's commit may now be unreachable, which is expected, so dangling objects
      // are left out and any other finding fails the test.
      EXPECT_EQ(r.git("fsck", "--no-progress", "--no-dangling"), "");
    }
  }
  // Listed as git lists them: the entry without a message has an empty one.
  GitRepo r;
  auto listed = ok("get_stashes", make(r));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1]["message"], "");
  EXPECT_EQ(listed[1]["index"], 1);
}

TEST_F(StashCommandsTest, RenameMovesTheSameCommitToTheTopWithTheNewMessage) {
  GitRepo r;
  r.commit_file("a.txt", "base\n", "first");
  auto row = add_row(r);
  for (int i = 0; i < 4; ++i)
    stash_change(r, row, "a.txt", std::to_string(i) + "\n", "s" + std::to_string(i));
  auto ids = stash_ids(r);  // s3, s2, s1, s0

  // Index 2 is s1. Moved to the top it turns s3, s2, s1, s0 into s1, s3, s2, s0, which is ids 2,
  // 0, 1, 3.
  ok("rename_stash", row, idx(2) + ",\"newMessage\":\"renamed entry\"");
  EXPECT_EQ(stash_ids(r), (std::vector<std::string>{ids[2], ids[0], ids[1], ids[3]}));
  // The new message stands exactly as given, without the "On main: " that create_stash puts in
  // front.
  EXPECT_EQ(stash_messages(r)[0], "renamed entry");
  EXPECT_EQ(last_log().args,
            (std::vector<std::string>{"stash", "rename", "stash@{2}", "renamed entry"}));

  // The only entry keeps its place.
  GitRepo one;
  one.commit_file("a.txt", "base\n", "first");
  auto row1 = add_row(one);
  stash_change(one, row1, "a.txt", "x\n", "only");
  auto only = stash_ids(one);
  ok("rename_stash", row1, idx(0) + ",\"newMessage\":\"still only\"");
  EXPECT_EQ(stash_ids(one), only);
  EXPECT_EQ(stash_messages(one), (std::vector<std::string>{"still only"}));

  // Past the end: git's refusal, and the list untouched.
  auto past = call("rename_stash", row1, idx(3) + ",\"newMessage\":\"x\"");
  ASSERT_FALSE(past.ok);
  EXPECT_EQ(past.body.rfind("Failed to get stash ref: ", 0), 0u) << past.body;
  EXPECT_EQ(stash_ids(one), only);
}

TEST_F(StashCommandsTest, ApplyFilesRestoresOnlyTheChosenLiteralPaths) {
  GitRepo r;
  // Read as a pattern, "[id].tsx" matches i.tsx and d.tsx but not the file of that name. Those two
  // files are there to reveal a path taken as a pattern.
  r.write_file("[id].tsx", "bracket\n");
  r.write_file("i.tsx", "plain\n");
  r.write_file("d.tsx", "d\n");
  r.commit_all("first");
  auto row = add_row(r);
  r.write_file("[id].tsx", "bracket stashed\n");
  r.write_file("i.tsx", "plain stashed\n");
  r.write_file("d.tsx", "d stashed\n");
  ok("create_stash", row);
  auto ids = stash_ids(r);
  // A local edit made after the stash: it must survive while d.tsx is not chosen, and is replaced
  // by the stashed content once it is.
  r.write_file("d.tsx", "d local edit\n");

  ok("apply_stash_files", row, idx(0) + ",\"filePaths\":[\"[id].tsx\"]");
  EXPECT_EQ(r.read_file("[id].tsx"), "bracket stashed\n");
  EXPECT_EQ(r.read_file("i.tsx"), "plain\n");
  EXPECT_EQ(r.read_file("d.tsx"), "d local edit\n");
  EXPECT_EQ(stash_ids(r), ids);
  // Into the index as well as the work tree.
  EXPECT_EQ(r.git("diff", "--cached", "--name-only"), "[id].tsx\n");

  ok("apply_stash_files", row, idx(0) + ",\"filePaths\":[\"i.tsx\",\"d.tsx\"]");
  EXPECT_EQ(r.read_file("i.tsx"), "plain stashed\n");
  EXPECT_EQ(r.read_file("d.tsx"), "d stashed\n");
  // The log joins the chosen paths into one word with ", ", so the entry is not the literal
  // argument list of a git call.
  EXPECT_EQ(last_log().args,
            (std::vector<std::string>{"checkout", "stash@{0}", "--", "i.tsx, d.tsx"}));

  // Emptied first, so that the check below speaks of this call alone: a refusal for an empty
  // selection leaves no log entry.
  command_log::clear_command_log();
  auto none = call("apply_stash_files", row, idx(0) + ",\"filePaths\":[]");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, "No files selected");
  EXPECT_TRUE(command_log::get_command_log().empty());
}

TEST_F(StashCommandsTest, StashDiffsMatchGitNumstat) {
  GitRepo r;
  r.write_file("keep.txt", "k1\nk2\nk3\n");
  r.write_file("gone.txt", "bye\n");
  r.write_file("[id].tsx", "b1\n");
  r.write_file("i.tsx", "i1\n");
  r.commit_all("first");
  auto row = add_row(r);
  // One line replaced and one appended: numstat counts 2 added and 1 deleted.
  r.write_file("keep.txt", "k1\nchanged\nk3\nadded\n");
  r.delete_file("gone.txt");
  r.write_file("new.txt", "n1\nn2\n");
  // Without the add, new.txt would be untracked and the stash would leave it out.
  r.git("add", "new.txt");
  r.write_file("[id].tsx", "b2\n");
  r.write_file("i.tsx", "i2\ni3\n");
  ok("create_stash", row);

  // path -> "added deleted" as git counts them.
  std::map<std::string, std::string> numstat;
  // The first parent of a stash commit is the commit it was made on, so this diff covers staged
  // and unstaged changes together.
  for (auto& line : test::nonempty_lines(r.git("diff", "--numstat", "stash@{0}^", "stash@{0}"))) {
    std::istringstream in(line);
    std::string a, d, p;
    in >> a >> d;
    // Takes the rest of the line after the tab, so a path with spaces stays whole.
    std::getline(in >> std::ws, p);
    numstat[p] = a + " " + d;
  }
  std::map<std::string, std::string> name_status;
  // A line is a letter, a tab and the path, so the path starts at position 2. This fits A, M and
  // D, the only kinds the table below knows.
  for (auto& line : test::nonempty_lines(r.git("diff", "--name-status", "stash@{0}^", "stash@{0}")))
    name_status[line.substr(2)] = line.substr(0, 1);

  auto diff = ok("get_stash_diff", row, idx(0));
  EXPECT_EQ(diff["oid"], trim(r.git("rev-parse", "stash@{0}")));
  // Equal counts here, and each path looked up in the loop, together show that no file is missing
  // from the answer or added to it.
  ASSERT_EQ(diff["files"].size(), numstat.size());
  const std::map<std::string, std::string> kind = {
      {"A", "added"}, {"M", "modified"}, {"D", "deleted"}};
  for (const auto& f : diff["files"]) {
    auto path = f["path"].get<std::string>();
    ASSERT_TRUE(numstat.count(path)) << path;
    EXPECT_EQ(f["status"], kind.at(name_status[path])) << path;

    auto fd = ok("get_stash_file_diff", row, idx(0) + ",\"filePath\":" + jq(path));
    EXPECT_EQ(std::to_string(fd["additions"].get<int>()) + " " +
                  std::to_string(fd["deletions"].get<int>()),
              numstat[path])
        << path;
  }
  EXPECT_EQ(diff["stats"]["added"], 1);
  EXPECT_EQ(diff["stats"]["deleted"], 1);
  EXPECT_EQ(diff["stats"]["modified"], 3);
  // One added, one deleted, and three modified: keep.txt, [id].tsx and i.tsx.
  EXPECT_EQ(diff["stats"]["total"], 5);

  // "[id].tsx" is one file, never a pattern that reaches "i.tsx".
  auto bracket = ok("get_stash_file_diff", row, idx(0) + ",\"filePath\":\"[id].tsx\"");
  ASSERT_EQ(bracket["hunks"].size(), 1u);
  // Lines of [id].tsx start with b and those of i.tsx with i, so the first letter tells which file
  // a line came from.
  for (const auto& l : bracket["hunks"][0]["lines"])
    EXPECT_EQ(l["content"].get<std::string>()[0], 'b') << l["content"];

  auto missing = call("get_stash_diff", row, idx(1));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "Error getting stash diff: Stash not found");
}

TEST_F(StashCommandsTest, ARepositoryWithoutStashesListsNone) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto row = add_row(r);
  EXPECT_EQ(ok("get_stashes", row), json::Value::array());
  // Reading what is not there makes nothing: libgit2 would leave an empty stash log behind,
  // which git then reads as a stash reference's log of its own.
  EXPECT_EQ(call("get_stash_diff", row, ",\"stashIndex\":0").body,
            "Error getting stash diff: Stash not found");
  EXPECT_EQ(call("get_stash_file_diff", row, ",\"stashIndex\":0,\"filePath\":\"a.txt\"").body,
            "Error getting stash file diff: Stash not found");
  EXPECT_TRUE(call("get_commit_graph", row).ok);
  // Both checks come after all the reads above, so a log left by any of them would show. The file
  // is looked for as well as asking git.
  EXPECT_EQ(r.run({"reflog", "exists", "refs/stash"}).exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(r.path() / ".git" / "logs" / "refs" / "stash"));
}

TEST(StashBranchName, ComesFromTheMessagePrefix) {
  struct Case {
    const char* message;
    std::optional<std::string> branch;
  };
  // The branch is what stands between the prefix and the colon, or the end when there is no colon.
  // "On : x" gives an empty name, which differs from no value: that is for text without a prefix,
  // such as a renamed entry's.
  const Case cases[] = {
      {"WIP on feature/x: 1a2b3c4 fix", "feature/x"},
      {"On main: my note", "main"},
      {"On main", "main"},
      {"On : x", ""},
      {"plain custom text", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(services::stash_branch_name(c.message), c.branch) << c.message;
}

}  // namespace
}  // namespace sarovel
