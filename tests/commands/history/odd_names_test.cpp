// File names holding what git's line-based output would break at, run through each command
// that lists paths and compared with git's own NUL-separated answer on the same repository.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

using test::GitRepo;

const std::vector<std::string> kOddNames = {
    "new\nline.txt",   "\nleading-line-feed.txt", "tab\there.txt",
    "quote\"d.txt",    "back\\slash.txt",         "-leading-dash.txt",
    "trailing space ", "lat\xe9-not-utf8.txt",    "dir/in \"sub\"\nfolder.txt"};

// NUL-separated names as the page sees them (each invalid UTF-8 sequence replaced).
std::set<std::string> shown(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(json::repair_utf8(n));
  return out;
}

std::vector<std::string> nul_split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class OddNames : public test::BranchMergeFixture {
 protected:
  void SetUp() override {
    BranchMergeFixture::SetUp();
    models::Profile p;
    p.id = "p1";
    p.name = "Work";
    p.git_name = "W";
    p.git_email = "w@x";
    ASSERT_TRUE(db_->insert_profile(p).ok());

    repo_.commit_file("plain.txt", "needle plain\n", "first");
    for (const auto& n : kOddNames) repo_.write_file(n, "needle in " + n + "\n");
    repo_.commit_all("odd names");
    // Changed and untracked odd names for the status.
    repo_.write_file(kOddNames[0], "changed needle\n");
    repo_.write_file("untracked\nname.txt", "u\n");
    repo_.write_file("untracked\ttab.txt", "u\n");

    models::Repository row;
    row.id = "odd";
    row.name = "odd";
    row.path = repo_.path().string();
    row.profile_id = "p1";
    row.is_open = true;
    ASSERT_TRUE(db_->upsert_repository(row).ok());
  }
  json::Value answer(const std::string& command, const std::string& args) {
    auto r = h_.invoke(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << r.body;
    return r.ok ? json::Value::parse(r.body) : json::Value();
  }
  static std::set<std::string> paths_of(const json::Value& list, const char* key = "path") {
    std::set<std::string> out;
    for (auto& e : list) out.insert(e[key].get<std::string>());
    return out;
  }

  GitRepo repo_;
};

TEST_F(OddNames, EveryListingOfPathsAgreesWithGit) {
  const std::string repo = R"({"repoId":"odd")";

  {
    SCOPED_TRACE("get_repo_status");
    auto status = answer("get_repo_status", repo + "}");
    auto ours = paths_of(status["staged_files"]);
    for (auto& p : paths_of(status["unstaged_files"])) ours.insert(p);
    std::vector<std::string> gits;
    for (auto& rec :
         nul_split(repo_.git("status", "--porcelain=v1", "-z", "--untracked-files=all")))
      gits.push_back(rec.substr(3));
    EXPECT_EQ(ours, shown(gits));
  }
  {
    SCOPED_TRACE("search_file_contents");
    auto found = answer("search_file_contents", R"({"profileId":"p1","query":"needle"})");
    EXPECT_EQ(paths_of(found, "file_path"),
              shown(nul_split(repo_.git("grep", "-z", "-l", "-I", "-i", "-e", "needle"))));
  }
  {
    SCOPED_TRACE("get_commit_diff");
    auto diff =
        answer("get_commit_diff", repo + R"(,"commitOid":)" + json::to_json(repo_.head()) + "}");
    EXPECT_EQ(paths_of(diff["files"]),
              shown(nul_split(repo_.git("diff-tree", "-r", "-z", "--name-only", "--no-renames",
                                        "--no-commit-id", "HEAD"))));
  }
  // Every file git's log names, as the history readers take them.
  std::vector<std::string> logged;
  {
    auto tokens = nul_split(
        repo_.git("log", "--raw", "-z", "--no-renames", "--no-abbrev", "--format=", "HEAD"));
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      auto t = tokens[i];
      while (!t.empty() && t.front() == '\n') t.erase(0, 1);
      if (!t.empty() && t.front() == ':') logged.push_back(tokens[++i]);
    }
  }
  // The reports list every file, a name that is not UTF-8 in the repaired form the page sends
  // back for it.
  {
    SCOPED_TRACE("get_file_ownership");
    auto report = answer("get_file_ownership", repo + "}");
    EXPECT_EQ(paths_of(report["files"]), shown(logged));
  }
  {
    SCOPED_TRACE("get_repo_stats");
    auto stats = answer("get_repo_stats", repo + "}");
    EXPECT_EQ(paths_of(stats["file_churn"]), shown(logged));
  }
  {
    SCOPED_TRACE("create_snapshot");
    auto snap = answer("create_snapshot", repo + "}");
    std::string oid = snap["stash_oid"].get<std::string>();
    std::vector<std::string> files;
    for (auto& f : snap["files"]) files.push_back(f.get<std::string>());
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              shown(nul_split(repo_.git("diff-tree", "-r", "-z", "--name-only", "--no-commit-id",
                                        "--no-renames", "--diff-filter=d", oid + "^1", oid))));
  }
}

