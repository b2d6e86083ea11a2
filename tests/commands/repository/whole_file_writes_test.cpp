// Every command that rewrites a file the user owns, made to fail part way through its write (the
// write seam runs out of space after some bytes): the command fails and the file is byte for
// byte, and mode for mode, what it was, with nothing of ours left beside it. The same command
// without the seam then writes what git says the file holds.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <set>
#include <sstream>

#include "commands/branches/branch_merge_fixture.h"
#include "platform/atomic_file.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in the file's folder, so that a temporary file left behind shows.
std::string listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

// A tracked file long enough that a cut write would show: 4,000 numbered lines.
std::string long_text(const std::string& prefix = "line ") {
  std::string s;
  for (int i = 1; i <= 4000; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

struct SeamOff {
  ~SeamOff() { platform::fail_whole_writes_after(std::nullopt); }
};

class WholeFileWrites : public test::BranchMergeFixture {};

TEST_F(WholeFileWrites, AWriteThatFailsPartWayLeavesTheFileAsItWas) {
  SeamOff off;
  struct Case {
    const char* name;
    // Makes the repository's state and answers the file the command rewrites.
    std::function<fs::path(GitRepo&)> setup;
    std::string command, args;  // args after the repoId; "@" stands for a path of the test's
    // What the file holds after the command succeeded, asked of git where git knows.
    std::function<std::string(GitRepo&)> expected;
  };
  const std::string text = long_text();
  std::string edited = text;
  edited.replace(edited.find("line 3\n"), 7, "changed 3\n");
  edited += "one more\n";
  std::string one_line_edited = text;
  one_line_edited.replace(one_line_edited.find("line 2\n"), 7, "second\n");
  const std::vector<Case> cases = {
      {"discard_hunk",
       [&](GitRepo& r) {
         r.commit_file("big.sh", text, "big");
         fs::permissions(r.file("big.sh"), fs::perms(0750));
         r.git("commit", "-qam", "executable");
         r.write_file("big.sh", edited);
         return r.file("big.sh");
       },
       "discard_hunk", ",\"filePath\":\"big.sh\",\"hunkIndex\":0",
       [](GitRepo& r) {
         // git's own discard of the first hunk: the reverse of its patch applied to the file.
         auto patch = r.git("diff", "-U0", "--", "big.sh");
         auto second = patch.find("\n@@", patch.find("@@") + 2);
         std::string first = patch.substr(0, second + 1);
         fs::path p = r.path() / ".." / "first.patch";
         std::ofstream(p, std::ios::binary) << first;
         auto copy = r.read_file("big.sh");
         r.git("apply", "-R", "--unidiff-zero", p.string());
         auto want = r.read_file("big.sh");
         r.write_file("big.sh", copy);
         fs::permissions(r.file("big.sh"), fs::perms(0750));
         return want;
       }},
      {"discard_lines",
       [&](GitRepo& r) {
         r.commit_file("big.txt", text, "big");
         r.write_file("big.txt", edited);
         return r.file("big.txt");
       },
       "discard_lines",
       ",\"filePath\":\"big.txt\",\"lineNumbers\":[{\"side\":\"old\",\"line\":3},"
       "{\"side\":\"new\",\"line\":3}]",
       [&](GitRepo&) { return text + "one more\n"; }},
      {"edit_working_file_line",
       [&](GitRepo& r) {
         r.commit_file("big.txt", text, "big");
         return r.file("big.txt");
       },
       "edit_working_file_line", ",\"filePath\":\"big.txt\",\"lineNumber\":2,\"newContent\":\"second\"",
       [&](GitRepo&) { return one_line_edited; }},
      {"write_conflict_resolution",
       [&](GitRepo& r) {
         r.commit_file("c.txt", text, "base");
         r.checkout_new_branch("feature");
         r.commit_file("c.txt", long_text("theirs "), "theirs");
         r.checkout("main");
         r.commit_file("c.txt", long_text("ours "), "ours");
         r.run({"merge", "feature"});
         return r.file("c.txt");
       },
       "write_conflict_resolution", ",\"filePath\":\"c.txt\",\"content\":" + jq(text),
       [&](GitRepo&) { return text; }},
      {"save_hook",
       [&](GitRepo& r) {
         r.commit_file("a.txt", "a\n", "a");
         fs::path hook = r.file(".git/hooks/pre-commit");
         std::ofstream(hook, std::ios::binary) << "#!/bin/sh\n" << text;
         fs::permissions(hook, fs::perms(0700));
         return hook;
       },
       "save_hook", ",\"hookName\":\"pre-commit\",\"content\":" + jq("#!/bin/sh\nexit 0\n" + text),
       [&](GitRepo&) { return "#!/bin/sh\nexit 0\n" + text; }},
      {"save_gitignore",
       [&](GitRepo& r) {
         r.commit_file(".gitignore", text, "ignore");
         return r.file(".gitignore");
       },
       "save_gitignore", ",\"content\":" + jq(one_line_edited),
       [&](GitRepo&) { return one_line_edited; }},
      {"create_patch",
       [&](GitRepo& r) {
         r.commit_file("big.txt", text, "big");
         r.commit_file("big.txt", edited, "edit");
         fs::path out = r.path() / ".." / "out.patch";
         std::ofstream(out, std::ios::binary) << "an older patch the user keeps\n" << text;
         return out;
       },
       "create_patch", ",\"commitOid\":\"@HEAD\",\"outputPath\":\"@OUT\"",
       [](GitRepo& r) { return r.git("format-patch", "-1", "--stdout", "HEAD"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo r;
    test::set_identity(r);
    fs::path file = c.setup(r);
    std::string args = c.args;
    if (auto at = args.find("@HEAD"); at != std::string::npos) args.replace(at, 5, r.head());
    if (auto at = args.find("@OUT"); at != std::string::npos)
      args.replace(at, 4, fs::weakly_canonical(file).string());
    auto id = add_row(r);
    const std::string before = read_bytes(file);
    const unsigned mode = mode_of(file);
    const std::string names = listing(file.parent_path());

    platform::fail_whole_writes_after(100);
    auto failed = call(c.command, id, args);
    platform::fail_whole_writes_after(std::nullopt);
    EXPECT_FALSE(failed.ok) << failed.body;
    EXPECT_NE(failed.body.find("No space left on device"), std::string::npos) << failed.body;
    EXPECT_TRUE(read_bytes(file) == before) << "the file was changed: now "
                                            << read_bytes(file).size() << " bytes";
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(listing(file.parent_path()), names);

    const std::string want = c.expected(r);
    auto done = call(c.command, id, args);
    ASSERT_TRUE(done.ok) << done.body;
    EXPECT_TRUE(read_bytes(file) == want) << read_bytes(file).substr(0, 200);
    EXPECT_EQ(mode_of(file), mode) << "the file keeps its mode";
    EXPECT_EQ(listing(file.parent_path()), names);
  }
}

// The same on a real file system that is full: a small tmpfs (mounted where the test may mount
// one, as root), the repository cloned onto it and the disk filled to the last byte. The discard
// fails with git's own words for a full disk and the file stays whole; with room again it goes
// through and the file is what git's own discard gives.
TEST_F(WholeFileWrites, DiscardingAHunkOnAFullDiskLeavesTheFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  GitRepo origin;
  const std::string text = long_text();
  origin.commit_file("big.txt", text, "big");
  const fs::path mnt = origin.path().parent_path() / "small";
  fs::create_directory(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};

  const fs::path repo = mnt / "repo";
  origin.git("clone", "-q", origin.path().string(), repo.string());
  auto in_repo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo.string()});
    return origin.git_args(args);
  };
  std::string edited = text;
  edited.replace(edited.find("line 3\n"), 7, "changed 3\n");
  edited += "one more\n";
  std::ofstream(repo / "big.txt", std::ios::binary) << edited;
  in_repo({"config", "user.name", "Test User"});
  in_repo({"config", "user.email", "test@example.com"});
  models::Repository row;
  row.id = "small-disk";
  row.name = "small";
  row.path = repo.string();
  ASSERT_TRUE(db_->upsert_repository(row).ok());

  in_repo({"status", "--porcelain"});  // the index refreshed while there is room
  // Every byte that is left goes to one file.
  {
    std::ofstream filler(mnt / "filler", std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  {
    std::ofstream more(mnt / "filler", std::ios::binary | std::ios::app);
    while (more.put('x') && more.flush()) {
    }
  }
  const std::string status_then = in_repo({"--no-optional-locks", "status", "--porcelain"});
  const std::string names_then = listing(repo);
  auto failed = call("discard_hunk", row.id, ",\"filePath\":\"big.txt\",\"hunkIndex\":0");
  EXPECT_FALSE(failed.ok) << failed.body;
  EXPECT_NE(failed.body.find("No space left on device"), std::string::npos) << failed.body;
  EXPECT_TRUE(read_bytes(repo / "big.txt") == edited)
      << "the file was cut to " << read_bytes(repo / "big.txt").size() << " bytes";
  EXPECT_EQ(listing(repo), names_then) << "nothing of ours is left beside the file";
  EXPECT_EQ(in_repo({"--no-optional-locks", "status", "--porcelain"}), status_then);

  fs::remove(mnt / "filler");
  auto done = call("discard_hunk", row.id, ",\"filePath\":\"big.txt\",\"hunkIndex\":0");
  ASSERT_TRUE(done.ok) << done.body;
  EXPECT_TRUE(read_bytes(repo / "big.txt") == text + "one more\n");
  EXPECT_EQ(in_repo({"diff", "-U0"}).find("changed 3"), std::string::npos);
}

}  // namespace
}  // namespace sarovel
