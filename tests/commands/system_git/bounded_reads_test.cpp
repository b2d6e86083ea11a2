// Files a repository or a user names may be anything: a FIFO, a device, a file of gigabytes, a
// link that leads out of the work tree. Each command that reads such a file answers at once,
// reads nothing it should not, and says what it refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/branches/branch_merge_fixture.h"
#include "platform/bounded_file.h"
#include "support/temp_dir.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;

const std::string kSecret = "SECRET-OUTSIDE-THE-TREE \"husky\" PRIVATE KEY";

enum class Kind { Fifo, Device, Huge, LinkOut };

const char* name_of(Kind k) {
  switch (k) {
    case Kind::Fifo:
      return "FIFO";
    case Kind::Device:
      return "device";
    case Kind::Huge:
      return "huge file";
    case Kind::LinkOut:
      return "link out of the tree";
  }
  return "?";
}

// Puts a file of that kind at `at`; `outside` is a regular file beyond the work tree.
void plant(Kind k, const fs::path& at, const fs::path& outside) {
  fs::create_directories(at.parent_path());
  fs::remove(at);
  switch (k) {
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      break;
    case Kind::Device:
      fs::create_symlink("/dev/zero", at);
      break;
    case Kind::Huge: {
      // Sparse: eight gigabytes that take no room.
      int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
      ::close(fd);
      break;
    }
    case Kind::LinkOut:
      fs::create_symlink(outside, at);
      break;
  }
}

