// File names that are not valid UTF-8 reach the page repaired (each broken sequence shown as
// U+FFFD) and come back from it in that form. Every command that takes a path of the work tree,
// sent exactly the JSON the page sends, must then act on the one file it was shown for, and do to
// it what it does to a plainly named twin; where the shown form stands for no file or for more
// than one, it refuses and nothing changes. Checked with git and the files' bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "db/database.h"
#include "services/system_git/command_log.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;

std::string q(const std::string& s) { return json::to_json(s); }

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A file's three versions, each with a word of its own in every line, so that the lines of one
// file can never pass for another's: HEAD has two lines, the index a third, the work tree a
// fourth.
struct Versions {
  std::string head, index, work;
  explicit Versions(const std::string& tag)
      : head(tag + " a\n" + tag + " b\n"),
        index(head + tag + " staged\n"),
        work(index + tag + " work\n") {}
};

// What git and the file system say about one name: the status letters, the index entry's mode
// and content, and the work-tree bytes.
struct Seen {
  std::string xy, index, work;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "[" << s.xy << "] index {" << s.index << "} work {" << s.work << "}";
}

// A repository built with git, where every file has its three versions (the tag being the
// file's own word). Each call works on a copy of it, so that what a command changed is seen
// against the state every copy starts from.
struct Template {
  test::GitRepo r;
  std::map<std::string, Seen> then;

  explicit Template(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> add = {"add", "--"};
    for (const auto& [name, tag] : files) r.write_file(name, Versions(tag).head);
    r.commit_all("first");
    for (const auto& [name, tag] : files) {
      r.write_file(name, Versions(tag).index);
      add.push_back(name);
    }
    r.git_args(add);
    for (const auto& [name, tag] : files) r.write_file(name, Versions(tag).work);
    then = seen(r.path());
  }

  // Everything git and the work tree hold in `dir`, by raw name: any name of git's status or
  // the index, and every file of the work tree.
  std::map<std::string, Seen> seen(const fs::path& dir) const {
    std::map<std::string, Seen> out;
    platform::ProcessOptions in_dir;
    in_dir.cwd = dir;
    in_dir.set("GIT_OPTIONAL_LOCKS", "0");
    auto git = [&](std::vector<std::string> args, std::string input = {}) {
      auto o = in_dir;
      o.stdin_data = std::move(input);
      auto run = r.run(args, o);
      if (!run.success()) throw std::runtime_error("git failed: " + run.err);
      return run.out;
    };
    auto records = [](const std::string& text) {
      std::vector<std::string> out;
      for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\0', pos);
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
      }
      return out;
    };
    for (const auto& rec :
         records(git({"status", "--porcelain=v1", "-z", "-uall", "--no-renames"})))
      out[rec.substr(3)].xy = rec.substr(0, 2);
    // "<mode> <oid> <stage>\t<name>", and every blob's bytes in one run.
    std::vector<std::pair<std::string, std::string>> entries;
    std::string oids;
    for (const auto& rec : records(git({"ls-files", "-s", "-z"}))) {
      entries.push_back({rec.substr(rec.find('\t') + 1), rec.substr(0, 6)});
      oids += rec.substr(7, 40) + "\n";
    }
    std::string blobs = git({"cat-file", "--batch"}, oids);
    size_t pos = 0;
    for (const auto& [name, mode] : entries) {
      size_t eol = blobs.find('\n', pos);
      size_t size = std::stoul(blobs.substr(blobs.rfind(' ', eol) + 1, eol));
      out[name].index = mode + " " + blobs.substr(eol + 1, size);
      pos = eol + 1 + size + 1;
    }
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) continue;
      std::ifstream file(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      out[fs::relative(it->path(), dir).string()].work = bytes.str();
    }
    return out;
  }
};

// A copy of the template, opened as the page opens a repository.
struct Scene {
  test::TempDir dir;
  fs::path path = dir.path() / "repo";
  std::string id;

  Scene(const Template& t, test::Harness& h) {
    fs::copy(t.r.path(), path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    id = h.ok_json("open_repo", "{\"path\":" + q(path.string()) + "}")["id"];
  }
};

// A name as it lies on disk, the form the page is shown, and a plainly named twin of the same
// shape (so that a diff's file name is the same last component).
struct Named {
  const char* what;
  std::string name;
  std::string shown;
  std::string twin;
};

const std::vector<Named> kNames = {
    {"Latin-1 name", "caf\xe9.txt", "caf\uFFFD.txt", "cafe.txt"},
    {"Latin-1 folder", "d\xe9j\xe0/f.txt", "d\uFFFDj\uFFFD/f.txt", "deja/f.txt"},
    {"a cut UTF-8 sequence, one mark for the whole of it", "x\xe2\x82.txt", "x\uFFFD.txt",
     "xe.txt"},
    {"a name that really holds U+FFFD", "r\uFFFDel.txt", "r\uFFFDel.txt", "reel.txt"},
};

struct Command {
  const char* name;
  std::string args;  // after the repoId; `@` stands for the path
};

// Every one of them has something to do on a file in the state Versions leaves it in.
const std::vector<Command> kCommands = {
    {"stage_files", ",\"paths\":[@]"},
    {"unstage_files", ",\"paths\":[@]"},
    {"discard_changes", ",\"paths\":[@]"},
    {"delete_files", ",\"paths\":[@]"},
    {"stage_hunk", ",\"filePath\":@,\"hunkIndex\":0"},
    {"unstage_hunk", ",\"filePath\":@,\"hunkIndex\":0"},
    {"discard_hunk", ",\"filePath\":@,\"hunkIndex\":0"},
    {"stage_lines", ",\"filePath\":@,\"lineNumbers\":[4],\"staged\":false"},
    {"stage_lines", ",\"filePath\":@,\"lineNumbers\":[3],\"staged\":true"},
    {"discard_lines", ",\"filePath\":@,\"lineNumbers\":[4]"},
    {"get_line_staging_diff", ",\"filePath\":@,\"staged\":false"},
    {"get_working_file_diff", ",\"filePath\":@,\"staged\":true"},
    {"mark_conflict_resolved", ",\"filePath\":@"},
    {"get_conflict_content", ",\"filePath\":@"},
    {"write_conflict_resolution", ",\"filePath\":@,\"content\":\"written\\n\""},
    {"edit_working_file_line", ",\"filePath\":@,\"lineNumber\":1,\"newContent\":\"edited\""},
};

std::vector<std::string> status_paths(const json::Value& status, const char* list) {
  std::vector<std::string> out;
  for (const auto& e : status[list]) out.push_back(e["path"].get<std::string>());
  return out;
}

class RepairedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_app_store(env_, h_);
    command_log::clear_command_log();
  }

  ipc::Reply call(const Scene& scene, const Command& cmd, const std::string& path) {
    std::string args = cmd.args;
    replace_all(args, "@", q(path));
    return h_.invoke(cmd.name, "{\"repoId\":" + q(scene.id) + args + "}");
  }

  test::TempEnv env_;
  test::Harness h_;
};

