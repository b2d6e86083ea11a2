// A working-file diff read through the narrowed index answers as git does and as the whole index
// does, while the index file is rewritten under it, for racily clean entries, attributes kept
// only in the index, conflicts, submodules, untracked files and folders.
#include "services/repository/index_snapshot.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/repository/git_diff.h"
#include "services/repository/working_tree_fixture.h"

namespace sarovel {
namespace {

using services::GitService;
using test::wt::hunks_text;
using test::wt::Repo;

std::string render(const models::FileDiff& d) {
  std::string out = std::to_string(static_cast<int>(d.status)) + " +" + std::to_string(d.additions) +
                    " -" + std::to_string(d.deletions) + (d.too_large ? " large" : "") + " " +
                    std::to_string(d.old_line_count.value_or(~0u)) + "/" +
                    std::to_string(d.new_line_count.value_or(~0u)) + "\n";
  for (const auto& h : d.hunks) {
    out += h.header + " " + std::to_string(h.old_start) + "," + std::to_string(h.old_lines) + " " +
           std::to_string(h.new_start) + "," + std::to_string(h.new_lines) + "\n";
    for (const auto& l : h.lines)
      out += std::to_string(static_cast<int>(l.line_type)) + " " +
             std::to_string(l.old_line_no.value_or(0)) + " " +
             std::to_string(l.new_line_no.value_or(0)) + " " + l.content + "\n";
  }
  return out;
}

std::string git_text(const Repo& r, const std::string& file, bool staged) {
  std::vector<std::string> args{"--no-optional-locks", "diff"};
  if (staged) args.push_back("--cached");
  args.insert(args.end(), {"--", file});
  std::string diff = r.git(args);
  std::string out;
  size_t pos = diff.find("\n@@");
  if (pos == std::string::npos) return out;
  std::string_view rest(diff);
  rest.remove_prefix(pos + 1);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.starts_with("\\ No newline")) out.append(line).push_back('\n');
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// One read, as the commands make it: a repository opened for it, narrowed or not.
models::FileDiff diff_of(const Repo& r, const std::string& file, bool staged, bool narrow) {
  auto s = GitService::open(r.dir());
  if (!s) throw std::runtime_error(s.error());
  std::optional<services::NarrowedIndex> narrowed;
  if (narrow) {
    narrowed.emplace(s->raw(), file);
    if (!narrowed->narrowed()) throw std::runtime_error("the index was not narrowed for " + file);
  }
  auto d = services::get_line_staging_diff(*s, file, staged, false);
  if (!d) throw std::runtime_error(d.error());
  return std::move(*d);
}

// Both sides of `file`: the narrowed read equals the whole index's and, where git prints a diff
// of the file, git's.
void expect_same(const Repo& r, const std::string& file, bool against_git = true) {
  for (bool staged : {false, true}) {
    SCOPED_TRACE(file + (staged ? " staged" : " unstaged"));
    auto narrow = diff_of(r, file, staged, true);
    auto whole = diff_of(r, file, staged, false);
    EXPECT_EQ(render(narrow), render(whole));
    if (against_git) {
      EXPECT_EQ(hunks_text(narrow), git_text(r, file, staged));
    }
  }
}

void set_mtime(const std::filesystem::path& p, const timespec& t) {
  timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

timespec mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("stat " + p.string());
  return st.st_mtim;
}

TEST(NarrowedIndex, DiffsFollowEveryRewriteOfTheIndexAsGitSeesIt) {
  Repo r;
  r.write("a.txt", "one\n");
  r.write("sub/b.txt", "b1\nb2\nb3\nb4\nb5\nb6\nb7\nb8\n");
  r.write("sub/.gitattributes", "*.crlf text eol=crlf\n");
  r.write("sub/w.crlf", "x\ny\n");
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "base"});
  r.write("sub/w.crlf", "x\r\ny\r\n");  // as the attribute checks it out: no change
  r.write("a.txt", "two\n");
  r.write("sub/b.txt", "b1\nB2\nb3\nb4\nb5\nb6\nb7\nb8 and more\n");
  // One version of the index is copied once, however many reads it serves.
  auto builds = services::index_snapshot_builds();
  for (const char* f : {"a.txt", "sub/b.txt", "sub/w.crlf"})
    for (bool staged : {false, true}) diff_of(r, f, staged, true);
  EXPECT_EQ(services::index_snapshot_builds(), builds + 1);
  for (const char* f : {"a.txt", "sub/b.txt", "sub/w.crlf"}) expect_same(r, f);

