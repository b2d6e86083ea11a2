// External tools, clipboard, terminal window and file manager, with fake programs on a PATH
// of the test's own that record their argument vector, folder and standard input.
#include <unistd.h>

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/desktop/desktop_fixture.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "services/desktop/external_tools.h"
#include "services/repository/path_guard.h"
#include "support/hostile_repo.h"
#include "support/libgit2_home.h"
#include "support/temp_dir.h"

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

class FakePrograms {
 public:
  // The real git stays reachable (for building repositories), alone in a folder of its own.
  explicit FakePrograms(TempEnv& env) {
    fs::create_directories(bin());
    fs::create_directories(logs());
    fs::create_directories(dir_.path() / "git");
    if (auto git = platform::find_program("git"))
      fs::create_symlink(*git, dir_.path() / "git" / "git");
    env.set("PATH", bin().string() + ":" + (dir_.path() / "git").string());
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

// What one started tool was given: its name, its arguments and its folder.
struct Started {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
};

// The one fake that ran since the last look (waited for: it runs in the background).
Started started_of(const FakePrograms& fakes) {
  std::vector<fs::path> logs;
  wait_until([&] {
    logs.clear();
    for (const auto& e : fs::directory_iterator(fakes.logs()))
      if (e.path().extension() == ".log") logs.push_back(e.path());
    return !logs.empty();
  });
  if (logs.size() != 1)
    throw std::runtime_error("expected one started program, got " + std::to_string(logs.size()));
  std::ifstream in(logs[0]);
  Started s;
  std::getline(in, s.program);
  for (std::string line; std::getline(in, line) && line != "--stdin--";) {
    if (line.rfind("cwd=", 0) == 0)
      s.cwd = line.substr(4);
    else
      s.args.push_back(line);
  }
  in.close();
  fs::remove(logs[0]);
  return s;
}

class ExternalToolsTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    // The tools' files go to a temporary folder of the test's own.
    env_.set("TMPDIR", tmp_.path().string());
    repo_id_ = add_repo(repo_.path());
  }
  std::string args(const std::string& more) {
    return R"({"repoId":")" + repo_id_ + R"(",)" + more + "}";
  }
  Started started() { return started_of(fakes_); }
  // c.txt in conflict: "ours" on main, "theirs" on side, and side's merge stopped at it.
  void conflict_in_c_txt() {
    repo_.commit_file("c.txt", "base\n", "base");
    repo_.checkout_new_branch("side");
    repo_.commit_file("c.txt", "theirs\n", "theirs");
    repo_.checkout("main");
    repo_.commit_file("c.txt", "ours\n", "ours");
    ASSERT_FALSE(repo_.run({"merge", "side"}).success());
  }
  bool nothing_started() const { return fs::is_empty(fakes_.logs()); }
  static std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The launch folder of a file the tool was given.
  bool in_launch_folder(const std::string& path) const {
    // In the process's private folder, "sarovel-<pid>-XXXXXX" under the temporary folder.
    auto parent = fs::path(path).parent_path();
    auto process_folder = parent.parent_path();
    return process_folder.parent_path() == tmp_.path() &&
           process_folder.filename().string().rfind(
               "sarovel-" + std::to_string(::getpid()) + "-", 0) == 0 &&
           parent.filename().string().rfind("sarovel-tool-", 0) == 0;
  }

