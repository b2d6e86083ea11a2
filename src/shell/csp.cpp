#include "shell/csp.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>

namespace sarovel::shell {

namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset: https://*.githubusercontent.com https://*.gravatar.com; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: http://localhost:11434 http://localhost:1234 http://127.0.0.1:11434 "
    "http://127.0.0.1:1234 https://*.sarovel.dev https://api.github.com https://api.openai.com "
    "https://api.anthropic.com https://openrouter.ai https://generativelanguage.googleapis.com "
    "https://dev.azure.com https://*.visualstudio.com https://gitlab.com https://api.bitbucket.org "
    "https://*.atlassian.net wss:; "
    "worker-src 'self' blob:; "
    // No form is ever submitted, nothing may change how addresses resolve, and no other page may
    // frame this one: HTML from outside that slipped past the sanitiser still cannot post,
    // re-point the page's own requests, or be laid under another site.
    "form-action 'none'; "
    "base-uri 'none'; "
    "frame-ancestors 'none'";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Replaces every occurrence of `placeholder` with its own fresh nonce.
Result<std::vector<std::string>> replace_placeholders(std::string& html,
                                                      std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    auto n = random_nonce();
    if (!n.ok()) return n.take_error();
    html.replace(pos, placeholder.size(), *n);
    pos += n->size();
    nonces.push_back("'nonce-" + *n + "'");
  }
  return nonces;
}

}  // namespace

std::string_view base_policy() noexcept { return kPolicy; }

std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    auto words = split_words(text.substr(start, end - start));
    if (!words.empty()) {
      Directive d{words.front(), {}};
      d.sources.assign(words.begin() + 1, words.end());
      out.push_back(std::move(d));
    }
    start = end + 1;
  }
  return out;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

Result<std::string> random_nonce() {
  std::uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
    return Err{"no random numbers for a nonce"};
  return std::to_string(v);
}

Result<PolicedPage> police_page(std::string html, std::span<const std::string_view> script_hashes,
                                std::string_view base) {
  auto directives = parse_policy(base);

  auto script_nonces = replace_placeholders(html, kScriptNoncePlaceholder);
  if (!script_nonces.ok()) return script_nonces.take_error();
  std::vector<std::string> script_sources = std::move(*script_nonces);
  script_sources.insert(script_sources.end(), script_hashes.begin(), script_hashes.end());
  add_sources(directives, "script-src", script_sources);

  // A nonce or hash in style-src makes the browser ignore 'unsafe-inline', so style sources are
  // added only for pages that carry a style placeholder; the main page's inline style attributes
  // depend on that.
  auto style_nonces = replace_placeholders(html, kStyleNoncePlaceholder);
  if (!style_nonces.ok()) return style_nonces.take_error();
  add_sources(directives, "style-src", *style_nonces);

  return PolicedPage{std::move(html), write_policy(directives)};
}

}  // namespace sarovel::shell
