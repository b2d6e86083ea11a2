// Folder paths as a user types them, read against a home of repositories, folders and files
// made with git; the repository found for a folder is the one git itself finds from it.
#include "services/repository/folder_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/repository/working_tree_fixture.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::wt::run;

class FolderTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = env_.home().string();
    fs::create_directories(env_.home() / "projects" / "app" / "src" / "deep");
    git({"init", "-q"}, "projects/app");
    std::ofstream(env_.home() / "projects" / "app" / "README.md") << "hello\n";
    fs::create_directories(env_.home() / "notes");
    git({"init", "-q", "--bare", "bare.git"}, "");
  }
  std::string git(std::vector<std::string> args, const std::string& rel) {
    args.insert(args.begin(), "git");
    auto r = run(args, env_.home() / rel);
    if (r.code != 0) throw std::runtime_error("git failed: " + r.out);
    return r.out;
  }
  // What git names as the working-tree root when run in the folder.
  std::string toplevel(const std::string& rel) {
    auto out = git({"rev-parse", "--show-toplevel"}, rel);
    return out.substr(0, out.find('\n'));
  }

  test::TempEnv env_;
  std::string home_;
};

TEST_F(FolderTarget, FindsTheRepositoryAsGitDoesFromAnyFolderInIt) {
  const std::string app = toplevel("projects/app");
  EXPECT_EQ(toplevel("projects/app/src/deep"), app);
  struct Case {
    std::string typed;
    std::string path;
    std::optional<std::string> repository;
  };
  for (const auto& c : {
           Case{"~/projects/app/src/deep", home_ + "/projects/app/src/deep", app},
           Case{"~/projects/app/", home_ + "/projects/app", app},
           Case{home_ + "/projects/app/src//", home_ + "/projects/app/src", app},
           Case{"~/projects/app/.git", home_ + "/projects/app/.git", app},
           Case{"~/bare.git", home_ + "/bare.git", home_ + "/bare.git"},
           Case{"~", home_, std::nullopt},
           Case{"~/", home_, std::nullopt},
           Case{"~/notes", home_ + "/notes", std::nullopt},
           Case{"~/projects", home_ + "/projects", std::nullopt},
       }) {
    auto t = services::locate_folder(c.typed);
    ASSERT_TRUE(t.ok()) << c.typed << ": " << t.error();
    EXPECT_EQ(t->path, c.path) << c.typed;
    EXPECT_EQ(t->repository, c.repository) << c.typed;
  }
}

TEST_F(FolderTarget, RefusesWhatIsNoFolderWithASentence) {
  const std::string full = "Enter the full path of the folder, starting with / or ~.";
  struct Case {
    std::string typed;
    std::string error;
  };
  for (const auto& c : {
           Case{"", "Enter the path of a folder."},
           Case{"projects/app", "\"projects/app\" is a relative path. " + full},
           Case{"./app", "\"./app\" is a relative path. " + full},
           Case{"../notes", "\"../notes\" is a relative path. " + full},
           Case{"~bob/src",
                "\"~bob/src\" is not understood: ~ stands only for your own home folder. " + full},
           Case{std::string("/tmp\0/x", 7), "The path contains a NUL character."},
           Case{"~/missing", "There is no folder at " + home_ + "/missing."},
           Case{"~/notes/typo/deeper", "There is no folder at " + home_ + "/notes/typo/deeper."},
           Case{"~/projects/app/README.md",
                home_ + "/projects/app/README.md is a file, not a folder."},
           Case{"~/projects/app/README.md/x",
                "There is no folder at " + home_ + "/projects/app/README.md/x."},
           Case{"/dev/null", "/dev/null is not a folder."},
       }) {
    auto t = services::locate_folder(c.typed);
    ASSERT_FALSE(t.ok()) << c.typed;
    EXPECT_EQ(t.error(), c.error) << c.typed;
  }
  EXPECT_FALSE(fs::exists(env_.home() / "missing"));
  EXPECT_FALSE(fs::exists(env_.home() / "notes" / "typo"));
}

TEST_F(FolderTarget, HomeFolderComesFromTheEnvironment) {
  env_.set("HOME", home_ + "/projects/");
  auto t = services::locate_folder("~/app/src");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->path, home_ + "/projects/app/src");
  EXPECT_EQ(services::expand_folder_path("~").value(), home_ + "/projects");
}

}  // namespace
}  // namespace sarovel
