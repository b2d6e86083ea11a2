// Conflict content, resolution and rerere through the dispatcher, checked with git.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/branches/branch_merge_fixture.h"
#include "services/repository/path_guard.h"

namespace sarovel {
namespace {

using test::GitRepo;
using test::jq;
using test::trim;

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Conflicting edits of `path` on main and feature, merged through the command; the merge stops.
void conflict_on(GitRepo& r, const std::string& path, const std::string& base,
                 const std::string& ours, const std::string& theirs) {
  r.commit_file(path, base, "base");
  r.checkout_new_branch("feature");
  r.commit_file(path, theirs, "theirs");
  r.checkout("main");
  r.commit_file(path, ours, "ours");
}

class Conflict : public test::BranchMergeFixture {};

TEST_F(Conflict, ContentIsTheWorkTreeFileUnchanged) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
  };
  std::vector<Case> cases = {
      // A line of equals signs that is part of the text, outside any conflict.
      {"markers.txt", "title\n=======\nbody\nend\n", "title\n=======\nbody\nours end\n",
       "title\n=======\nbody\ntheirs end\n"},
      {"crlf.txt", "one\r\ntwo\r\n", "one\r\nOURS\r\n", "one\r\nTHEIRS\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo r;
    conflict_on(r, c.name, c.base, c.ours, c.theirs);
    auto id = add_row(r);
    ASSERT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
    auto text = ok("get_conflict_content", id, ",\"filePath\":" + jq(c.name));
    ASSERT_TRUE(text.is_string());
    EXPECT_EQ(text.get<std::string>(), read_bytes(r.file(c.name)));
    EXPECT_NE(text.get<std::string>().find("<<<<<<<"), std::string::npos);
    EXPECT_NE(text.get<std::string>().find(">>>>>>>"), std::string::npos);

    // The resolution is written byte for byte, line endings included.
    std::string resolved =
        std::string(c.name) == "crlf.txt" ? "one\r\nBOTH\r\n" : "title\n=======\nbody\nboth\n";
    EXPECT_TRUE(ok("write_conflict_resolution", id,
                   ",\"filePath\":" + jq(c.name) + ",\"content\":" + jq(resolved))
                    .is_null());
    EXPECT_EQ(read_bytes(r.file(c.name)), resolved);
    EXPECT_TRUE(ok("mark_conflict_resolved", id, ",\"filePath\":" + jq(c.name)).is_null());
    EXPECT_EQ(r.git("ls-files", "-u"), "");
    EXPECT_EQ(r.git("status", "--porcelain=v2"),
              "1 M. N... 100644 100644 100644 " +
                  trim(r.git("rev-parse", std::string("HEAD:") + c.name)) + " " +
                  trim(r.git("hash-object", c.name)) + " " + c.name + "\n");
  }
}

TEST_F(Conflict, BinaryFileAndEscapingPathsAreRefused) {
  GitRepo r;
  std::string ours("\x89PNG\r\n\x1a\n\xff\xfe\x00\x01", 12),
      theirs("\x89PNG\r\n\x1a\n\xfe\xff\x00\x02", 12);
  conflict_on(r, "img.bin", std::string("\x89PNG\x00", 5), ours, theirs);
  auto id = add_row(r);
  ASSERT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
  EXPECT_NE(r.git("ls-files", "-u").find("img.bin"), std::string::npos);
  auto bin = call("get_conflict_content", id, ",\"filePath\":\"img.bin\"");
  ASSERT_FALSE(bin.ok);
  EXPECT_EQ(bin.body.rfind("Error reading file: IO error: ", 0), 0u) << bin.body;
  EXPECT_EQ(read_bytes(r.file("img.bin")), ours);

  auto outside = r.path().parent_path() / "outside.txt";
  std::ofstream(outside) << "secret\n";
  std::filesystem::create_symlink(outside, r.file("link.txt"));
  for (std::string p : {std::string("../outside.txt"), outside.string(), std::string("link.txt")}) {
    SCOPED_TRACE(p);
    auto read = call("get_conflict_content", id, ",\"filePath\":" + jq(p));
    ASSERT_FALSE(read.ok);
    EXPECT_EQ(read.body, services::path_refusal(p));
    auto write =
        call("write_conflict_resolution", id, ",\"filePath\":" + jq(p) + ",\"content\":\"x\"");
    ASSERT_FALSE(write.ok);
    EXPECT_EQ(write.body, services::path_refusal(p));
  }
  EXPECT_EQ(read_bytes(outside), "secret\n");

  // Never creates a file.
  auto create =
      call("write_conflict_resolution", id, ",\"filePath\":\"nope.txt\",\"content\":\"x\"");
  ASSERT_FALSE(create.ok);
  EXPECT_EQ(create.body.rfind("Error writing file: IO error: ", 0), 0u) << create.body;
  EXPECT_FALSE(r.exists("nope.txt"));

  // A deleted work-tree file cannot be marked resolved.
  r.delete_file("img.bin");
  auto mark = call("mark_conflict_resolved", id, ",\"filePath\":\"img.bin\"");
  ASSERT_FALSE(mark.ok);
  EXPECT_EQ(mark.body.rfind("Error marking as resolved: ", 0), 0u);
  EXPECT_EQ(last_log().error, mark.body);
}

class Rerere : public test::BranchMergeFixture {};

TEST_F(Rerere, RecordsAndReplaysAResolution) {
  GitRepo r;
  conflict_on(r, "c.txt", "base\n", "ours\n", "theirs\n");
  auto id = add_row(r);
  std::string before = r.head();

  EXPECT_EQ(ok("is_rerere_enabled", id), false);
  r.git("config", "rerere.enabled", "maybe-later");
  EXPECT_EQ(ok("is_rerere_enabled", id), false);
  EXPECT_TRUE(ok("set_rerere_enabled", id, ",\"enabled\":false").is_null());
  EXPECT_EQ(trim(r.git("config", "--local", "rerere.enabled")), "false");
  EXPECT_TRUE(ok("set_rerere_enabled", id, ",\"enabled\":true").is_null());
  EXPECT_EQ(trim(r.git("config", "--local", "--bool", "rerere.enabled")), "true");
  EXPECT_EQ(ok("is_rerere_enabled", id), true);

  EXPECT_TRUE(ok("run_rerere", id).empty());  // nothing conflicted yet

  // First time: rerere records the conflict, nothing is resolved for us.
  ASSERT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
  EXPECT_TRUE(ok("run_rerere", id).empty());
  EXPECT_EQ(trim(r.git("rerere", "status")), "c.txt");
  ASSERT_TRUE(
      call("write_conflict_resolution", id, ",\"filePath\":\"c.txt\",\"content\":\"both\\n\"").ok);
  ASSERT_TRUE(call("mark_conflict_resolved", id, ",\"filePath\":\"c.txt\"").ok);
  ok("run_rerere", id);  // records the resolution
  ASSERT_TRUE(call("commit_merge", id, ",\"message\":\"\"").ok);

  // The same conflict again: rerere writes the recorded resolution and says which file it did.
  r.git("reset", "-q", "--hard", before);
  ASSERT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
  auto resolved = ok("run_rerere", id);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0], "c.txt");
  EXPECT_EQ(r.read_file("c.txt"), "both\n");
  EXPECT_EQ(r.git("rerere", "remaining"), "");
}