// A reader stuck on a FIFO is let go after a while, so that a fault fails the test instead of
// hanging it; whether that was needed is the finding.
class FifoWatch {
 public:
  explicit FifoWatch(fs::path fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!done_) {
        if (std::chrono::steady_clock::now() >= until) {
          // Opening for writing without waiting succeeds only while someone has it open to read.
          int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {
            stuck_ = true;
            ::close(fd);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~FifoWatch() {
    done_ = true;
    thread_.join();
  }
  bool someone_waited() const { return stuck_; }

 private:
  fs::path fifo_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stuck_{false};
  std::thread thread_;
};

class BoundedReadsTest : public test::BranchMergeFixture {
 protected:
  void SetUp() override {
    BranchMergeFixture::SetUp();
    std::ofstream(outside_.path() / "secret") << kSecret;
  }
  fs::path outside() const { return outside_.path() / "secret"; }

  // The reply of one command while a file of kind `k` sits at `at`.
  ipc::Reply with_planted(Kind k, const fs::path& at, const std::string& command,
                          const std::string& args) {
    plant(k, at, outside());
    std::optional<FifoWatch> watch;
    if (k == Kind::Fifo) watch.emplace(at);
    auto reply = h_.invoke(command, args);
    if (watch) EXPECT_FALSE(watch->someone_waited()) << command << " waited on the FIFO";
    EXPECT_EQ(reply.body.find("SECRET-OUTSIDE"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("bad_alloc"), std::string::npos) << reply.body;
    return reply;
  }

  test::TempDir outside_;
};

TEST_F(BoundedReadsTest, HookFilesAndTheFrameworkFileOfTheWorkTree) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto row = add_row(r);
  r.git("config", "core.hooksPath", ".husky");
  // A readable hook beside the planted one is still listed.
  r.write_file(".husky/post-commit", "#!/bin/sh\necho fine\n");
  const std::string repo = "{\"repoId\":" + jq(row);

  for (Kind k : {Kind::Fifo, Kind::Device, Kind::Huge, Kind::LinkOut}) {
    SCOPED_TRACE(name_of(k));
    auto status = with_planted(k, r.file(".husky/pre-commit"), "get_hooks_status", repo + "}");
    ASSERT_TRUE(status.ok) << status.body;
    auto v = json::Value::parse(status.body);
    std::vector<std::string> names;
    for (auto& h : v["hooks"]) names.push_back(h["name"].get<std::string>());
    EXPECT_EQ(names, std::vector<std::string>{"post-commit"});

    auto content = with_planted(k, r.file(".husky/pre-commit"), "get_hook_content",
                                repo + ",\"hookName\":\"pre-commit\"}");
    EXPECT_FALSE(content.ok) << content.body;
    EXPECT_EQ(content.body.rfind("Failed to read hook: ", 0), 0u) << content.body;
  }

  // package.json decides the framework when there is no .husky folder.
  r.git("config", "--unset", "core.hooksPath");
  fs::remove_all(r.file(".husky"));
  for (Kind k : {Kind::Fifo, Kind::Device, Kind::Huge, Kind::LinkOut}) {
    SCOPED_TRACE(name_of(k));
    auto status = with_planted(k, r.file("package.json"), "get_hooks_status", repo + "}");
    ASSERT_TRUE(status.ok) << status.body;
    EXPECT_TRUE(json::Value::parse(status.body)["framework"].is_null()) << status.body;
  }
  // The same file, really in the tree, is read.
  fs::remove(r.file("package.json"));
  r.write_file("package.json", "{\"devDependencies\":{\"husky\":\"9\"}}\n");
  auto status = call("get_hooks_status", row);
  ASSERT_TRUE(status.ok) << status.body;
  EXPECT_EQ(json::Value::parse(status.body)["framework"]["kind"].get<std::string>(), "Husky")
      << status.body;
}

TEST_F(BoundedReadsTest, KeyFiles) {
  test::TempDir keys;
  fs::path key = keys.path() / "id_test";
  for (Kind k : {Kind::Fifo, Kind::Device, Kind::Huge}) {
    SCOPED_TRACE(name_of(k));
    for (const auto& [command, arg] : std::vector<std::pair<std::string, std::string>>{
             {"ssh_key_has_passphrase", "path"},
             {"validate_ssh_key", "path"},
             {"get_ssh_public_key", "privateKeyPath"}}) {
      SCOPED_TRACE(command);
      auto reply = with_planted(k, key, command, "{\"" + arg + "\":" + jq(key.string()) + "}");
      EXPECT_FALSE(reply.ok) << reply.body;
    }
    // The public half beside a good private key.
    fs::remove(key);
    std::ofstream(key)
        << "-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----\n";
    auto reply = with_planted(k, keys.path() / "id_test.pub", "get_ssh_public_key",
                              "{\"privateKeyPath\":" + jq(key.string()) + "}");
    EXPECT_FALSE(reply.ok) << reply.body;
    fs::remove(keys.path() / "id_test.pub");
  }
}

TEST_F(BoundedReadsTest, AWorkTreeFileEditedByLine) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto row = add_row(r);
  for (Kind k : {Kind::Fifo, Kind::Device, Kind::Huge, Kind::LinkOut}) {
    SCOPED_TRACE(name_of(k));
    auto reply =
        with_planted(k, r.file("edit.txt"), "edit_working_file_line",
                     "{\"repoId\":" + jq(row) +
                         ",\"filePath\":\"edit.txt\",\"lineNumber\":1,\"newContent\":\"x\"}");
    EXPECT_FALSE(reply.ok) << reply.body;
  }
  // What the link pointed at is untouched.
  std::ifstream in(outside());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, kSecret);
}

TEST(BoundedFile, RefusesWhatIsNoRegularFileOfItsBoundOrLiesOutside) {
  test::TempDir tree, elsewhere;
  std::ofstream(elsewhere.path() / "far") << "far";
  std::ofstream(tree.path() / "near") << "near text";
  fs::create_directories(tree.path() / "sub");
  fs::create_symlink(tree.path() / "near", tree.path() / "sub" / "inside-link");
  fs::create_symlink(elsewhere.path() / "far", tree.path() / "out-link");
  ASSERT_EQ(::mkfifo((tree.path() / "fifo").c_str(), 0644), 0);

  platform::BoundedRead in_tree{16, tree.path()};
  auto ok = platform::read_bounded_file(tree.path() / "sub" / "inside-link", in_tree);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "near text");

  struct Case {
    fs::path path;
    platform::BoundedRead limits;
    std::string says;
  };
  const std::vector<Case> cases = {
      {tree.path() / "fifo", in_tree, " is not a regular file"},
      {"/dev/zero", {16, std::nullopt}, " is not a regular file"},
      {tree.path(), {16, std::nullopt}, " is not a regular file"},
      {tree.path() / "near", {4, std::nullopt}, " is larger than 4 bytes"},
      {tree.path() / "out-link", in_tree, " leads outside " + tree.path().string()},
      {tree.path() / "missing", in_tree, " cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    int e = -1;
    auto r = platform::read_bounded_file(c.path, c.limits, &e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.path.string() + c.says);
    EXPECT_EQ(e, c.says.find("No such") != std::string::npos ? ENOENT : 0);
  }
  // Without a folder to stay in, a link is followed (a user's own key may be one).
  auto far = platform::read_bounded_file(tree.path() / "out-link", {16, std::nullopt});
  ASSERT_TRUE(far.ok()) << far.error();
  EXPECT_EQ(*far, "far");
}

}  // namespace
}  // namespace sarovel
