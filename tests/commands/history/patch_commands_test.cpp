// Patches as the page sends them: a commit written and applied elsewhere, a range written into a
// folder, the working-tree fallback, a user's own `am` session left alone, and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/database.h"
#include "ipc/json.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::GitRepo;

struct Fixture {
  test::TempEnv env;
  test::Harness h;
  std::shared_ptr<db::Database> db;
  GitRepo source;
  GitRepo target;
  std::string source_id, target_id;
  std::string base, one, two;

  Fixture() {
    auto d = db::Database::open(env.data_home() / "com.sarovel.dev");
    if (!d) throw std::runtime_error(d.error());
    db = *d;
    h.state().manage<db::Database>("db", db);
    source_id = add(source, "s");
    target_id = add(target, "t");
    source.use_fixed_dates();
    base = source.commit_file("a.txt", "1\n2\n3\n", "base");
    one = source.commit_file("a.txt", "1\ntwo\n3\n", "change two\n\nwith a body");
    two = source.commit_file("b.txt", "b\n", "add b");
    target.git("fetch", "-q", source.path().string(), "main");
    target.git("reset", "-q", "--hard", base);
  }
  std::string add(const GitRepo& r, const char* name) {
    models::Repository row;
    row.id = name;
    row.name = name;
    row.path = r.path().string();
    auto up = db->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }
  std::string args(const std::string& id, const std::string& extra) {
    return R"({"repoId":")" + id + "\"" + extra + "}";
  }
  std::filesystem::path out(const char* name) { return env.root() / name; }
};

std::string jq(const std::string& s) { return "\"" + s + "\""; }

TEST(PatchCommands, RoundTripMakesTheSameCommitElsewhere) {
  Fixture f;
  auto path = f.out("one.patch").string();
  auto made = f.h.invoke("create_patch", f.args(f.source_id, R"(,"commitOid":)" + jq(f.one) +
                                                                 R"(,"outputPath":)" + jq(path)));
  ASSERT_TRUE(made.ok) << made.body;
  EXPECT_EQ(json::Value::parse(made.body).get<std::string>(), path);
  auto applied = f.h.invoke("apply_patch", f.args(f.target_id, R"(,"patchPath":)" + jq(path)));
  ASSERT_TRUE(applied.ok) << applied.body;
  EXPECT_EQ(f.target.git("log", "-1", "--format=%B%an%n%ae%n%at"),
            f.source.git("log", "-1", "--format=%B%an%n%ae%n%at", f.one));
  EXPECT_EQ(f.target.git("rev-parse", "HEAD^{tree}"), f.source.git("rev-parse", f.one + "^{tree}"));

  // a range: one file per commit after `base`, in order
  auto dir = f.out("range").string();
  auto range = f.h.invoke(
      "create_patch_range",
      f.args(f.source_id, R"(,"fromCommitOid":)" + jq(f.base) + R"(,"outputDir":)" + jq(dir)));
  ASSERT_TRUE(range.ok) << range.body;
  auto files = json::Value::parse(range.body);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].get<std::string>().find("0001-change-two.patch"), std::string::npos);
  EXPECT_NE(files[1].get<std::string>().find("0002-add-b.patch"), std::string::npos);
  auto none = f.h.invoke(
      "create_patch_range",
      f.args(f.source_id, R"(,"fromCommitOid":)" + jq(f.two) + R"(,"outputDir":)" + jq(dir)));
  ASSERT_TRUE(none.ok) << none.body;
  EXPECT_EQ(none.body, "[]");
}

