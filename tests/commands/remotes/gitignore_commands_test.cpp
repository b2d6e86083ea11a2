// The .gitignore commands through the dispatcher, checked with the file's bytes and with
// `git check-ignore`.
#include <gtest/gtest.h>

#include "commands/remotes/repo_tools_fixture.h"
#include "services/remotes/gitignore.h"
#include "support/libgit2_home.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::cq;

class Gitignore : public test::RepoToolsFixture {
 protected:
  void set_global(const std::optional<std::string>& value) {
    if (value)
      src_.git("config", "--global", "core.excludesFile", *value);
    else
      src_.run({"config", "--global", "--unset", "core.excludesFile"});
  }
};

TEST_F(Gitignore, GlobalExcludesFile) {
  src_.commit_file("a.txt", "1\n", "one");
  auto id = add_row(src_);
  fs::path home = env_.home();
  fs::path xdg = env_.config_home() / "git" / "ignore";
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    bool make_xdg, make_global;
    fs::path expected;
    bool exists;
  };
  const Case cases[] = {
      {"tilde", "~/x", false, false, home / "x", false},
      {"unset, both default files", std::nullopt, true, true, xdg, true},
      {"unset, only the older file", std::nullopt, false, true, home / ".gitignore_global", true},
      {"unset, none", std::nullopt, false, false, fs::path{}, false},
      {"setting wins over the default files", (home / "mine").string(), true, true, home / "mine",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(xdg);
    fs::remove(home / ".gitignore_global");
    if (c.make_xdg) {
      fs::create_directories(xdg.parent_path());
      std::ofstream(xdg) << "*.xdg\n";
    }
    if (c.make_global) std::ofstream(home / ".gitignore_global") << "*.old\n";
    set_global(c.setting);
    auto got = ok("get_gitignore", id);
    EXPECT_EQ(got["global_path"], c.expected.string());
    EXPECT_EQ(got["global_exists"], c.exists);
    if (c.exists) {
      EXPECT_EQ(got["global_content"], c.expected == xdg ? "*.xdg\n" : "*.old\n");
    }
    EXPECT_EQ(got["path"], (src_.path() / ".gitignore").string());
    EXPECT_EQ(got["exists"], false);
  }
}

TEST_F(Gitignore, AddPattern) {
  src_.commit_file("a.txt", "1\n", "one");
  auto id = add_row(src_);
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string pattern;
    std::string after;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "dist/", "dist/\n"},
      {"trimmed", std::nullopt, "  dist/ \t", "dist/\n"},
      {"present with blanks", "  dist/  \nx\n", " dist/", "  dist/  \nx\n"},
      {"present with CRLF", "dist/\r\nx\r\n", "dist/", "dist/\r\nx\r\n"},
      {"present without final line end", "a\ndist/", "dist/", "a\ndist/"},
      {"letter case counts", "dist/\n", "Dist/", "dist/\nDist/\n"},
      {"no final line end", "a", "b", "a\nb\n"},
      {"empty pattern, blank line present", "a\n\nb\n", "   ", "a\n\nb\n"},
      {"empty pattern, empty file", "", "", "\n"},
      {"escaped trailing blank kept", "", "/a\\ ", "/a\\ \n"},
      {"unicode blanks trimmed", "", "\xE3\x80\x80x\xC2\xA0", "x\n"},
      {"not UTF-8 keeps its bytes", "\xff\xfe old\n", "new", "\xff\xfe old\nnew\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(src_.file(".gitignore"));
    if (c.before) src_.write_file(".gitignore", *c.before);
    auto r = call("add_gitignore_pattern", id, ",\"pattern\":" + cq(c.pattern));
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(slurp(src_.file(".gitignore")), c.after);
  }
  // A non-UTF-8 file reads as empty text but exists.
  auto got = ok("get_gitignore", id);
  EXPECT_EQ(got["exists"], true);
  EXPECT_EQ(got["content"], "");
  // Saving over it would lose what the editor could not show.
  auto saved = call("save_gitignore", id, ",\"content\":\"x\\n\"");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.body.rfind("Failed to write .gitignore: ", 0), 0u) << saved.body;
  EXPECT_EQ(slurp(src_.file(".gitignore")), "\xff\xfe old\nnew\n");
}