  // Staged twice: the second time the index is rewritten with the same size and given back its
  // old mtime, so only its other stat fields and its checksum tell the versions apart.
  r.git({"add", "a.txt"});
  expect_same(r, "a.txt");
  auto index = r.path() / ".git" / "index";
  auto before = mtime_of(index);
  auto size = std::filesystem::file_size(index);
  r.write("a.txt", "six\n");
  r.git({"add", "a.txt"});
  ASSERT_EQ(std::filesystem::file_size(index), size);
  set_mtime(index, before);
  expect_same(r, "a.txt");
  EXPECT_TRUE(diff_of(r, "a.txt", false, true).hunks.empty());
  EXPECT_EQ(hunks_text(diff_of(r, "a.txt", true, true)), "@@ -1 +1 @@\n-one\n+six\n");

  // Staged and then changed again: both sides differ.
  r.write("a.txt", "ten\nmore\n");
  r.git({"add", "sub/b.txt"});
  r.write("sub/b.txt", "b0\nb1\nB2\nb3\nb4\nb5\nb6\nb7\nb8 and more\n");
  for (const char* f : {"a.txt", "sub/b.txt"}) expect_same(r, f);

  // An attributes file that only the index still has keeps its say over the filters.
  std::filesystem::remove(r.path() / "sub/.gitattributes");
  expect_same(r, "sub/w.crlf");
  EXPECT_TRUE(diff_of(r, "sub/w.crlf", false, true).hunks.empty());
}

TEST(NarrowedIndex, RacilyCleanEntryIsComparedByItsContent) {
  Repo r;
  r.git({"config", "core.trustctime", "false"});
  r.commit_file("f.txt", "aaa\n");
  r.write("f.txt", "bbb\n");
  r.git({"add", "f.txt"});
  auto f = r.path() / "f.txt";
  auto staged_at = mtime_of(f);
  expect_same(r, "f.txt");
  // Rewritten in place with the same size and mtime, in the index's own second: nothing in the
  // stat shows the change, and the entry is no older than the index file.
  r.write("f.txt", "ccc\n");
  set_mtime(f, staged_at);
  set_mtime(r.path() / ".git" / "index", staged_at);
  ASSERT_NE(git_text(r, "f.txt", false), "") << "git sees the change";
  expect_same(r, "f.txt");
  auto narrow = diff_of(r, "f.txt", false, true);
  ASSERT_EQ(narrow.hunks.size(), 1u);
  EXPECT_EQ(hunks_text(narrow), "@@ -1 +1 @@\n-bbb\n+ccc\n");
}

TEST(NarrowedIndex, ConflictsSubmodulesUntrackedFilesAndFoldersAnswerAsTheWholeIndex) {
  Repo r;
  r.commit_file("c.txt", "base\n");
  r.commit_file("dir/one.txt", "one\n");
  r.commit_file(".gitignore", "*.log\n");
  r.git({"checkout", "-q", "-b", "other"});
  r.commit_file("c.txt", "other\n");
  r.git({"checkout", "-q", "main"});
  r.commit_file("c.txt", "main\n");
  r.git({"merge", "-q", "other"}, true);
  ASSERT_NE(r.git({"ls-files", "-u", "--", "c.txt"}), "") << "a conflict to read";
  r.git({"update-index", "--add", "--cacheinfo", "160000," + r.head() + ",sm"});
  r.write("dir/one.txt", "one changed\n");
  r.write("dir/two.txt", "two\n");
  r.write("u.txt", "untracked\r\nfile\n");
  r.write("i.log", "ignored\n");
  for (const char* f : {"c.txt", "sm", "dir", "u.txt", "i.log", "dir/two.txt", "missing.txt"})
    expect_same(r, f, false);
  expect_same(r, "dir/one.txt");
  EXPECT_EQ(diff_of(r, "u.txt", false, true).status, models::ChangeKind::Added);
}

