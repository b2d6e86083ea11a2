/*
 * Turns a request path into a body ready to send. The path is decoded and expanded into candidate
 * keys, the first key found in the asset table wins, and its content is decompressed. HTML then
 * gets one more pass that rewrites the page and yields its policy. As the main page is the last
 * candidate, an unknown path is answered with that page.
 */
#include "shell/serving.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/csp.h"

namespace sarovel::shell {

namespace {

bool debug_logging() {
  // Read once, on first use; later changes to the variable have no effect. The match is by
  // substring, so "info,debug" switches it on too.
  static const bool on = [] {
    const char* v = std::getenv("SAROVEL_LOG");
    return v != nullptr && std::strstr(v, "debug") != nullptr;
  }();
  return on;
}

void log_miss(const std::string& missing, const std::string& next) {
  if (!debug_logging()) return;
  std::fprintf(stderr, "[debug] asset %s not found, trying %s\n", missing.c_str(), next.c_str());
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" and "%zz" are copied
    // unchanged. Output is not decoded again, so "%2541" ends as "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string_view p = request_path;
  // Removed before decoding, so an encoded slash at the end stays part of the name. "/docs/"
  // yields /docs, /docs.html, /docs/index.html and /index.html; "/" alone becomes index.html.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
}

const Asset* resolve_asset(std::string_view request_path) {
  auto candidates = asset_candidates(request_path);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const Asset* a = find_asset(candidates[i])) return a;
    if (i + 1 < candidates.size()) log_miss(candidates[i], candidates[i + 1]);
  }
  return nullptr;
}

std::string_view mime_type(std::string_view path) noexcept {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  // Case matters here: "a.PNG" falls through to the general type.
  for (const auto& k : kKinds)
    if (ends_with(path, k.ext)) return k.mime;
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(std::string_view request_path) {
  const Asset* asset = resolve_asset(request_path);
  if (asset == nullptr) return Err{"no asset for " + std::string(request_path)};
  auto body = decompress(*asset);
  if (!body.ok()) return body.take_error();
  // The type follows the key that answered, not the request: "/about" served from "/about.html" is
  // text/html. Failures in decompressing or in the policy step are returned as errors, without
  // trying another candidate.
  ServedAsset out{
      std::string(asset->path), std::string(mime_type(asset->path)), std::move(*body), {}};
  if (ends_with(asset->path, ".html")) {
    auto page = police_page(std::move(out.body), script_hash_sources());
    if (!page.ok()) return page.take_error();
    out.body = std::move(page->html);
    out.csp = std::move(page->policy);
  }
  return out;
}

}  // namespace sarovel::shell
