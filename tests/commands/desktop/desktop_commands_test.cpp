// External tools, clipboard, terminal window and file manager, with fake programs on a PATH
// of the test's own that record their argument vector, folder and standard input.
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/desktop/desktop_fixture.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "services/desktop/external_tools.h"
#include "services/repository/git_service.h"
#include "services/repository/path_guard.h"
#include "services/system_git/git_config_file.h"
#include "support/temp_dir.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

class FakePrograms {
 public:
  explicit FakePrograms(TempEnv& env) {
    fs::create_directories(bin());
    fs::create_directories(logs());
    env.set("PATH", bin().string());
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path logs() const { return dir_.path() / "logs"; }

  // A program that writes "name", its arguments (one a line), "cwd=..." and its input to
  // logs/<name>.log (appending), then exits with `code`.
  void add(const std::string& name, int code = 0) {
    fs::path p = bin() / name;
    std::ofstream out(p);
    out << "#!/bin/sh\n"
        << "{ printf '%s\\n' \"" << name << "\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
        << "printf 'cwd=%s\\n' \"$PWD\"; printf -- '--stdin--\\n'; /bin/cat; printf -- '--end--\\n'; } >> '"
        << (logs() / (name + ".log")).string() << ".tmp'\n"
        << "/bin/mv '" << (logs() / (name + ".log")).string() << ".tmp' '" << (logs() / (name + ".log")).string()
        << "'\n"
        << "exit " << code << "\n";
    out.close();
    fs::permissions(p, fs::perms::owner_all);
  }
  bool ran(const std::string& name) const { return fs::exists(logs() / (name + ".log")); }
  // Waits for a program started in the background.
  std::string log(const std::string& name) const {
    wait_until([&] { return ran(name); });
    std::ifstream in(logs() / (name + ".log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  TempDir dir_;
};

std::string record(std::initializer_list<std::string> args, const std::string& cwd, const std::string& input = "") {
  std::string out;
  for (auto& a : args) out += a + "\n";
  return out + "cwd=" + cwd + "\n--stdin--\n" + input + "--end--\n";
}

class ExternalToolsTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    fakes_.add("git");
    models::GitConfig config;
    config.git_path = (fakes_.bin() / "git").string();
    ASSERT_TRUE(git_config::set_git_config(config).ok());
    // A repository made by libgit2, since git itself is a fake here.
    git_repository* repo = nullptr;
    services::ensure_libgit2();
    ASSERT_EQ(git_repository_init(&repo, repo_.path().c_str(), 0), 0);
    git_repository_free(repo);
    repo_id_ = add_repo(fs::canonical(repo_.path()));
  }
  std::string git_log() {
    auto text = fakes_.log("git");
    fs::remove(fakes_.logs() / "git.log");
    return text;
  }
  FakePrograms fakes_{env_};
  TempDir repo_;
  std::string repo_id_;
};

TEST_F(ExternalToolsTest, DetectionOffersOnlyAllowedToolsInTableOrder) {
  EXPECT_EQ(h_.invoke("detect_external_tools").body, "[]");
  for (const char* p : {"WinMergeU", "idea", "bcomp", "araxisgitdiff", "code", "TortoiseGitMerge"}) fakes_.add(p);
  EXPECT_EQ(h_.invoke("detect_external_tools").body,
            R"([{"name":"VS Code","tool_id":"vscode"},{"name":"Beyond Compare","tool_id":"bc"},)"
            R"({"name":"Araxis Merge","tool_id":"araxis"},{"name":"WinMerge","tool_id":"winmerge"},)"
            R"({"name":"TortoiseGitMerge","tool_id":"tortoisemerge"}])");
  // Everything detection can offer, the open commands accept.
  for (const auto& t : external_tools::detect_external_tools())
    EXPECT_TRUE(external_tools::validate_external_tool(t.tool_id).ok()) << t.tool_id;
}

TEST_F(ExternalToolsTest, ToolNamesAreComparedExactly) {
  const std::string allowed =
      "vscode, code, meld, kdiff3, bc, bc3, bc4, bcompare, p4merge, winmerge, opendiff, vimdiff, vimdiff2, "
      "vimdiff3, nvimdiff, gvimdiff, tkdiff, xxdiff, emerge, araxis, deltawalker, diffmerge, diffuse, ecmerge, "
      "smerge, sublime_merge, tortoisemerge, semanticmerge";
  for (const char* bad : {"intellij", "Meld", "meld ", ""}) {
    auto r = external_tools::validate_external_tool(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Unknown external tool: '" + std::string(bad) + "'. Allowed: " + allowed);
  }
  EXPECT_TRUE(external_tools::validate_external_tool("meld").ok());
}

TEST_F(ExternalToolsTest, DiffAndMergeStartGitWithTheirArguments) {
  std::string cwd = fs::canonical(repo_.path()).string();
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"("filePath":"a.txt")", record({"git", "difftool", "--no-prompt", "--", "a.txt"}, cwd)},
      {R"("filePath":"a.txt","staged":true,"tool":"meld")",
       record({"git", "difftool", "--no-prompt", "--tool", "meld", "--staged", "--", "a.txt"}, cwd)},
      {R"("filePath":"-rf","commitOid":"abc123","staged":true,"tool":null)",
       record({"git", "difftool", "--no-prompt", "abc123~1..abc123", "--", "-rf"}, cwd)},
  };
  for (const auto& c : cases) {
    auto r = h_.invoke("open_external_diff_tool", R"({"repoId":")" + repo_id_ + R"(",)" + c.args + "}");
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(git_log(), c.expected) << c.args;
  }
  auto m = h_.invoke("open_external_merge_tool", R"({"repoId":")" + repo_id_ + R"(","filePath":"c.txt","tool":"kdiff3"})");
  ASSERT_TRUE(m.ok) << m.body;
  EXPECT_EQ(git_log(), record({"git", "mergetool", "--no-prompt", "--tool", "kdiff3", "--", "c.txt"}, cwd));
}

TEST_F(ExternalToolsTest, RefusalsComeInOrderAndStartNothing) {
  EXPECT_EQ(h_.invoke("open_external_diff_tool", R"({"repoId":"nope","filePath":"a","tool":"bad"})").body,
            "Repository not found");
  auto bad_tool = h_.invoke("open_external_merge_tool", R"({"repoId":")" + repo_id_ + R"(","filePath":"a","tool":"intellij"})");
  EXPECT_EQ(bad_tool.body.rfind("Unknown external tool: 'intellij'. Allowed: vscode, ", 0), 0u) << bad_tool.body;
  auto option = h_.invoke("open_external_diff_tool", R"({"repoId":")" + repo_id_ + R"(","filePath":"a","commitOid":"--output=x"})");
  EXPECT_FALSE(option.ok);
  EXPECT_FALSE(fakes_.ran("git"));
}

TEST_F(ExternalToolsTest, PathsThatLeaveTheWorkTreeStartNothing) {
  TempDir elsewhere;
  fs::create_symlink(elsewhere.path(), repo_.path() / "out");
  for (const std::string& p :
       {std::string(".git/config"), std::string("../x"), std::string("/etc/passwd"),
        std::string("a.txt\0x", 7), std::string(".GIT/config"), std::string("out/x")}) {
    for (const char* name : {"open_external_diff_tool", "open_external_merge_tool"}) {
      auto r = h_.invoke(name,
                         R"({"repoId":")" + repo_id_ + R"(","filePath":)" + json::to_json(p) + "}");
      EXPECT_FALSE(r.ok) << name << " " << p;
      EXPECT_EQ(r.body, services::path_refusal(p)) << name;
    }
  }
  EXPECT_FALSE(fakes_.ran("git"));
}

class ClipboardTest : public ::testing::Test {
 protected:
  TempEnv env_;
  FakePrograms fakes_{env_};
  TempDir dir_;
  std::string linux_version() {
    auto p = dir_.path() / "version";
    std::ofstream(p) << "Linux version 6.1.0 (gcc version 12)\n";
    return p.string();
  }
};

TEST_F(ClipboardTest, TriesTheProgramsInOrderUntilOneTakesTheText) {
  EXPECT_EQ(platform::copy_to_clipboard("x", linux_version()).error(),
            "No clipboard tool available. Install xclip, xsel, or wl-copy.");
  fakes_.add("wl-copy", 1);  // fails: the next one is tried
  fakes_.add("xsel");
  auto r = platform::copy_to_clipboard("héllo\nworld", linux_version());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fakes_.ran("wl-copy"));
  EXPECT_EQ(fakes_.log("xsel"), record({"xsel", "--clipboard", "--input"}, fs::current_path().string(), "héllo\nworld"));