TEST(NarrowedIndex, WhereTheCopyCannotStandInTheRepositoryKeepsItsOwnIndex) {
  Repo fresh;  // no index file yet
  fresh.write("new.txt", "new\n");
  auto s = GitService::open(fresh.dir());
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(services::NarrowedIndex(s->raw(), "new.txt").narrowed());

  Repo folded;
  folded.git({"config", "core.ignorecase", "true"});
  folded.commit_file("Name.txt", "x\n");
  auto t = GitService::open(folded.dir());
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(services::NarrowedIndex(t->raw(), "name.txt").narrowed());

  // Names judged by the HFS rules as well: libgit2's read of the file would refuse more names.
  Repo hfs;
  hfs.git({"config", "core.protectHFS", "true"});
  hfs.commit_file("f.txt", "x\n");
  auto h = GitService::open(hfs.dir());
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(services::NarrowedIndex(h->raw(), "f.txt").narrowed());

  // A name as repaired names are shown: the path guard matches it against the whole index.
  Repo marked;
  marked.commit_file("ok.txt", "x\n");
  marked.commit_file("a\xEF\xBF\xBD.txt", "x\n");
  auto m = GitService::open(marked.dir());
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(services::NarrowedIndex(m->raw(), "ok.txt").narrowed());
  EXPECT_FALSE(services::NarrowedIndex(m->raw(), "a\xEF\xBF\xBD.txt").narrowed());

  // An index whose checksum git left out (index.skipHash) has nothing to tell its versions apart.
  Repo unsummed;
  unsummed.commit_file("f.txt", "x\n");
  auto bytes = unsummed.read(".git/index");
  bytes.replace(bytes.size() - 20, 20, std::string(20, '\0'));
  unsummed.write(".git/index", bytes);
  auto u = GitService::open(unsummed.dir());
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(services::NarrowedIndex(u->raw(), "f.txt").narrowed());

  // A checksum that does not match: the copy is not made, and libgit2's own read of the index
  // refuses it, as before.
  Repo damaged;
  damaged.commit_file("f.txt", "x\n");
  damaged.write("f.txt", "y\n");
  auto sound = damaged.read(".git/index");
  sound[sound.size() - 1] = static_cast<char>(sound[sound.size() - 1] ^ 1);
  damaged.write(".git/index", sound);
  auto dm = GitService::open(damaged.dir());
  ASSERT_TRUE(dm.ok());
  services::NarrowedIndex not_narrowed(dm->raw(), "f.txt");
  EXPECT_FALSE(not_narrowed.narrowed());
  EXPECT_FALSE(services::get_line_staging_diff(*dm, "f.txt", false, false).ok());

  // An entry whose blob is gone from the object database stands in the copy as it stands in
  // the file (neither reading looks the objects up); the diff that needs the blob fails alike.
  Repo lost;
  lost.commit_file("f.txt", "x\n");
  lost.write("f.txt", "changed\n");
  auto blob = lost.git({"rev-parse", ":f.txt"});
  while (!blob.empty() && blob.back() == '\n') blob.pop_back();
  std::filesystem::remove(std::filesystem::path(lost.dir()) / ".git" / "objects" /
                          blob.substr(0, 2) / blob.substr(2));
  auto l = GitService::open(lost.dir());
  ASSERT_TRUE(l.ok());
  auto whole = services::get_line_staging_diff(*l, "f.txt", false, false);
  services::NarrowedIndex narrowed_lost(l->raw(), "f.txt");
  EXPECT_TRUE(narrowed_lost.narrowed());
  auto narrow = services::get_line_staging_diff(*l, "f.txt", false, false);
  EXPECT_FALSE(whole.ok());
  EXPECT_FALSE(narrow.ok());
}

