#include "shell/csp.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sarovel::shell {
namespace {

TEST(CspPolicy, BaseTextIsTenDirectivesInOrder) {
  auto p = std::string(base_policy());
  auto d = parse_policy(p);
  std::vector<std::string> names;
  for (auto& x : d) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                             "font-src", "connect-src", "worker-src", "form-action",
                                             "base-uri", "frame-ancestors"}));
  EXPECT_EQ(write_policy(d), p) << "one blank between sources, \"; \" between directives";
  EXPECT_NE(p.back(), ';');
  EXPECT_EQ(d[5].sources.front(), "'self'");
  EXPECT_EQ(d[5].sources[1], "ipc:");
  EXPECT_EQ(d[5].sources.back(), "wss:");
  EXPECT_EQ(d[2].sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

// None of these falls back to default-src, so each must be named: without them a form that slipped
// into the page could post to any address, a <base> could re-point the page's own requests, and
// another site could frame the page.
TEST(CspPolicy, ThePageSubmitsNoFormTakesNoBaseAndIsFramedByNobody) {
  const std::string_view hashes[] = {"'sha256-a'"};
  auto page = police_page(
      "<script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\"></script>", hashes);
  ASSERT_TRUE(page.ok());
  for (const auto& policy : {std::string(base_policy()), page->policy}) {
    std::vector<std::pair<std::string, std::vector<std::string>>> closed;
    for (auto& d : parse_policy(policy))
      if (d.name == "form-action" || d.name == "base-uri" || d.name == "frame-ancestors")
        closed.emplace_back(d.name, d.sources);
    EXPECT_EQ(closed, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                          {"form-action", {"'none'"}},
                          {"base-uri", {"'none'"}},
                          {"frame-ancestors", {"'none'"}}}))
        << policy;
  }
}

TEST(CspPolicy, AddedSourcesAlwaysComeWithSelf) {
  auto d = parse_policy("default-src 'self'; style-src 'unsafe-inline'");
  add_sources(d, "style-src", {"'nonce-1'"});
  add_sources(d, "script-src", {"'sha256-x'"});
  add_sources(d, "img-src", {});
  EXPECT_EQ(write_policy(d),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-1'; script-src 'self' "
            "'sha256-x'");
}

TEST(CspPolicy, EveryPlaceholderGetsItsOwnFreshNonce) {
  std::string html = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                     "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                     "\"></style><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                     "\"></style>";
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  auto page = police_page(html, hashes, "script-src 'self'; style-src 'self' 'unsafe-inline'");
  ASSERT_TRUE(page.ok());
  auto d = parse_policy(page->policy);
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(d[0].sources.size(), 4u);
  EXPECT_EQ(d[0].sources[0], "'self'");
  EXPECT_EQ(d[0].sources[1].rfind("'nonce-", 0), 0u) << "nonces come before the hashes";
  EXPECT_EQ(d[0].sources[2], "'sha256-a'");
  EXPECT_EQ(d[0].sources[3], "'sha256-b'");
  ASSERT_EQ(d[1].sources.size(), 4u);
  std::set<std::string> nonces{d[0].sources[1], d[1].sources[2], d[1].sources[3]};
  EXPECT_EQ(nonces.size(), 3u);
  for (const auto& n : nonces) {
    std::string value = n.substr(7, n.size() - 8);
    EXPECT_NE(page->html.find("nonce=\"" + value + "\""), std::string::npos) << value;
  }
  EXPECT_EQ(page->html.find("__SAROVEL_"), std::string::npos);
}

TEST(CspPolicy, PageWithoutPlaceholdersKeepsItsStyleSources) {
  auto page = police_page("<p>x</p>", {}, "style-src 'self' 'unsafe-inline'");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->policy, "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(page->html, "<p>x</p>");
}

}  // namespace
}  // namespace sarovel::shell
