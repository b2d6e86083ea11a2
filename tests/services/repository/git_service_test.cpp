#include "services/repository/git_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "services/repository/working_tree_fixture.h"
#include "services/system_git/git_executable.h"

namespace sarovel {
namespace {

using models::FileStatus;
using models::FileStatusEntry;
using services::GitService;
using test::wt::Repo;

GitService open_ok(const Repo& r) {
  auto s = GitService::open(r.dir());
  if (!s) throw std::runtime_error(s.error());
  return std::move(s).value();
}

std::string porcelain_v2(const std::filesystem::path& dir) {
  auto r = test::wt::run({"git", "status", "--porcelain=v2", "-z", "--untracked-files=all",
                          "--no-renames", "--ignored=no"},
                         dir);
  return r.out;
}

// ---------------------------------------------------------------------------------------------

TEST(GitServiceErrors, MapsByFirstMatchingRow) {
  struct Case {
    const char* message;
    const char* op;
    const char* starts;
  };
  const Case cases[] = {
      {"failed to connect to host", "fetch", "Could not connect"},
      {"Connection refused while ssh handshake", "fetch", "Could not connect"},
      {"ERROR: Permission denied (publickey)", "push", "SSH authentication failed"},
      {"loading key failed", "push", "SSH authentication failed"},
      {"Authentication required", "push", "Authentication failed."},
      {"unexpected HTTP status code: 403", "push", "Authentication failed."},
      {"Permission denied", "push",
       "Permission denied. You do not have access to push in this repository."},
      {"cannot push non-fast-forward reference", "push", "Push was rejected."},
      {"reference not found", "push", "The branch does not exist"},
      {"HTTP 404", "fetch", "Repository not found."},
      {"failed to resolve address", "fetch", "Could not resolve"},
      {"operation timed out", "fetch", "The operation timed out."},
      {"SSL error: certificate", "fetch", "SSL certificate error."},
  };
  for (const auto& c : cases) {
    auto e = services::map_git_error(c.message, 2, -1, c.op);
    EXPECT_EQ(e.kind, GitServiceError::Kind::Other) << c.message;
    EXPECT_EQ(e.text().rfind(c.starts, 0), 0u) << c.message << " -> " << e.text();
  }
  auto kept = services::map_git_error("index is locked", 10, -14, "stage files");
  EXPECT_EQ(kept.kind, GitServiceError::Kind::Git);
  EXPECT_EQ(kept.text(), "index is locked; class=Index (10); code=Locked (-14)");
}

// ASCII is skipped a word at a time: a bad byte or sequence is found wherever it falls.
TEST(Utf8Check, BadBytesAreFoundAtEveryPlaceInALongText) {
  const std::pair<std::string, bool> marks[] = {
      {"\xc3\xa9", true},  {"\xf0\x9f\x98\x80", true}, {"\x7f", true},      {"\xff", false},
      {"\xc3", false},     {"\xed\xa0\x80", false},      {"\xc0\xaf", false}, {"\xe2\x82", false},
  };
  for (const auto& [mark, valid] : marks)
    for (size_t before = 0; before < 20; ++before) {
      const std::string text = std::string(before, 'a') + mark + std::string(19 - before, 'z');
      EXPECT_EQ(services::is_valid_utf8(text), valid) << before << " bytes before " << testing::PrintToString(mark);
    }
}

TEST(GitServiceOpen, PlainOpenNameAndOrigin) {
  Repo r;
  r.commit_file("sub/a.txt", "a");
  auto sub = GitService::open((r.path() / "sub").string());
  ASSERT_FALSE(sub.ok());
  EXPECT_NE(sub.error().find("could not find repository"), std::string::npos) << sub.error();

  auto svc = open_ok(r);
  EXPECT_EQ(svc.repository_name(), "repo");
  EXPECT_FALSE(svc.origin_url().has_value());
  r.git({"remote", "add", "origin", "https://example.invalid/x.git"});
  EXPECT_EQ(open_ok(r).origin_url().value_or(""), "https://example.invalid/x.git");

  auto bare_dir = r.tmp() / "bare.git";
  test::wt::run({"git", "init", "-q", "--bare", bare_dir.string()}, r.tmp());
  auto bare = GitService::open(bare_dir.string());
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->repository_name(), "unknown");
}

// ---------------------------------------------------------------------------------------------
// Status: every fixture through libgit2 and through git's porcelain output must agree, and
// agree with what the fixture made.

struct StatusCase {
  const char* name;
  std::function<std::filesystem::path(Repo&)> make;  // returns the folder to open
  std::vector<FileStatusEntry> staged;
  std::vector<FileStatusEntry> unstaged;
  bool detect = false;
};

TEST(WorkingTreeStatus, FixturesAgreeWithGitAndBetweenSources) {
  std::vector<StatusCase> cases = {
      {"fresh repository without a commit",
       [](Repo& r) {
         r.write("a.txt", "a");
         r.write("dir/b.txt", "b");
         r.git({"add", "a.txt"});
         return r.path();
       },
       {{"a.txt", "a.txt", FileStatus::Added}},
       {{"dir/b.txt", "b.txt", FileStatus::Untracked}}},
      {"detached HEAD",
       [](Repo& r) {
         r.commit_file("a.txt", "1");
         r.commit_file("a.txt", "2");
         r.git({"checkout", "-q", "--detach", "HEAD~1"});
         r.write("a.txt", "3");
         return r.path();
       },
       {},
       {{"a.txt", "a.txt", FileStatus::Modified}}},
      {"staged rename without rename detection",
       [](Repo& r) {
         r.commit_file("old.txt", "content\n");
         r.git({"mv", "old.txt", "new.txt"});
         return r.path();
       },
       {{"new.txt", "new.txt", FileStatus::Added}, {"old.txt", "old.txt", FileStatus::Deleted}},
       {}},
      {"mode change with detection on",
       [](Repo& r) {
         r.git({"config", "core.filemode", "true"});
         r.commit_file("run.sh", "echo\n");
         ::chmod((r.path() / "run.sh").c_str(), 0755);
         r.commit_file("staged.sh", "echo\n");
         ::chmod((r.path() / "staged.sh").c_str(), 0755);
         r.git({"add", "staged.sh"});
         return r.path();
       },
       {{"staged.sh", "staged.sh", FileStatus::Chmod}},
       {{"run.sh", "run.sh", FileStatus::Chmod}},
       true},
      {"mode change with detection off",
       [](Repo& r) {
         r.git({"config", "core.filemode", "true"});
         r.commit_file("run.sh", "echo\n");
         ::chmod((r.path() / "run.sh").c_str(), 0755);
         return r.path();
       },
       {},
       {{"run.sh", "run.sh", FileStatus::Modified}}},
      {"bracketed name beside its pattern matches, spaces and non-ASCII",
       [](Repo& r) {
         r.commit_file("pages/[id].tsx", "x");
         r.commit_file("pages/i.tsx", "i");
         r.commit_file("with space.txt", "s");
         r.write("pages/[id].tsx", "y");
         r.write("naïve-ü.txt", "n");
         return r.path();
       },
       {},
       {{"naïve-ü.txt", "naïve-ü.txt", FileStatus::Untracked},
        {"pages/[id].tsx", "[id].tsx", FileStatus::Modified}}},
      {"names that are not valid UTF-8: shown repaired, judged by their real bytes",
       [](Repo& r) {
         r.git({"config", "core.filemode", "true"});
         r.commit_file("caf\xe9.sh", "echo\n");
         r.commit_file("caf\uFFFD.sh", "echo\n");
         ::chmod((r.path() / "caf\xe9.sh").c_str(), 0755);
         r.write("caf\uFFFD.sh", "echo changed\n");
         r.write("x\xe2\x82.txt", "cut");
         return r.path();
       },
       {},
       // In the order of the real bytes (0xE9 before U+FFFD's 0xEF), as git and libgit2 list them.
       {{"caf\uFFFD.sh", "caf\uFFFD.sh", FileStatus::Chmod},
        {"caf\uFFFD.sh", "caf\uFFFD.sh", FileStatus::Modified},
        {"x\uFFFD.txt", "x\uFFFD.txt", FileStatus::Untracked}},
       true},
      {"symlinks, one dangling",
       [](Repo& r) {
         r.commit_file("target.txt", "t");
         std::filesystem::create_symlink("target.txt", r.path() / "link");
         std::filesystem::create_symlink("missing.txt", r.path() / "dangling");
         return r.path();
       },
       {},
       {{"dangling", "dangling", FileStatus::Untracked}, {"link", "link", FileStatus::Untracked}}},
      {"linked worktree",
       [](Repo& r) {
         r.commit_file("a.txt", "1");
         r.git({"worktree", "add", "-q", "-b", "side", (r.tmp() / "wt").string()});
         std::ofstream(r.tmp() / "wt" / "a.txt") << "changed";
         std::ofstream(r.tmp() / "wt" / "new.txt") << "n";
         return r.tmp() / "wt";
       },
       {},
       {{"a.txt", "a.txt", FileStatus::Modified}, {"new.txt", "new.txt", FileStatus::Untracked}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo r;
    auto dir = c.make(r);
    auto svc = GitService::open(dir.string());
    ASSERT_TRUE(svc.ok()) << svc.error();
    auto lib = svc->get_status(c.detect);
    ASSERT_TRUE(lib.ok()) << lib.error();
    EXPECT_EQ(lib->staged_files, c.staged);
    EXPECT_EQ(lib->unstaged_files, c.unstaged);
    EXPECT_FALSE(lib->merge_state.has_value());
    EXPECT_EQ(lib->has_changes, !c.staged.empty() || !c.unstaged.empty());
    auto fast = svc->status_from_porcelain(porcelain_v2(dir), c.detect);
    ASSERT_TRUE(fast.ok()) << fast.error();
    EXPECT_EQ(*fast, *lib);
  }
}

TEST(WorkingTreeStatus, MergeInProgressWithConflict) {
  Repo r;
  r.diverge_f_txt("feature");
  r.write("u.txt", "untracked");
  std::string theirs = r.git({"rev-parse", "feature"}).substr(0, 40);
  r.git({"merge", "feature"}, /*may_fail=*/true);

  auto svc = open_ok(r);
  auto st = svc.get_status(false);
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_EQ(st->unstaged_files.size(), 2u);
  EXPECT_EQ(st->unstaged_files[0], (FileStatusEntry{"f.txt", "f.txt", FileStatus::Conflicted}));
  EXPECT_EQ(st->unstaged_count, 1u);
  EXPECT_EQ(st->untracked_count, 1u);
  EXPECT_TRUE(st->staged_files.empty());
  ASSERT_TRUE(st->merge_state.has_value());
  EXPECT_TRUE(st->merge_state->is_merging);
  EXPECT_EQ(st->merge_state->merge_head.value_or(""), theirs);
  EXPECT_EQ(st->merge_state->conflicted_files, std::vector<std::string>{"f.txt"});
  EXPECT_NE(st->merge_state->merge_message.value_or("").find("Merge branch 'feature'"),
            std::string::npos);

  auto fast = svc.status_from_porcelain(porcelain_v2(r.path()), false);
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(*fast, *st);

  // The JSON form keeps the record's key order.
  auto text = json::to_json(*st);
  EXPECT_EQ(
      text.rfind(R"({"has_changes":true,"staged_count":0,"unstaged_count":1,"untracked_count":1,)",
                 0),
      0u)
      << text;
}

TEST(WorkingTreeStatus, MergeMessageIsReadFromTheWorktreesGitFolder) {
  Repo r;
  r.commit_file("f.txt", "base\n");
  r.git({"branch", "feature"});
  r.commit_file("f.txt", "ours\n");
  auto wt = r.tmp() / "wt";
  r.git({"worktree", "add", "-q", wt.string(), "feature"});
  std::ofstream(wt / "f.txt") << "theirs\n";
  test::wt::run({"git", "commit", "-q", "-am", "theirs"}, wt);
  test::wt::run({"git", "merge", "main"}, wt);
  auto svc = GitService::open(wt.string());
  ASSERT_TRUE(svc.ok());
  auto st = svc->get_status(false);
  ASSERT_TRUE(st.ok() && st->merge_state.has_value());
  EXPECT_TRUE(st->merge_state->merge_message.has_value());
}

// ---------------------------------------------------------------------------------------------
// Staging and discarding

TEST(WorkingTreeStaging, StageFilesHandlesDeletionsSymlinksAndLiteralNames) {
  Repo r;
  r.commit_file("gone.txt", "g");
  r.commit_file("keep.txt", "k");
  std::filesystem::remove(r.path() / "gone.txt");
  r.write("[id].tsx", "new");
  r.write("i.tsx", "i");
  std::filesystem::create_symlink("nowhere", r.path() / "dangling");
  auto svc = open_ok(r);
  ASSERT_TRUE(svc.stage_files({"gone.txt", "[id].tsx", "dangling", "not-anywhere.txt"}).ok());
  auto recs = r.porcelain();
  EXPECT_EQ(recs,
            (std::vector<std::string>{"A  [id].tsx", "A  dangling", "D  gone.txt", "?? i.tsx"}));
  // Staged as a symlink, not a deletion nor a file.
  EXPECT_EQ(r.git({"ls-files", "-s", "--", "dangling"}).substr(0, 6), "120000");
}

TEST(WorkingTreeStaging, StageFailureLeavesTheIndexAsItWas) {
  Repo r;
  r.commit_file("a.txt", "a");
  r.write("a.txt", "changed");
  auto svc = open_ok(r);
  auto s = svc.stage_files({"a.txt", "../outside.txt"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{" M a.txt"});
  EXPECT_TRUE(svc.stage_files({}).ok());
}

TEST(WorkingTreeStaging, UnstageRestoresHeadEntryOrMakesUntracked) {
  Repo r;
  r.git({"config", "core.filemode", "true"});
  r.commit_file("run.sh", "v1\n");
  r.write("run.sh", "v2\n");
  ::chmod((r.path() / "run.sh").c_str(), 0755);
  r.write("new.txt", "n");
  r.git({"add", "run.sh", "new.txt"});
  auto svc = open_ok(r);
  ASSERT_TRUE(svc.unstage_files({"run.sh", "new.txt"}).ok());
  EXPECT_EQ(r.porcelain(), (std::vector<std::string>{" M run.sh", "?? new.txt"}));
  EXPECT_EQ(r.git({"ls-files", "-s", "--", "run.sh"}).substr(0, 6), "100644");
  EXPECT_EQ(r.read("run.sh"), "v2\n");

  // unstage_all and an unborn HEAD
  r.git({"add", "-A"});
  ASSERT_TRUE(open_ok(r).unstage_all(git_executable::user_git()).ok());
  EXPECT_EQ(r.porcelain(), (std::vector<std::string>{" M run.sh", "?? new.txt"}));
  Repo fresh;
  fresh.write("x", "x");
  fresh.git({"add", "x"});
  EXPECT_FALSE(open_ok(fresh).unstage_files({"x"}).ok());
  EXPECT_FALSE(open_ok(fresh).unstage_all(git_executable::user_git()).ok());
}

TEST(WorkingTreeStaging, DiscardIsLiteralAndEmptyListTouchesNothing) {
  Repo r;
  r.commit_file("[id].tsx", "orig-id");
  r.commit_file("i.tsx", "orig-i");
  r.commit_file("d.tsx", "orig-d");
  r.write("[id].tsx", "changed-id");
  r.write("i.tsx", "changed-i");
  r.write("d.tsx", "changed-d");
  r.git({"add", "d.tsx"});
  r.write("untracked.txt", "u");
  auto svc = open_ok(r);
  ASSERT_TRUE(svc.discard_changes({}).ok());
  EXPECT_EQ(r.read("i.tsx"), "changed-i");
  ASSERT_TRUE(svc.discard_changes({"[id].tsx", "d.tsx", "untracked.txt"}).ok());
  EXPECT_EQ(r.read("[id].tsx"), "orig-id");
  EXPECT_EQ(r.read("d.tsx"), "orig-d");
  EXPECT_EQ(r.read("i.tsx"), "changed-i");
  EXPECT_EQ(r.porcelain(), (std::vector<std::string>{" M i.tsx", "?? untracked.txt"}));
}

TEST(WorkingTreeStaging, DiscardAllEndsAMergeAndKeepsUntracked) {
  Repo r;
  r.conflicted_merge("feature");
  r.write("u.txt", "u");
  auto svc = open_ok(r);
  ASSERT_TRUE(svc.discard_all_changes().ok());
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{"?? u.txt"});
  EXPECT_FALSE(std::filesystem::exists(r.path() / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(r.read("f.txt"), "ours\n");
}

TEST(WorkingTreeStaging, StageAllTakesNewModifiedDeletedButNotIgnored) {
  Repo r;
  r.commit_file(".gitignore", "*.log\n");
  r.commit_file("mod.txt", "1");
  r.commit_file("del.txt", "d");
  r.write("mod.txt", "2");
  std::filesystem::remove(r.path() / "del.txt");
  r.write("new dir/new.txt", "n");
  r.write("debug.log", "ignored");
  ASSERT_TRUE(open_ok(r).stage_all(git_executable::user_git()).ok());
  EXPECT_EQ(r.porcelain(),
            (std::vector<std::string>{"D  del.txt", "M  mod.txt", "A  new dir/new.txt"}));
}

// ---------------------------------------------------------------------------------------------
// Commits

services::CommitSigner fake_signer(std::string* seen = nullptr) {
  return [seen](const std::string& text, const std::string& key) -> Result<std::string> {
    if (seen) *seen = text;
    if (key == "bad") return err("Error executing GPG: PASSPHRASE_REQUIRED");
    return std::string("-----BEGIN PGP SIGNATURE-----\n\nZmFrZQ==\n-----END PGP SIGNATURE-----");
  };
}

TEST(WorkingTreeCommit, CreateCommitIdentityParentsAndFirstCommit) {
  Repo r;
  r.write("a.txt", "a");
  r.git({"add", "a.txt"});
  auto svc = open_ok(r);
  auto first = svc.create_commit("first", std::nullopt, std::string("Ann"),
                                 std::string("ann@example.com"), {});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(r.git({"rev-parse", "refs/heads/main"}).substr(0, 40), *first);
  EXPECT_EQ(r.git({"log", "-1", "--format=%an <%ae>|%cn <%ce>|%B"}),
            "Ann <ann@example.com>|Ann <ann@example.com>|first\n");

  // Only a name: the configured identity, not half of each.
  r.write("b.txt", "b");
  r.git({"add", "b.txt"});
  auto second =
      svc.create_commit("second\n\nbody", std::nullopt, std::string("Bob"), std::nullopt, {});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(r.git({"log", "-1", "--format=%an <%ae>|%P"}),
            "Test User <test@example.com>|" + *first + "\n");
  EXPECT_EQ(r.git({"cat-file", "-p", "HEAD"}).find("gpgsig"), std::string::npos);
}

TEST(WorkingTreeCommit, SignedFirstCommitGoesOnTheBranchAndSignedAmendKeepsParents) {
  Repo r;
  r.write("a.txt", "a");
  r.git({"add", "a.txt"});
  auto svc = open_ok(r);
  std::string seen;
  auto first = svc.create_commit("signed", std::string("KEY1"), std::nullopt, std::nullopt,
                                 fake_signer(&seen));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(r.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_EQ(r.git({"rev-parse", "main"}).substr(0, 40), *first);
  auto body = r.git({"cat-file", "-p", *first});
  EXPECT_NE(body.find("gpgsig -----BEGIN PGP SIGNATURE-----"), std::string::npos) << body;
  EXPECT_NE(seen.find("tree "), std::string::npos);

  // A merge commit amended with signing keeps both parents in order.
  r.git({"checkout", "-q", "-b", "side"});
  r.commit_file("s.txt", "s");
  r.git({"checkout", "-q", "main"});
  r.commit_file("m.txt", "m");
  r.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  auto parents_before = r.git({"log", "-1", "--format=%P"});
  auto amended = open_ok(r).amend_commit("merge amended", std::string("KEY1"), std::string("Cy"),
                                         std::string("cy@example.com"), fake_signer());
  ASSERT_TRUE(amended.ok()) << amended.error();
  EXPECT_EQ(r.git({"log", "-1", "--format=%P|%an|%s"}),
            parents_before.substr(0, parents_before.size() - 1) + "|Cy|merge amended\n");
  EXPECT_NE(r.git({"cat-file", "-p", "HEAD"}).find("gpgsig"), std::string::npos);

  // A signing failure makes no commit.
  r.write("x.txt", "x");
  r.git({"add", "x.txt"});
  auto head = r.head();
  auto failed =
      open_ok(r).create_commit("x", std::string("bad"), std::nullopt, std::nullopt, fake_signer());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Error executing GPG: PASSPHRASE_REQUIRED");
  EXPECT_EQ(r.head(), head);
}

TEST(WorkingTreeCommit, AmendReplacesAuthorEditKeepsEverythingButMessage) {
  Repo r;
  r.commit_file("a.txt", "a", "original");
  r.write("b.txt", "b");
  r.git({"add", "b.txt"});
  auto before = r.git({"log", "-1", "--format=%an|%ae|%at|%cn|%ct|%T"});
  auto edited = open_ok(r).edit_commit_message("reworded\n\nline two");
  ASSERT_TRUE(edited.ok()) << edited.error();
  EXPECT_EQ(r.git({"log", "-1", "--format=%an|%ae|%at|%cn|%ct|%T"}), before);
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), "reworded\n\nline two\n");
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{"A  b.txt"});

  auto amended = open_ok(r).amend_commit("amended", std::nullopt, std::string("New"),
                                         std::string("new@example.com"), {});
  ASSERT_TRUE(amended.ok());
  EXPECT_EQ(r.git({"log", "-1", "--format=%an|%ae|%s"}), "New|new@example.com|amended\n");
  EXPECT_EQ(r.git({"rev-list", "--count", "HEAD"}), "1\n");
  EXPECT_TRUE(r.porcelain().empty());

  Repo empty;
  EXPECT_FALSE(open_ok(empty).amend_commit("x", std::nullopt, std::nullopt, std::nullopt, {}).ok());
}

TEST(WorkingTreeCommit, ResetModesDeleteHeadAndParents) {
  Repo r;
  r.commit_file("a.txt", "1");
  auto c1 = r.head();
  r.commit_file("a.txt", "2");
  auto svc = open_ok(r);

  EXPECT_EQ(svc.get_commit_parent(c1)->has_value(), false);
  EXPECT_EQ(svc.get_commit_parent(r.head())->value_or(""), c1);
  EXPECT_FALSE(svc.get_commit_parent("zz").ok());

  auto c2 = r.head();
  ASSERT_TRUE(svc.reset_to_commit(c1, "soft").ok());
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{"M  a.txt"});
  ASSERT_TRUE(svc.reset_to_commit(c2, "Hard").ok());  // not "hard": mixed
  EXPECT_TRUE(r.porcelain().empty());
  ASSERT_TRUE(svc.reset_to_commit(c1, "mixed").ok());
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{" M a.txt"});
  ASSERT_TRUE(svc.reset_to_commit(c2, "hard").ok());
  EXPECT_TRUE(r.porcelain().empty());
  EXPECT_FALSE(svc.reset_to_commit(c1 + "0", "hard").ok());
  EXPECT_FALSE(svc.reset_to_commit(c1.substr(0, 10), "hard").ok());  // never an abbreviation

  ASSERT_TRUE(svc.delete_head_commit().ok());
  EXPECT_EQ(r.head(), c1);
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{" M a.txt"});
  EXPECT_FALSE(svc.delete_head_commit().ok());  // root commit
}

TEST(WorkingTreeCommit, HeadCommitSplitsSubjectAndBody) {
  struct Case {
    const char* message;
    const char* subject;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"subject", "subject", std::nullopt},
      {"subject\n\nline one\nline two\n", "subject", "line one\nline two"},
      {"subject\r\n\r\nbody one\r\nbody two\r\n", "subject", "body one\nbody two"},
      // A second line with text is part of the body, so an amend never drops it.
      {"subject\nsecond line", "subject", "second line"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = services::split_commit_message("x", c.message);
    EXPECT_EQ(info.message, c.subject) << c.message;
    EXPECT_EQ(info.description, c.body) << c.message;
    EXPECT_TRUE(info.can_amend);
  }
  Repo r;
  r.commit_file("a", "a", "fix thing");
  auto info = open_ok(r).get_head_commit();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->oid, r.head());
  EXPECT_EQ(info->message, "fix thing");
  Repo empty;
  EXPECT_FALSE(open_ok(empty).get_head_commit().ok());
}

}  // namespace
}  // namespace sarovel
