// The diff, file-content and file commands through the dispatcher, as the page calls them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "db/database.h"
#include "platform/process.h"
#include "services/repository/git_diff.h"
#include "services/repository/path_guard.h"
#include "services/repository/working_tree_fixture.h"
#include "services/system_git/command_log.h"
#include "services/system_git/git_config_file.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::wt::Repo;

std::string q(const std::string& s) { return json::to_json(s); }

class DiffCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::open(env_.data_home() / "com.sarovel.dev");
    ASSERT_TRUE(opened.ok()) << opened.error();
    h_.state().manage<db::Database>("db", *opened);
    command_log::clear_command_log();
  }
  std::string add(const Repo& r) {
    return h_.ok_json("open_repo", "{\"path\":" + q(r.dir()) + "}")["id"];
  }
  ipc::Reply call(const std::string& name, const std::string& id, const std::string& more = "") {
    return h_.invoke(name, "{\"repoId\":" + q(id) + more + "}");
  }
  json::Value ok(const std::string& name, const std::string& id, const std::string& more = "") {
    auto r = call(name, id, more);
    if (!r.ok) throw std::runtime_error(name + ": " + r.body);
    return json::Value::parse(r.body);
  }
  test::TempEnv env_;
  test::Harness h_;
};

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
  return s;
}

TEST_F(DiffCommands, CommitDiffsListFilesAndFileDiffsMatchGit) {
  Repo r;
  r.write("a.txt", numbered(1, 30));
  r.write("gone.txt", "bye\n");
  r.write("mode.sh", "echo\n");
  r.write("[id].tsx", "x\n");
  r.write("i.tsx", "i\n");
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "root"});
  auto root = r.head();
  std::string a = numbered(1, 30);
  a.replace(a.find("l2\n"), 3, "two\r\n");
  a += "more";
  r.write("a.txt", a);
  r.git({"rm", "-q", "gone.txt"});
  r.git({"mv", "i.tsx", "j.tsx"});
  std::filesystem::permissions(r.path() / "mode.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  r.write("[id].tsx", "y\n");
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "second"});
  auto second = r.head();
  auto id = add(r);

  auto rootd = ok("get_commit_diff", id, ",\"commitOid\":" + q(root));
  EXPECT_EQ(rootd["stats"]["added"], 5);
  EXPECT_EQ(rootd["stats"]["total"], 5);

  auto d = ok("get_commit_diff", id, ",\"commitOid\":" + q(second));
  EXPECT_EQ(d["oid"], second);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : d["files"]) files.emplace_back(f["path"], f["status"]);
  std::vector<std::pair<std::string, std::string>> want = {
      {"[id].tsx", "modified"}, {"a.txt", "modified"}, {"gone.txt", "deleted"},
      {"i.tsx", "deleted"},     {"j.tsx", "added"},    {"mode.sh", "modified"}};
  EXPECT_EQ(files, want);
  EXPECT_EQ(d["stats"].dump(), R"({"added":1,"deleted":2,"modified":3,"total":6})");

  // With permission changes detected, a mode-only change reads as chmod.
  auto svc = services::GitService::open(r.dir());
  ASSERT_TRUE(svc.ok());
  auto chmod = services::get_commit_diff(*svc, second, true);
  ASSERT_TRUE(chmod.ok());
  EXPECT_EQ(chmod->files.back().status, models::ChangeKind::Chmod);
  EXPECT_EQ(chmod->stats.modified, 3u);

  auto between = ok("diff_between_commits", id, ",\"oidA\":" + q(second) + ",\"oidB\":" + q(root));
  EXPECT_EQ(between["oid"], second.substr(0, 7) + ".." + root.substr(0, 7));
  EXPECT_EQ(between["files"][4]["status"], "deleted");  // j.tsx, seen backwards

  auto fd = ok("get_file_diff", id, ",\"commitOid\":" + q(second) + ",\"filePath\":\"a.txt\"");
  auto git = r.git({"show", "--format=", second, "--", "a.txt"});
  std::vector<std::string> headers;
  for (size_t pos = git.find("\n@@"); pos != std::string::npos; pos = git.find("\n@@", pos + 1))
    headers.push_back(git.substr(pos + 1, git.find('\n', pos + 1) - pos - 1));
  ASSERT_EQ(fd["hunks"].size(), headers.size());
  for (size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(fd["hunks"][i]["header"], headers[i]);
  EXPECT_EQ(fd["additions"], 2);
  EXPECT_EQ(fd["deletions"], 1);
  auto raw =
      call("get_file_diff", id, ",\"commitOid\":" + q(second) + ",\"filePath\":\"a.txt\"").body;
  EXPECT_NE(
      raw.find(R"({"content":"two\r","line_type":"addition","old_line_no":null,"new_line_no":2})"),
      std::string::npos)
      << raw;
  auto last = fd["hunks"][1]["lines"].back();
  EXPECT_EQ(last["content"], "more");

  // Literal paths: "[id].tsx" is that one file, never i.tsx.
  auto lit = ok("get_file_diff_between_commits", id,
                ",\"oidA\":" + q(root) + ",\"oidB\":" + q(second) + ",\"filePath\":\"[id].tsx\"");
  EXPECT_EQ(lit["additions"], 1);
  EXPECT_EQ(lit["deletions"], 1);
  auto none = ok("get_file_diff", id, ",\"commitOid\":" + q(second) + ",\"filePath\":\"missing\"");
  EXPECT_EQ(none["status"], "modified");
  EXPECT_TRUE(none["hunks"].empty());

  auto bad = call("get_commit_diff", id, ",\"commitOid\":\"zz\"");
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.body.rfind("Error getting diff: ", 0), 0u) << bad.body;
  auto shortid = call("get_file_diff", id,
                      ",\"commitOid\":" + q(second.substr(0, 7)) + ",\"filePath\":\"a.txt\"");
  ASSERT_FALSE(shortid.ok) << "an abbreviated id is never resolved";

  auto tree = ok("get_commit_file_tree", id, ",\"commitOid\":" + q(root));
  ASSERT_EQ(tree.size(), 5u);
  auto tree_text = call("get_commit_file_tree", id, ",\"commitOid\":" + q(root)).body;
  EXPECT_EQ(tree_text.rfind(R"([{"path":"[id].tsx","name":"[id].tsx","size":2},)", 0), 0u)
      << tree_text;
}