TEST_F(Rerere, AFailedRunResolvesNothing) {
  GitRepo r;
  conflict_on(r, "c.txt", "base\n", "ours\n", "theirs\n");
  auto id = add_row(r);
  r.git("config", "rerere.enabled", "true");
  ASSERT_EQ(ok("merge_branch", id, ",\"branchName\":\"feature\""), false);
  // git cannot keep its records where a file stands in the way, so it cannot tell what remains.
  std::ofstream(r.path() / ".git" / "rr-cache") << "not a folder\n";
  EXPECT_TRUE(ok("run_rerere", id).empty());
}


// main changes keep.txt and deletes gone.txt; feature deletes keep.txt and changes gone.txt; a
// plain conflict in both.txt. git stops the merge with UD, DU and UU.
TEST_F(Conflict, ModifyDeleteSidesAndDeletionAsGitStatusSaysThem) {
  GitRepo r;
  r.commit_file("keep.txt", "keep\n", "base keep");
  r.commit_file("gone.txt", "gone\n", "base gone");
  r.commit_file("both.txt", "base\n", "base both");
  r.checkout_new_branch("feature");
  r.git("rm", "-q", "keep.txt");
  r.commit_file("gone.txt", "gone on feature\n", "feature");
  r.commit_file("both.txt", "feature\n", "feature both");
  r.checkout("main");
  r.commit_file("keep.txt", "keep on main\n", "main");
  r.git("rm", "-q", "gone.txt");
  r.git("commit", "-q", "-m", "main gone");
  r.commit_file("both.txt", "main\n", "main both");
  auto id = add_row(r);
  EXPECT_ANY_THROW(r.git("merge", "feature"));
  ASSERT_EQ(r.git("status", "--porcelain"), "UU both.txt\nDU gone.txt\nUD keep.txt\n");

  struct Case {
    const char* path;
    bool ours, theirs;
  };
  for (const auto& c : {Case{"keep.txt", true, false}, Case{"gone.txt", false, true}, Case{"both.txt", true, true}}) {
    auto sides = ok("get_conflict_sides", id, ",\"filePath\":" + jq(c.path));
    EXPECT_EQ(sides.at("base").get<bool>(), true) << c.path;
    EXPECT_EQ(sides.at("ours").get<bool>(), c.ours) << c.path;
    EXPECT_EQ(sides.at("theirs").get<bool>(), c.theirs) << c.path;
  }
  auto clean = call("get_conflict_sides", id, ",\"filePath\":\"README.md\"");
  EXPECT_FALSE(clean.ok);

  // deleting what the incoming side deleted, then keeping what the current branch deleted
  ok("resolve_conflict_by_deletion", id, ",\"filePath\":\"keep.txt\"");
  EXPECT_FALSE(std::filesystem::exists(r.file("keep.txt")));
  EXPECT_EQ(r.git("status", "--porcelain"), "UU both.txt\nDU gone.txt\nD  keep.txt\n");
  ok("mark_conflict_resolved", id, ",\"filePath\":\"gone.txt\"");
  EXPECT_EQ(r.git("status", "--porcelain"), "UU both.txt\nA  gone.txt\nD  keep.txt\n");
  EXPECT_EQ(r.git("show", ":gone.txt"), "gone on feature\n");
  // a path that is no conflict is not deleted
  auto refused = call("resolve_conflict_by_deletion", id, ",\"filePath\":\"gone.txt\"");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(std::filesystem::exists(r.file("gone.txt")));
}

