// The whole-file writer on a real folder: what it does to links, modes and a file that must be
// new, checked against what the file system itself reports (and, for a new file's mode, against
// a file made with a plain open).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace sarovel::platform {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WholeFileWrite, LinksModesAndNewFiles) {
  test::TempDir dir;
  const fs::path root = dir.path();

  // Through a link: the file it leads to is replaced, the link stays, the mode is kept.
  fs::create_directory(root / "real");
  std::ofstream(root / "real" / "target") << "old\n";
  fs::permissions(root / "real" / "target", fs::perms(0751));
  fs::create_symlink("real/target", root / "link");
  ASSERT_EQ(write_file_whole(root / "link", "new\n"), 0);
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_EQ(fs::read_symlink(root / "link"), "real/target");
  EXPECT_EQ(read_bytes(root / "real" / "target"), "new\n");
  EXPECT_EQ(mode_of(root / "real" / "target"), 0751u);
  EXPECT_EQ(entries(root / "real"), 1u) << "nothing left beside the file";

  // A writer that refuses links leaves link and file alone.
  WholeWrite no_links;
  no_links.through_links = false;
  EXPECT_EQ(write_file_whole(root / "link", "other\n", no_links), ELOOP);
  EXPECT_EQ(read_bytes(root / "real" / "target"), "new\n");

  // A new file gets the mode a plain open with O_CREAT gives under the same umask.
  int fd = ::open((root / "plain").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(write_file_whole(root / "fresh", "x"), 0);
  EXPECT_EQ(mode_of(root / "fresh"), mode_of(root / "plain"));

  // A file that must be new: an existing one is refused and kept; a forced mode holds.
  WholeWrite key;
  key.mode = 0600;
  key.must_be_new = true;
  EXPECT_EQ(write_file_whole(root / "fresh", "secret", key), EEXIST);
  EXPECT_EQ(read_bytes(root / "fresh"), "x");
  ASSERT_EQ(write_file_whole(root / "key", "secret", key), 0);
  EXPECT_EQ(mode_of(root / "key"), 0600u);
  EXPECT_EQ(read_bytes(root / "key"), "secret");

  // A folder is not replaced by a file.
  fs::create_directory(root / "folder");
  EXPECT_EQ(write_file_whole(root / "folder", "x"), EISDIR);
  EXPECT_TRUE(fs::is_directory(root / "folder"));

  // Failing part way: the old bytes stay and no temporary file remains.
  fail_whole_writes_after(2);
  EXPECT_EQ(write_file_whole(root / "key", "replacement", WholeWrite{}), ENOSPC);
  fail_whole_writes_after(std::nullopt);
  EXPECT_EQ(read_bytes(root / "key"), "secret");
  EXPECT_EQ(entries(root), 6u);  // real, link, plain, fresh, key, folder
}

// What a killed writer left beside the file goes with the next write of it; a write under way in
// a living process keeps its file.
TEST(WholeFileWrite, LeftoversOfAKilledWriterAreSweptAtTheNextWrite) {
  test::TempDir dir;
  const fs::path root = dir.path();
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const fs::path dead = root / (".notes.txt.sarovel-" + std::to_string(child) + "-0123456789abcdef");
  const fs::path living = root / (".notes.txt.sarovel-" + std::to_string(::getppid()) + "-0123");
  const fs::path other = root / (".other.txt.sarovel-" + std::to_string(child) + "-0123");
  for (const auto& p : {dead, living, other}) std::ofstream(p) << "half\n";
  ASSERT_EQ(write_file_whole(root / "notes.txt", "whole\n"), 0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(living));
  EXPECT_TRUE(fs::exists(other)) << "only the leftovers of the file written are looked at";
  EXPECT_EQ(read_bytes(root / "notes.txt"), "whole\n");
}

TEST(WholeFileWrite, ALinkEntryIsReplacedInOneStep) {
  test::TempDir dir;
  const fs::path root = dir.path();
  std::ofstream(root / "file") << "was a file\n";
  ASSERT_EQ(replace_with_symlink(root / "file", "elsewhere"), 0);
  EXPECT_TRUE(fs::is_symlink(root / "file"));
  EXPECT_EQ(fs::read_symlink(root / "file"), "elsewhere");
  ASSERT_EQ(replace_with_symlink(root / "file", "again"), 0);
  EXPECT_EQ(fs::read_symlink(root / "file"), "again");
  EXPECT_EQ(entries(root), 1u);
}

}  // namespace
}  // namespace sarovel::platform