TEST_F(DiffCommands, HunkAndLineCommandsLogAndAnswer) {
  Repo r;
  r.commit_file("f.txt", numbered(1, 20));
  r.write("f.txt", "top\n" + numbered(1, 20) + "end\n");
  auto id = add(r);

  auto over = call("stage_hunk", id, ",\"filePath\":\"f.txt\",\"hunkIndex\":2");
  ASSERT_FALSE(over.ok);
  EXPECT_EQ(over.body, "Error staging hunk: Índice de hunk 2 fuera de rango (total: 2)");
  auto log = command_log::get_command_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().command, "git add -p");
  EXPECT_EQ(log.back().args, (std::vector<std::string>{"f.txt", "hunk:2"}));

  EXPECT_EQ(call("stage_hunk", id, ",\"filePath\":\"f.txt\",\"hunkIndex\":1").body, "true");
  auto staged = ok("get_working_file_diff", id, ",\"filePath\":\"f.txt\",\"staged\":true");
  ASSERT_EQ(staged["hunks"].size(), 1u);
  EXPECT_EQ(staged["hunks"][0]["lines"].back()["content"], "end");

  EXPECT_EQ(call("stage_lines", id,
                 ",\"filePath\":\"f.txt\",\"lineNumbers\":[{\"side\":\"new\",\"line\":1},1],"
                 "\"staged\":false")
                .body,
            "true");
  log = command_log::get_command_log();
  EXPECT_EQ(log.back().command, "git apply (stage  lines)");
  EXPECT_EQ(log.back().args, (std::vector<std::string>{"f.txt", "lines:2"}));
  EXPECT_EQ(r.git({"diff", "--name-only"}), "");

  auto wrong = call("discard_lines", id,
                    ",\"filePath\":\"f.txt\",\"lineNumbers\":[{\"side\":\"both\",\"line\":1}]");
  ASSERT_FALSE(wrong.ok);
  EXPECT_NE(wrong.body.find("invalid args `lineNumbers`"), std::string::npos) << wrong.body;

  auto unst =
      call("stage_lines", id, ",\"filePath\":\"f.txt\",\"lineNumbers\":[1],\"staged\":true");
  EXPECT_TRUE(unst.ok) << unst.body;
  EXPECT_EQ(command_log::get_command_log().back().command, "git apply (unstage  lines)");
  auto lsd = ok("get_line_staging_diff", id, ",\"filePath\":\"f.txt\",\"staged\":false");
  ASSERT_EQ(lsd["hunks"].size(), 1u);
  EXPECT_EQ(lsd["hunks"][0]["lines"][0]["content"], "top");
}