  FakePrograms fakes_{env_};
  TempDir tmp_;
  GitRepo repo_;
  std::string repo_id_;
  // A diff.tool of the machine's own settings would choose the tool for requests without one.
  Libgit2GlobalConfigIn global_{env_.home()};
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

TEST_F(ExternalToolsTest, DiffsStartTheToolOnTheVersionsOfTheFile) {
  const std::string first = repo_.commit_file("a.txt", "one\n", "first");
  repo_.write_file("-rf", "dash\n");
  const std::string second = repo_.commit_file("a.txt", "two\n", "second");
  repo_.write_file("a.txt", "three\n");
  repo_.git("add", "a.txt");
  repo_.write_file("a.txt", "four\n");
  for (const char* p : {"meld", "kdiff3", "code"}) fakes_.add(p);
  const std::string wt = repo_.path().string();
  const std::string c1 = first.substr(0, 7), c2 = second.substr(0, 7);

  struct Case {
    std::string args;
    std::string program;
    std::vector<std::string> before;  // arguments ahead of the two sides
    std::string left_name, left, right_name, right;
  } cases[] = {
      // The index against the work tree, which the tool gets as it is.
      {R"("filePath":"a.txt","tool":"meld")", "meld", {}, "a.INDEX.txt", "three\n", "", "four\n"},
      {R"("filePath":"a.txt","staged":true,"tool":"kdiff3")",
       "kdiff3",
       {"--L1", "a.txt (A)", "--L2", "a.txt (B)"},
       "a.HEAD.txt",
       "two\n",
       "a.INDEX.txt",
       "three\n"},
      // A commit against its parent; a path beginning with "-" is still a path.
      {R"("filePath":"-rf","commitOid":")" + second + R"(","staged":true,"tool":"vscode")",
       "code",
       {"--wait", "--diff"},
       "-rf." + c1,
       "",
       "-rf." + c2,
       "dash\n"},
  };
  for (const auto& c : cases) {
    auto r = h_.invoke("open_external_diff_tool", args(c.args));
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "null");
    Started s = started();
    EXPECT_EQ(s.program, c.program) << c.args;
    EXPECT_EQ(s.cwd, wt);
    ASSERT_EQ(s.args.size(), c.before.size() + 2) << c.args;
    EXPECT_EQ(std::vector<std::string>(s.args.begin(), s.args.end() - 2), c.before);
    const std::string& left = s.args[s.args.size() - 2];
    const std::string& right = s.args.back();
    EXPECT_TRUE(in_launch_folder(left)) << left;
    EXPECT_EQ(fs::path(left).filename(), c.left_name);
    EXPECT_EQ(content(left), c.left) << c.args;
    if (c.right_name.empty()) {
      EXPECT_EQ(right, wt + "/a.txt");
    } else {
      EXPECT_TRUE(in_launch_folder(right)) << right;
      EXPECT_EQ(fs::path(right).filename(), c.right_name);
    }
    EXPECT_EQ(content(right), c.right) << c.args;
  }

  // Without a tool: the first installed one of the detection table.
  auto r = h_.invoke("open_external_diff_tool", args(R"("filePath":"a.txt","tool":null)"));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(started().program, "code");
}

TEST_F(ExternalToolsTest, MergesStartTheToolOnBaseOursAndTheirs) {
  ASSERT_NO_FATAL_FAILURE(conflict_in_c_txt());
  for (const char* p : {"meld", "p4merge"}) fakes_.add(p);
  const std::string merged = repo_.path().string() + "/c.txt";

  auto r = h_.invoke("open_external_merge_tool", args(R"("filePath":"c.txt","tool":"meld")"));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  Started s = started();
  EXPECT_EQ(s.program, "meld");
  ASSERT_EQ(s.args.size(), 4u);
  EXPECT_EQ(s.args[0], "--output=" + merged);
  EXPECT_EQ(content(s.args[1]), "ours\n");
  EXPECT_EQ(content(s.args[2]), "base\n");
  EXPECT_EQ(content(s.args[3]), "theirs\n");
  EXPECT_EQ(fs::path(s.args[2]).filename(), "c.BASE.txt");

  ASSERT_TRUE(
      h_.invoke("open_external_merge_tool", args(R"("filePath":"c.txt","tool":"p4merge")")).ok);
  s = started();
  ASSERT_EQ(s.args.size(), 4u);
  EXPECT_EQ(fs::path(s.args[0]).filename(), "c.BASE.txt");
  EXPECT_EQ(fs::path(s.args[1]).filename(), "c.REMOTE.txt");
  EXPECT_EQ(fs::path(s.args[2]).filename(), "c.LOCAL.txt");
  EXPECT_EQ(s.args[3], merged);
}

