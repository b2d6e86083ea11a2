// The readers of Jira's replies and the domain check, on replies and inputs that a loopback
// site would not bother to send: odd member types, documents that nest without end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/hosting/jira/jira_service.h"
#include "services/hosting/request.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
namespace jira = services::hosting::jira;

TEST(JiraReaders, TransitionsFallBackToEmptyTexts) {
  struct Case {
    const char* reply;
    models::JiraTransition expected;
  };
  const Case cases[] = {
      {R"({"id":"31","name":"Done","to":{"name":"Closed"}})", {"31", "Done", "Closed"}},
      {R"({"id":"31","name":"Done"})", {"31", "Done", ""}},
      {R"({"id":31,"name":"Done","to":{"name":7}})", {"", "Done", ""}},
      {R"({"id":"1","name":null,"to":"Closed"})", {"1", "", ""}},
      {R"([1,2])", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto t = jira::read_jira_transition(json::parse(c.reply));
    EXPECT_EQ(t.id, c.expected.id);
    EXPECT_EQ(t.name, c.expected.name);
    EXPECT_EQ(t.to_status, c.expected.to_status);
  }
}

TEST(JiraReaders, RichTextIsFlattenedWithoutSeparators) {
  json deep = {{"text", "lost"}};
  for (int i = 0; i < 400; ++i) deep = {{"content", json::array({deep})}};
  json shallow = {{"text", "kept"}};
  for (int i = 0; i < 100; ++i) shallow = {{"content", json::array({shallow})}};
  struct Case {
    const char* what;
    json node;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"paragraphs and a break",
       json::parse(
           R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"One"},
         {"type":"hardBreak"},{"type":"text","text":"Two"}]},{"type":"paragraph","content":[{"type":"text","text":"Three"}]}]})"),
       "OneTwoThree"},
      {"text wins over content", json::parse(R"({"text":"","content":[{"text":"x"}]})"), ""},
      {"a text that is no string", json::parse(R"({"text":5,"content":[{"text":"y"}]})"), "y"},
      {"a string node", json("plain"), ""},
      {"an array node", json::parse(R"([{"text":"a"}])"), ""},
      {"nesting within bounds", shallow, "kept"},
      {"nesting past the bound", deep, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jira::adf_to_text(c.node), c.expected);
  }
}

TEST(JiraReaders, DomainsBecomeBareHostsOrAreRefused) {
  struct Case {
    const char* input;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {"acme.atlassian.net", "acme.atlassian.net"},
      {"acme.atlassian.net///", "acme.atlassian.net"},
      {"HTTPS://acme.atlassian.net/", "acme.atlassian.net"},
      {"jira.internal:8443", "jira.internal:8443"},
      {"http://acme.atlassian.net", nullptr},
      {"ftp://acme.atlassian.net", nullptr},
      {"https://https://acme.atlassian.net", nullptr},
      {"me:pw@acme.atlassian.net", nullptr},
      {"acme.atlassian.net/jira", nullptr},
      {"acme.atlassian.net#x", nullptr},
      {"acme .atlassian.net", nullptr},
      {"acme.atlassian.net\r\nX: y", nullptr},
      {"acme.atlassian.net:", nullptr},
      {"acme.atlassian.net:0", nullptr},
      {"-acme.net", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto d = jira::normalize_domain(c.input);
    if (c.expected) {
      ASSERT_TRUE(d.ok()) << d.error();
      EXPECT_EQ(*d, c.expected);
    } else {
      ASSERT_FALSE(d.ok()) << *d;
      EXPECT_EQ(d.error().rfind("Invalid Jira domain \"", 0), 0u) << d.error();
    }
  }
}

TEST(JiraReaders, TheHeadersJoinEmailAndTokenPlainly) {
  auto s = jira::jira_service_new("acme.atlassian.net", "a:b@example.org", "to:ken");
  ASSERT_TRUE(s.ok());
  auto h = jira::jira_headers(*s);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].name, "Authorization");
  EXPECT_EQ(h[0].value, services::hosting::basic_auth("a:b@example.org", "to:ken"));
  EXPECT_EQ(h[0].value, "Basic YTpiQGV4YW1wbGUub3JnOnRvOmtlbg==");
  EXPECT_EQ(h[1].value, "application/json");
  EXPECT_EQ(h[2].name, "Content-Type");
}

}  // namespace
}  // namespace sarovel::test
