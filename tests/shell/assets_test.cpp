#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <set>
#include <string>

#include "app/config.h"
#include "shell/csp.h"
#include "shell/serving.h"

namespace sarovel::shell {
namespace {

std::string sha256_source(const std::string& body) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), d);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

Directive directive(const std::string& policy, const std::string& name) {
  for (auto& d : parse_policy(policy))
    if (d.name == name) return d;
  return {};
}

TEST(AssetsTable, EveryEntryIsFoundByItsKeyAndDecompresses) {
  auto assets = all_assets();
  ASSERT_GE(assets.size(), 4u);
  std::set<std::string> keys;
  for (const auto& a : assets) {
    keys.insert(std::string(a.path));
    EXPECT_EQ(find_asset(a.path), &a) << a.path;
    auto body = decompress(a);
    ASSERT_TRUE(body.ok()) << a.path << ": " << body.error();
    EXPECT_EQ(body->size(), a.raw_size);
    EXPECT_EQ(a.path.front(), '/');
  }
  for (const char* k : {"/index.html", "/splashscreen.html", "/sarovel.svg"})
    EXPECT_TRUE(keys.count(k)) << k;
  const std::regex hashed(R"(^/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(js|css)$)");
  for (const auto& k : keys) {
    if (k.rfind("/assets/", 0) == 0) {
      EXPECT_TRUE(std::regex_match(k, hashed)) << k;
    }
  }
}

TEST(AssetsTable, NearMissesFindNothing) {
  for (std::string_view k : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                             "/assets/", "/splashscreen"})
    EXPECT_EQ(find_asset(k), nullptr) << k;
}

TEST(AssetsTable, ScriptHashesAreThoseOfTheScriptBodies) {
  std::set<std::string> expected;
  for (const auto& a : all_assets()) {
    EXPECT_EQ(a.script, a.path.ends_with(".js")) << a.path;
    if (a.script) {
      expected.insert(sha256_source(*decompress(a)));
    }
  }
  ASSERT_FALSE(expected.empty());
  std::set<std::string> listed;
  for (auto h : script_hash_sources()) {
    EXPECT_EQ(h.size(), 53u) << h;
    listed.insert(std::string(h));
  }
  EXPECT_EQ(listed, expected);
}

TEST(AssetsServing, PathsResolveWithTheirFallbacks) {
  struct Case {
    std::string request, asset;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/splashscreen", "/splashscreen.html"},
      {"/splashscreen/", "/splashscreen.html"},
      {"/splashscreen.html", "/splashscreen.html"},
      {"/%73plashscreen", "/splashscreen.html"},
      {"/repo/settings/", "/index.html"},  // a route of the page
      {"/no/such/file.js", "/index.html"},
      {"/sarovel.svg", "/sarovel.svg"},
  };
  for (const auto& c : cases) {
    const Asset* a = resolve_asset(c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->path, c.asset) << c.request;
  }
  EXPECT_EQ(asset_candidates("/a"),
            (std::vector<std::string>{"/a", "/a.html", "/a/index.html", "/index.html"}));
  EXPECT_EQ(percent_decode("%2Fa%zz%4"), "/a%zz%4");
}

TEST(AssetsServing, OnlyHtmlCarriesThePolicy) {
  for (const auto& a : all_assets()) {
    auto s = serve_asset(a.path);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->asset_path, a.path);
    EXPECT_EQ(!s->csp.empty(), a.path.ends_with(".html")) << a.path;
  }
  EXPECT_EQ(mime_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type("/assets/index-abcdefgh.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type("/assets/index-abcdefgh.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type("/sarovel.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type("/blob"), "application/octet-stream");
}

TEST(AssetsServing, MainPageGetsEveryScriptHashAndKeepsUnsafeInlineStyles) {
  auto s = serve_asset("/");
  ASSERT_TRUE(s.ok());
  auto script = directive(s->csp, "script-src");
  ASSERT_FALSE(script.sources.empty());
  EXPECT_EQ(script.sources.front(), "'self'");
  std::vector<std::string> hashes(script.sources.begin() + 1, script.sources.end());
  std::vector<std::string> all(script_hash_sources().begin(), script_hash_sources().end());
  EXPECT_EQ(hashes, all);
  EXPECT_EQ(directive(s->csp, "style-src").sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_NE(s->body.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(AssetsServing, SplashStyleNonceMatchesItsPolicyAndChangesPerResponse) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto s = serve_asset("/splashscreen");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->body.find(kStyleNoncePlaceholder), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s->body, m, std::regex(R"re(<style nonce="([0-9]+)">)re")));
    auto style = directive(s->csp, "style-src").sources;
    ASSERT_EQ(style.size(), 3u);
    EXPECT_EQ(style[2], "'nonce-" + m[1].str() + "'");
    seen.insert(m[1].str());
    EXPECT_EQ(s->body.find("<script"), std::string::npos) << "the splash page has no script";
    EXPECT_EQ(s->body.find("style=\""), std::string::npos) << "no style attribute needs admitting";
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(AssetsPages, SplashShowsTheProgramVersion) {
  auto s = serve_asset("/splashscreen.html");
  ASSERT_TRUE(s.ok());
  EXPECT_NE(s->body.find("<span class=\"version\">v" + std::string(app::kVersion) + "</span>"),
            std::string::npos);
  for (const char* text :
       {"<h1 class=\"app-name\">Sarovel</h1>", "<p class=\"tagline\">Visual Git Management</p>",
        "<title>Sarovel</title>", "<html lang=\"es\">"})
    EXPECT_NE(s->body.find(text), std::string::npos) << text;
  auto main = serve_asset("/index.html");
  ASSERT_TRUE(main.ok());
  EXPECT_NE(main->body.find("<title>Sarovel</title>"), std::string::npos);
  EXPECT_NE(main->body.find("type=\"module\""), std::string::npos);
}

}  // namespace
}  // namespace sarovel::shell
