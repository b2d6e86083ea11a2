// The commits the program makes run the repository's commit hooks as `git commit` does, and a
// push with a pre-push hook goes through git so that the hook runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../desktop/desktop_fixture.h"
#include "platform/process.h"
#include "services/repository/undo_service.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

std::string q(const std::string& s) { return json::to_json(s); }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class CommitHooks : public test::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    h_.state().manage<services::UndoService>("undoService",
                                             std::make_shared<services::UndoService>());
  }
  static void hook(const GitRepo& r, const std::string& name, const std::string& body,
                   bool executable = true, const std::string& dir = ".git/hooks") {
    auto p = r.path() / dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
  }
  ipc::Reply commit(const std::string& repo, const std::string& message,
                    const char* command = "create_commit") {
    return h_.invoke(command, "{\"repoId\":" + q(repo) + ",\"message\":" + q(message) + "}");
  }
};

TEST_F(CommitHooks, HooksJudgeAndShapeTheProgramsCommits) {
  struct Case {
    const char* what;
    std::string hook_name;
    std::string body;
    std::string message;
    bool committed;
    std::string says;          // in the error, when refused
    std::string committed_as;  // the subject and body git stores, when committed
  };
  std::vector<Case> cases = {
      {"pre-commit refuses", "pre-commit", "echo 'lint failed' >&2; exit 1", "feat: x", false,
       "lint failed", ""},
      {"pre-commit passes", "pre-commit", "exit 0", "plain", true, "", "plain"},
      {"commit-msg judges the message", "commit-msg",
       "grep -qE '^(feat|fix): ' \"$1\" || { echo 'not conventional'; exit 1; }", "wip", false,
       "not conventional", ""},
      {"commit-msg lets a good one through", "commit-msg",
       "grep -qE '^(feat|fix): ' \"$1\" || { echo 'not conventional'; exit 1; }", "fix: it", true,
       "", "fix: it"},
      {"commit-msg rewrites", "commit-msg",
       "printf '\\nSigned-off-by: Hook <h@example.com>\\n' >> \"$1\"", "feat: y", true, "",
       "feat: y\n\nSigned-off-by: Hook <h@example.com>"},
      {"prepare-commit-msg sees the source", "prepare-commit-msg",
       "[ \"$2\" = message ] || exit 1; sed -i '1s/^/[T-1] /' \"$1\"", "feat: z", true, "",
       "[T-1] feat: z"},
      {"a hook that is not executable is not run", "pre-commit", "exit 1", "kept", true, "",
       "kept"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo r;
    auto base = r.commit_file("a.txt", "a\n", "first");
    r.git("config", "user.name", "Hook Tester");
    r.git("config", "user.email", "hooks@example.com");
    auto repo = add_repo(r.path(), "r" + std::to_string(++n));
    hook(r, c.hook_name, c.body, std::string(c.what).find("not executable") == std::string::npos);
    r.write_file("a.txt", "b\n");
    r.git("add", "a.txt");
    auto got = commit(repo, c.message);
    EXPECT_EQ(got.ok, c.committed) << got.body;
    if (!c.committed) {
      EXPECT_NE(got.body.find(c.says), std::string::npos) << got.body;
      EXPECT_EQ(r.head(), base);
      EXPECT_EQ(trimmed(r.git("diff", "--cached", "--name-only")), "a.txt");  // still staged
    } else {
      EXPECT_EQ(trimmed(r.git("log", "-1", "--format=%B")), c.committed_as);
    }
  }
}

TEST_F(CommitHooks, AmendFixupAndMergeCommitsRunThemToo) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "feat: first");
  r.git("config", "user.name", "Hook Tester");
  r.git("config", "user.email", "hooks@example.com");
  auto repo = add_repo(r.path());
  r.git("config", "core.hooksPath", "hooks");
  hook(r, "commit-msg",
       "grep -q '^feat' \"$1\" || { echo \"rejected: $(head -1 \"$1\")\"; exit 1; }", true,
       "hooks");
  hook(r, "post-commit", "echo ran >> .git/post-commit-ran", true, "hooks");

  auto head = r.head();
  auto amend = commit(repo, "chore: amended", "amend_commit");
  EXPECT_FALSE(amend.ok);
  EXPECT_NE(amend.body.find("rejected: chore: amended"), std::string::npos) << amend.body;
  EXPECT_EQ(r.head(), head);
  auto amended = commit(repo, "feat: amended", "amend_commit");
  ASSERT_TRUE(amended.ok) << amended.body;
  EXPECT_EQ(r.read_file(".git/post-commit-ran"), "ran\n");

  r.write_file("a.txt", "c\n");
  r.git("add", "a.txt");
  auto fixup = h_.invoke("create_fixup_commit",
                         "{\"repoId\":" + q(repo) + R"(,"targetMessage":"feat: amended"})");
  EXPECT_FALSE(fixup.ok);
  EXPECT_NE(fixup.body.find("rejected: fixup! feat: amended"), std::string::npos) << fixup.body;

  // A merge commit with the page's message.
  r.git("reset", "-q", "--hard");
  r.create_branch("side");
  r.checkout("side");
  r.commit_file("side.txt", "s\n", "feat: side");
  r.checkout("main");
  r.commit_file("main.txt", "m\n", "feat: main");
  r.run({"merge", "--no-commit", "--no-ff", "side"});
  auto before = r.head();
  auto merged = h_.invoke("commit_merge", "{\"repoId\":" + q(repo) + R"(,"message":"Merge side"})");
  EXPECT_FALSE(merged.ok);
  EXPECT_NE(merged.body.find("rejected: Merge side"), std::string::npos) << merged.body;
  EXPECT_EQ(r.head(), before);
  ASSERT_TRUE(
      h_.invoke("commit_merge", "{\"repoId\":" + q(repo) + R"(,"message":"feat: merge side"})").ok);
  EXPECT_EQ(trimmed(r.git("log", "-1", "--format=%P")).find(' ') != std::string::npos, true);
}

