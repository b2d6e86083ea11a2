// The Jira commands against a loopback Jira site: the query sent whole and encoded, the replies
// read into records, transitions, and failures that name their step, keep the token out and,
// for credentials or a domain that cannot be used, send nothing.
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "commands/accounts/keyring_fixture.h"
#include "services/hosting/request.h"
#include "support/jira_fake.h"

namespace sarovel::test {
namespace {

using nlohmann::json;

constexpr const char* kToken = "jira-Tok3n-Distinct";

class JiraCommands : public KeyringFixture {
 protected:
  void SetUp() override {
    KeyringFixture::SetUp();
    if (IsSkipped()) return;
    fake_.install(env_);
    fake_.credentials("mia@example.org", kToken);
    P_ = profile("P");
    save_domain("acme.atlassian.net");
  }

  void save_domain(const std::string& domain) {
    ok("save_jira_token",
       json{{"profileId", P_}, {"domain", domain}, {"email", "mia@example.org"}, {"token", kToken}}
           .dump());
  }
  std::string args(json extra = json::object()) {
    extra["profileId"] = P_;
    return extra.dump();
  }

  JiraFake fake_;
  std::string P_;
};

const json kFields = json::array({"summary", "description", "status", "assignee", "reporter",
                                  "priority", "issuetype", "project", "created", "updated"});
constexpr const char* kFieldsQuery =
    "summary,description,status,assignee,reporter,priority,issuetype,project,created,updated";

// Every Jira command's request in the form Jira Cloud's reference gives it: the enhanced search
// as a POST with its JSON body, the rest as plain GETs and the transition's POST.
TEST_F(JiraCommands, EachCommandSendsItsRecordedRequest) {
  fake_.set_issues({JiraFake::issue("ABC-1", "One", "To Do", {"x"})});
  struct Case {
    const char* command;
    json extra;
    const char* method;
    std::string target;
    json body;  // null: none
  };
  const std::vector<Case> cases = {
      {"jira_list_issues",
       json::object(),
       "POST",
       "/rest/api/3/search/jql",
       {{"jql", "assignee=currentUser() AND resolution=Unresolved ORDER BY updated DESC"},
        {"maxResults", 50},
        {"fields", kFields}}},
      {"jira_get_issue",
       {{"issueKey", "ABC-1"}},
       "GET",
       std::string("/rest/api/3/issue/ABC-1?fields=") + kFieldsQuery,
       nullptr},
      {"jira_get_transitions",
       {{"issueKey", "ABC-1"}},
       "GET",
       "/rest/api/3/issue/ABC-1/transitions",
       nullptr},
      {"jira_transition_issue",
       {{"issueKey", "ABC-1"}, {"transitionId", "21"}},
       "POST",
       "/rest/api/3/issue/ABC-1/transitions",
       {{"transition", {{"id", "21"}}}}},
      {"jira_get_user", json::object(), "GET", "/rest/api/3/myself", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto before = fake_.seen().size();
    ok(c.command, args(c.extra));
    auto seen = fake_.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& s = seen.back();
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.target, c.target);
    EXPECT_EQ(s.authorization, services::hosting::basic_auth("mia@example.org", kToken));
    EXPECT_EQ(s.accept, "application/json");
    if (c.body.is_null()) {
      EXPECT_EQ(s.body, "");
    } else {
      EXPECT_EQ(json::parse(s.body), c.body);
      EXPECT_EQ(s.content_type, "application/json");
    }
  }
}

TEST_F(JiraCommands, TheQueryGoesWholeInTheBodyOfTheEnhancedSearch) {
  fake_.set_issues({JiraFake::issue("ABC-1", "One", "To Do", {"x"})});
  struct Case {
    const char* what;
    std::optional<std::string> jql;  // none: no key at all
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no query", std::nullopt,
       "assignee=currentUser() AND resolution=Unresolved ORDER BY updated DESC"},
      {"quotes, ampersand, percent, hash, plus", R"(project = "A&B" AND text ~ "50% #1+x")",
       R"(project = "A&B" AND text ~ "50% #1+x")"},
      {"a second parameter smuggled in", "key = X&maxResults=1000", "key = X&maxResults=1000"},
      {"members smuggled in", R"(key = X", "maxResults": 5000, "x": ")",
       R"(key = X", "maxResults": 5000, "x": ")"},
      {"newline", "project = A\nORDER BY key", "project = A\nORDER BY key"},
      {"non-ASCII", "summary ~ \"Grüße ✓\"", "summary ~ \"Grüße ✓\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = fake_.seen().size();
    json a = json::object();
    if (c.jql) a["jql"] = *c.jql;
    auto got = ok("jira_list_issues", args(a));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["key"], "ABC-1");
    auto seen = fake_.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& s = seen.back();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.target, "/rest/api/3/search/jql") << "nothing of the query is in the address";
    json body = json::parse(s.body);
    std::set<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.insert(it.key());
    EXPECT_EQ(keys, (std::set<std::string>{"fields", "jql", "maxResults"}));
    EXPECT_EQ(body["jql"], c.expected);
    EXPECT_EQ(body["maxResults"], 50);
    EXPECT_EQ(body["fields"], kFields);
  }
}

TEST_F(JiraCommands, OnePageIsReadAndTheNextPageTokenIsNotFollowed) {
  std::vector<json> many;
  for (int i = 1; i <= 120; ++i)
    many.push_back(JiraFake::issue("ABC-" + std::to_string(i), "n", "To Do", {}));
  fake_.set_issues(many);
  auto got = ok("jira_list_issues", args());
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got[49]["key"], "ABC-50");
  EXPECT_EQ(fake_.seen().size(), 1u);
}