TEST_F(DiffCommands, EditOneLineChecksPlaceAndExpectedText) {
  Repo r;
  r.commit_file("f.txt", "a\r\nb\n");
  auto id = add(r);
  auto edit = [&](const std::string& path, int n, const std::string& text,
                  const std::string& more = "") {
    return call("edit_working_file_line", id,
                ",\"filePath\":" + q(path) + ",\"lineNumber\":" + std::to_string(n) +
                    ",\"newContent\":" + q(text) + more);
  };
  EXPECT_EQ(edit("f.txt", 2, "x", ",\"expectedContent\":\"b\"").body, "null");
  EXPECT_EQ(r.read("f.txt"), "a\r\nx\n");
  auto stale = edit("f.txt", 2, "y", ",\"expectedContent\":\"b\"");
  ASSERT_FALSE(stale.ok);
  EXPECT_EQ(r.read("f.txt"), "a\r\nx\n");
  EXPECT_TRUE(edit("f.txt", 1, "A", ",\"expectedContent\":\"a\"").ok)
      << "the shown line may lack its \\r";
  EXPECT_EQ(r.read("f.txt"), "A\nx\n");
  EXPECT_EQ(edit("f.txt", 4, "z").body, "Line number 4 out of range (file has 3 lines)");
  EXPECT_EQ(edit("f.txt", 0, "z").body, "Line number 0 out of range (file has 3 lines)");
  EXPECT_TRUE(edit("f.txt", 3, "z").ok);
  EXPECT_EQ(r.read("f.txt"), "A\nx\nz");

  r.write("../outside.txt", "o\n");
  EXPECT_EQ(edit("../outside.txt", 1, "p").body, services::path_refusal("../outside.txt"));
  EXPECT_EQ(edit("../nothing.txt", 1, "p").body, services::path_refusal("../nothing.txt"));
  EXPECT_EQ(edit("nothing.txt", 1, "p").body, "File not found: nothing.txt");
  std::filesystem::create_symlink(r.tmp() / "outside.txt", r.path() / "ln");
  EXPECT_EQ(edit("ln", 1, "p").body, services::path_refusal("ln"));
  std::filesystem::create_directories(r.tmp() / "repo2");
  r.write("../repo2/s.txt", "s\n");
  auto sibling = (r.tmp() / "repo2" / "s.txt").string();
  EXPECT_EQ(edit(sibling, 1, "p").body, services::path_refusal(sibling));
  EXPECT_EQ(r.read("../outside.txt"), "o\n");
}

