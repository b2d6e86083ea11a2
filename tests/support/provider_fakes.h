#pragma once
// One loopback server that answers as the providers' account endpoints do, in their documented
// JSON: GitHub GET /user (Bearer), GitLab GET /api/v4/user (PRIVATE-TOKEN), Bitbucket GET
// /2.0/user and Jira GET /rest/api/3/myself (Basic), Azure DevOps GET /{org}/_apis/projects
// (Basic ":PAT"). It records every request. Each provider answers in one of three ways: the
// account when the credential is the expected one (else 401), a 401 whose body quotes the
// credential it got (as some servers do), or a page that is not JSON.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_server.h"
#include "support/temp_env.h"

namespace sarovel::test {

class ProviderFakes {
 public:
  enum class Mode { Account, EchoingRefusal, NotJson };
  struct Seen {
    std::string provider;
    std::string path;
    std::string credential;  // the Authorization or PRIVATE-TOKEN header
  };

  ProviderFakes() {
    route("github", "/user", "Authorization",
          R"({"login":"octo","name":"Octo Cat","email":null,)"
          R"("avatar_url":"https://avatars.example/o","html_url":"https://github.example/octo"})");
    route(
        "gitlab", "/api/v4/user", "PRIVATE-TOKEN",
        R"({"id":42,"username":"tanuki","name":"Tan Uki","email":"t@example.org","avatar_url":null,)"
        R"("web_url":"https://gitlab.example/tanuki"})");
    route(
        "bitbucket", "/2.0/user", "Authorization",
        R"({"account_id":"5f1","nickname":"bucket","display_name":"Bit Bucket",)"
        R"("links":{"avatar":{"href":"https://bb.example/a.png"},"html":{"href":"https://bitbucket.example/bucket"}}})");
    route(
        "jira", "/rest/api/3/myself", "Authorization",
        R"({"accountId":"557058:abc","displayName":"Jira Person","emailAddress":"j@example.org",)"
        R"("avatarUrls":{"48x48":"https://jira.example/48.png","16x16":"https://jira.example/16.png"}})");
    route(
        "azure", R"(/([^/]+)/_apis/projects)", "Authorization",
        R"({"count":1,"value":[{"id":"p1","name":"Apollo","url":"https://azure.example/p1","state":"wellFormed",)"
        R"("visibility":"private"}]})");
  }

  // Points every provider at this server for the rest of the test.
  void install(TempEnv& env) {
    for (const char* v :
         {"SAROVEL_GITHUB_BASE_URL", "SAROVEL_GITLAB_BASE_URL", "SAROVEL_BITBUCKET_BASE_URL",
          "SAROVEL_JIRA_BASE_URL", "SAROVEL_AZURE_BASE_URL"})
      env.set(v, server_.base());
  }

  // The credential header value that counts as valid for the provider.
  void expect(const std::string& provider, const std::string& header_value) {
    std::lock_guard lock(mu_);
    expected_[provider] = header_value;
  }
  void mode(const std::string& provider, Mode m) {
    std::lock_guard lock(mu_);
    modes_[provider] = m;
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string base() const { return server_.base(); }

 private:
  void route(const std::string& provider, const std::string& pattern, const std::string& header,
             const std::string& account) {
    server_.server().Get(pattern, [=, this](const httplib::Request& req, httplib::Response& res) {
      std::string got = req.get_header_value(header);
      Mode m;
      std::string want;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({provider, req.path, got});
        m = modes_.count(provider) ? modes_[provider] : Mode::Account;
        want = expected_[provider];
      }
      if (m == Mode::NotJson) {
        res.set_content("<html><body>Sign in</body></html>", "text/html");
      } else if (m == Mode::EchoingRefusal || got != want) {
        res.status = 401;
        res.set_content(R"({"message":"Bad credentials: )" + got + R"("})", "application/json");
      } else {
        res.set_content(account, "application/json");
      }
    });
  }

  LocalServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> expected_;
  std::map<std::string, Mode> modes_;
  std::vector<Seen> seen_;
};

}  // namespace sarovel::test
