// Splitting the working tree into commits: the proposal, and making the commits without ever
// losing work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai_fixture.h"
#include "platform/process.h"
#include "services/ai/decompose_commits.h"
#include "services/repository/git_service.h"
#include "support/temp_dir.h"

namespace sarovel::test {
namespace {

class AiDecompose : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    fixed_repo();
    configure("openai_compatible");
    // Staged, partly staged, unstaged, deleted and untracked changes.
    repo_.write_file("staged.txt", "staged\n");
    repo_.git("add", "staged.txt");
    repo_.write_file("src/app.txt", "alpha\nBETA\ngamma\n");
    repo_.git("add", "src/app.txt");
    repo_.write_file("src/app.txt", "alpha\nBETA\ngamma\nunstaged tail\n");
    repo_.delete_file("README.md");
    repo_.write_file("notes/new.md", "untracked\n");
  }

  // Everything `git` says about the repository's state.
  std::string snapshot() {
    return repo_.git("rev-parse", "HEAD") + "|" + repo_.git("ls-files", "-s") + "|" +
           repo_.git("diff") + "|" + repo_.git("diff", "--cached") + "|" +
           repo_.git("status", "--porcelain") + "|" + repo_.read_file("src/app.txt") +
           repo_.read_file("staged.txt") + repo_.read_file("notes/new.md");
  }

  std::string groups_json(
      const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
    std::string s = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
      s += (i ? "," : "") + std::string(R"({"message":")") + groups[i].first + R"(","files":[)";
      for (std::size_t j = 0; j < groups[i].second.size(); ++j)
        s += (j ? ",\"" : "\"") + groups[i].second[j] + "\"";
      s += "]}";
    }
    return s + "]";
  }
};

