#include "services/hosting/request.h"

#include <algorithm>
#include <cctype>

#include <sodium.h>

#include "ipc/errors.h"

namespace sarovel::services::hosting {

std::string cut(const std::string& s, std::size_t n) {
  if (n == 0 || s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::optional<std::string> header_in(const std::vector<platform::HttpHeader>& headers,
                                     std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return h.value;
  }
  return std::nullopt;
}

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  auto host_end = url.find_first_of("/?#", scheme_end + 3);
  std::string o(url.substr(0, host_end == std::string_view::npos ? url.size() : host_end));
  for (auto& c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

std::optional<std::string> next_link(const std::string& link) {
  std::size_t at = 0;
  while (at < link.size()) {
    auto open = link.find('<', at);
    if (open == std::string::npos) break;
    auto close = link.find('>', open);
    if (close == std::string::npos) break;
    auto end = link.find(',', close);
    std::string params =
        link.substr(close + 1, end == std::string::npos ? std::string::npos : end - close - 1);
    if (params.find("rel=\"next\"") != std::string::npos)
      return link.substr(open + 1, close - open - 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::string percent_encode(std::string_view s, PercentOptions options) {
  static const char* hex = "0123456789ABCDEF";
  const bool dots_only =
      options.dot_segment && !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '~' || (c == '.' && !dots_only) ||
                (c == '/' && options.keep_slash);
    if (keep) {
      out += char(c);
    } else if (c == ' ' && options.blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.size() < 3) continue;  // too short to tell from ordinary text
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string header_safe(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 32 && c != '\t') || c == 127) return "";
  return s;
}

std::string basic_auth(std::string_view user, std::string_view password) {
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string b64(sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(plain.data()),
                    plain.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return "Basic " + b64;
}

std::string status_text(const platform::HttpResponse& r, std::size_t n) {
  auto phrase = http_reason_phrase(r.status);
  return "Status " + std::to_string(r.status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase)) + ": " +
         cut(r.body, n);
}

Result<nlohmann::json> exchange(const Exchange& e, ExchangeError* kind) {
  auto fail = [&](bool request, std::string text) -> Result<nlohmann::json> {
    text = scrub(std::move(text), e.secrets);
    if (kind) *kind = {request, text};
    return err(std::move(text));
  };
  platform::HttpRequest req;
  req.method = e.method;
  req.url = e.url;
  req.headers = e.headers;
  req.body = e.body;
  req.max_redirects = e.max_redirects;
  req.total_timeout = e.total_timeout;
  req.max_response_bytes = std::size_t{64} << 20;
  auto resp = platform::http_send(req);
  if (!resp) return fail(true, resp.error());
  if (resp->status < 200 || resp->status > 299 ||
      std::find(e.refused_statuses.begin(), e.refused_statuses.end(), resp->status) !=
          e.refused_statuses.end()) {
    if (e.accepted && e.accepted(resp->status)) {
      if (e.reply_status) *e.reply_status = resp->status;
      return nlohmann::json();
    }
    if (e.refusal_text) return fail(false, e.refusal_text(*resp));
    return fail(false, status_text(*resp, e.status_cut));
  }
  if (e.reply_headers) *e.reply_headers = resp->headers;
  if (e.reply_status) *e.reply_status = resp->status;
  if (!e.read_json) return nlohmann::json();
  if (e.empty_is_null && resp->body.empty()) return nlohmann::json();
  try {
    return nlohmann::json::parse(resp->body);
  } catch (const nlohmann::json::exception& x) {
    return fail(false, e.invalid_json + " (" + x.what() + ")" +
                           (e.quote_invalid_json ? ": " + cut(resp->body, e.json_cut) : ""));
  }
}

std::optional<std::string> string_at(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace sarovel::services::hosting