TEST_F(Gitignore, SymlinkOutsideIsNeitherReadNorWritten) {
  src_.commit_file("a.txt", "1\n", "one");
  auto id = add_row(src_);
  fs::path outside = work_.path() / "bashrc";
  std::ofstream(outside) << "export SECRET=1\n";
  fs::create_symlink(outside, src_.file(".gitignore"));

  auto got = ok("get_gitignore", id);
  EXPECT_EQ(got["content"], "");
  for (auto [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"add_gitignore_pattern", ",\"pattern\":\"x\""},
           {"append_gitignore_template", ",\"templateName\":\"Docker\""},
           {"save_gitignore", ",\"content\":\"y\\n\""}}) {
    SCOPED_TRACE(cmd);
    auto r = call(cmd, id, args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.body.find("symbolic link"), std::string::npos) << r.body;
  }
  EXPECT_EQ(slurp(outside), "export SECRET=1\n");
  EXPECT_TRUE(fs::is_symlink(src_.file(".gitignore")));
}

TEST_F(Gitignore, SaveAndTemplates) {
  src_.commit_file("a.txt", "1\n", "one");
  auto id = add_row(src_);
  EXPECT_TRUE(call("save_gitignore", id, ",\"content\":\"\"").ok);
  EXPECT_TRUE(fs::exists(src_.file(".gitignore")));
  EXPECT_EQ(slurp(src_.file(".gitignore")), "");
  EXPECT_TRUE(call("append_gitignore_template", id, ",\"templateName\":\"Docker\"").ok);
  EXPECT_EQ(slurp(src_.file(".gitignore")),
            "\n# === Docker ===\ndocker-compose.override.yml\n.docker/\n");
  auto missing = call("append_gitignore_template", id, ",\"templateName\":\"docker\"");
  EXPECT_EQ(missing.body, "Template 'docker' not found");

  auto templates = h_.ok_json("get_gitignore_templates");
  const std::pair<const char*, std::pair<int, int>> sizes[] = {
      {"Node.js", {12, 138}},      {"Rust", {4, 37}},      {"Python", {29, 258}},
      {"Java", {21, 191}},         {"Go", {9, 61}},        {"C / C++", {21, 130}},
      {".NET / C#", {17, 159}},    {"Ruby", {15, 165}},    {"Swift / Xcode", {21, 251}},
      {"macOS", {14, 198}},        {"Windows", {13, 140}}, {"Linux", {5, 43}},
      {"JetBrains IDEs", {6, 45}}, {"VS Code", {7, 126}},  {"Terraform", {13, 171}},
      {"Docker", {2, 37}},
  };
  ASSERT_EQ(templates.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(sizes[i].first);
    EXPECT_EQ(templates[i]["name"], sizes[i].first);
    std::string content = templates[i]["content"];
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), sizes[i].second.first);
    EXPECT_EQ(static_cast<int>(content.size()), sizes[i].second.second);
  }
  std::string mac = templates[9]["content"];
  EXPECT_NE(mac.find("\nIcon\\r\n"), std::string::npos);
}

TEST_F(Gitignore, CheckPathIgnoredAgreesWithGit) {
  src_.write_file(".gitignore", "*.log\n!keep.log\nbuild/\n/a\\[1\\]\\ \\*.log\n");
  src_.write_file("sub/.gitignore", "local.txt\n");
  src_.commit_all("rules");
  std::ofstream(env_.root() / "global-ignore") << "*.glob\n";
  src_.git("config", "--global", "core.excludesFile", (env_.root() / "global-ignore").string());
  // libgit2 looks for the user's configuration under a home of its own: the same file there.
  fs::create_directories(env_.root() / "libgit2-home");
  fs::copy_file(env_.git_config(), env_.root() / "libgit2-home" / ".gitconfig");
  test::Libgit2GlobalConfigIn global(env_.root() / "libgit2-home");
  auto id = add_row(src_);
  for (const char* path :
       {"x.log", "keep.log", "build/out.o", "build", "build/", "sub/", "sub/local.txt", "local.txt",
        "a.txt", "deep/x.glob", "a[1] *.log", "a1 x.log", "a\\b.txt"}) {
    SCOPED_TRACE(path);
    auto r = src_.run({"check-ignore", "-q", "--no-index", "--", path});
    bool git_says = r.exit_code == 0;
    EXPECT_EQ(ok("check_path_ignored", id, ",\"filePath\":" + cq(path)).get<bool>(), git_says);
  }
}

TEST(GitignoreTrim, KeepsEscapedTrailingBlank) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a  ", "a"},      {"a\\ ", "a\\ "}, {"a\\  ", "a\\ "},
      {"a\\\\ ", "a\\\\"}, {"\ta\r\n", "a"}, {" ", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(services::trim_ignore_pattern(in), out) << in;
}

}  // namespace
}  // namespace sarovel
