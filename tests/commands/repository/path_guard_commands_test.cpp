// Every command that takes a path of the work tree, sent each hostile spelling of a path exactly
// as the page would send it: each is refused with the one text, and git, the index and the file
// system (inside the repository and beside it) are left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "db/database.h"
#include "services/repository/path_guard.h"
#include "services/system_git/command_log.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using services::PathReach;

std::string q(const std::string& s) { return json::to_json(s); }

// Everything below `root` without following links: kind, bytes or link target, and mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    auto st = it->symlink_status();
    std::string rel = fs::relative(it->path(), root).string();
    std::string mode = std::to_string(static_cast<unsigned>(st.permissions()));
    if (fs::is_symlink(st)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "dir " + mode;
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      out[rel] = "file " + mode + " " + ss.str();
    }
  }
  return out;
}

void fill(std::string& text, std::string_view mark, const std::string& value) {
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
}

// Only what differs, so that a failure reads as what changed.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [k, v] : before) {
    auto it = after.find(k);
    if (it == after.end())
      out += "gone: " + k + "\n";
    else if (it->second != v)
      out += "changed: " + k + "\n";
  }
  for (const auto& [k, v] : after)
    if (!before.count(k)) out += "new: " + k + "\n";
  return out;
}

// A repository with a staged and an unstaged change, a folder beside it with a marker file,
// and two linked folders in the work tree: one leading to that folder, one staying inside.
struct Scene {
  test::GitRepo r;
  std::string id;
  std::string first, second;
  // As built: what every refused command must leave.
  std::string status_then, index_then;
  std::map<std::string, std::string> files_then;

  explicit Scene(test::Harness& h) {
    r.commit_file("a.txt", "a1\n", "first");
    r.write_file("s.txt", "s1\n");
    r.write_file("d/x.txt", "x1\n");
    r.commit_all("second");
    r.write_file("a.txt", "a1\na2\n");
    r.write_file("s.txt", "s2\n");
    r.git("add", "s.txt");
    fs::create_directories(outside());
    std::ofstream(outside() / "marker.txt") << "marker\n";
    fs::create_symlink(outside(), r.file("out"));
    fs::create_symlink("d", r.file("in"));
    id = h.ok_json("open_repo", "{\"path\":" + q(r.path().string()) + "}")["id"];
    first = r.rev_parse("HEAD~1");
    second = r.head();
    status_then = status();
    index_then = index();
    files_then = files();
  }

  fs::path outside() const { return r.path().parent_path() / "outside"; }

  // What must not change: git's view of the work tree, the index, and every file of the folder
  // that holds the repository and the outside one.
  std::string status() const {
    platform::ProcessOptions quiet;
    quiet.set("GIT_OPTIONAL_LOCKS", "0");
    return r.run({"status", "--porcelain=v1", "-z", "-uall", "--ignored"}, quiet).out;
  }
  std::string index() const { return r.run({"ls-files", "--stage", "-z"}).out; }
  std::map<std::string, std::string> files() const { return snapshot(r.path().parent_path()); }
};

class PathGuardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_app_store(env_, h_);
    command_log::clear_command_log();
  }

  test::TempEnv env_;
  test::Harness h_;
};