TEST_F(AiDecompose, ProposalCoversEveryChangedFile) {
  fake_.reply(R"(```json
[{"message":"feat: app","description":"d","files":["src/app.txt","invented.txt"]},
 {"message":"docs: notes","description":"d","files":["notes/new.md","src/app.txt"]}]
```)");
  auto r = ok("decompose_changes", R"({"repoId":"r1"})");
  EXPECT_EQ(
      r.dump(),
      R"({"groups":[{"description":"d","files":["src/app.txt"],"message":"feat: app"},)"
      R"({"description":"d","files":["notes/new.md"],"message":"docs: notes"},)"
      R"({"description":"Files not assigned to any other group","files":["staged.txt","README.md"],"message":"chore: remaining changes"}],"total_files":4})");
}

TEST_F(AiDecompose, OneCommitPerGroupWithExactlyItsFiles) {
  repo_.write_file("other.txt", "o\n");
  repo_.git("add", "other.txt");  // staged, in no group: stays staged
  auto before = repo_.head();
  auto ids = ok(
      "execute_decomposed_commits",
      R"({"repoId":"r1","groups":[{"message":"feat: app","description":"  why  ","files":["src/app.txt","README.md"]},)"
      R"({"message":"empty","files":[]},{"message":"docs: notes","description":"   ","files":["notes/new.md"]}]})");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(repo_.git("log", "--format=%s%n%b--", "--name-only", before + "..HEAD"),
            "docs: notes\n--\n\nnotes/new.md\nfeat: app\n  why  --\n\nREADME.md\nsrc/app.txt\n");
  // The whole work-tree version of a partly staged file is committed; other entries stay as they
  // were.
  EXPECT_EQ(repo_.git("show", "HEAD~1:src/app.txt"), "alpha\nBETA\ngamma\nunstaged tail\n");
  EXPECT_EQ(repo_.git("status", "--porcelain"), "A  other.txt\nA  staged.txt\n");
  auto undo = ok("get_undo_history", R"({"repoId":"r1"})");
  ASSERT_GE(undo.size(), 1u);
  EXPECT_EQ(undo[0]["operation"], "decompose");
  EXPECT_EQ(undo[0]["description"], "Decomposed into 2 commits");
  EXPECT_EQ(undo[0]["undo_data"]["previous_head"], before);
  // Undoing it puts HEAD back; the work tree keeps every change.
  ok("undo_last_operation", R"({"repoId":"r1"})");
  EXPECT_EQ(repo_.head(), before);
  EXPECT_EQ(repo_.read_file("src/app.txt"), "alpha\nBETA\ngamma\nunstaged tail\n");
  EXPECT_TRUE(repo_.exists("notes/new.md"));
}

// A profile that signs has every decomposed commit signed by its key, with the real gpg in a
// throwaway home.
TEST_F(AiDecompose, CommitsOfASigningProfileAreSignedAndVerify) {
  char tmpl[] = "/tmp/sgpgXXXXXX";  // short: the agent's socket path must fit
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path home = tmpl;
  env_.set("GNUPGHOME", home.string());
  struct Cleanup {
    std::filesystem::path home;
    ~Cleanup() {
      std::system(
          ("GNUPGHOME=" + home.string() + " gpgconf --kill gpg-agent >/dev/null 2>&1").c_str());
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  } cleanup{home};
  auto key = ok("generate_gpg_key",
                R"({"name":"Ann Example","email":"ann@example.com","passphrase":null})")["key_id"]
                 .get<std::string>();
  auto profile = create_profile("Signing");
  Sql sql(db_->file());
  sql.exec(
      "INSERT INTO integrations (id, integration_type, owner_profile_id, gpg_sign_commits, "
      "gpg_key_id, created_at) VALUES ('i1', 'github', '" +
      profile + "', 1, '" + key + "', 0)");
  sql.exec("UPDATE repositories SET profile_id = '" + profile + "' WHERE id = 'r1'");
  auto before = repo_.head();
  auto ids = ok("execute_decomposed_commits",
                R"({"repoId":"r1","groups":[{"message":"feat: app","files":["src/app.txt"]},)"
                R"({"message":"docs: notes","files":["notes/new.md"]}]})");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(repo_.git("rev-list", "--count", before + "..HEAD"), "2\n");
  for (const char* rev : {"HEAD", "HEAD~1"}) {
    SCOPED_TRACE(rev);
    auto verified = repo_.run({"verify-commit", "--raw", rev});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    EXPECT_NE(verified.err.find("[GNUPG:] VALIDSIG"), std::string::npos) << verified.err;
  }
  EXPECT_EQ(repo_.git("log", "-1", "--format=%an <%ae>"), "G <g@x>\n");
}

TEST_F(AiDecompose, PlansThatWouldLoseOrMixWorkChangeNothing) {
  auto before = snapshot();
  struct Case {
    const char* name;
    std::string groups;
    std::string error;
  };
  const Case cases[] = {
      {"no files", groups_json({{"a", {}}, {"b", {}}}), "The plan has no files to commit."},
      {"not a change", groups_json({{"a", {"src/app.txt"}}, {"b", {"untouched.txt"}}}),
       "'untouched.txt' is not a change in the working tree; refresh and try again."},
      {"file in two groups", groups_json({{"a", {"src/app.txt"}}, {"b", {"src/app.txt"}}}),
       "'src/app.txt' is in more than one group."},
      {"path outside", groups_json({{"a", {"../escape.txt"}}}),
       "'../escape.txt' is not a change in the working tree; refresh and try again."},
      // Read as one value, the second message would be the one committed.
      {"message given twice", R"([{"message":"a","message":"b","files":["src/app.txt"]}])",
       "invalid args `groups` for command `execute_decomposed_commits`: duplicate field "
       "`message`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails("execute_decomposed_commits", R"({"repoId":"r1","groups":)" + c.groups + "}"),
              c.error)
        << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

TEST_F(AiDecompose, ANestedRepositoryInTheSecondGroupLeavesEverythingAsItWas) {
  GitRepo nested_src;
  nested_src.commit_file("n.txt", "n\n", "nested");
  std::filesystem::rename(nested_src.path(), repo_.file("vendor"));
  auto before = snapshot();
  auto err = fails(
      "execute_decomposed_commits",
      R"({"repoId":"r1","groups":[{"message":"a","files":["src/app.txt"]},{"message":"b","files":["vendor/"]}]})");
  EXPECT_EQ(
      err,
      "Error creating commit for group 2 (b): Error staging files: vendor/ is not a file (a nested "
      "repository?). Nothing was changed.");
  EXPECT_EQ(snapshot(), before);
  std::filesystem::rename(repo_.file("vendor"), nested_src.path());
}

TEST_F(AiDecompose, ASignerFailingOnItsSecondCallLeavesEverythingAsItWas) {
  auto before = snapshot();
  auto svc = services::GitService::open(repo_.path().string());
  ASSERT_TRUE(svc.ok());
  int calls = 0;
  // The index is not locked while the commits are built (a kill then leaves no lock behind).
  bool locked_while_building = false;
  services::CommitSigner signer = [&](const std::string&,
                                      const std::string&) -> Result<std::string> {
    locked_while_building = locked_while_building || repo_.exists(".git/index.lock");
    if (++calls == 2) return err("gpg: signing failed: card removed");
    return std::string("-----BEGIN PGP SIGNATURE-----\n\nAAAA\n-----END PGP SIGNATURE-----");
  };
  std::vector<models::DecomposeGroupInput> groups = {{"a", std::nullopt, {"src/app.txt"}},
                                                     {"b", std::nullopt, {"notes/new.md"}}};
  auto made = ai::execute_decomposed_commits(*svc, groups, std::string("KEY"), signer);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(),
            "Error creating commit for group 2 (b): gpg: signing failed: card removed. Nothing was "
            "changed.");
  EXPECT_EQ(snapshot(), before);
  // Another writer's lock refuses the final write: the commits were built, nothing moved.
  calls = 10;
  repo_.write_file(".git/index.lock", "");
  made = ai::execute_decomposed_commits(*svc, groups, std::string("KEY"), signer);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("Nothing was changed."), std::string::npos) << made.error();
  EXPECT_GT(calls, 10);
  repo_.delete_file(".git/index.lock");
  EXPECT_EQ(snapshot(), before);
  locked_while_building = false;
  made = ai::execute_decomposed_commits(*svc, groups, std::string("KEY"), signer);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_FALSE(locked_while_building);
  EXPECT_FALSE(repo_.exists(".git/index.lock"));
  EXPECT_NE(repo_.git("cat-file", "commit", "HEAD").find("gpgsig -----BEGIN PGP SIGNATURE-----"),
            std::string::npos);
}

// The change split's commits are judged by the commit hooks as `git commit` judges each, driven
// by the page's groups payload: a refusal of any group changes nothing, as the same hook refuses
// `git commit` on a copy; hooks that pass see each group staged on its own and shape its
// message; post-commit runs once per commit.
TEST_F(AiDecompose, CommitHooksJudgeEveryGroupAndARefusalChangesNothing) {
  auto hook = [&](const std::string& name, const std::string& body) {
    auto p = repo_.path() / ".git" / "hooks" / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  };
  hook("commit-msg",
       "grep -qE '^(feat|docs): ' \"$1\" || { echo \"not conventional: $(head -1 \"$1\")\"; exit "
       "1; }");
  const std::string payload =
      R"({"repoId":"r1","groups":[{"message":"feat: app","description":"why","files":["src/app.txt","README.md"]},)"
      R"({"message":"notes","files":["notes/new.md"]}]})";

  TempDir copy;
  std::filesystem::copy(repo_.path(), copy.path() / "r", std::filesystem::copy_options::recursive);
  const std::string there = (copy.path() / "r").string();
  ASSERT_EQ(platform::run_process({"git", "-C", there, "add", "notes/new.md"})->exit_code, 0);
  EXPECT_NE(platform::run_process({"git", "-C", there, "commit", "-m", "notes"})->exit_code, 0);

  const auto before = snapshot();
  EXPECT_EQ(fails("execute_decomposed_commits", payload),
            "Error creating commit for group 2 (notes): The commit-msg hook refused the commit:\n"
            "not conventional: notes. Nothing was changed.");
  EXPECT_EQ(snapshot(), before);

  hook("pre-commit",
       "git diff --cached --name-only | tr '\\n' ' ' >> .git/staged-per-commit; "
       "echo >> .git/staged-per-commit");
  hook("prepare-commit-msg", "[ \"$2\" = message ] && sed -i '1s/^notes$/docs: notes/' \"$1\"");
  hook("post-commit", "echo ran >> .git/post-commit-ran");
  const auto head = repo_.head();
  auto ids = ok("execute_decomposed_commits", payload);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(repo_.git("log", "--format=%s", head + "..HEAD"), "docs: notes\nfeat: app\n");
  EXPECT_EQ(repo_.read_file(".git/staged-per-commit"), "README.md src/app.txt \nnotes/new.md \n");
  EXPECT_EQ(repo_.read_file(".git/post-commit-ran"), "ran\nran\n");
  for (const auto& e : std::filesystem::directory_iterator(repo_.path() / ".git"))
    EXPECT_EQ(e.path().filename().string().find("sarovel-hook-index"), std::string::npos);
}

// A pre-commit hook that stages more (a formatter's rewrite, a generated file) has it committed,
// as git's commit of the group's paths does with the same hook on a copy.
TEST_F(AiDecompose, WhatAPreCommitHookStagesIsCommitted) {
  auto p = repo_.path() / ".git" / "hooks" / "pre-commit";
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n"
                      "if git diff --cached --name-only | grep -q '^src/app.txt$'; then\n"
                      "  sed -i 's/BETA/beta/' src/app.txt && git add src/app.txt\n"
                      "  echo stamp > stamp.txt && git add stamp.txt\n"
                      "fi\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);

  TempDir copy;
  std::filesystem::copy(repo_.path(), copy.path() / "r", std::filesystem::copy_options::recursive);
  const std::string there = (copy.path() / "r").string();
  auto git_there = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", there});
    auto r = platform::run_process(args);
    EXPECT_EQ(r->exit_code, 0) << r->err;
    return r->out;
  };
  // git's commit of just those paths, as the split commits each group.
  git_there({"commit", "-q", "-m", "feat: app", "--", "src/app.txt", "README.md"});
  git_there({"add", "notes/new.md"});
  git_there({"commit", "-q", "-m", "docs: notes", "--", "notes/new.md"});

  const auto head = repo_.head();
  auto ids = ok("execute_decomposed_commits",
                R"({"repoId":"r1","groups":[{"message":"feat: app","files":["src/app.txt","README.md"]},)"
                R"({"message":"docs: notes","files":["notes/new.md"]}]})");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(repo_.rev_parse("HEAD~2"), head);
  EXPECT_EQ(repo_.git("ls-tree", "-r", "HEAD~1"), git_there({"ls-tree", "-r", "HEAD~1"}));
  EXPECT_EQ(repo_.git("ls-tree", "-r", "HEAD"), git_there({"ls-tree", "-r", "HEAD"}));
  EXPECT_EQ(repo_.git("show", "HEAD:src/app.txt"), "alpha\nbeta\ngamma\nunstaged tail\n");
  // The index holds what was committed (git's commit of named paths leaves the hook's staging
  // out of the index it keeps); the entry staged before and in no group stays staged.
  EXPECT_EQ(repo_.git("status", "--porcelain"), "A  staged.txt\n");
}

TEST_F(AiDecompose, AFirstCommitOnAnUnbornBranch) {
  GitRepo fresh;
  fresh.write_file("a.txt", "a\n");
  fresh.write_file("b.txt", "b\n");
  add_repo("fresh", fresh.path().string());
  auto ids = ok(
      "execute_decomposed_commits",
      R"({"repoId":"fresh","groups":[{"message":"first","files":["a.txt"]},{"message":"second","files":["b.txt"]}]})");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(fresh.git("log", "--format=%s", "--name-only"), "second\n\nb.txt\nfirst\n\na.txt\n");
  EXPECT_EQ(ok("get_undo_history", R"({"repoId":"fresh"})").size(), 0u);
}

TEST_F(AiDecompose, MegabytesOfChangesGiveABoundedPrompt) {
  configure("openai_compatible", std::nullopt, "en", 1000);
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "line number " + std::to_string(i) + " é\n";
  repo_.write_file("big.txt", big);
  for (int i = 0; i < 600; ++i) repo_.write_file("many/file_" + std::to_string(i) + ".txt", "x\n");
  fake_.reply(R"([{"message":"feat: big","description":"d","files":["big.txt"]}])");
  auto r = ok("decompose_changes", R"({"repoId":"r1"})");
  auto prompt = last_prompt();
  EXPECT_LT(prompt.size(), 2000u + 2 * 4000u);
  // Files left out of the prompt still land in the remaining group.
  EXPECT_EQ(r["groups"][1]["message"], "chore: remaining changes");
  EXPECT_EQ(r["total_files"], 605);
  // A negative setting reads as 8000, not as no bound.
  configure("openai_compatible", std::nullopt, "en", -1);
  repo_.git("add", "big.txt");
  ok("generate_commit_message", R"({"repoId":"r1"})");
  EXPECT_LT(last_prompt().size(), 8000u + 1000u);
}

}  // namespace
}  // namespace sarovel::test
