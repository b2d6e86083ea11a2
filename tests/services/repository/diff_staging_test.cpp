// Hunk and line staging and the diffs behind them, checked against git itself on real
// repositories, with fixtures whose untouched bytes must survive every operation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/repository/git_diff.h"
#include "services/repository/working_tree_fixture.h"

namespace sarovel {
namespace {

using services::GitService;
using services::LinePick;
using test::wt::Repo;

GitService open(const Repo& r) {
  auto s = GitService::open(r.dir());
  if (!s) throw std::runtime_error(s.error());
  return std::move(*s);
}

std::string lines(int from, int to, const std::string& eol = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + eol;
  return s;
}

// The hunks of a `git diff` output, each from its "@@" line to the next.
std::vector<std::string> git_hunks(const std::string& diff) {
  std::vector<std::string> out;
  size_t pos = diff.find("\n@@");
  while (pos != std::string::npos) {
    size_t next = diff.find("\n@@", pos + 1);
    out.push_back(diff.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return out;
}

size_t hunk_count(const GitService& s, const std::string& path, bool staged) {
  auto d = services::get_line_staging_diff(s, path, staged, false);
  if (!d) throw std::runtime_error(d.error());
  if (!staged && d->status == models::ChangeKind::Added) return 0;  // the whole-file view
  return d->hunks.size();
}

TEST(HunkStaging, StagingOneHunkPutsExactlyThatHunkInTheIndex) {
  Repo r;
  r.commit_file("f.txt", lines(1, 30));
  std::string changed = lines(1, 30);
  changed.replace(changed.find("line 3\n"), 7, "LINE three\n");
  changed.replace(changed.find("line 27\n"), 8, "LINE 27\nextra\n");
  r.write("f.txt", changed);
  auto before = git_hunks(r.git({"diff", "--", "f.txt"}));
  ASSERT_EQ(before.size(), 2u);

  auto s = open(r);
  ASSERT_TRUE(services::stage_hunk(s, "f.txt", 1).ok());
  auto cached = git_hunks(r.git({"diff", "--cached", "--", "f.txt"}));
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0], before[1]);
  auto rest = git_hunks(r.git({"diff", "--", "f.txt"}));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0], before[0]);

  auto bad = services::stage_hunk(s, "f.txt", 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Índice de hunk 1 fuera de rango (total: 1)");

  // Unstaging the last staged hunk gives HEAD's entry back: nothing staged is left.
  ASSERT_TRUE(services::unstage_hunk(s, "f.txt", 0).ok());
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(r.read("f.txt"), changed);

  ASSERT_TRUE(services::discard_hunk(s, "f.txt", 0).ok());
  auto left = git_hunks(r.git({"diff", "--", "f.txt"}));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], before[1]);
}

struct Fixture {
  const char* name;
  std::string path;
  std::string base;
  std::string changed;
  bool executable = false;
};