  fakes_.add("xclip");
  fs::remove(fakes_.logs() / "xsel.log");
  ASSERT_TRUE(platform::copy_to_clipboard("", linux_version()).ok());
  EXPECT_EQ(fakes_.log("xclip"), record({"xclip", "-selection", "clipboard"}, fs::current_path().string()));
  EXPECT_FALSE(fakes_.ran("xsel"));
}

TEST_F(ClipboardTest, UnderWslOnlyClipExeIsUsed) {
  auto p = dir_.path() / "wsl";
  std::ofstream(p) << "Linux version 5.15.90.1-MicroSoft-standard-WSL2\n";
  fakes_.add("xsel");
  auto missing = platform::copy_to_clipboard("text", p.string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to run clip.exe: ", 0), 0u) << missing.error();
  EXPECT_FALSE(fakes_.ran("xsel"));

  fakes_.add("clip.exe", 3);  // its exit status is not looked at
  ASSERT_TRUE(platform::copy_to_clipboard("text", p.string()).ok());
  EXPECT_EQ(fakes_.log("clip.exe"), record({"clip.exe"}, fs::current_path().string(), "text"));
}

class OpenerTest : public ::testing::Test {
 protected:
  TempEnv env_;
  FakePrograms fakes_{env_};
  TempDir dir_;
  std::string folder() { return fs::canonical(dir_.path()).string(); }
};

TEST_F(OpenerTest, TerminalOpensInTheFolderOfAPath) {
  std::ofstream(dir_.path() / "file.txt") << "x";
  EXPECT_EQ(platform::open_terminal((dir_.path() / "missing").string()).error(), "Directory does not exist");
  auto none = platform::open_terminal(folder());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("Error opening terminal: ", 0), 0u) << none.error();

  fakes_.add("konsole");
  ASSERT_TRUE(platform::open_terminal((dir_.path() / "file.txt").string()).ok());
  EXPECT_EQ(fakes_.log("konsole"), record({"konsole", "--workdir", folder()}, folder()));

  fakes_.add("x-terminal-emulator");
  ASSERT_TRUE(platform::open_terminal(folder()).ok());
  EXPECT_EQ(fakes_.log("x-terminal-emulator"), record({"x-terminal-emulator"}, folder()));
}