// A new message for the head commit is judged as `git commit --amend --only -m` judges it: each
// case is also run by git on a clone, and both end with the same message (or both refuse). The
// staged change stays staged and out of the commit either way.
TEST_F(CommitHooks, RewordingTheHeadRunsTheHooksAsGitsAmendOnlyDoes) {
  struct Case {
    const char* what;
    std::string hook_name, body, message;
  };
  const std::vector<Case> cases = {
      {"commit-msg refuses", "commit-msg",
       "grep -q '^feat' \"$1\" || { echo \"rejected: $(head -1 \"$1\")\"; exit 1; }",
       "chore: reworded"},
      {"commit-msg lets it through", "commit-msg",
       "grep -q '^feat' \"$1\" || { echo \"rejected: $(head -1 \"$1\")\"; exit 1; }",
       "feat: reworded"},
      {"commit-msg rewrites", "commit-msg",
       "printf '\\nSigned-off-by: Hook <h@example.com>\\n' >> \"$1\"", "feat: signed"},
      {"pre-commit sees the head's tree, not the staged change", "pre-commit",
       "git diff --cached --quiet HEAD || { echo 'saw the staged change'; exit 1; }",
       "feat: tree only"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo r;
    r.commit_file("a.txt", "a\n", "feat: first");
    r.git("config", "user.name", "Hook Tester");
    r.git("config", "user.email", "hooks@example.com");
    GitRepo theirs = GitRepo::clone(r.path().string());
    theirs.git("config", "user.name", "Hook Tester");
    theirs.git("config", "user.email", "hooks@example.com");
    auto repo = add_repo(r.path(), "w" + std::to_string(++n));
    for (GitRepo* g : {&r, &theirs}) {
      hook(*g, c.hook_name, c.body);
      g->write_file("a.txt", "staged\n");
      g->git("add", "a.txt");
    }
    const std::string head = r.head();
    auto got = h_.invoke("edit_commit_message",
                         "{\"repoId\":" + q(repo) + ",\"newMessage\":" + q(c.message) + "}");
    auto git_run = theirs.run({"commit", "-q", "--amend", "--only", "-m", c.message});
    EXPECT_EQ(got.ok, git_run.exit_code == 0) << got.body << "\n" << git_run.out << git_run.err;
    EXPECT_EQ(trimmed(r.git("log", "-1", "--format=%B")),
              trimmed(theirs.git("log", "-1", "--format=%B")));
    if (!got.ok) EXPECT_EQ(r.head(), head);
    EXPECT_EQ(trimmed(r.git("rev-parse", "HEAD^{tree}")),
              trimmed(theirs.git("rev-parse", "HEAD^{tree}")));
    EXPECT_EQ(trimmed(r.git("diff", "--cached", "--name-only")), "a.txt");
  }
}

// A clean merge from the branch menu runs the hooks `git merge` runs for its merge commit
// (pre-merge-commit, prepare-commit-msg, commit-msg, then post-merge), with the page's payload;
// `git merge --no-ff --no-edit` on a copy is refused by the same hook. A refusal changes nothing.
TEST_F(CommitHooks, AMergeFromTheBranchMenuIsJudgedAsGitsMergeIs) {
  for (bool main_moved : {true, false}) {
    SCOPED_TRACE(main_moved ? "a merge of two lines" : "the current branch behind");
    GitRepo r;
    r.commit_file("a.txt", "a\n", "feat: first");
    r.git("config", "user.name", "Hook Tester");
    r.git("config", "user.email", "hooks@example.com");
    auto repo = add_repo(r.path(), main_moved ? "moved" : "behind");
    r.create_branch("side");
    r.checkout("side");
    r.commit_file("side.txt", "s\n", "feat: side");
    r.checkout("main");
    if (main_moved) r.commit_file("main.txt", "m\n", "feat: main");
    hook(r, "commit-msg", "grep -q '^Release' \"$1\" || { echo 'no release line'; exit 1; }");

    test::TempDir copy;
    fs::copy(r.path(), copy.path() / "r", fs::copy_options::recursive);
    auto by_git = platform::run_process(
        {"git", "-C", (copy.path() / "r").string(), "merge", "--no-ff", "--no-edit", "side"});
    ASSERT_TRUE(by_git.ok());
    EXPECT_NE(by_git->exit_code, 0);

    const auto head = r.head();
    auto refused = h_.invoke("merge_branch", "{\"repoId\":" + q(repo) + R"(,"branchName":"side"})");
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.body,
              "Error merging: The commit-msg hook refused the commit:\nno release line");
    EXPECT_EQ(r.head(), head);
    EXPECT_EQ(r.git("status", "--porcelain"), "");
    EXPECT_FALSE(r.exists("side.txt"));
    EXPECT_FALSE(r.exists(".git/MERGE_HEAD"));

    // Hooks that let it through see the merged index and shape the message.
    hook(r, "pre-merge-commit", "git diff --cached --name-only > .git/judged-files");
    hook(r, "prepare-commit-msg", "[ \"$2\" = merge ] || exit 1; sed -i '1s/^/Release: /' \"$1\"");
    hook(r, "post-merge", "echo \"$1\" >> .git/post-merge-ran");
    auto merged = h_.invoke("merge_branch", "{\"repoId\":" + q(repo) + R"(,"branchName":"side"})");
    ASSERT_TRUE(merged.ok) << merged.body;
    EXPECT_EQ(trimmed(r.git("log", "-1", "--format=%B")), "Release: Merge branch 'side'");
    EXPECT_EQ(trimmed(r.git("log", "-1", "--format=%P")),
              head + " " + trimmed(r.git("rev-parse", "side")));
    EXPECT_EQ(r.read_file(".git/judged-files"), "side.txt\n");
    EXPECT_EQ(r.read_file(".git/post-merge-ran"), "0\n");
    EXPECT_EQ(r.git("status", "--porcelain"), "");
    // No index of the hooks is left behind.
    for (const auto& e : fs::directory_iterator(r.path() / ".git"))
      EXPECT_EQ(e.path().filename().string().find("sarovel-hook-index"), std::string::npos);
  }
}

TEST_F(CommitHooks, APushWithAPrePushHookGoesThroughGit) {
  auto remote = GitRepo::bare();
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  r.add_remote("origin", remote.path().string());
  r.git("push", "-q", "origin", "main");
  auto repo = add_repo(r.path());
  auto push = [&](bool force) {
    return h_.invoke("push_branch", "{\"repoId\":" + q(repo) +
                                        R"(,"branchName":"main","remoteName":"origin","force":)" +
                                        (force ? "true" : "false") + R"(,"forceWithLease":false})");
  };
  hook(r, "pre-push", "echo \"pre-push saw $1\" >&2; exit 1");
  r.commit_file("a.txt", "2\n", "second");
  auto refused = push(false);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("pre-push saw origin"), std::string::npos) << refused.body;
  EXPECT_NE(remote.rev_parse("main"), r.head());

  fs::remove(r.path() / ".git/hooks/pre-push");
  EXPECT_TRUE(push(false).ok);
  EXPECT_EQ(remote.rev_parse("main"), r.head());
}

}  // namespace
}  // namespace sarovel