// A click on a file of a commit reads its diff and its content by the name the file list
// showed; both reach the file git names, byte for byte, also when the change deleted it.
TEST_F(OddNames, ACommitsFileIsReadByTheNameItsListShowed) {
  const std::string repo = R"({"repoId":"odd")";
  repo_.git("rm", "-q", "--", kOddNames[7]);
  repo_.commit_all("drop the latin-1 name");
  struct Case {
    std::string name;
    std::string commit;
  };
  std::vector<Case> cases;
  for (const auto& n : kOddNames) cases.push_back({n, repo_.rev_parse("HEAD~1")});
  cases.push_back({kOddNames[7], repo_.head()});
  for (const auto& k : cases) {
    SCOPED_TRACE(json::repair_utf8(k.name) + " at " + k.commit.substr(0, 7));
    const std::string at = repo + R"(,"commitOid":)" + json::to_json(k.commit) + R"(,"filePath":)" +
                           json::to_json(json::repair_utf8(k.name));
    // git's own changed lines of that file at that commit
    std::vector<std::string> gits;
    std::string patch = repo_.git("--literal-pathspecs", "show", "--format=", "--no-renames",
                                  k.commit, "--", k.name);
    std::size_t pos = 0;
    while (pos < patch.size()) {
      auto end = patch.find('\n', pos);
      if (end == std::string::npos) end = patch.size();
      std::string line = patch.substr(pos, end - pos);
      pos = end + 1;
      if ((line[0] == '+' || line[0] == '-') && line.rfind("+++", 0) != 0 &&
          line.rfind("---", 0) != 0)
        gits.push_back(json::repair_utf8(line));
    }
    ASSERT_FALSE(gits.empty());
    auto diff = answer("get_file_diff", at + "}");
    std::vector<std::string> ours;
    for (auto& h : diff["hunks"])
      for (auto& l : h["lines"]) {
        auto type = l["line_type"].get<std::string>();
        std::string content = l["content"].get<std::string>();
        while (!content.empty() && content.back() == '\n') content.pop_back();
        if (type == "addition") ours.push_back("+" + content);
        if (type == "deletion") ours.push_back("-" + content);
      }
    EXPECT_EQ(ours, gits) << diff.dump();
    if (k.commit != repo_.head()) {
      auto file = answer("get_file_at_commit", at + "}");
      EXPECT_EQ(file["text_content"].get<std::string>(),
                json::repair_utf8(repo_.git("show", k.commit + ":" + k.name)));
    }
  }
}

TEST_F(OddNames, LargeFileListingAgreesWithGit) {
  GitRepo lfs;
  lfs.git("lfs", "install", "--local");
  lfs.git("lfs", "track", "*.bin");
  for (const auto& n : kOddNames) lfs.write_file(n + ".bin", "large " + n);
  lfs.commit_all("large files");
  models::Repository row;
  row.id = "lfs";
  row.name = "lfs";
  row.path = lfs.path().string();
  ASSERT_TRUE(db_->upsert_repository(row).ok());
  // git-lfs has no NUL-separated listing; git's own names of the files it stores are.
  std::vector<std::string> stored;
  for (auto& n : nul_split(lfs.git("ls-files", "-z", "--", "*.bin"))) stored.push_back(n);
  ASSERT_EQ(stored.size(), kOddNames.size());
  EXPECT_EQ(paths_of(answer("list_lfs_files", R"({"repoId":"lfs"})")), shown(stored));
}

}  // namespace
}  // namespace sarovel