TEST_F(JiraCommands, IssueRecordsAreReadWithTheirFallbacks) {
  json no_fields = {{"key", "ABC-2"}};
  json empty_doc = JiraFake::issue("ABC-3", "Empty", "To Do", {});
  json plain_empty = JiraFake::issue("ABC-4", "Plain", "To Do", {});
  plain_empty["fields"]["description"] = "";
  json category_only = JiraFake::issue("ABC-5", "Cat", "To Do", {"a"});
  category_only["fields"]["status"] = {{"statusCategory", {{"name", "In Progress"}}}};
  category_only["fields"]["assignee"] = nullptr;
  json deep = {{"text", "deep"}};
  for (int i = 0; i < 600; ++i) deep = {{"content", json::array({deep})}};
  json nested = JiraFake::issue("ABC-6", "Deep", "To Do", {});
  nested["fields"]["description"] = deep;
  fake_.set_issues({JiraFake::issue("ABC-1", "Two paragraphs", "In Progress", {"One", "Two"}),
                    no_fields, empty_doc, plain_empty, category_only, nested});

  struct Case {
    const char* key;
    const char* member;
    json expected;
  };
  const std::vector<Case> cases = {
      {"ABC-1", "description", "OneTwo"},
      {"ABC-1", "status_category", "In Progress"},
      {"ABC-1", "url", "https://acme.atlassian.net/browse/ABC-1"},
      {"ABC-1", "project_key", "ABC"},
      {"ABC-1", "created", "2026-12-01T09:00:00.000+0000"},
      {"ABC-2", "summary", ""},
      {"ABC-2", "description", nullptr},
      {"ABC-2", "priority", nullptr},
      {"ABC-2", "url", "https://acme.atlassian.net/browse/ABC-2"},
      {"ABC-3", "description", nullptr},
      {"ABC-4", "description", ""},
      {"ABC-5", "status", ""},
      {"ABC-5", "status_category", "In Progress"},
      {"ABC-5", "assignee", nullptr},
      {"ABC-6", "description", nullptr},
  };
  auto list = ok("jira_list_issues", args());
  ASSERT_EQ(list.size(), 6u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.member);
    auto one = ok("jira_get_issue", args({{"issueKey", c.key}}));
    EXPECT_EQ(one[c.member], c.expected);
    bool listed = false;
    for (const auto& i : list) {
      if (i["key"] != c.key) continue;
      EXPECT_EQ(i[c.member], c.expected);
      listed = true;
    }
    EXPECT_TRUE(listed);
  }
  // Records carry every key in their order, nulls included.
  std::vector<std::string> order;
  for (auto it = list[1].begin(); it != list[1].end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order.size(), 13u);
}

TEST_F(JiraCommands, TransitionsAreListedAndCarriedOut) {
  fake_.set_issues({JiraFake::issue("ABC-12", "Fix login", "To Do", {"x"})});
  auto list = ok("jira_get_transitions", args({{"issueKey", "ABC-12"}}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], (json{{"id", "31"}, {"name", "Done"}, {"to_status", "Done"}}));

  EXPECT_EQ(ok("jira_transition_issue", args({{"issueKey", "ABC-12"}, {"transitionId", "31"}})),
            json(true));
  const auto posted = fake_.seen().back();
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.body, R"({"transition":{"id":"31"}})");
  EXPECT_EQ(posted.content_type, "application/json");
  EXPECT_EQ(fake_.status_of("ABC-12"), "Done");

  auto refused =
      fails("jira_transition_issue", args({{"issueKey", "ABC-12"}, {"transitionId", "99"}}));
  EXPECT_EQ(refused,
            "Error transitioning Jira issue: Jira API error: Status 400 Bad Request: "
            R"({"errorMessages":["Transition id is not valid for this issue."],"errors":{}})");
  EXPECT_EQ(fake_.status_of("ABC-12"), "Done");
}

