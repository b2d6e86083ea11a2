#include "services/history/ref_listing.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/repository/git_service.h"
#include "support/git_repo.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using services::watched_refs;
using test::GitRepo;

std::string hex(const services::RawOid& id) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char b : id.b) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// One line per reference, in listing order.
std::vector<std::string> libgit2_listing(const fs::path& path) {
  git_repository* repo = nullptr;
  EXPECT_EQ(git_repository_open(&repo, path.c_str()), 0);
  std::vector<std::string> out;
  git_reference_iterator* it = nullptr;
  if (git_reference_iterator_new(&it, repo) == 0) {
    git_reference* ref = nullptr;
    while (git_reference_next(&ref, it) == 0) {
      std::string line = git_reference_name(ref);
      if (const git_oid* t = git_reference_target(ref)) line += " " + std::string(git_oid_tostr_s(t));
      else line += " -> " + std::string(git_reference_symbolic_target(ref));
      out.push_back(line);
      git_reference_free(ref);
    }
    git_reference_iterator_free(it);
  } else {
    out.push_back("error");
  }
  git_repository_free(repo);
  return out;
}

std::vector<std::string> watched_listing(const fs::path& path) {
  git_repository* repo = nullptr;
  EXPECT_EQ(git_repository_open(&repo, path.c_str()), 0);
  auto list = watched_refs(repo);
  git_repository_free(repo);
  if (!list) return {"error"};
  std::vector<std::string> out;
  for (const auto& r : *list) out.push_back(r.name + (r.symbolic ? " -> " + r.symbolic_target : " " + hex(r.target)));
  return out;
}

// Writes over a file in place, without the rename that git uses, so only the file's own
// events tell of the change.
void overwrite(const fs::path& file, const std::string& content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
  ::close(fd);
}

TEST(WatchedRefs, FollowEveryKindOfChangeAndListAsLibgit2Does) {
  services::ensure_libgit2();
  GitRepo repo;
  repo.commit_file("a.txt", "1", "first");
  std::string first = repo.head();
  repo.commit_file("a.txt", "2", "second");
  for (const char* b : {"a", "a-b", "a.b", "a0", "b-c", "b/x", "b/y/z", "b0", "Z", "feature/one"}) repo.create_branch(b);
  repo.tag("v1");
  repo.annotated_tag("v2", "two");
  repo.git("update-ref", "refs/remotes/origin/main", "HEAD");
  repo.git("symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main");
  repo.write_file("a.txt", "dirty");
  repo.git("stash");
  const fs::path refs = repo.path() / ".git" / "refs";
  const fs::path git_dir = repo.path() / ".git";

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  std::vector<Step> steps = {
      {"the first listing", [] {}},
      {"everything packed", [&] { repo.git("pack-refs", "--all"); }},
      {"a loose ref shadows its packed entry", [&] { repo.commit_file("a.txt", "3", "third"); }},
      {"a packed ref deleted", [&] { repo.git("branch", "-D", "a.b"); }},
      {"new nested folders", [&] { repo.create_branch("new/deep/name"); }},
      {"a rename across folders", [&] { repo.git("branch", "-m", "feature/one", "feature2/one"); }},
      {"a loose ref rewritten in place",
       [&] {
         repo.create_branch("inplace");
         watched_listing(repo.path());  // the new file is known before it changes
         overwrite(refs / "heads" / "inplace", first + "\n");
       }},
      {"a corrupt loose ref and a lock file",
       [&] {
         repo.write_file(".git/refs/heads/broken", "garbage\n");
         repo.write_file(".git/refs/heads/main.lock", first + "\n");
       }},
      {"a folder removed", [&] { fs::remove_all(refs / "heads" / "new"); }},
      {"a folder moved",
       [&] {
         repo.create_branch("moved/one");
         repo.create_branch("moved/sub/two");
         fs::rename(refs / "heads" / "moved", refs / "heads" / "elsewhere");
       }},
      {"a change inside a moved folder", [&] { repo.git("update-ref", "refs/heads/elsewhere/sub/two", first); }},
      {"a folder removed and made again", [&] {
         fs::remove_all(refs / "heads" / "elsewhere");
         repo.create_branch("elsewhere/again");
       }},
      {"a change inside the folder made again", [&] { repo.git("update-ref", "refs/heads/elsewhere/again", first); }},
      {"packed again, with a symbolic ref left loose", [&] { repo.git("pack-refs", "--all", "--prune"); }},
      {"packed-refs rewritten in place", [&] {
         std::ifstream in(git_dir / "packed-refs");
         std::string text((std::istreambuf_iterator<char>(in)), {});
         auto at = text.find(repo.rev_parse("refs/heads/Z"));
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 40, first);
         overwrite(git_dir / "packed-refs", text);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(watched_listing(repo.path()), libgit2_listing(repo.path()));
  }

  // A corrupt packed-refs file is left to libgit2, which reports it; mended, it lists again.
  std::ifstream in(git_dir / "packed-refs");
  std::string good((std::istreambuf_iterator<char>(in)), {});
  {
    std::ofstream out(git_dir / "packed-refs", std::ios::app);
    out << "not a record\n";
  }
  EXPECT_EQ(watched_listing(repo.path()), std::vector<std::string>{"error"});
  EXPECT_EQ(libgit2_listing(repo.path()), std::vector<std::string>{"error"});
  {
    std::ofstream out(git_dir / "packed-refs", std::ios::trunc);
    out << good;
  }
  EXPECT_EQ(watched_listing(repo.path()), libgit2_listing(repo.path()));
}

TEST(WatchedRefs, AnUnchangedRepositoryGivesTheSameListingWithoutRereading) {
  services::ensure_libgit2();
  GitRepo repo;
  repo.commit_file("a.txt", "1", "first");
  repo.create_branch("topic");
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.path().c_str()), 0);
  auto a = watched_refs(raw);
  auto b = watched_refs(raw);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  repo.commit_file("a.txt", "2", "second");
  auto c = watched_refs(raw);
  ASSERT_TRUE(c);
  EXPECT_NE(c.get(), a.get());
  // the earlier listing is immutable: a reader holding it still sees the old target
  auto main_of = [](const services::RefList& l) {
    for (const auto& r : l)
      if (r.name == "refs/heads/main") return hex(r.target);
    return std::string();
  };
  EXPECT_NE(main_of(*a), main_of(*c));
  EXPECT_FALSE(main_of(*a).empty());
  git_repository_free(raw);
}

TEST(WatchedRefs, ALinkedWorktreeIsLeftToLibgit2) {
  services::ensure_libgit2();
  GitRepo repo;
  repo.commit_file("a.txt", "1", "first");
  fs::path wt = repo.path().parent_path() / "wt";
  repo.git("worktree", "add", "-b", "side", wt.string());
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, wt.c_str()), 0);
  EXPECT_EQ(watched_refs(raw), nullptr);
  git_repository_free(raw);
}

}  // namespace
}  // namespace sarovel
