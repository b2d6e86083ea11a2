// The blame and file-history commands as the page sends them: their answers and their refusals.
#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;

// Sends the blame, file-history and statistics commands through the test harness to a real
// two-commit repository and compares the JSON with values that can be worked out by hand. The
// fixture opens a database, registers it in the harness state and stores a row tying repoId to the
// repository's folder. The tests build requests with args and send them with ok_json when they
// need an answer, or with invoke when the refusal text is what matters. Each test has its own
// fixture, so a commit or reset made in one does not reach another.
struct Fixture {
  // Declared before h and db so that it is destroyed after them: the database is opened under its
  // data_home.
  test::TempEnv env;
  test::Harness h;
  std::shared_ptr<db::Database> db;
  GitRepo repo;
  std::string id = "repo-1";
  std::string first;

  Fixture() {
    auto d = db::Database::open(env.data_home() / "com.sarovel.dev");
    if (!d) throw std::runtime_error(d.error());
    db = *d;
    h.state().manage<db::Database>("db", db);
    models::Repository row;
    row.id = id;
    row.name = "r";
    row.path = repo.path().string();
    auto up = db->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    // Later requests carry the id the store returned, so they match the stored row even if it
    // differs from the one asked for.
    id = up->id;
    repo.use_fixed_dates();
    first = repo.commit_file("src/a.txt", "1\n2\n3\n", "first");
    repo.commit_file("src/a.txt", "1\ntwo\n3\n", "second");
  }
  // The text in extra must be empty or start with a comma, as it is pasted in unescaped:
  // ,"maxCommits":1 gives {"repoId":"repo-1","maxCommits":1} when the id is repo-1.
  std::string args(const std::string& extra) { return R"({"repoId":")" + id + "\"" + extra + "}"; }
};

TEST(BlameCommands, AnswersAsThePageReadsThem) {
  Fixture f;
  auto blame = f.h.ok_json("get_file_blame", f.args(R"(,"filePath":"src/a.txt","commitOid":null)"));
  EXPECT_EQ(blame["filename"].get<std::string>(), "a.txt");
  EXPECT_EQ(blame["total_lines"].get<int>(), 3);
  EXPECT_EQ(blame["unique_commits"].get<int>(), 2);
  EXPECT_EQ(blame["lines"][1]["content"].get<std::string>(), "two");
  EXPECT_EQ(blame["lines"][1]["summary"].get<std::string>(), "second");
  auto old = f.h.ok_json("get_file_blame",
                         f.args(R"(,"filePath":"src/a.txt","commitOid":")" + f.first + "\""));
  EXPECT_EQ(old["lines"][1]["content"].get<std::string>(), "2");

  auto hist = f.h.ok_json("get_file_history", f.args(R"(,"filePath":"src/a.txt")"));
  EXPECT_EQ(hist["total_commits"].get<int>(), 2);
  EXPECT_EQ(hist["entries"][0]["additions"].get<int>(), 1);
  EXPECT_EQ(hist["entries"][0]["deletions"].get<int>(), 1);

  auto range = f.h.ok_json("get_file_history_for_range",
                           f.args(R"(,"filePath":"src/a.txt","startLine":3,"endLine":2)"));
  EXPECT_EQ(range["start_line"].get<int>(), 2);
  EXPECT_EQ(range["total_commits"].get<int>(), 2);

  // With two commits on the file, a limit of 1 must keep the newer one, which is HEAD.
  auto ids =
      f.h.ok_json("get_commits_for_file", f.args(R"(,"filePath":"src/a.txt","maxCommits":1)"));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].get<std::string>(), f.repo.head());

  auto authors = f.h.ok_json("get_repository_authors", f.args(""));
  ASSERT_EQ(authors.size(), 1u);

  auto stats = f.h.ok_json("get_repo_stats", f.args(R"(,"maxCommits":null)"));
  EXPECT_EQ(stats["total_commits"].get<int>(), 2);
  // The first commit adds 3 lines and the second 1. The second's deletion is not subtracted, so
  // the sum is 4.
  EXPECT_EQ(stats["authors"][0]["insertions"].get<int>(), 4);
  auto owners = f.h.ok_json("get_file_ownership", f.args(""));
  EXPECT_EQ(owners["files"][0]["path"].get<std::string>(), "src/a.txt");
  EXPECT_EQ(owners["files"][0]["name"].get<std::string>(), "a.txt");
}

// The long reads' answers are kept while the references stay the same: a commit, a moved branch
// or a checkout made by git behind the program's back must show in the next read.
TEST(BlameCommands, KeptAnswersFollowWhatGitChanged) {
  Fixture f;
  auto stats = [&] { return f.h.ok_json("get_repo_stats", f.args(""))["total_commits"].get<int>(); };
  auto history = [&] {
    return f.h.ok_json("get_file_history", f.args(R"(,"filePath":"src/a.txt")"))["total_commits"].get<int>();
  };
  auto line = [&] {
    return f.h.ok_json("get_file_blame", f.args(R"(,"filePath":"src/a.txt")"))["lines"][1]["content"].get<std::string>();
  };
  EXPECT_EQ(stats(), 2);
  EXPECT_EQ(history(), 2);
  EXPECT_EQ(line(), "two");
  EXPECT_EQ(stats(), 2);  // kept, and the same

  f.repo.commit_file("src/a.txt", "1\nzwei\n3\n", "third");
  EXPECT_EQ(stats(), 3);
  EXPECT_EQ(history(), 3);
  EXPECT_EQ(line(), "zwei");

  // Going back two from the third commit lands on the first, so the counts must shrink as well as
  // grow.
  f.repo.git("reset", "-q", "--hard", "HEAD~2");
  EXPECT_EQ(stats(), 1);
  EXPECT_EQ(history(), 1);
  EXPECT_EQ(line(), "2");

  // HEAD@{1} is where HEAD stood before the reset, the third commit. The main branch stays on the
  // first, so the three commits are reached through side.
  f.repo.git("checkout", "-q", "-b", "side", "HEAD@{1}");
  EXPECT_EQ(stats(), 3);
  EXPECT_EQ(line(), "zwei");
}

TEST(BlameCommands, Refusals) {
  Fixture f;
  struct Case {
    const char* command;
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases{
      {"get_file_blame", R"({"repoId":"nope","filePath":"src/a.txt"})", "Repository not found"},
      {"get_file_blame", f.args(R"(,"filePath":"missing.txt")"),
       "Error getting blame: Archivo no encontrado: missing.txt"},
      {"get_file_blame", f.args(R"(,"filePath":"src/a.txt","commitOid":"-p")"),
       "Error getting blame: Invalid commit id: -p"},
      {"get_file_history", R"({"repoId":"nope","filePath":"a"})", "Repository not found"},
      {"get_file_history_for_range",
       f.args(R"(,"filePath":"src/a.txt","startLine":50,"endLine":60)"),
       "Error getting range history: git log -L failed: Git command failed: fatal: file src/a.txt "
       "has only 3 lines\n"},
      {"get_commits_for_file", R"({"repoId":"nope","filePath":"a"})", "Repository not found"},
      {"get_repository_authors", R"({"repoId":"nope"})", "Repository not found"},
      {"get_repo_stats", R"({"repoId":"nope"})", "Repository not found"},
      {"get_file_ownership", R"({"repoId":"nope"})", "Repository not found"},
  };
  for (auto& c : cases) {
    auto r = f.h.invoke(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.body, c.message) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace sarovel