TEST_F(ExternalToolsTest, EveryAllowedToolStartsOnItsFiles) {
  ASSERT_NO_FATAL_FAILURE(conflict_in_c_txt());
  for (const char* p : {"code",
                        "meld",
                        "kdiff3",
                        "bcomp",
                        "p4merge",
                        "WinMergeU",
                        "opendiff",
                        "vim",
                        "nvim",
                        "gvim",
                        "tkdiff",
                        "xxdiff",
                        "emacs",
                        "araxisgitdiff",
                        "araxisgitmerge",
                        "DeltaWalker",
                        "diffmerge",
                        "diffuse",
                        "ecmerge",
                        "smerge",
                        "TortoiseGitMerge",
                        "semanticmergetool"})
    fakes_.add(p);
  const std::string merged = repo_.path().string() + "/c.txt";
  auto holds = [](const std::vector<std::string>& args, const std::string& what) {
    for (const auto& a : args)
      if (a.find(what) != std::string::npos) return true;
    return false;
  };
  for (auto tool : external_tools::allowed_tools()) {
    const std::string t(tool);
    auto diff =
        h_.invoke("open_external_diff_tool", args(R"("filePath":"c.txt","tool":")" + t + "\""));
    if (t == "tortoisemerge") {
      EXPECT_EQ(diff.body, "The external tool 'tortoisemerge' can't show a diff");
    } else {
      ASSERT_TRUE(diff.ok) << t << ": " << diff.body;
      Started s = started();
      EXPECT_TRUE(holds(s.args, "c.INDEX.txt")) << t;
      EXPECT_TRUE(holds(s.args, merged)) << t;
    }
    auto merge =
        h_.invoke("open_external_merge_tool", args(R"("filePath":"c.txt","tool":")" + t + "\""));
    ASSERT_TRUE(merge.ok) << t << ": " << merge.body;
    Started s = started();
    // Some show no base (winmerge, the three-pane vim layouts).
    for (const char* side : {"c.LOCAL.txt", "c.REMOTE.txt"})
      EXPECT_TRUE(holds(s.args, side)) << t << side;
    EXPECT_TRUE(holds(s.args, merged)) << t;
  }
}

// The repository names meld's command and the default tools; neither changes what starts.
class HostileToolsTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    env_.set("TMPDIR", tmp_.path().string());
  }
  HostileRepo hostile_;  // built while the system's programs are still on PATH
  FakePrograms fakes_{env_};
  TempDir tmp_;
};

TEST_F(HostileToolsTest, TheRepositorysToolCommandsNeverRun) {
  const HostileRepo& hostile = hostile_;
  const std::string id = add_repo(hostile.path(), "hostile");
  fakes_.add("meld");
  auto in = [&](const std::string& more) { return R"({"repoId":")" + id + R"(",)" + more + "}"; };
  for (const char* tool : {R"("tool":null)", R"("tool":"meld")"}) {
    auto d = h_.invoke("open_external_diff_tool", in(std::string(R"("filePath":"a.dat",)") + tool));
    ASSERT_TRUE(d.ok) << d.body;
    Started s = started_of(fakes_);
    EXPECT_EQ(s.program, "meld");
    EXPECT_EQ(s.args.back(), hostile.path().string() + "/a.dat");
    auto m =
        h_.invoke("open_external_merge_tool", in(std::string(R"("filePath":"c.txt",)") + tool));
    ASSERT_TRUE(m.ok) << m.body;
    EXPECT_EQ(started_of(fakes_).args.front(), "--output=" + hostile.path().string() + "/c.txt");
  }
  EXPECT_EQ(hostile.marks(), "");
}