// Each fixture goes through stage, unstage and discard of all its hunks one at a time; the
// index and the work tree must come out byte for byte equal to the side they were moved to,
// with their modes.
TEST(HunkStaging, EveryHunkRoundTripKeepsBytesAndModes) {
  std::string latin = lines(1, 12);
  latin.replace(latin.find("line 2\n"), 7, "caf\xe9 2\n");
  std::string latin_changed = latin;
  latin_changed.replace(latin_changed.find("line 10\n"), 8, "na\xefve 10\n");
  latin_changed.replace(latin_changed.find("caf\xe9 2\n"), 7, "caf\xe9 two\n");

  std::string crlf = lines(1, 14, "\r\n");
  std::string crlf_changed = crlf;
  crlf_changed.replace(crlf_changed.find("line 1\r\n"), 8, "first\r\n");
  crlf_changed += "added\r\n";

  std::string nonl = lines(1, 12) + "last";
  std::string nonl_changed = "zero\n" + lines(1, 12) + "last but longer";

  std::vector<Fixture> fixtures = {
      {"crlf", "crlf.txt", crlf, crlf_changed},
      {"no final newline", "nonl.txt", nonl, nonl_changed},
      {"latin-1", "latin.txt", latin, latin_changed},
      {"executable", "run.sh", "#!/bin/sh\n" + lines(1, 12), "#!/bin/sh\nset -e\n" + lines(1, 11) + "done\n",
       true},
      {"newline gained at the end", "gain.txt", lines(1, 3) + "end", lines(1, 3) + "end\n"},
      {"pattern name", "[id].tsx", lines(1, 12), lines(1, 5) + "mid\n" + lines(6, 12)},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    Repo r;
    r.write(f.path, f.base);
    if (f.executable) std::filesystem::permissions(r.path() / f.path, std::filesystem::perms::owner_exec,
                                                   std::filesystem::perm_options::add);
    r.write("i.tsx", lines(1, 12));
    r.git({"add", "-A"});
    r.git({"commit", "-q", "-m", "base"});
    r.write(f.path, f.changed);
    r.write("i.tsx", lines(1, 12) + "other\n");
    auto head_stage = r.git({"ls-files", "-s", "--", f.path});
    auto s = open(r);

    size_t n = hunk_count(s, f.path, false);
    ASSERT_GE(n, 1u);
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(services::stage_hunk(s, f.path, 0).ok()) << i;
    EXPECT_EQ(hunk_count(s, f.path, false), 0u);
    EXPECT_EQ(r.git({"cat-file", "blob", ":" + f.path}), f.changed);
    EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), f.path + "\n") << "hunks stayed in their own file";
    auto mode = r.git({"ls-files", "-s", "--", f.path}).substr(0, 6);
    EXPECT_EQ(mode, f.executable ? "100755" : "100644");

    size_t staged = hunk_count(s, f.path, true);
    for (size_t i = 0; i < staged; ++i) ASSERT_TRUE(services::unstage_hunk(s, f.path, 0).ok()) << i;
    EXPECT_EQ(r.git({"ls-files", "-s", "--", f.path}), head_stage);
    EXPECT_EQ(r.read(f.path), f.changed);

    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(services::discard_hunk(s, f.path, 0).ok()) << i;
    EXPECT_EQ(r.read(f.path), f.base);
    EXPECT_EQ(r.read("i.tsx"), lines(1, 12) + "other\n");
    struct stat st {};
    ASSERT_EQ(stat((r.path() / f.path).c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, f.executable);
  }
}

TEST(HunkStaging, SymlinkBinaryRenameAndUntracked) {
  Repo r;
  r.write("data.bin", std::string("\0\1\2binary", 9));
  std::filesystem::create_symlink("target-a", r.path() / "link");
  r.write("old.txt", lines(1, 10));
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "base"});
  auto s = open(r);

  std::filesystem::remove(r.path() / "link");
  std::filesystem::create_symlink("target-b", r.path() / "link");
  ASSERT_TRUE(services::stage_hunk(s, "link", 0).ok());
  EXPECT_EQ(r.git({"ls-files", "-s", "--", "link"}).substr(0, 6), "120000");
  EXPECT_EQ(r.git({"cat-file", "blob", ":link"}), "target-b");
  ASSERT_TRUE(services::unstage_hunk(s, "link", 0).ok());
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
  ASSERT_TRUE(services::discard_hunk(s, "link", 0).ok());
  EXPECT_EQ(std::filesystem::read_symlink(r.path() / "link"), "target-a");

  r.write("data.bin", std::string("\0\1\3binary!", 10));
  auto bin = services::stage_hunk(s, "data.bin", 0);
  ASSERT_FALSE(bin.ok());
  EXPECT_EQ(bin.error(), "Índice de hunk 0 fuera de rango (total: 0)");

  r.write("new.txt", "fresh\n");
  EXPECT_EQ(services::stage_hunk(s, "new.txt", 0).error(), "Índice de hunk 0 fuera de rango (total: 0)");

  // A rename with changes: the new path's own hunks move, the old path is left alone.
  r.git({"mv", "old.txt", "moved.txt"});
  std::string moved = lines(1, 10);
  moved.replace(moved.find("line 5\n"), 7, "five\n");
  r.write("moved.txt", moved);
  ASSERT_TRUE(services::stage_hunk(s, "moved.txt", 0).ok());
  EXPECT_EQ(r.git({"cat-file", "blob", ":moved.txt"}), moved);
  EXPECT_EQ(r.git({"diff", "--cached", "--name-status", "--no-renames"}), "A\tmoved.txt\nD\told.txt\n");
  // The only staged hunk of a file HEAD lacks: unstaging it leaves the file untracked.
  ASSERT_TRUE(services::unstage_hunk(s, "moved.txt", 0).ok());
  EXPECT_EQ(r.git({"ls-files", "--", "moved.txt"}), "");
  EXPECT_EQ(r.read("moved.txt"), moved);
}

