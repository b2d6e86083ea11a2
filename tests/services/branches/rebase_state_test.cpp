// The todo-line reading and the state of a rebase in progress read from each folder layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "services/branches/git_rebase.h"
#include "services/repository/git_service.h"
#include "support/git_repo.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using models::RebasePlanEntry;
using test::GitRepo;

TEST(RebaseTodo, LinesParseAsGitWritesThem) {
  struct Case {
    const char* line;
    std::optional<RebasePlanEntry> want;
  };
  const std::vector<Case> cases = {
      {"pick abc123 a message", RebasePlanEntry{"pick", "abc123", "a message"}},
      {"pick abc123 two  blanks  kept", RebasePlanEntry{"pick", "abc123", "two  blanks  kept"}},
      {"pick abc123", RebasePlanEntry{"pick", "abc123", ""}},
      {"pick", std::nullopt},
      {" pick abc123", RebasePlanEntry{"", "pick", "abc123"}},
      {"exec\tmake", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    EXPECT_EQ(services::parse_rebase_todo_line(tc.line), tc.want);
  }
  auto entries = services::parse_rebase_todo(
      "# comment\r\npick a1 one\r\n\r\n   \n  # indented comment\nfixup b2 two");
  EXPECT_EQ(entries, (std::vector<RebasePlanEntry>{{"pick", "a1", "one"}, {"fixup", "b2", "two"}}));
}

// Folders written by hand the way each rebase leaves them; nothing but the reading is tested.
TEST(RebaseState, EachFolderLayoutGivesItsCounters) {
  struct Case {
    const char* name;
    const char* folder;
    std::map<std::string, std::string> files;
    bool interactive;
    uint32_t step, total;
    std::optional<std::string> commit, onto;
  };
  const std::vector<Case> cases = {
      {"git's todo",
       "rebase-merge",
       {{"done", "pick d1 one\n# note\n"},
        {"git-rebase-todo", "pick t1 two\npick t2 three\n"},
        {"onto", "0123abc\n"}},
       true,
       1,
       3,
       "d1",
       "0123abc"},
      {"git's todo, nothing done yet",
       "rebase-merge",
       {{"git-rebase-todo", "pick t1 two\n"}},
       true,
       0,
       1,
       std::nullopt,
       std::nullopt},
      {"libgit2's own",
       "rebase-merge",
       {{"msgnum", "2\n"},
        {"end", "3\n"},
        {"cmt.1", "c1\n"},
        {"cmt.2", "c2\n"},
        {"onto", "ff00\n"}},
       false,
       2,
       3,
       "c2",
       "ff00"},
      {"libgit2's own, empty",
       "rebase-merge",
       {{"head-name", "refs/heads/x\n"}},
       false,
       0,
       0,
       std::nullopt,
       std::nullopt},
      {"patches",
       "rebase-apply",
       {{"next", "3\n"}, {"last", "x"}, {"onto", "abc\n"}},
       false,
       3,
       0,
       std::nullopt,
       "abc"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    GitRepo r;
    r.commit_file("a.txt", "a\n", "base");
    auto svc = services::GitService::open(r.path().string());
    ASSERT_TRUE(svc.ok());
    auto none = services::rebase_state(svc->raw());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    fs::path dir = r.file(".git") / tc.folder;
    fs::create_directories(dir);
    for (const auto& [name, text] : tc.files) std::ofstream(dir / name, std::ios::binary) << text;
    auto s = services::rebase_state(svc->raw());
    ASSERT_TRUE(s.ok() && s->has_value());
    const auto& st = **s;
    EXPECT_EQ(st.is_interactive, tc.interactive);
    EXPECT_EQ(st.current_step, tc.step);
    EXPECT_EQ(st.total_steps, tc.total);
    EXPECT_EQ(st.current_commit, tc.commit);
    EXPECT_EQ(st.onto, tc.onto);
    EXPECT_FALSE(st.has_conflicts);
  }
}

}  // namespace
}  // namespace sarovel
