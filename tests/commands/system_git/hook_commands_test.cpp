// The hook commands on real repositories, and the templates run by real git.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../desktop/desktop_fixture.h"
#include "services/system_git/hooks.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

// Checks the hook commands against what git itself does with the same repository. Tests call
// commands by repository row id, then look at the files in the hooks folder or run real commits
// and pushes to see whether a hook fires. A hook exists in two forms, the plain name that git runs
// and the same name with .disabled appended, and listing, toggling and deleting all work on that
// pair. Template tests build on the same calls, saving a template as a hook before git runs it.
// The helper here makes JSON literals for the argument text.
std::string q(const std::string& s) { return json::to_json(s); }

// git ends its output with a newline, which would otherwise become part of the path built from it.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Resolves symbolic links in the part of the path that exists and keeps the rest, so a hooks
// folder not yet created can still be compared. On an error the path comes back unchanged.
fs::path settled(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

class HookCommands : public test::DesktopFixture {
 protected:
  // The extra text is spliced in before the closing brace, so when present it must begin with a
  // comma.
  ipc::Reply call(const std::string& name, const std::string& repo_id,
                  const std::string& more = "") {
    return h_.invoke(name, "{\"repoId\":" + q(repo_id) + more + "}");
  }
  ipc::Reply save(const std::string& id, const std::string& hook, const std::string& content) {
    return call("save_hook", id, ",\"hookName\":" + q(hook) + ",\"content\":" + q(content));
  }
  std::string hooks_dir(const std::string& id) {
    auto r = call("get_hooks_status", id);
    EXPECT_TRUE(r.ok) << r.body;
    return json::Value::parse(r.body)["hooks_dir"].get<std::string>();
  }
  // Where git itself runs the hooks from, as an absolute path.
  static fs::path git_hooks_dir(const fs::path& dir) {
    // Running inside the folder lets git apply that repository's own configuration. The absolute
    // format makes relative hook paths, bare repositories and worktrees comparable.
    platform::ProcessOptions o;
    o.cwd = dir;
    auto r = platform::run_process(
        {"git", "rev-parse", "--path-format=absolute", "--git-path", "hooks"}, o);
    // A failed run gives an empty path, which can't match a real hooks folder, so the comparison
    // fails instead of passing by accident.
    return r ? trimmed(r->out) : std::string();
  }
};

// git is the reference: each row compares the folder the command reports with the one git names
// for the same directory.
TEST_F(HookCommands, HooksFolderIsTheOneGitRunsHooksFrom) {
  struct Case {
    const char* what;
    std::string hooks_path;  // core.hooksPath, empty for none
    bool bare;
    bool worktree;
  };
  // git resolves a relative core.hooksPath from where the hook runs: the top of the working tree,
  // or the repository folder itself when bare. A linked worktree thus has its own ci/hooks, while
  // its default hooks folder is the main repository's.
  std::vector<Case> cases = {
      {"default", "", false, false},
      {"relative value", "ci/hooks", false, false},
      {"absolute value", (env_.root() / "abs-hooks").string(), false, false},
      {"home-relative value", "~/my-hooks", false, false},
      {"bare, default", "", true, false},
      {"bare, relative value", "gh", true, false},
      {"linked worktree", "", false, true},
      {"linked worktree, relative value", "ci/hooks", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo r = c.bare ? GitRepo::bare() : GitRepo();
    // A bare repository has no working tree to commit from. The others get a commit because adding
    // a worktree needs one to start from.
    if (!c.bare) r.commit_file("a.txt", "a\n", "first");
    if (!c.hooks_path.empty()) r.git("config", "core.hooksPath", c.hooks_path);
    fs::path folder = r.path();
    if (c.worktree) {
      // The counter is still the old value here and grows below: the first worktree row, with n at
      // 6, uses wt6 and side6 and is stored as repo-7.
      folder = env_.root() / ("wt" + std::to_string(n));
      r.git("worktree", "add", "-q", folder.string(), "-b", "side" + std::to_string(n));
    }
    auto id = add_repo(folder, "repo-" + std::to_string(++n));
    EXPECT_EQ(settled(hooks_dir(id)), settled(git_hooks_dir(folder)));
  }
  // The home-relative value lands in the test's home.
  GitRepo r;
  r.git("config", "core.hooksPath", "~/my-hooks");
  auto id = add_repo(r.path(), "repo-home");
  // The loop only shows agreement with git. This pins the expansion of ~ to the test's own home
  // directory.
  EXPECT_EQ(fs::path(hooks_dir(id)), env_.home() / "my-hooks");
}

// The name is judged before the repository is looked up: for the unknown row, bad/name gets the
// name error and pre-commit gets "Repository not found".
TEST_F(HookCommands, OnlyKnownNamesAreAcceptedBeforeAnythingIsLookedUp) {
  GitRepo r;
  auto id = add_repo(r.path());
  struct Case {
    std::string repo;
    std::string name;
    std::string error;
  };
  // Matching is exact, so a capital letter or a trailing space is refused. The .disabled suffix is
  // a storage form and not a name, and lint.sh is refused here even though the listing shows such
  // files.
  std::vector<Case> cases = {
      {id, "Pre-commit", "Invalid hook name: Pre-commit"},
      {id, "pre-commit ", "Invalid hook name: pre-commit "},
      {id, "../pre-commit", "Invalid hook name: ../pre-commit"},
      {id, "../../config", "Invalid hook name: ../../config"},
      {id, "lint.sh", "Invalid hook name: lint.sh"},
      {id, "pre-commit.disabled", "Invalid hook name: pre-commit.disabled"},
      {"no-such-row", "bad/name", "Invalid hook name: bad/name"},
      {"no-such-row", "pre-commit", "Repository not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One argument set goes to all four commands. It includes the content and enabled values that
    // only some of them need, so a missing argument can't be what causes the refusal.
    for (auto command : {"get_hook_content", "save_hook", "toggle_hook", "delete_hook"}) {
      auto rep = call(command, c.repo,
                      ",\"hookName\":" + q(c.name) + ",\"content\":\"x\",\"enabled\":true");
      EXPECT_FALSE(rep.ok) << command;
      EXPECT_EQ(rep.body, c.error) << command;
    }
  }
  // Nothing was written anywhere: the hooks folder holds only git's samples.
  for (auto& e : fs::directory_iterator(r.path() / ".git" / "hooks"))
    EXPECT_EQ(e.path().extension(), ".sample") << e.path();
  EXPECT_FALSE(fs::exists(r.path() / ".git" / "config.disabled"));
}

TEST_F(HookCommands, ListingReadsEveryFormOnce) {
  GitRepo r;
  auto id = add_repo(r.path());
  auto dir = r.path() / ".git" / "hooks";
  // Binary mode and a string of explicit length write the bytes exactly as given.
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  // pre-commit is present in both forms and must appear once, as enabled. The unknown name lint.sh
  // also has both forms but keeps two entries.
  put("pre-commit", "#!/bin/sh\necho on\n");
  put("pre-commit.disabled", "#!/bin/sh\necho off\n");
  put("commit-msg.disabled", "#!/bin/sh\n# managed by HUSKY\n");
  put("lint.sh.disabled", "#!/bin/sh\n");
  put("lint.sh", "#!/bin/sh\n");
  put(".hidden", "x");
  // The length 4 is needed because the third byte is NUL, where a plain C string would end. The
  // byte 0xff can't occur in UTF-8, so this counts as a binary hook.
  put("post-commit", std::string("\xff\xfe\x00\x01", 4));
  put("pre-push", std::string(10000, 'a'));
  fs::create_directories(dir / "sub");

  auto status = json::Value::parse(call("get_hooks_status", id).body);
  std::vector<std::string> names;
  for (auto& h : status["hooks"]) names.push_back(h["name"].get<std::string>());
  // Sorted by name with the .disabled suffix removed. The hidden file, the subfolder and git's
  // .sample files don't appear.
  EXPECT_EQ(names, (std::vector<std::string>{"commit-msg", "lint.sh", "lint.sh", "post-commit",
                                             "pre-commit", "pre-push"}));
  // Returns a copy of the first entry with the name, and throws if there is none, so a missing
  // hook ends the test with its name.
  auto find = [&](const std::string& name) {
    for (auto& h : status["hooks"])
      if (h["name"].get<std::string>() == name) return h;
    throw std::runtime_error("no " + name);
  };
  EXPECT_TRUE(find("pre-commit")["enabled"].get<bool>());
  EXPECT_EQ(find("pre-commit")["file_path"].get<std::string>(), (dir / "pre-commit").string());
  EXPECT_FALSE(find("commit-msg")["enabled"].get<bool>());
  // The marker in the file is in capitals, so detection ignores case.
  EXPECT_TRUE(find("commit-msg")["is_framework_managed"].get<bool>());
  EXPECT_EQ(find("post-commit")["content"].get<std::string>(), "[Binary hook]");
  EXPECT_FALSE(find("post-commit")["is_framework_managed"].get<bool>());
  // The listing carries a preview: 500 of the 10000 bytes written. Reading the single hook below
  // returns all of them.
  EXPECT_EQ(find("pre-push")["content"].get<std::string>().size(), 500u);

  auto whole = call("get_hook_content", id, R"(,"hookName":"pre-push")");
  EXPECT_EQ(json::Value::parse(whole.body).get<std::string>().size(), 10000u);
  auto binary = call("get_hook_content", id, R"(,"hookName":"post-commit")");
  // Reading one binary hook is an error, whereas the listing shows a marker in place of its
  // content.
  EXPECT_EQ(binary.body, "Hook file contains non-UTF8 content (binary hook)");
  // update is an accepted hook name with no file, so the answer is "not found" and not "Invalid
  // hook name".
  EXPECT_EQ(call("get_hook_content", id, R"(,"hookName":"update")").body,
            "Hook 'update' not found");
}

TEST_F(HookCommands, FrameworkDetection) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // path, content ("/" ends a folder)
    std::string kind;                                        // empty: none
    std::string config;
  };
  // Order decides when several tools are present: the .husky folder beats lefthook.yml. In
  // package.json the dependency key husky counts, but the same letters inside "husky/run" don't.
  std::vector<Case> cases = {
      {"nothing", {}, "", ""},
      {"husky folder wins over lefthook",
       {{".husky/", ""}, {"lefthook.yml", ""}},
       "Husky",
       ".husky"},
      {"package.json naming husky",
       {{"package.json", R"({"devDependencies":{"husky":"9"}})"}},
       "Husky",
       "package.json"},
      {"package.json with husky only in a path",
       {{"package.json", R"({"x":"husky/run"})"}},
       "",
       ""},
      {"lefthook yaml", {{"lefthook.yaml", ""}}, "Lefthook", "lefthook.yaml"},
      {"dotted lefthook", {{".lefthook.yml", ""}}, "Lefthook", ".lefthook.yml"},
      {"pre-commit", {{".pre-commit-config.yaml", ""}}, "PreCommit", ".pre-commit-config.yaml"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo r;
    for (auto& [path, content] : c.files) {
      if (path.back() == '/')
        fs::create_directories(r.path() / path);
      else
        r.write_file(path, content);
    }
    auto id = add_repo(r.path(), "fw-" + std::to_string(++n));
    auto fw = json::Value::parse(call("get_hooks_status", id).body)["framework"];
    // No framework is reported as JSON null, not as an object with empty fields.
    if (c.kind.empty()) {
      EXPECT_TRUE(fw.is_null());
    } else {
      ASSERT_FALSE(fw.is_null());
      EXPECT_EQ(fw["kind"].get<std::string>(), c.kind);
      // The reported path is absolute, joined to the repository folder.
      EXPECT_EQ(fs::path(fw["config_path"].get<std::string>()), r.path() / c.config);
    }
  }
}

TEST_F(HookCommands, SaveMakesHooksGitRunsAndKeepsAChosenMode) {
  GitRepo r;
  r.git("config", "core.hooksPath", "ci/hooks");  // a folder that does not exist yet
  auto id = add_repo(r.path());
  auto hook = r.path() / "ci" / "hooks" / "pre-commit";
  // The save has to create ci/hooks itself, parent folder included.
  ASSERT_TRUE(save(id, "pre-commit", "#!/bin/sh\necho refused >&2\nexit 1\n").ok);
  // The umask can only be read by setting it, so it is changed for a moment and put back at once.
  mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(hook.c_str(), &st), 0);
  // A new hook is executable within the limits of the umask: a mask of 022 gives 0755, a mask of
  // 077 gives 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

  r.write_file("a.txt", "a\n");
  r.git("add", "a.txt");
  auto refused = r.run({"commit", "-m", "x"});
  EXPECT_NE(refused.exit_code, 0);
  // The hook's own message shows that the hook stopped the commit, not some other failure.
  EXPECT_NE(refused.err.find("refused"), std::string::npos);

  // A mode the user chose survives a save.
  ::chmod(hook.c_str(), 0700);
  ASSERT_TRUE(save(id, "pre-commit", "#!/bin/sh\nexit 0\n").ok);
  ASSERT_EQ(::stat(hook.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file staged for the refused attempt is still in the index, so the same commit now goes
  // through.
  EXPECT_EQ(r.run({"commit", "-m", "x"}).exit_code, 0);

  // A file where the folder should be: nothing is created.
  GitRepo blocked;
  blocked.git("config", "core.hooksPath", "hooks-file");
  blocked.write_file("hooks-file", "not a folder");
  auto bid = add_repo(blocked.path(), "repo-blocked");
  auto failed = save(bid, "pre-commit", "#!/bin/sh\n");
  EXPECT_FALSE(failed.ok);
  // rfind with position 0 is a starts-with test. Only the beginning is pinned, and the full body
  // is printed on failure.
  EXPECT_EQ(failed.body.rfind("Failed to write hook: ", 0), 0u) << failed.body;
}

TEST_F(HookCommands, ToggleAndDeleteMoveBetweenTheForms) {
  GitRepo r;
  // This commit must come before the hook is saved, since the hook refuses commits. It also makes
  // a.txt tracked, which commit -a relies on below.
  r.commit_file("a.txt", "a\n", "first");
  auto id = add_repo(r.path());
  auto dir = r.path() / ".git" / "hooks";
  auto name = R"(,"hookName":"pre-commit")";
  ASSERT_TRUE(save(id, "pre-commit", "#!/bin/sh\nexit 1\n").ok);

  // Switching on looks for the .disabled form. Only the enabled form exists, so the reply is "not
  // found", not a silent success.
  EXPECT_EQ(call("toggle_hook", id, std::string(name) + R"(,"enabled":true)").body,
            "Hook 'pre-commit' not found");
  ASSERT_TRUE(call("toggle_hook", id, std::string(name) + R"(,"enabled":false)").ok);
  EXPECT_TRUE(fs::exists(dir / "pre-commit.disabled"));
  EXPECT_FALSE(fs::exists(dir / "pre-commit"));
  r.write_file("a.txt", "b\n");
  EXPECT_EQ(r.run({"commit", "-am", "off"}).exit_code, 0);  // git ignores the switched-off form

  ASSERT_TRUE(call("toggle_hook", id, std::string(name) + R"(,"enabled":true)").ok);
  r.write_file("a.txt", "c\n");
  // The hook exits with 1, so a refused commit proves that git runs it again after the move back.
  EXPECT_NE(r.run({"commit", "-am", "on"}).exit_code, 0);

  // Both forms: switching on replaces the enabled one; delete removes both.
  std::ofstream(dir / "pre-commit.disabled") << "#!/bin/sh\necho from-disabled\n";
  ASSERT_TRUE(call("toggle_hook", id, std::string(name) + R"(,"enabled":true)").ok);
  EXPECT_EQ(json::Value::parse(call("get_hook_content", id, name).body).get<std::string>(),
            "#!/bin/sh\necho from-disabled\n");
  std::ofstream(dir / "pre-commit.disabled") << "x";
  ASSERT_TRUE(call("delete_hook", id, name).ok);
  EXPECT_FALSE(fs::exists(dir / "pre-commit"));
  EXPECT_FALSE(fs::exists(dir / "pre-commit.disabled"));
  // Deleting a hook with neither form left is an error, so a second delete doesn't pass quietly.
  EXPECT_EQ(call("delete_hook", id, name).body, "Hook 'pre-commit' not found");

  // Only the disabled form: delete takes it.
  std::ofstream(dir / "commit-msg.disabled") << "x";
  // The reverse of the earlier case: switching off needs the enabled form, and only the .disabled
  // one is there.
  EXPECT_EQ(call("toggle_hook", id, R"(,"hookName":"commit-msg","enabled":false)").body,
            "Hook 'commit-msg' not found");
  ASSERT_TRUE(call("delete_hook", id, R"(,"hookName":"commit-msg")").ok);
  EXPECT_FALSE(fs::exists(dir / "commit-msg.disabled"));
}

// Finds a template by its title and installs it through the ordinary save command, so git runs the
// same text a user would get.
class HookTemplates : public HookCommands {
 protected:
  // An unknown title throws, which ends the test instead of installing an empty hook.
  std::string content_of(const std::string& title) {
    auto list = h_.ok_json("get_hook_templates");
    for (auto& t : list)
      if (t["name"].get<std::string>() == title) return t["content"].get<std::string>();
    throw std::runtime_error("no template " + title);
  }
  std::string type_of(const std::string& title) {
    auto list = h_.ok_json("get_hook_templates");
    for (auto& t : list)
      if (t["name"].get<std::string>() == title) return t["hook_type"].get<std::string>();
    throw std::runtime_error("no template " + title);
  }
  // Saves the template under the hook type it names. The ASSERT leaves only this helper; the
  // calling test goes on after a failure.
  void install(const std::string& id, const std::string& title) {
    auto r = save(id, type_of(title), content_of(title));
    ASSERT_TRUE(r.ok) << r.body;
  }
};

TEST_F(HookTemplates, ListIsFixedAndEveryTypeIsAccepted) {
  auto list = h_.ok_json("get_hook_templates");
  ASSERT_EQ(list.size(), 7u);
  std::vector<std::string> types;
  for (auto& t : list) {
    types.push_back(t["hook_type"].get<std::string>());
    auto content = t["content"].get<std::string>();
    // The first line must be the bare interpreter line. With a carriage return at its end, the
    // system would look for an interpreter whose name includes that character.
    EXPECT_EQ(content.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find('\r'), std::string::npos);
    EXPECT_EQ(content.find('\t'), std::string::npos);
    EXPECT_EQ(content.find(" \n"), std::string::npos);
    // A template whose type isn't a known hook name would be refused on saving.
    EXPECT_TRUE(hooks::is_known_hook(types.back()));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"pre-commit", "pre-commit", "pre-commit", "commit-msg",
                                             "commit-msg", "pre-push", "pre-push"}));
  // The two that call npm are checked by their bytes only.
  EXPECT_EQ(content_of("Lint staged files").size(), 64u);
  EXPECT_EQ(content_of("Run tests before push").size(), 152u);
}

TEST_F(HookTemplates, PreCommitTemplatesJudgeRealCommits) {
  struct Case {
    const char* title;
    std::string file;
    std::string content;
    bool accepted;
    const char* says;
  };
  // 6 << 20 is 6291456 bytes, over the 5 MB limit, and 1 << 20 is 1048576, well under it. The
  // accepted app.js row shows that the file type alone isn't refused.
  std::vector<Case> cases = {
      {"Prevent large files", "big.bin", std::string(6 << 20, 'x'), false, "exceeds 5MB limit"},
      {"Prevent large files", "small.bin", std::string(1 << 20, 'x'), true, ""},
      {"Check for debug statements", "app.js", "console.log(1)\n", false, "Debug statements found"},
      {"Check for debug statements", "app.py", "import pdb\n", false, "Debug statements found"},
      {"Check for debug statements", "app.js", "let x = 1\n", true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " " + c.file);
    GitRepo r;
    // Committed before the hook is installed, so the template judges only the commit under test.
    r.commit_file("README", "r\n", "first");
    auto id = add_repo(r.path(), "t-" + std::to_string(++n));
    install(id, c.title);
    r.write_file(c.file, c.content);
    r.git("add", c.file);
    auto run = r.run({"commit", "-m", "add"});
    EXPECT_EQ(run.exit_code == 0, c.accepted) << run.err;
    // A hook may write to either stream, so both are searched. The text also rules out a commit
    // that failed for another reason.
    if (!c.accepted) EXPECT_NE((run.out + run.err).find(c.says), std::string::npos);
  }
}

TEST_F(HookTemplates, CommitMsgTemplatesJudgeMessages) {
  struct Case {
    const char* title;
    const char* message;
    bool accepted;
  };
  // The refused rows each break one rule: no type at all, no space after the colon, an unlisted
  // type, a ticket in lower case, and a ticket that isn't at the start.
  std::vector<Case> cases = {
      {"Conventional commits", "feat(auth): add login page", true},
      {"Conventional commits", "fix: a bug", true},
      {"Conventional commits", "added things", false},
      {"Conventional commits", "feat:missing space", false},
      {"Conventional commits", "wip(x): nope", false},
      {"Ticket number prefix", "PROJ-123 fix the thing", true},
      {"Ticket number prefix", "proj-123 lower case", false},
      {"Ticket number prefix", "fix PROJ-123 later", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    GitRepo r;
    r.commit_file("README", "r\n", "first");
    auto id = add_repo(r.path(), "m-" + std::to_string(++n));
    install(id, c.title);
    r.write_file("a.txt", c.message);
    r.git("add", "a.txt");
    EXPECT_EQ(r.run({"commit", "-m", c.message}).exit_code == 0, c.accepted);
  }
}

TEST_F(HookTemplates, ForcePushToMainIsStoppedAndPlainPushesPass) {
  auto remote = GitRepo::bare();
  // A remote whose path holds "-f", which the pushed arguments show to the hook.
  auto odd = env_.root() / "remote-f.git";
  GitRepo r;
  r.commit_file("a.txt", "1\n", "first");
  r.git("init", "-q", "--bare", odd.string());
  r.add_remote("origin", remote.path().string());
  r.add_remote("dash", odd.string());
  auto id = add_repo(r.path());
  // Installed before the first push, so the pushes that create main on the remotes pass through
  // the hook as well.
  install(id, "Prevent force push to main");

  ASSERT_EQ(r.run({"push", "-q", "origin", "main"}).exit_code, 0);
  ASSERT_EQ(r.run({"push", "-q", "dash", "main"}).exit_code, 0);
  r.commit_file("a.txt", "2\n", "second");
  EXPECT_EQ(r.run({"push", "-q", "dash", "main"}).exit_code, 0);  // a fast-forward
  EXPECT_EQ(r.run({"push", "-q", "origin", "main"}).exit_code, 0);

  // Replaces the second commit, which origin already has, so the next push of main is no longer a
  // fast-forward.
  r.git("commit", "-q", "--amend", "-m", "rewritten");
  auto forced = r.run({"push", "--force", "origin", "main"});
  EXPECT_NE(forced.exit_code, 0);
  EXPECT_NE((forced.out + forced.err).find("Force push to 'main' is not allowed"),
            std::string::npos)
      << forced.err;
  // The plus sign forces the update without a --force option, so looking for that option alone
  // would miss it. The remote still holds the old commit because the previous push was stopped.
  auto plus = r.run({"push", "origin", "+main"});
  EXPECT_NE(plus.exit_code, 0);
  // Another branch may be rewritten freely.
  r.checkout_new_branch("topic");
  // The branch must exist on the remote first; otherwise the later push would create it instead of
  // rewriting it.
  ASSERT_EQ(r.run({"push", "-q", "origin", "topic"}).exit_code, 0);
  r.git("commit", "-q", "--amend", "-m", "topic rewritten");
  EXPECT_EQ(r.run({"push", "-q", "--force", "origin", "topic"}).exit_code, 0);
}

}  // namespace
}  // namespace sarovel