TEST_F(DiffCommands, DeleteFilesAnswersWhatIsGoneWithLiteralCleanUp) {
  Repo r;
  r.commit_file("keep.log", "k\n");
  r.commit_file("nul", "tracked reserved\n");
  r.write("*.log", "literal star\n");
  r.write("other.log", "o\n");
  r.write("dir/x.txt", "x\n");
  r.write("aux.c", "a\n");
  auto id = add(r);

  auto gone = ok("delete_files", id, ",\"paths\":[\"*.log\",\"dir\",\"aux.c\",\"missing\"]");
  EXPECT_EQ(gone.dump(), R"(["*.log","dir","aux.c","missing"])");
  EXPECT_FALSE(std::filesystem::exists(r.path() / "*.log"));
  EXPECT_TRUE(std::filesystem::exists(r.path() / "other.log"))
      << "the pattern deletes only its own file";
  EXPECT_TRUE(std::filesystem::exists(r.path() / "keep.log"));
  EXPECT_FALSE(std::filesystem::exists(r.path() / "dir"));

  auto kept = call("delete_files", id, ",\"paths\":[\"other.log\",\"nul\"]");
  ASSERT_FALSE(kept.ok);
  EXPECT_EQ(kept.body, "Not deleted: nul (deleted: other.log)");
  EXPECT_TRUE(std::filesystem::exists(r.path() / "nul"));

  for (const char* p : {"../x", "/etc/passwd", ".git", ".", "a/../../x"}) {
    auto refused = call("delete_files", id, ",\"paths\":[" + q(p) + "]");
    EXPECT_FALSE(refused.ok) << p;
  }
  EXPECT_TRUE(std::filesystem::exists(r.path() / ".git" / "HEAD"));
  EXPECT_EQ(ok("delete_files", id, ",\"paths\":[]").dump(), "[]");
}

// A git of the program's settings that counts its runs and holds the first one at a gate until
// the test opens it, so a command that uses it can be caught in the middle.
class HeldGit {
 public:
  explicit HeldGit(const std::filesystem::path& dir) : runs_(dir / "runs"), gate_(dir / "gate") {
    if (::mkfifo(gate_.c_str(), 0600) != 0) throw std::runtime_error("no fifo");
    auto git = platform::find_program("git");
    if (!git) throw std::runtime_error("no git");
    script_ = dir / "git";
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "echo run >> '" << runs_.string() << "'\n"
                           << "if [ \"$(wc -l < '" << runs_.string() << "')\" -eq 1 ]; then cat '"
                           << gate_.string() << "' > /dev/null; fi\n"
                           << "exec '" << *git << "' \"$@\"\n";
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    auto set =
        git_config::update_git_config([&](models::GitConfig& c) { c.git_path = script_.string(); });
    if (!set) throw std::runtime_error(set.error());
  }
  ~HeldGit() {
    if (runs() > 0) open();
  }