TEST(PatchCommands, FallsBackToTheWorkingTreeAndLeavesAUsersSessionAlone) {
  Fixture f;
  // a plain diff has no mail header: `am` refuses it, `apply` takes it
  auto diff = f.out("plain.diff");
  { std::ofstream(diff) << f.source.git("diff", f.base, f.one); }
  auto head = f.target.head();
  auto applied =
      f.h.invoke("apply_patch", f.args(f.target_id, R"(,"patchPath":)" + jq(diff.string())));
  ASSERT_TRUE(applied.ok) << applied.body;
  EXPECT_EQ(json::Value::parse(applied.body).get<std::string>(),
            "Applied as working tree changes (not as a commit)");
  EXPECT_EQ(f.target.head(), head);
  EXPECT_EQ(f.target.read_file("a.txt"), "1\ntwo\n3\n");
  EXPECT_FALSE(std::filesystem::exists(f.target.path() / ".git" / "rebase-apply"));
  f.target.git("checkout", "--", "a.txt");

  // the user's own `am` stopped on a conflict; our apply must not end it
  auto two = f.out("two.patch").string();
  ASSERT_TRUE(f.h.invoke("create_patch", f.args(f.source_id, R"(,"commitOid":)" + jq(f.one) +
                                                                 R"(,"outputPath":)" + jq(two)))
                  .ok);
  f.target.commit_file("a.txt", "1\nother\n3\n", "conflicting");
  auto mine = f.target.run({"am", two});
  ASSERT_NE(mine.exit_code, 0);
  ASSERT_TRUE(std::filesystem::exists(f.target.path() / ".git" / "rebase-apply"));
  auto b_patch = f.out("b.patch").string();
  ASSERT_TRUE(f.h.invoke("create_patch", f.args(f.source_id, R"(,"commitOid":)" + jq(f.two) +
                                                                 R"(,"outputPath":)" + jq(b_patch)))
                  .ok);
  auto during = f.h.invoke("apply_patch", f.args(f.target_id, R"(,"patchPath":)" + jq(b_patch)));
  ASSERT_TRUE(during.ok) << during.body;
  EXPECT_TRUE(std::filesystem::exists(f.target.path() / ".git" / "rebase-apply"))
      << "the session stays";
  EXPECT_EQ(f.target.read_file("b.txt"), "b\n");
}

TEST(PatchCommands, Refusals) {
  Fixture f;
  auto junk = f.out("junk.txt");
  { std::ofstream(junk) << "no patch here\n"; }
  auto written = f.out("x.patch");
  struct Case {
    const char* command;
    std::string args;
    std::string message_start;
  };
  const std::vector<Case> cases{
      {"create_patch", R"({"repoId":"nope","commitOid":"HEAD","outputPath":"/tmp/x"})",
       "Repository not found"},
      {"create_patch",
       f.args(f.source_id, R"(,"commitOid":"--output=)" + written.string() + R"(","outputPath":")" +
                               written.string() + "\""),
       "Error creating patch: Invalid revision: --output="},
      {"create_patch",
       f.args(f.source_id,
              R"(,"commitOid":"no-such-rev","outputPath":")" + written.string() + "\""),
       "Error creating patch: Invalid revision: no-such-rev"},
      {"create_patch",
       f.args(f.source_id, R"(,"commitOid":"HEAD","outputPath":")" +
                               (f.out("missing") / "dir" / "x.patch").string() + "\""),
       "Error writing patch file: "},
      {"create_patch_range", f.args(f.source_id, R"(,"fromCommitOid":"-o","outputDir":"/tmp")"),
       "Error creating patch range: Invalid revision: -o"},
      {"apply_patch", f.args(f.target_id, R"(,"patchPath":")" + junk.string() + "\""),
       "Failed to apply patch: Git command failed: "},
      // A relative name would land wherever the program was started, or in the work tree.
      {"create_patch", f.args(f.source_id, R"(,"commitOid":"HEAD","outputPath":"x.patch")"),
       "The patch file must be a full path starting with /, not \"x.patch\""},
      {"create_patch", f.args(f.source_id, R"(,"commitOid":"HEAD","outputPath":"out/x.patch")"),
       "The patch file must be a full path starting with /, not \"out/x.patch\""},
      {"create_patch", f.args(f.source_id, R"(,"commitOid":"HEAD","outputPath":"")"),
       "The patch file must be a full path starting with /, not \"\""},
      {"create_patch_range",
       f.args(f.source_id, R"(,"fromCommitOid":")" + f.base + R"(","outputDir":"out")"),
       "The patch folder must be a full path starting with /, not \"out\""},
  };
  test::TempDir started_in;
  std::filesystem::create_directories(started_in.path() / "out");
  test::WorkingFolder cwd(started_in.path());
  const std::string source_status = f.source.git("status", "--porcelain", "--ignored", "-uall");
  for (auto& c : cases) {
    auto r = f.h.invoke(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    EXPECT_EQ(r.body.rfind(c.message_start, 0), 0u) << r.body;
  }
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_EQ(f.target.head(), f.base);
  EXPECT_TRUE(std::filesystem::is_empty(started_in.path() / "out"));
  EXPECT_FALSE(std::filesystem::exists(started_in.path() / "x.patch"));
  EXPECT_EQ(f.source.git("status", "--porcelain", "--ignored", "-uall"), source_status);
}

}  // namespace
}  // namespace sarovel