TEST_F(RepairedNames, EachCommandActsOnTheFileShownAsItDoesOnAPlainTwin) {
  // Every name and its twin side by side, each file with its own tag.
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < kNames.size(); ++i) {
    files.push_back({kNames[i].name, "named" + std::to_string(i)});
    files.push_back({kNames[i].twin, "twin" + std::to_string(i)});
  }
  Template t(files);
  {
    Scene scene(t, h_);
    auto status = h_.ok_json("get_repo_status", "{\"repoId\":" + q(scene.id) + "}");
    for (const char* list : {"staged_files", "unstaged_files"}) {
      auto paths = status_paths(status, list);
      for (const auto& n : kNames)
        EXPECT_EQ(std::count(paths.begin(), paths.end(), n.shown), 1)
            << list << " shows " << n.what << " once, as the commands take it";
    }
  }
  auto untagged = [](Seen s, const std::string& tag) {
    replace_all(s.index, tag, "TAG");
    replace_all(s.work, tag, "TAG");
    return s;
  };
  for (const auto& cmd : kCommands) {
    for (size_t i = 0; i < kNames.size(); ++i) {
      const auto& n = kNames[i];
      SCOPED_TRACE(std::string(cmd.name) + cmd.args + " on " + n.what);
      Scene scene(t, h_);
      auto twin = call(scene, cmd, n.twin);
      ASSERT_TRUE(twin.ok) << twin.body;
      auto named = call(scene, cmd, n.shown);
      EXPECT_TRUE(named.ok) << named.body;
      // The answers alike, once each file's tag and its path as the page has it are set aside.
      std::string tag = "named" + std::to_string(i), twin_tag = "twin" + std::to_string(i);
      std::string body = named.body, twin_body = twin.body;
      replace_all(body, tag, "TAG");
      replace_all(twin_body, twin_tag, "TAG");
      replace_all(body, q(n.shown), "PATH");
      replace_all(twin_body, q(n.twin), "PATH");
      EXPECT_EQ(body, twin_body);

      auto now = t.seen(scene.path);
      EXPECT_EQ(untagged(now[n.name], tag), untagged(now[n.twin], twin_tag))
          << "what git and the file hold for the name against its twin";
      std::set<std::string> names;
      for (const auto& [k, v] : t.then) names.insert(k);
      for (const auto& [k, v] : now) names.insert(k);
      for (const auto& k : names) {
        if (k == n.name || k == n.twin) continue;
        EXPECT_EQ(now[k], t.then.count(k) ? t.then.at(k) : Seen{}) << "untouched: " << k;
      }
    }
  }
}

TEST_F(RepairedNames, AShownFormOfNoFileOrOfSeveralIsRefusedAndNothingChanges) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string path;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a Latin-1 name beside a name that really holds U+FFFD",
       {{"caf\xe9.txt", "latin"}, {"caf\uFFFD.txt", "real"}},
       "caf\uFFFD.txt",
       "More than one file is shown as \"caf\uFFFD.txt\" (caf\\xE9.txt, caf\uFFFD.txt): their "
       "names "
       "differ in bytes that are not UTF-8; rename them so that they can be told apart"},
      {"two Latin-1 names shown alike",
       {{"caf\xe8.txt", "grave"}, {"caf\xe9.txt", "acute"}},
       "caf\uFFFD.txt",
       "More than one file is shown as \"caf\uFFFD.txt\" (caf\\xE8.txt, caf\\xE9.txt): their names "
       "differ in bytes that are not UTF-8; rename them so that they can be told apart"},
      {"a shown form that stands for no file",
       {{"caf\xe9.txt", "latin"}},
       "caf\uFFFD\uFFFD.txt",
       "No file of the work tree, the index or HEAD is shown as \"caf\uFFFD\uFFFD.txt\""},
  };
  for (const auto& c : cases) {
    Template t(c.files);
    for (const auto& cmd : kCommands) {
      SCOPED_TRACE(std::string(c.what) + ": " + cmd.name + cmd.args);
      Scene scene(t, h_);
      auto reply = call(scene, cmd, c.path);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body, c.refusal);
      EXPECT_EQ(t.seen(scene.path), t.then);
    }
  }
}

}  // namespace
}  // namespace sarovel