TEST_F(Rerere, NamesThatGitPrintsWithALineFeedOrABlankAreTakenWhole) {
  GitRepo r;
  // "line.txt" is what cutting "new\nline.txt" at its line feed would give.
  const std::string lf = "new\nline.txt", blank = " lead.txt", piece = "line.txt";
  for (const auto& n : {lf, blank, piece}) r.write_file(n, "base\n");
  r.commit_all("base");
  r.git("config", "rerere.enabled", "true");
  r.checkout_new_branch("feature");
  r.commit_file(piece, "theirs\n", "theirs");
  r.checkout("main");
  std::string before = r.commit_file(piece, "ours\n", "ours");
  // A resolution of `piece` recorded by git itself.
  EXPECT_NE(r.run({"merge", "-q", "feature"}).exit_code, 0);
  r.write_file(piece, "both\n");
  r.git("add", "--", piece);
  r.git("commit", "-q", "--no-edit");
  r.git("reset", "-q", "--hard", before);

  // Again, with two conflicts rerere has no record of.
  r.checkout("feature");
  // rerere knows a conflict by its text: these are new ones.
  r.write_file(lf, "theirs lf\n");
  r.write_file(blank, "theirs blank\n");
  r.commit_all("theirs again");
  r.checkout("main");
  r.write_file(lf, "ours lf\n");
  r.write_file(blank, "ours blank\n");
  r.commit_all("ours again");
  auto id = add_row(r);
  EXPECT_NE(r.run({"merge", "-q", "feature"}).exit_code, 0);
  EXPECT_EQ(r.read_file(piece), "both\n");

  auto resolved = ok("run_rerere", id);
  ASSERT_EQ(resolved.size(), 1u) << resolved.dump();
  EXPECT_EQ(resolved[0], piece);
}

}  // namespace
}  // namespace sarovel