// Every index version, names that sort around a folder's name ("a-b", "a.b" and "a0" beside the
// folder "a/"), extended flags (an intent-to-add entry) and a version 4 index's shared name
// starts: each file's narrowed read equals the whole index's and git's.
TEST(NarrowedIndex, EveryIndexVersionPicksTheEntriesOfThePath) {
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(std::string("version ") + version);
    Repo r;
    const std::vector<std::string> files = {"a-b", "a.b", "a/b/c.txt", "a/b.txt", "a0", "ab/x.txt",
                                            "z.txt"};
    for (const auto& f : files) r.write(f, f + "\n1\n2\n3\n");
    r.git({"add", "."});
    r.git({"commit", "-q", "-m", "base"});
    for (const auto& f : files) r.write(f, f + "\n1\nchanged\n3\n");
    r.git({"add", "a/b.txt", "z.txt"});
    r.write("a/b.txt", "a/b.txt\nagain\n");
    r.write("later.txt", "later\n");
    if (std::string(version) != "2") r.git({"add", "-N", "later.txt"});
    r.git({"update-index", "--index-version", version});
    auto index = r.read(".git/index");
    ASSERT_EQ(static_cast<int>(index[7]), std::stoi(version));
    for (const auto& f : files) expect_same(r, f);
    expect_same(r, "a", false);
    expect_same(r, "a/b", false);
    if (std::string(version) != "2") expect_same(r, "later.txt");
  }
}

// An index whose entries a tool wrote out of name order, with a right checksum: git reads it
// (staged and unstaged changes to b.txt), so the read of b.txt must not miss its entry.
TEST(NarrowedIndex, EntriesOutOfOrderAreReadAsGitReadsThem) {
  Repo r;
  r.write("a.txt", "a\n");
  r.write("b.txt", "b\n");
  r.git({"add", "."});
  r.git({"commit", "-q", "-m", "one"});
  r.write("b.txt", "b staged\n");
  r.git({"add", "b.txt"});
  r.write("b.txt", "b staged\nand more\n");
  // Version 2 entries, each padded to eight bytes: reverse them and sum the file again.
  std::string bytes = r.read(".git/index");
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  ASSERT_EQ(be(4, 4), 2u);
  std::vector<std::string> entries;
  size_t at = 12;
  for (uint32_t i = 0, n = be(8, 4); i < n; ++i) {
    size_t size = (62 + (be(at + 60, 2) & 0xfff) + 8) & ~size_t(7);
    entries.push_back(bytes.substr(at, size));
    at += size;
  }
  ASSERT_EQ(entries.size(), 2u);
  std::string body = bytes.substr(0, 12) + entries[1] + entries[0] + bytes.substr(at, bytes.size() - 20 - at);
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(body.data(), body.size(), sum, &len, EVP_sha1(), nullptr), 1);
  r.write(".git/index", body + std::string(reinterpret_cast<const char*>(sum), len));
  ASSERT_EQ(r.git({"ls-files"}), "b.txt\na.txt\n");
  ASSERT_EQ(r.git({"status", "--short"}), "MM b.txt\n");
  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "unstaged");
    auto s = GitService::open(r.dir());
    ASSERT_TRUE(s.ok());
    services::NarrowedIndex narrowed(s->raw(), "b.txt");
    // The copy finds the entry by looking at every one.
    EXPECT_TRUE(narrowed.narrowed());
    auto d = services::get_line_staging_diff(*s, "b.txt", staged, false);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(hunks_text(*d), git_text(r, "b.txt", staged));
  }
}

}  // namespace
}  // namespace sarovel
