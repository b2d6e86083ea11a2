#pragma once
// The Azure DevOps commands (repositories, pull requests, work items) against a loopback Azure
// DevOps, with the PAT saved in the real keyring as the connection form saves it. The profile
// and identity hosts are fakes of their own, so a test can tell which host a request went to.
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "support/azure_fake.h"

namespace sarovel::test {

// A loopback Azure DevOps with its profile and identity hosts, the profile P holding its PAT for
// the organization acme (saved as the connection form saves it), and the profile B without one.
class AzureConnected : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    env_.set("SAROVEL_AZURE_BASE_URL", fake_.base());
    env_.set("SAROVEL_AZURE_VSSPS_BASE_URL", profile_host_.base());
    env_.set("SAROVEL_AZURE_IDENTITY_BASE_URL", identity_host_.base());
    P = profile("P");
    bare = profile("B");
    ok("save_azure_token", R"({"profileId":")" + P + R"(","token":")" + fake_.pat() +
                               R"(","azureUsername":"me","azureOrganization":"acme"})");
    fake_.forget();
  }

  AzureFake fake_;
  AzureFake profile_host_{"pat-Azure1", AzureFake::Host::Profile};
  AzureFake identity_host_{"pat-Azure1", AzureFake::Host::Identity};
  std::string P, bare;
};

class AzureWorkItems : public AzureConnected {
 protected:
  using json = nlohmann::json;

  // The arguments of a command inside the seeded project, with `extra` merged in.
  std::string args(json extra = json::object(), const std::string& who = "") const {
    json a = {
        {"token", who.empty() ? P : who}, {"organization", "acme"}, {"project", "My Project"}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a.dump();
  }
  std::vector<AzureFake::Seen> seen() const { return fake_.seen(); }
  // The WIQL text of the n-th request (which must be a query).
  std::string wiql(const AzureFake::Seen& s) const {
    json body = json::parse(s.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.size() == 1 && body["query"].is_string()) << s.body;
    return body.value("query", "");
  }
  static std::vector<uint64_t> ids_of(const json& list) {
    std::vector<uint64_t> out;
    for (const auto& x : list) out.push_back(x["id"].get<uint64_t>());
    return out;
  }
  // The `ids` query value of a batch read, as sent.
  static std::string ids_param(const AzureFake::Seen& s) {
    auto at = s.target.find("ids=");
    if (at == std::string::npos) return "";
    auto end = s.target.find('&', at);
    return s.target.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
  }
};

}  // namespace sarovel::test