TEST(LineStaging, PicksNameTheirSideAndMoveExactlyThoseLines) {
  Repo r;
  r.commit_file("f.txt", lines(1, 20));
  std::string changed = lines(1, 20);
  changed.replace(changed.find("line 4\n"), 7, "line 4\nnew a\nnew b\nnew c\n");  // new lines 5-7
  changed.replace(changed.find("line 15\n"), 8, "fifteen\n");                      // old 15 -> new 18
  r.write("f.txt", changed);
  auto s = open(r);

  // One added line of three.
  ASSERT_TRUE(services::stage_lines(s, "f.txt", {{LinePick::Side::New, 6}}, false).ok());
  auto cached = r.git({"diff", "--cached", "-U0", "--", "f.txt"});
  EXPECT_NE(cached.find("@@ -4,0 +5 @@"), std::string::npos) << cached;
  EXPECT_NE(cached.find("\n+new b\n"), std::string::npos) << cached;
  EXPECT_EQ(git_hunks(cached).size(), 1u);

  // The removed "line 15" is now index line 16, the added "fifteen" new line 18: the plain
  // number reaches the removal alone.
  auto now = services::get_line_staging_diff(s, "f.txt", false, false);
  ASSERT_TRUE(now.ok());
  uint32_t removed = 0;
  for (const auto& h : now->hunks)
    for (const auto& l : h.lines)
      if (l.line_type == models::DiffLineType::Deletion) removed = *l.old_line_no;
  ASSERT_EQ(removed, 16u);
  ASSERT_TRUE(services::stage_lines(s, "f.txt", {{LinePick::Side::Either, removed}}, false).ok());
  auto idx = r.git({"cat-file", "blob", ":f.txt"});
  EXPECT_EQ(idx.find("line 15\n"), std::string::npos);
  EXPECT_EQ(idx.find("fifteen"), std::string::npos);

  // Unstage the one added line again, then discard one unstaged added line.
  auto staged = services::get_line_staging_diff(s, "f.txt", true, false);
  ASSERT_TRUE(staged.ok());
  ASSERT_TRUE(services::stage_lines(s, "f.txt", {{LinePick::Side::New, 5}}, true).ok());
  idx = r.git({"cat-file", "blob", ":f.txt"});
  EXPECT_EQ(idx.find("new b"), std::string::npos);
  ASSERT_TRUE(services::discard_lines(s, "f.txt", {{LinePick::Side::New, 7}}).ok());
  std::string expect = changed;
  expect.erase(expect.find("new c\n"), 6);
  EXPECT_EQ(r.read("f.txt"), expect);

  EXPECT_TRUE(services::stage_lines(s, "f.txt", {}, false).ok());
  auto none = services::stage_lines(s, "f.txt", {{LinePick::Side::Old, 1}}, false);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("Failed to stage lines: ", 0), 0u);
  r.write("u.txt", "x\n");
  EXPECT_EQ(services::stage_lines(s, "u.txt", {{LinePick::Side::New, 1}}, false).error(),
            "No unstaged hunks found for file");
  EXPECT_EQ(services::stage_lines(s, "u.txt", {{LinePick::Side::New, 1}}, true).error(),
            "No staged hunks found for file");
}

TEST(LineStaging, ReplacedPairIsOneChoiceAndAmbiguousNumbersAreRefused) {
  Repo r;
  r.commit_file("f.txt", lines(1, 30));
  std::string changed = lines(1, 30);
  changed.replace(changed.find("line 7\n"), 7, "seven\n");        // -7 +7: a replaced pair
  changed.replace(changed.find("line 20\n"), 8, "");              // -20
  changed.replace(changed.find("line 26\n"), 8, "line 26\nx\n");  // +26 (new numbering)
  r.write("f.txt", changed);
  auto s = open(r);
  ASSERT_TRUE(services::stage_lines(s, "f.txt", {{LinePick::Side::Either, 7}}, false).ok());
  auto cached = r.git({"diff", "--cached", "--", "f.txt"});
  EXPECT_NE(cached.find("-line 7\n+seven\n"), std::string::npos) << cached;

  // Removed old line 20 and added new line 20 ("z") stand in one hunk but in different blocks:
  // a plain 20 is refused, a sided pick moves exactly its line.
  r.git({"reset", "-q"});
  r.write("f.txt", lines(1, 2) + "x\ny\n" + lines(3, 17) + "z\n" + lines(18, 19) + lines(21, 30));
  auto amb = services::stage_lines(s, "f.txt", {{LinePick::Side::Either, 20}}, false);
  ASSERT_FALSE(amb.ok());
  EXPECT_NE(amb.error().find("different places"), std::string::npos) << amb.error();
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
  ASSERT_TRUE(services::stage_lines(s, "f.txt", {{LinePick::Side::Old, 20}}, false).ok());
  auto only = r.git({"diff", "--cached", "-U0", "--", "f.txt"});
  EXPECT_NE(only.find("\n-line 20\n"), std::string::npos) << only;
  EXPECT_EQ(only.find("+z"), std::string::npos) << only;
  EXPECT_EQ(git_hunks(only).size(), 1u);
}

