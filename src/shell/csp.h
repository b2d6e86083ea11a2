#pragma once
// The content-security policy of the served pages. The base text is fixed; each HTML response
// gets its own copy with fresh nonces for the page's placeholders and the hash of every script
// asset.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"

namespace sarovel::shell {

// What a page writes into a nonce attribute to be admitted by the policy it is served with.
inline constexpr std::string_view kStyleNoncePlaceholder = "__SAROVEL_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__SAROVEL_SCRIPT_NONCE__";

std::string_view base_policy() noexcept;

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view text);
std::string write_policy(const std::vector<Directive>& directives);

// Adds `sources` to the directive `name` (creating it at the end when missing); a directive that
// receives sources keeps or gains 'self'.
void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& sources);

// A fresh random number, as the decimal text that goes into a nonce attribute.
Result<std::string> random_nonce();

struct PolicedPage {
  std::string html;    // the page with its placeholders replaced
  std::string policy;  // the Content-Security-Policy header value
};

// Replaces each nonce placeholder of `html` with a fresh number of its own and builds the policy
// that admits exactly those, plus every script asset by hash.
Result<PolicedPage> police_page(std::string html, std::span<const std::string_view> script_hashes,
                                std::string_view base = base_policy());

}  // namespace sarovel::shell
