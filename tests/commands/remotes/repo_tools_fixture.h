#pragma once
// The store, the dispatcher and a home of its own for the repository tools: submodules,
// subtrees, ignore files, Git LFS and git-flow. Local repositories serve as submodule and
// subtree sources, so git's file transport is allowed in the test's own git configuration only.
#include <fstream>
#include <set>

#include "commands/remotes/clone_fixture.h"

namespace sarovel::test {

class RepoToolsFixture : public CloneFixture {
 protected:
  void SetUp() override {
    CloneFixture::SetUp();
    std::ofstream cfg(env_.git_config(), std::ios::app);
    cfg << "[protocol \"file\"]\n\tallow = always\n";
  }

  std::string add_row(const GitRepo& r) { return add_row_at(r.path()); }
  std::string add_row_at(const std::filesystem::path& p) {
    models::Repository row;
    row.id = "row-" + std::to_string(++rows_);
    row.name = "r";
    row.path = p.string();
    auto up = db_->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    return up->id;
  }
  ipc::Reply call(const std::string& name, const std::string& repo_id,
                  const std::string& more = "") {
    return h_.invoke(name, "{\"repoId\":" + cq(repo_id) + more + "}");
  }
  json::Value ok(const std::string& name, const std::string& repo_id,
                 const std::string& more = "") {
    auto r = call(name, repo_id, more);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return r.ok ? json::Value::parse(r.body) : json::Value();
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Every path under `dir` (relative), for checking that nothing appeared or went.
  static std::set<std::string> tree_of(const std::filesystem::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      out.insert(std::filesystem::relative(it->path(), dir).string());
    return out;
  }
  // A command that is refused before git runs: its arguments after the repoId, and the start
  // of the error it answers.
  struct Refusal {
    const char* command;
    std::string args;
    const char* lead;
  };
  // The folder `out` of src_'s work tree, a link to the folder `outside` beside it: a path
  // through it leads out of the work tree.
  void link_out_of_work_tree() {
    std::filesystem::create_directories(work_.path() / "outside");
    std::filesystem::create_symlink(work_.path() / "outside", src_.file("out"));
  }
  int rows_ = 0;
};

}  // namespace sarovel::test