TEST(LineStaging, LinesOfLatin1AndCrlfFilesKeepTheirBytes) {
  Repo r;
  std::string base = "caf\xe9\r\n" + lines(1, 8, "\r\n") + "end";
  r.commit_file("x.txt", base);
  std::string changed = "caf\xe9\r\nna\xefve\r\n" + lines(1, 8, "\r\n") + "end!";
  r.write("x.txt", changed);
  auto s = open(r);
  ASSERT_TRUE(services::stage_lines(s, "x.txt", {{LinePick::Side::New, 2}}, false).ok());
  EXPECT_EQ(r.git({"cat-file", "blob", ":x.txt"}), "caf\xe9\r\nna\xefve\r\n" + lines(1, 8, "\r\n") + "end");
  ASSERT_TRUE(services::stage_lines(s, "x.txt", {{LinePick::Side::Either, 11}}, false).ok());
  EXPECT_EQ(r.git({"cat-file", "blob", ":x.txt"}), changed);
}

TEST(Diff, WorkingFileDiffMatchesGitAndShowsUntrackedFilesWhole) {
  Repo r;
  r.commit_file("f.txt", lines(1, 40) + "no newline");
  r.write("f.txt", "top\n" + lines(1, 12) + lines(14, 40) + "no newline, changed");
  auto s = open(r);
  auto d = services::get_line_staging_diff(s, "f.txt", false, false);
  ASSERT_TRUE(d.ok()) << d.error();
  auto git = git_hunks(r.git({"diff", "--", "f.txt"}));
  ASSERT_EQ(d->hunks.size(), git.size());
  for (size_t i = 0; i < git.size(); ++i)
    EXPECT_EQ(git[i].substr(0, git[i].find('\n')), d->hunks[i].header);
  for (const auto& h : d->hunks)
    for (const auto& l : h.lines) EXPECT_EQ(l.content.find("No newline"), std::string::npos);
  EXPECT_EQ(d->additions, 2u);
  EXPECT_EQ(d->deletions, 2u);
  EXPECT_EQ(d->hunks.back().lines.back().content, "no newline, changed");

  r.write("u.txt", "a\r\nb\nc\n");
  auto u = services::get_line_staging_diff(s, "u.txt", false, false);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->status, models::ChangeKind::Added);
  ASSERT_EQ(u->hunks.size(), 1u);
  EXPECT_EQ(u->hunks[0].header, "@@ -0,0 +1,3 @@");
  EXPECT_EQ(u->hunks[0].lines[0].content, "a\r");
  auto us = services::get_line_staging_diff(s, "u.txt", true, false);
  EXPECT_TRUE(us->hunks.empty());
  EXPECT_EQ(us->status, models::ChangeKind::Modified);

  // Nothing outside the work tree, and nothing the status does not list, is read whole.
  r.write("../outside.txt", "secret\n");
  auto out = services::get_line_staging_diff(s, "../outside.txt", false, false);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->hunks.empty());
  std::filesystem::create_symlink("../outside.txt", r.path() / "ln");
  auto ln = services::get_line_staging_diff(s, "ln", false, false);
  ASSERT_TRUE(ln.ok());
  ASSERT_EQ(ln->hunks.size(), 1u);
  EXPECT_EQ(ln->hunks[0].lines[0].content, "../outside.txt") << "a link shows its target, as git stages it";
}

}  // namespace
}  // namespace sarovel