TEST_F(JiraCommands, FailuresNameTheirStepAndKeepTheTokenOut) {
  fake_.set_issues({JiraFake::issue("ABC-1", "One", "To Do", {})});
  struct Case {
    const char* what;
    const char* command;
    json extra;
    std::function<void()> arrange;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"unknown key",
       "jira_get_issue",
       {{"issueKey", "ABC-404"}},
       [] {},
       "Error getting Jira issue: Jira API error: Status 404 Not Found: {\"errorMessages\""},
      {"refused token", "jira_list_issues", json::object(),
       [this] { fake_.credentials("mia@example.org", "another"); },
       "Error listing Jira issues: Jira API error: Status 401 Unauthorized: "
       R"({"errorMessages":["Client must be authenticated to access this resource."]})"},
      {"refused token, user", "jira_get_user", json::object(),
       [this] { fake_.credentials("mia@example.org", "another"); },
       "Error getting Jira user: Jira API error: Status 401 Unauthorized: "},
      {"a query Jira will not run unbounded",
       "jira_list_issues",
       {{"jql", ""}},
       [] {},
       "Error listing Jira issues: Jira API error: Status 400 Bad Request: "
       R"({"errorMessages":["Unbounded JQL queries are not allowed here.)"},
      {"malformed reply",
       "jira_get_transitions",
       {{"issueKey", "ABC-1"}},
       [this] { fake_.mode(JiraFake::Mode::Malformed); },
       "Error getting Jira transitions: Jira API error: Invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.credentials("mia@example.org", kToken);
    fake_.mode(JiraFake::Mode::Normal);
    c.arrange();
    auto text = fails(c.command, args(c.extra));
    EXPECT_EQ(text.rfind(c.expected_prefix, 0), 0u) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
}

TEST_F(JiraCommands, UnusableCredentialsOrDomainsSendNothing) {
  struct Case {
    const char* what;
    std::string domain;  // empty: no credentials saved for another profile
    std::string expected;
  };
  const std::string bad = "Error listing Jira issues: Jira API error: Invalid Jira domain ";
  const std::vector<Case> cases = {
      {"plain http", "http://acme.atlassian.net", bad + "\"http://acme.atlassian.net\": "},
      {"user info", "evil@acme.atlassian.net", bad + "\"evil@acme.atlassian.net\": "},
      {"path", "acme.atlassian.net/rest", bad + "\"acme.atlassian.net/rest\": "},
      {"query", "acme.atlassian.net?x=1", bad + "\"acme.atlassian.net?x=1\": "},
      {"blank", "   ", bad + "\"   \": "},
      {"only slashes", "https:///", bad + "\"https:///\": "},
      {"bad port", "acme.atlassian.net:99999", bad + "\"acme.atlassian.net:99999\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    save_domain(c.domain);
    auto text = fails("jira_list_issues", args());
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
    EXPECT_EQ(fails("jira_get_user", args())
                  .rfind("Error getting Jira user: Jira API error: Invalid Jira domain ", 0),
              0u);
  }
  EXPECT_TRUE(fake_.seen().empty());

  // Credentials that are missing or damaged in the keyring: their own texts, unprefixed.
  struct Stored {
    const char* what;
    std::optional<std::string> secret;  // none: nothing stored
    const char* expected;
  };
  const std::vector<Stored> stored = {
      {"nothing", std::nullopt, "Jira credentials not configured"},
      {"not JSON", "domain=acme", "Invalid Jira credentials format"},
      {"no token", R"({"domain":"acme.atlassian.net","email":"m@x"})",
       "Missing token in Jira credentials"},
      {"email not a string", R"({"domain":"acme.atlassian.net","email":7,"token":"t"})",
       "Missing email in Jira credentials"},
  };
  for (const Stored& c : stored) {
    SCOPED_TRACE(c.what);
    const std::string Q = profile(std::string("Q") + c.what);
    if (c.secret) {
      auto w = platform::credential_store()->write(platform::kIntJiraService, Q, *c.secret);
      ASSERT_TRUE(w.ok()) << w.error();
    }
    for (const char* command : {"jira_list_issues", "jira_get_transitions", "jira_get_user"})
      EXPECT_EQ(fails(command, json{{"profileId", Q}, {"issueKey", "ABC-1"}}.dump()), c.expected)
          << command;
  }
  EXPECT_TRUE(fake_.seen().empty());

  // A pasted address with its scheme and slashes is the same site.
  fake_.set_issues({JiraFake::issue("ABC-1", "One", "To Do", {})});
  save_domain("https://acme.atlassian.net:8443//");
  EXPECT_EQ(ok("jira_get_issue", args({{"issueKey", "ABC-1"}}))["url"],
            "https://acme.atlassian.net:8443/browse/ABC-1");
}

TEST_F(JiraCommands, AnIssueKeyStaysOnePathSegment) {
  auto text = fails("jira_get_issue", args({{"issueKey", "ABC-1/../../myself?x=1"}}));
  ASSERT_FALSE(fake_.seen().empty());
  EXPECT_EQ(text.rfind("Error getting Jira issue: Jira API error: Status 404", 0), 0u) << text;
  EXPECT_EQ(fake_.seen().back().target,
            "/rest/api/3/issue/ABC-1%2F..%2F..%2Fmyself%3Fx%3D1?fields=summary,description,status,"
            "assignee,reporter,priority,issuetype,project,created,updated");
  EXPECT_EQ(fake_.seen().size(), 1u);
}

TEST_F(JiraCommands, TheCurrentUserIsRead) {
  auto u = ok("jira_get_user", args());
  EXPECT_EQ(u, (json{{"account_id", "5b10a2844c20165700ede21g"},
                     {"display_name", "Mia Krystof"},
                     {"email", "mia@example.org"},
                     {"avatar_url", "https://avatar.example/48"}}));
}

}  // namespace
}  // namespace sarovel::test
