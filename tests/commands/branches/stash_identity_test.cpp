// Who stashes, renamed stashes and annotated tags are written as, in a home where git itself
// knows nobody: the repository's profile.
#include <gtest/gtest.h>

#include "commands/branches/branch_merge_fixture.h"
#include "support/app_store.h"
#include "support/no_git_identity.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

class StashIdentity : public test::BranchMergeFixture {
 protected:
  std::string row_with_profile(const GitRepo& r) {
    models::Profile p;
    p.id = "profile-stash";
    p.name = "Work";
    p.git_name = "Pat Profile";
    p.git_email = "pat@example.org";
    return test::add_repo_with_profile(*db_, p, "stash-identity-row", r.path());
  }
  test::NoGitIdentity no_identity_{env_};
};

TEST_F(StashIdentity, StashRenameAndTagAreTheProfiles) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto row = row_with_profile(r);

  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> git_args;  // prints "name <email>"
  };
  const std::vector<Case> cases = {
      {"the stash commit",
       [&] {
         r.write_file("a.txt", "changed\n");
         ok("create_stash", row, ",\"message\":\"mine\"");
       },
       {"log", "-1", "--format=%cn <%ce>", "stash@{0}"}},
      {"the renamed entry's log line",
       [&] { ok("rename_stash", row, ",\"stashIndex\":0,\"newMessage\":\"renamed\""); },
       {"log", "-g", "-1", "--format=%gn <%ge>", "refs/stash"}},
      {"an annotated tag's tagger",
       [&] { ok("create_tag", row, ",\"tagName\":\"v1\",\"message\":\"m\""); },
       {"for-each-ref", "--format=%(taggername) %(taggeremail)", "refs/tags/v1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_EQ(trim(r.git_args(c.git_args)), "Pat Profile <pat@example.org>");
  }
  EXPECT_EQ(trim(r.git("stash", "list", "--format=%gs")), "renamed");
}

}  // namespace
}  // namespace sarovel
