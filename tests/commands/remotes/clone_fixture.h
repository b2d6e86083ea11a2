#pragma once
// A store, the dispatcher and a source repository with history, branches and tags, copied as
// bare repositories into a folder that the local git servers serve.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "ipc/json.h"
#include "models/remote.h"
#include "services/history/graph_cache.h"
#include "services/system_git/command_log.h"
#include "support/app_store.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel::test {

inline std::string cq(const std::string& s) { return json::to_json(s); }

class CloneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_app_store(env_, h_);
    h_.state().manage<services::RepoCache>("cache", std::make_shared<services::RepoCache>());
    command_log::clear_command_log();
    std::filesystem::create_directories(served());
  }

  // Where the bare repositories live (the daemon's and http-backend's root).
  std::filesystem::path served() const { return work_.path() / "served"; }
  std::filesystem::path dest(const std::string& leaf) const { return work_.path() / "out" / leaf; }

  // main with three commits, "other" with one more, a lightweight and an annotated tag; the
  // bare copy is served as `name`.
  std::filesystem::path make_served(const std::string& name = "src.git") {
    src_.commit_file("a.txt", "1\n", "one");
    src_.commit_file("b.txt", "2\n", "two");
    src_.tag("v1");
    src_.commit_file("a.txt", "3\n", "three");
    src_.annotated_tag("v2", "release two");
    src_.create_branch("other");
    src_.checkout("other");
    src_.commit_file("c.txt", "4\n", "four");
    src_.checkout("main");
    auto bare = served() / name;
    src_.git("clone", "--bare", "-q", "--", src_.path().string(), bare.string());
    return bare;
  }

  std::vector<models::CloneProgress> clone_events() {
    std::vector<models::CloneProgress> out;
    for (const auto& [name, payload] : h_.app().events()) {
      if (name != "clone-progress") continue;
      auto v = json::Value::parse(payload);
      models::CloneProgress p;
      p.stage = v["stage"].get<std::string>();
      p.received_objects = v["received_objects"].get<uint64_t>();
      p.total_objects = v["total_objects"].get<uint64_t>();
      p.received_bytes = v["received_bytes"].get<uint64_t>();
      p.percent = v["percent"].is_null() ? -1.0f : v["percent"].get<float>();
      out.push_back(p);
    }
    return out;
  }
  std::string all_event_text() {
    std::string s;
    for (const auto& [name, payload] : h_.app().events()) s += name + " " + payload + "\n";
    return s;
  }

  models::CommandLogEntry last_log() const {
    auto log = command_log::get_command_log();
    if (log.empty()) throw std::runtime_error("empty command log");
    return log.back();
  }

  // Runs git outside any repository (in the work folder) and returns its trimmed output.
  std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args) const {
    std::vector<std::string> all{"-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto r = src_.run(all);
    if (!r.success()) throw std::runtime_error("git failed: " + r.err);
    return trim(r.out);
  }

  TempEnv env_;
  Harness h_;
  std::shared_ptr<db::Database> db_;
  TempDir work_;
  GitRepo src_;
};

}  // namespace sarovel::test