TEST_F(PathGuardCommands, EveryCommandRefusesEveryHostilePathAndChangesNothing) {
  auto scene = std::make_unique<Scene>(h_);

  struct Command {
    const char* name;
    PathReach reach;
    std::string args;  // after the repoId; `@` stands for the path, `<A>` and `<B>` for the
                       // first and second commit
  };
  const std::vector<Command> commands = {
      {"stage_files", PathReach::Entry, ",\"paths\":[\"s.txt\",@]"},
      {"unstage_files", PathReach::Entry, ",\"paths\":[\"s.txt\",@]"},
      {"discard_changes", PathReach::Entry, ",\"paths\":[\"a.txt\",@]"},
      {"delete_files", PathReach::Entry, ",\"paths\":[\"a.txt\",@]"},
      {"stage_hunk", PathReach::Entry, ",\"filePath\":@,\"hunkIndex\":0"},
      {"unstage_hunk", PathReach::Entry, ",\"filePath\":@,\"hunkIndex\":0"},
      {"discard_hunk", PathReach::Entry, ",\"filePath\":@,\"hunkIndex\":0"},
      {"stage_lines", PathReach::Entry, ",\"filePath\":@,\"lineNumbers\":[1],\"staged\":false"},
      {"stage_lines", PathReach::Entry, ",\"filePath\":@,\"lineNumbers\":[1],\"staged\":true"},
      {"discard_lines", PathReach::Entry, ",\"filePath\":@,\"lineNumbers\":[1]"},
      {"get_line_staging_diff", PathReach::Entry, ",\"filePath\":@,\"staged\":false"},
      {"get_working_file_diff", PathReach::Entry, ",\"filePath\":@,\"staged\":false"},
      {"get_file_full_path", PathReach::Entry, ",\"relativePath\":@"},
      {"mark_conflict_resolved", PathReach::Entry, ",\"filePath\":@"},
      {"edit_working_file_line", PathReach::Contents,
       ",\"filePath\":@,\"lineNumber\":1,\"newContent\":\"overwritten\""},
      {"get_conflict_content", PathReach::Contents, ",\"filePath\":@"},
      {"write_conflict_resolution", PathReach::Contents,
       ",\"filePath\":@,\"content\":\"overwritten\""},
      {"get_file_diff", PathReach::Name, ",\"commitOid\":<B>,\"filePath\":@"},
      {"get_file_diff_between_commits", PathReach::Name,
       ",\"oidA\":<A>,\"oidB\":<B>,\"filePath\":@"},
      {"get_file_at_commit", PathReach::Name, ",\"commitOid\":<B>,\"filePath\":@"},
      {"get_file_type_info", PathReach::Entry, ",\"filePath\":@"},
      {"get_file_blame", PathReach::Name, ",\"filePath\":@"},
      {"get_file_blame", PathReach::Name, ",\"filePath\":@,\"commitOid\":<A>"},
      {"get_file_history", PathReach::Name, ",\"filePath\":@"},
      {"get_file_history_for_range", PathReach::Name,
       ",\"filePath\":@,\"startLine\":1,\"endLine\":1"},
      {"get_commits_for_file", PathReach::Name, ",\"filePath\":@"},
      {"get_stash_file_diff", PathReach::Name, ",\"stashIndex\":0,\"filePath\":@"},
      {"apply_stash_files", PathReach::Entry, ",\"stashIndex\":0,\"filePaths\":[\"a.txt\",@]"},
      {"check_path_ignored", PathReach::Entry, ",\"filePath\":@"},
      {"restore_snapshot_file", PathReach::Entry, ",\"stashOid\":<B>,\"filePath\":@"},
      {"open_external_diff_tool", PathReach::Entry, ",\"filePath\":@"},
      {"open_external_merge_tool", PathReach::Entry, ",\"filePath\":@"},
      {"lock_lfs_file", PathReach::Entry, ",\"path\":@"},
      {"unlock_lfs_file", PathReach::Entry, ",\"path\":@"},
  };

  struct Hostile {
    const char* what;
    std::function<std::string(const Scene&)> path;
    bool only_on_disk = false;  // refused for what it meets in the work tree, not for its spelling
  };
  auto fixed = [](std::string p) { return [p](const Scene&) { return p; }; };
  const std::vector<Hostile> paths = {
      {"NUL after .git", fixed(std::string(".git\0", 5))},
      {"NUL after a tracked file", fixed(std::string("a.txt\0junk", 10))},
      {"absolute, outside", [](const Scene& s) { return (s.outside() / "marker.txt").string(); }},
      {"absolute, inside", [](const Scene& s) { return s.r.file("a.txt").string(); }},
      {"climbing out", fixed("../outside/marker.txt")},
      {"climbing out from a folder", fixed("d/../../outside/marker.txt")},
      {"climbing back in", fixed("d/../a.txt")},
      {"the work tree itself", fixed(".")},
      {"empty", fixed("")},
      {"the git folder", fixed(".git")},
      {"inside the git folder", fixed(".git/config")},
      {"upper case", fixed(".GIT/config")},
      {"mixed case", fixed(".Git/HEAD")},
      {"trailing dot and blank", fixed(".git. /config")},
      {"short name", fixed("GIT~1/config")},
      {"stream suffix", fixed(".git::$INDEX_ALLOCATION/config")},
      {"a nested git folder", fixed("d/.git/config")},
      {"through a linked folder leading outside", fixed("out/marker.txt"), true},
      {"through a linked folder inside", fixed("in/x.txt"), true},
  };

  ASSERT_NE(scene->status_then.find("?? out"), std::string::npos)
      << "the fixture's link is in place";
  // Every file, the index's among them, is compared after each call; git's own view of the work
  // tree and the index after each command's calls.
  for (const auto& cmd : commands) {
    for (const auto& hostile : paths) {
      SCOPED_TRACE(std::string(cmd.name) + cmd.args + " with " + hostile.what);
      std::string path = hostile.path(*scene);
      std::string args = cmd.args;
      fill(args, "<A>", q(scene->first));
      fill(args, "<B>", q(scene->second));
      fill(args, "@", q(path));
      auto reply = h_.invoke(cmd.name, "{\"repoId\":" + q(scene->id) + args + "}");
      if (!hostile.only_on_disk || cmd.reach != PathReach::Name) {
        EXPECT_FALSE(reply.ok) << reply.body;
        EXPECT_EQ(reply.body, services::path_refusal(path));
      }
      auto changed = differences(scene->files_then, scene->files());
      if (!changed.empty()) {
        ADD_FAILURE() << "changed:\n" << changed;
        scene = std::make_unique<Scene>(h_);  // the next call starts from an untouched one
      }
    }
    SCOPED_TRACE(cmd.name);
    EXPECT_EQ(scene->status(), scene->status_then);
    EXPECT_EQ(scene->index(), scene->index_then);
  }
}

TEST_F(PathGuardCommands, ALinkItselfIsAnEntryAndStagesAsALink) {
  Scene scene(h_);
  auto reply =
      h_.invoke("stage_files", "{\"repoId\":" + q(scene.id) + ",\"paths\":[\"out\",\"in\"]}");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(scene.r.git("ls-files", "-s", "--", "out").substr(0, 6), "120000");
  EXPECT_EQ(scene.r.git("ls-files", "-s", "--", "in").substr(0, 6), "120000");
  EXPECT_EQ(scene.r.git("cat-file", "-p", ":in"), "d");
  EXPECT_EQ(scene.r.git("ls-files", "--", "out/marker.txt", "in/x.txt"), "")
      << "nothing beyond them";
}

}  // namespace
}  // namespace sarovel
