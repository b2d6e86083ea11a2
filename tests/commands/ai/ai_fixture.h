#pragma once
// The store, the commands and a fake provider on 127.0.0.1, with a fixed repository whose
// commit ids are the same on every run.
#include <gtest/gtest.h>

#include <string>

#include "services/ai/ai_provider.h"
#include "services/repository/undo_service.h"
#include "support/fake_ai_server.h"
#include "support/git_repo.h"
#include "support/libgit2_home.h"
#include "support/store_fixture.h"

namespace sarovel::test {

class AiFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    saved_timeouts_ = ai::ai_timeouts();
    h_.state().manage<services::UndoService>("undoService",
                                             std::make_shared<services::UndoService>());
    libgit2_home_ = std::make_unique<Libgit2GlobalConfigIn>(env_.home());
  }
  void TearDown() override {
    ai::ai_timeouts() = saved_timeouts_;
    libgit2_home_.reset();
    StoreFixture::TearDown();
  }

  // Saves the settings for `provider` at the fake server (or `endpoint`), with a key when given.
  void configure(const std::string& provider, std::optional<std::string> key = std::nullopt,
                 const std::string& language = "en", int max_diff = 8000,
                 std::string endpoint = "") {
    if (endpoint.empty()) endpoint = fake_.base();
    std::string k = key ? ",\"api_key\":\"" + *key + "\"" : "";
    ok("save_ai_settings", R"({"input":{"provider":")" + provider + R"(","endpoint_url":")" +
                               endpoint + R"(","model":"test-model","max_diff_length":)" +
                               std::to_string(max_diff) + R"(,"language":")" + language + "\"" + k +
                               "}}");
  }

  // A repository with two commits on main and staged, unstaged and untracked changes.
  std::string fixed_repo() {
    repo_.use_fixed_dates();
    repo_.commit_file("src/app.txt", "alpha\nbeta\ngamma\n", "feat: start the app");
    repo_.commit_file("README.md", "# Demo\n", "docs: add the readme");
    return add_repo("r1", repo_.path().string());
  }

  std::string last_prompt() {
    auto r = fake_.last();
    if (!r) return "<no request>";
    auto j = r->json();
    if (j.contains("messages")) return j["messages"][0]["content"].get<std::string>();
    if (j.contains("contents")) return j["contents"][0]["parts"][0]["text"].get<std::string>();
    if (j.contains("prompt")) return j["prompt"].get<std::string>();
    return "<no prompt>";
  }

  FakeAiServer fake_;
  GitRepo repo_;
  ai::AiTimeouts saved_timeouts_;
  std::unique_ptr<Libgit2GlobalConfigIn> libgit2_home_;
};

}  // namespace sarovel::test
