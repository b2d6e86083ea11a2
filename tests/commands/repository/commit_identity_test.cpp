// Who the commit commands write commits and reference-log entries as, in a home where git
// itself knows nobody.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "db/database.h"
#include "services/repository/undo_service.h"
#include "services/system_git/command_log.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/no_git_identity.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;

std::string q(const std::string& s) { return json::to_json(s); }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class CommitIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_app_store(env_, h_);
    h_.state().manage<services::UndoService>("undoService",
                                             std::make_shared<services::UndoService>());
    command_log::clear_command_log();
  }
  std::string row_for(const GitRepo& r, const std::string& git_name, const std::string& git_email) {
    models::Profile p;
    p.id = "p" + std::to_string(++profiles_);
    p.name = "Work";
    p.git_name = git_name;
    p.git_email = git_email;
    EXPECT_TRUE(db_->insert_profile(p).ok());
    auto row = h_.ok_json("open_repo",
                          "{\"path\":" + q(r.path().string()) + ",\"profileId\":" + q(p.id) + "}");
    return row["id"].get<std::string>();
  }
  ipc::Reply call(const std::string& name, const std::string& repo_id, const std::string& more) {
    return h_.invoke(name, "{\"repoId\":" + q(repo_id) + more + "}");
  }

  test::TempEnv env_;
  test::NoGitIdentity no_identity_{env_};
  test::Harness h_;
  std::shared_ptr<db::Database> db_;
  int profiles_ = 0;
};

TEST_F(CommitIdentity, CommitsAndTheirLogEntriesCarryTheProfile) {
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  auto id = row_for(r, "Pro File", "pro@example.com");
  const std::string me = "Pro File <pro@example.com>";
  auto head_log = [&] { return trimmed(r.git("log", "-g", "-1", "--format=%gn <%ge>", "HEAD")); };

  r.write_file("a.txt", "2\n");
  r.git("add", "a.txt");
  ASSERT_TRUE(call("create_commit", id, R"(,"message":"second")").ok);
  EXPECT_EQ(trimmed(r.git("log", "-1", "--format=%an <%ae> / %cn <%ce>")), me + " / " + me);
  EXPECT_EQ(head_log(), me);
  EXPECT_EQ(trimmed(r.git("log", "-g", "-1", "--format=%gn <%ge>", "main")), me);

  // A new message keeps the commit's own author and committer; the move of HEAD is the profile's.
  ASSERT_TRUE(call("edit_commit_message", id, R"(,"newMessage":"second, reworded")").ok);
  EXPECT_EQ(trimmed(r.git("log", "-1", "--format=%s")), "second, reworded");
  EXPECT_EQ(head_log(), me);

  ASSERT_TRUE(call("reset_to_commit", id,
                   ",\"commitOid\":" + q(r.rev_parse("HEAD~1")) + R"(,"mode":"soft")")
                  .ok);
  EXPECT_EQ(head_log(), me);

  // Undoing a commit moves HEAD back as the profile too.
  r.write_file("a.txt", "3\n");
  r.git("add", "a.txt");
  ASSERT_TRUE(call("create_commit", id, R"(,"message":"third")").ok);
  const auto before = r.rev_parse("HEAD~1");
  auto undone = call("undo_last_operation", id, "");
  ASSERT_TRUE(undone.ok) << undone.body;
  EXPECT_EQ(r.head(), before);
  EXPECT_EQ(head_log(), me);
}

TEST_F(CommitIdentity, WithoutAnyIdentityEveryCommitIsRefusedAndNothingChanges) {
  struct Case {
    const char* command;
    const char* args;
    const char* lead;
  };
  const Case cases[] = {
      {"create_commit", R"(,"message":"x")", "Error creating commit: "},
      {"create_fixup_commit", R"(,"targetMessage":"first")", "Error creating fixup commit: "},
      {"amend_commit", R"(,"message":"x")", "Error amending commit: "},
  };
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  r.write_file("a.txt", "2\n");
  r.git("add", "a.txt");
  auto id = row_for(r, "", "");
  auto state = [&] {
    return r.git("status", "--porcelain") +
           r.git("for-each-ref", "--format=%(refname) %(objectname)") +
           r.git("reflog", "--format=%H %gs");
  };
  const auto before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto refused = call(c.command, id, c.args);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.body.rfind(c.lead, 0), 0u) << refused.body;
    EXPECT_NE(refused.body.find("git config --global user.name"), std::string::npos)
        << refused.body;
    EXPECT_EQ(state(), before);
  }
}

}  // namespace
}  // namespace sarovel