TEST_F(OpenerTest, FileManagerGetsOnlyRealFilesAndFolders) {
  fakes_.add("xdg-open");
  fakes_.add("gdbus");
  fs::create_directory(dir_.path() / "my folder");
  std::ofstream(dir_.path() / "my folder" / "it's #1.txt") << "x";
  std::string sub = folder() + "/my folder";

  ASSERT_TRUE(platform::open_in_file_manager(sub + "/").ok());
  EXPECT_EQ(fakes_.log("xdg-open"), record({"xdg-open", sub}, fs::current_path().string()));
  fs::remove(fakes_.logs() / "xdg-open.log");

  ASSERT_TRUE(platform::open_in_file_manager(sub + "/it's #1.txt").ok());
  EXPECT_EQ(fakes_.log("gdbus"),
            record({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                    "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                    "['" + platform::file_uri(sub + "/it's #1.txt") + "']", ""},
                   fs::current_path().string()));
  EXPECT_EQ(platform::file_uri("/a b/it's #1.txt"), "file:///a%20b/it%27s%20%231.txt");
  EXPECT_FALSE(fakes_.ran("xdg-open"));

  // Without a file manager on the bus, the folder is opened, never the file.
  fakes_.add("gdbus", 1);
  ASSERT_TRUE(platform::open_in_file_manager(sub + "/it's #1.txt").ok());
  EXPECT_EQ(fakes_.log("xdg-open"), record({"xdg-open", sub}, fs::current_path().string()));
  fs::remove(fakes_.logs() / "xdg-open.log");

  for (std::string bad : {std::string("https://example.com/x.desktop"), folder() + "/missing", std::string("")}) {
    auto r = platform::open_in_file_manager(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("Error opening file explorer: ", 0), 0u) << r.error();
  }
  EXPECT_FALSE(fakes_.ran("xdg-open"));
}

TEST_F(OpenerTest, CommandsAnswerThroughTheDispatcher) {
  Harness h;
  fakes_.add("xdg-open");
  std::ofstream(dir_.path() / "f") << "x";
  auto r = h.invoke("open_in_file_manager", json::to_json(std::map<std::string, std::string>{{"path", folder()}}));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  auto t = h.invoke("open_terminal", json::to_json(std::map<std::string, std::string>{{"path", folder() + "/nope"}}));
  EXPECT_EQ(t.body, "Directory does not exist");
  auto c = h.invoke("copy_to_clipboard", R"({"text":5})");
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.body.find("invalid args `text` for command `copy_to_clipboard`"), std::string::npos) << c.body;
}

}  // namespace
}  // namespace sarovel::test