  std::size_t runs() const {
    std::ifstream in(runs_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Until the first run has begun; it then waits at the gate, whether it has reached it yet or
  // not. The times are guards against a hang, not measures.
  bool wait_held() const {
    return until([&] { return runs() > 0; });
  }
  // The waiting run reads the gate to its end: a writer that opens and closes it is enough.
  bool open() {
    if (opened_) return true;
    return opened_ = until([&] {
             int fd = ::open(gate_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
             if (fd < 0) return false;  // the run has not opened it for reading yet
             ::close(fd);
             return true;
           });
  }

 private:
  template <class F>
  static bool until(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::filesystem::path runs_, gate_, script_;
  bool opened_ = false;
};

TEST_F(DiffCommands, DeletingTenThousandPathsIsOneGitRunThatHoldsOnlyItsRepository) {
  Repo r;
  for (int i = 0; i < 10; ++i) r.write("t/" + std::to_string(i) + ".txt", "tracked\n");
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "tracked"});
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) paths.push_back("t/" + std::to_string(i) + ".txt");
  for (int i = 0; i < 3000; ++i) {
    paths.push_back("u/" + std::to_string(i));
    r.write(paths.back(), "untracked\n");
  }
  // Reserved device names go through git, whose clean removes them when untracked.
  for (const char* reserved : {"con.txt", "d/nul.log", "lpt1"}) {
    paths.push_back(reserved);
    r.write(reserved, "reserved\n");
  }
  while (paths.size() < 10000) paths.push_back("m/" + std::to_string(paths.size()));
  r.write("keep.txt", "not named\n");
  auto id = add(r);
  test::TempDir tools;
  HeldGit git(tools.path());

  std::string list;
  for (const auto& p : paths) list += (list.empty() ? "" : ",") + q(p);
  auto deletion = h_.send("delete_files", "{\"repoId\":" + q(id) + ",\"paths\":[" + list + "]}");
  ASSERT_TRUE(git.wait_held());
  // Other synchronous commands answer while the deletion waits; a later one of the same
  // repository waits for it and then sees what it did.
  auto profiles = h_.send("get_profiles");
  auto staged = h_.send("stage_all", "{\"repoId\":" + q(id) + "}");
  EXPECT_EQ(profiles.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(deletion.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_NE(staged.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_TRUE(git.open());

  auto gone = deletion.get();
  ASSERT_TRUE(gone.ok) << gone.body.substr(0, 400);
  std::vector<std::string> answered;
  for (const auto& v : json::Value::parse(gone.body)) answered.push_back(v.get<std::string>());
  EXPECT_EQ(answered, paths);
  EXPECT_EQ(git.runs(), 1u) << "one git run for every path that git cleans";
  EXPECT_TRUE(staged.get().ok);

  // git's answer: the named tracked files are gone (their deletion staged), every named
  // untracked one is gone, and what was not named is still there.
  EXPECT_EQ(r.git({"status", "--porcelain", "--untracked-files=all"}),
            "A  keep.txt\nD  t/0.txt\nD  t/1.txt\nD  t/2.txt\nD  t/3.txt\nD  t/4.txt\n"
            "D  t/5.txt\nD  t/6.txt\nD  t/7.txt\n");
  EXPECT_TRUE(std::filesystem::exists(r.path() / "t" / "9.txt"));
}

TEST(FileContent, KindsByExtensionAndContent) {
  struct Case {
    const char* path;
    const char* ext;
    bool binary, image;
    const char* mime;
  };
  for (const auto& c : std::vector<Case>{{"logo.PNG", "PNG", true, true, "image/png"},
                                         {"a/archive.tar.gz", "gz", true, false, nullptr},
                                         {"report.pdf", "pdf", true, false, nullptr},
                                         {"icon.svg", "svg", true, true, "image/svg+xml"},
                                         {".gitignore", nullptr, false, false, nullptr},
                                         {"Makefile", nullptr, false, false, nullptr},
                                         {"x.jpe", "jpe", false, false, nullptr},
                                         {"end.", "", false, false, nullptr}}) {
    auto info = services::file_type_info(c.path);
    EXPECT_EQ(info.extension, c.ext ? std::optional<std::string>(c.ext) : std::nullopt) << c.path;
    EXPECT_EQ(info.is_binary, c.binary) << c.path;
    EXPECT_EQ(info.is_image, c.image) << c.path;
    EXPECT_EQ(info.mime_type, c.mime ? std::optional<std::string>(c.mime) : std::nullopt) << c.path;
  }
  EXPECT_EQ(services::base64_encode("ab"), "YWI=");
  EXPECT_EQ(services::base64_encode("abc\xff"), "YWJj/w==");
}

TEST_F(DiffCommands, FileContentAtCommit) {
  Repo r;
  r.write("photo.jpg", "plain text");
  r.write("data.txt", std::string("ab\0cd", 5));
  r.write("latin.txt", "caf\xe9\n");
  r.write("empty.txt", "");
  r.write("dir/in.txt", "in\n");
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "files"});
  auto head = r.head();
  auto id = add(r);
  auto at = [&](const std::string& p) {
    return call("get_file_at_commit", id, ",\"commitOid\":" + q(head) + ",\"filePath\":" + q(p));
  };
  EXPECT_EQ(
      at("photo.jpg").body,
      R"({"path":"photo.jpg","content_type":"image","text_content":null,"base64_content":"cGxhaW4gdGV4dA==","mime_type":"image/jpeg","size":10})");
  EXPECT_EQ(json::Value::parse(at("data.txt").body)["content_type"], "binary");
  auto latin = json::Value::parse(at("latin.txt").body);
  EXPECT_EQ(latin["text_content"], "caf\xef\xbf\xbd\n");
  EXPECT_EQ(latin["size"], 5);
  EXPECT_EQ(json::Value::parse(at("empty.txt").body)["text_content"], "");
  EXPECT_EQ(json::Value::parse(at("dir\\in.txt").body)["text_content"], "in\n");
  EXPECT_EQ(at("dir").body.rfind("Could not read file blob: ", 0), 0u);
  EXPECT_EQ(at("../x").body, services::path_refusal("../x"));
  EXPECT_EQ(at("..\\x").body, "File not found in commit: " + services::path_refusal("..\\x"))
      << "a backslash is read as a separator in a commit's tree";
  EXPECT_EQ(at("nope").body.rfind("File not found in commit: ", 0), 0u);
  EXPECT_EQ(call("get_file_at_commit", id, ",\"commitOid\":\"xyz\",\"filePath\":\"a\"")
                .body.rfind("Invalid commit OID: ", 0),
            0u);

  // Above the cap the answer keeps the kind and size and leaves the content out.
  auto svc = services::GitService::open(r.dir());
  ASSERT_TRUE(svc.ok());
  auto big = services::get_file_at_commit(*svc, head, "latin.txt", 4);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->content_type, "text");
  EXPECT_FALSE(big->text_content.has_value());
  EXPECT_EQ(big->size, 5u);

  EXPECT_EQ(ok("get_file_full_path", id, ",\"relativePath\":\"src/main.ts\""),
            (std::filesystem::path(db::normalize_repo_path(r.dir())) / "src/main.ts").string());
}

// The page reads the flag and the counts from the reply of each command that shows one file.
TEST_F(DiffCommands, AFilePastTheDiffBoundIsAnsweredTooLargeByEveryFileDiffCommand) {
  Repo r;
  r.commit_file("big.txt", "");
  auto first = r.head();
  std::string big;
  for (uint32_t i = 0; i <= services::kDiffBound.lines; ++i) big += "x\n";
  r.commit_file("big.txt", big);
  auto second = r.head();
  r.write("big.txt", "");
  auto id = add(r);
  std::string file = ",\"filePath\":\"big.txt\"";
  std::vector<std::pair<std::string, std::string>> calls = {
      {"get_file_diff", ",\"commitOid\":" + q(second) + file},
      {"get_file_diff_between_commits", ",\"oidA\":" + q(first) + ",\"oidB\":" + q(second) + file},
      {"get_working_file_diff", file + ",\"staged\":false"},
      {"get_line_staging_diff", file + ",\"staged\":false"},
  };
  for (const auto& [name, args] : calls) {
    auto d = ok(name, id, args);
    EXPECT_EQ(d["too_large"], true) << name;
    EXPECT_EQ(d["hunks"].size(), 0u) << name;
    bool removed = name == "get_working_file_diff" || name == "get_line_staging_diff";
    EXPECT_EQ(d[removed ? "old_line_count" : "new_line_count"], services::kDiffBound.lines + 1)
        << name;
    EXPECT_EQ(d[removed ? "new_line_count" : "old_line_count"], 0) << name;
  }
}

}  // namespace
}  // namespace sarovel