TEST_F(ExternalToolsTest, RefusalsComeInOrderAndStartNothing) {
  repo_.commit_file("a.txt", "a\n", "first");
  fakes_.add("kdiff3");
  EXPECT_EQ(h_.invoke("open_external_diff_tool", R"({"repoId":"nope","filePath":"a","tool":"bad"})").body,
            "Repository not found");
  auto bad_tool =
      h_.invoke("open_external_merge_tool", args(R"("filePath":"a","tool":"intellij")"));
  EXPECT_EQ(bad_tool.body.rfind("Unknown external tool: 'intellij'. Allowed: vscode, ", 0), 0u) << bad_tool.body;
  auto option =
      h_.invoke("open_external_diff_tool", args(R"("filePath":"a","commitOid":"--output=x")"));
  EXPECT_EQ(option.body, "Invalid commit id: '--output=x'");

  // Paths that leave the work tree or enter the git folder, and a folder linked to outside.
  TempDir outside;
  std::ofstream(outside.path() / "secret.txt") << "secret\n";
  fs::create_directory_symlink(outside.path(), repo_.path() / "out");
  for (std::string bad :
       {"../a.txt", "/etc/passwd", ".git/config", "sub/.GIT/config", "", "a.txt\\u0000x"}) {
    for (const char* command : {"open_external_diff_tool", "open_external_merge_tool"}) {
      auto r = h_.invoke(command, args(R"("filePath":")" + bad + R"(","tool":"kdiff3")"));
      EXPECT_FALSE(r.ok) << command << " " << bad;
      EXPECT_EQ(r.body.rfind("Path refused: ", 0), 0u) << r.body;
    }
  }
  auto linked =
      h_.invoke("open_external_diff_tool", args(R"("filePath":"out/secret.txt","tool":"kdiff3")"));
  EXPECT_EQ(linked.body, services::path_refusal("out/secret.txt"));

  EXPECT_EQ(
      h_.invoke("open_external_merge_tool", args(R"("filePath":"a.txt","tool":"kdiff3")")).body,
      "'a.txt' is not in conflict");
  EXPECT_EQ(h_.invoke("open_external_diff_tool", args(R"("filePath":"a.txt","tool":"meld")")).body,
            "Failed to launch external diff tool: meld was not found on the program search path");
  EXPECT_EQ(
      h_.invoke("open_external_diff_tool", args(R"("filePath":"missing.txt","tool":"kdiff3")"))
          .body,
      "'missing.txt' is neither in the index nor in the work tree");
  EXPECT_TRUE(nothing_started());
}

TEST_F(ExternalToolsTest, LaunchFoldersOfEarlierDaysAreRemoved) {
  repo_.commit_file("a.txt", "a\n", "first");
  fakes_.add("kdiff3");
  auto old_folder = tmp_.path() / "sarovel-tool-old";
  auto recent = tmp_.path() / "sarovel-tool-recent";
  auto other = tmp_.path() / "not-ours";
  for (const auto& d : {old_folder, recent, other}) {
    fs::create_directory(d);
    std::ofstream(d / "f") << "x";
  }
  // A link with the same name is never followed, whatever its age.
  fs::create_directory_symlink(other, tmp_.path() / "sarovel-tool-link");
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(old_folder, two_days_ago);
  fs::last_write_time(other, two_days_ago);
  ASSERT_TRUE(
      h_.invoke("open_external_diff_tool", args(R"("filePath":"a.txt","tool":"kdiff3")")).ok);
  started();
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_TRUE(fs::exists(recent / "f"));
  EXPECT_TRUE(fs::exists(other / "f"));
  EXPECT_TRUE(fs::is_symlink(tmp_.path() / "sarovel-tool-link"));
}

TEST_F(ExternalToolsTest, PathsThatLeaveTheWorkTreeStartNothing) {
  fakes_.add("meld");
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
  EXPECT_TRUE(nothing_started());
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
