#pragma once
// The store fixture with the real keyring: commands write to the Secret Service of the session
// that scripts/with-keyring starts, and the test reads it back through `secret-tool`, as another
// program would. Entries are reported with symbolic names: a profile by the letter the test
// gave it, an integration as "<type>:<owner letter>" (or "stale:<type>:<owner>" once its row is
// gone), so a table can say exactly which entries must exist after each step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/store_fixture.h"

namespace sarovel::test {

class KeyringFixture : public StoreFixture {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0')
      GTEST_SKIP() << "no session bus; run the tests through scripts/with-keyring";
    StoreFixture::SetUp();
    platform::set_credential_store(std::make_shared<platform::SecretServiceStore>());
  }

  std::string profile(const std::string& letter) {
    auto id = create_profile(letter);
    letters_[id] = letter;
    return id;
  }

  // Names every integration row now in the store, remembering ids seen before.
  void learn_integrations() {
    current_.clear();
    for (auto& r : sql_->rows("SELECT id, integration_type, owner_profile_id FROM integrations")) {
      std::string name = r[1] + ":" + letter(r[2]);
      seen_[r[0]] = name;
      current_.insert(r[0]);
    }
  }

  std::string letter(const std::string& profile_id) const {
    auto it = letters_.find(profile_id);
    return it == letters_.end() ? "?" + profile_id : it->second;
  }

  std::string account_name(const std::string& account) const {
    if (auto it = letters_.find(account); it != letters_.end()) return it->second;
    if (auto it = seen_.find(account); it != seen_.end())
      return current_.count(account) ? it->second : "stale:" + it->second;
    return "";
  }

  // "service/account=secret" of every keyring entry that belongs to this test's profiles and
  // integrations, read with secret-tool.
  std::set<std::string> entries() {
    learn_integrations();
    std::set<std::string> out;
    auto tool = platform::find_program("secret-tool");
    EXPECT_TRUE(tool.has_value()) << "secret-tool is needed (apt-get install libsecret-tools)";
    if (!tool) return out;
    for (const char* service :
         {"sarovel", "sarovel-azure", "sarovel-int-github", "sarovel-int-gitlab",
          "sarovel-int-azure", "sarovel-int-bitbucket", "sarovel-int-jira"}) {
      auto r = platform::run_process({*tool, "search", "--all", "service", service});
      if (!r.ok()) continue;
      // secret-tool writes each item's block (with its secret) to standard output and its
      // attributes to standard error, both in the same order.
      std::vector<std::string> secrets;
      std::vector<std::string> accounts;
      std::istringstream out_lines(r->out), err_lines(r->err);
      std::string line;
      while (std::getline(out_lines, line)) {
        if (!line.empty() && line[0] == '[') secrets.emplace_back();
        if (line.rfind("secret = ", 0) == 0 && !secrets.empty()) secrets.back() = line.substr(9);
      }
      while (std::getline(err_lines, line))
        if (line.rfind("attribute.account = ", 0) == 0) accounts.push_back(line.substr(20));
      EXPECT_EQ(secrets.size(), accounts.size()) << r->out << r->err;
      for (std::size_t i = 0; i < secrets.size() && i < accounts.size(); ++i) {
        auto name = account_name(accounts[i]);
        if (!name.empty()) out.insert(std::string(service) + "/" + name + "=" + secrets[i]);
      }
    }
    return out;
  }

  // Every integration as "type:owner" with its links to other profiles as "@letter".
  std::set<std::string> rows() {
    learn_integrations();
    std::set<std::string> out;
    for (auto& r : sql_->rows(
             "SELECT i.integration_type, i.owner_profile_id, pi.profile_id FROM integrations i "
             "LEFT JOIN profile_integrations pi ON pi.integration_id = i.id"))
      out.insert(r[0] + ":" + letter(r[1]) + (r[2] == r[1] ? "" : "@" + letter(r[2])));
    return out;
  }

  // The id of the integration named "type:owner".
  std::string integration(const std::string& name) {
    learn_integrations();
    for (const auto& id : current_)
      if (seen_[id] == name) return id;
    ADD_FAILURE() << "no integration " << name;
    return "";
  }

  static std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::map<std::string, std::string> letters_;
  std::map<std::string, std::string> seen_;
  std::set<std::string> current_;
};

}  // namespace sarovel::test
