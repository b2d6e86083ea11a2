#include "services/hosting/github/github_client.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "ipc/errors.h"
#include "services/hosting/provider_urls.h"
#include "services/hosting/request.h"

namespace sarovel::services::hosting::github {
namespace {

std::atomic<long long> g_time_limit_ms{60'000};

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 32 || c == 127) return true;
  return false;
}


std::string utc_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}


}  // namespace

// GitHub's own words for a refusal: its message, the fields it names, and when to try again.
std::string describe_refusal(const platform::HttpResponse& resp) {
  auto phrase = http_reason_phrase(resp.status);
  std::string out = std::to_string(resp.status);
  if (!phrase.empty()) out += " " + std::string(phrase);
  nlohmann::json v = nlohmann::json::parse(resp.body, nullptr, false);
  if (auto message = string_at(v, "message")) {
    out += ": " + *message;
  } else if (!resp.body.empty()) {
    std::string body = resp.body.substr(0, 200);
    out += ": " + body;
  }
  if (v.is_object() && v.contains("errors") && v["errors"].is_array()) {
    std::string list;
    for (const auto& e : v["errors"]) {
      std::string one;
      if (auto m = string_at(e, "message")) {
        one = *m;
      } else {
        auto field = string_at(e, "field").value_or("");
        auto code = string_at(e, "code").value_or("");
        one = field.empty() ? code : field + " " + code;
      }
      if (one.empty()) continue;
      if (!list.empty()) list += "; ";
      list += one;
    }
    if (!list.empty()) out += " (" + list + ")";
  }
  if (resp.header("X-RateLimit-Remaining").value_or("") == "0") {
    out += " (rate limit exceeded";
    if (auto reset = resp.header("X-RateLimit-Reset")) {
      try {
        out += "; resets at " + utc_text(std::time_t(std::stoll(*reset)));
      } catch (...) {
      }
    }
    out += ")";
  }
  if (auto after = resp.header("Retry-After")) out += " (retry after " + *after + " s)";
  return out;
}

void set_request_time_limit(std::chrono::milliseconds limit) { g_time_limit_ms = limit.count(); }

std::string segment(std::string_view s) { return percent_encode(s); }
std::string ref_path(std::string_view s) { return percent_encode(s, {.keep_slash = true}); }
std::string query_value(std::string_view s) { return percent_encode(s, {.blank_as_plus = true}); }

Result<Client> Client::create(const std::string& token, const std::optional<std::string>& base) {
  if (has_control(token)) return err("the token holds a line break or another control character");
  Client c;
  c.token_ = token;
  if (!base) {
    c.root_ = base_url(Provider::GithubApi);
    return c;
  }
  std::string b = *base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  bool https = b.rfind("https://", 0) == 0;
  bool http = b.rfind("http://", 0) == 0;
  std::string host = origin_of(b);
  if ((!https && !http) || host.size() <= (https ? 8u : 7u) || has_control(b) ||
      b.find(' ') != std::string::npos || b.find_first_of("?#@") != std::string::npos)
    return err("the server address " + b + " is not a valid http or https URL");
  if (http && !platform::is_loopback_url(b))
    return err("the server address " + b +
               " uses plain http; the token is only sent over https off this machine");
  c.root_ = b + "/api/v3";
  return c;
}

bool Client::below_root(std::string_view url) const {
  // Dot segments would climb out of an Enterprise server's "/api/v3" once the path is resolved.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  bool climbs = path.find("/../") != std::string_view::npos ||
                path.find("/./") != std::string_view::npos || path.ends_with("/..") ||
                path.ends_with("/.");
  // Scheme and host compare without case, as in any address: a server typed in capitals links
  // its pages in its own spelling. The path below them compares exactly.
  const std::string origin = origin_of(url);
  if (has_control(url) || climbs || origin.empty() || origin != origin_of(root_)) return false;
  const std::string_view root_path = std::string_view(root_).substr(origin.size());
  return url.substr(origin.size(), root_path.size() + 1) == std::string(root_path) + "/";
}

Result<Reply> Client::send(std::string_view method, const std::string& route,
                           const std::string& query, const std::optional<nlohmann::json>& body,
                           bool (*accepted)(int)) const {
  return send_url(method, root_ + route + (query.empty() ? "" : "?" + query), body, accepted);
}

Result<Reply> Client::send_url(std::string_view method, const std::string& url,
                               const std::optional<nlohmann::json>& body,
                               bool (*accepted)(int)) const {
  Exchange e;
  e.method = std::string(method);
  e.url = url;
  e.headers = {{"Authorization", "Bearer " + token_},
               {"Accept", "application/vnd.github+json"},
               {"User-Agent", "Sarovel"},
               {"X-GitHub-Api-Version", "2022-11-28"}};
  if (body) {
    e.headers.push_back({"Content-Type", "application/json"});
    e.body = body->dump();
  }
  e.total_timeout = std::chrono::milliseconds(g_time_limit_ms.load());
  e.secrets = {token_};
  e.refusal_text = describe_refusal;
  e.accepted = accepted;
  e.empty_is_null = true;
  e.invalid_json = "the reply is not JSON";
  e.quote_invalid_json = false;
  std::vector<platform::HttpHeader> headers;
  Reply out;
  e.reply_headers = &headers;
  e.reply_status = &out.status;
  auto v = exchange(e);
  if (!v) return err(v.error());
  out.body = std::move(*v);
  if (auto link = header_in(headers, "Link")) out.next_page = next_link(*link);
  return out;
}

std::string rfc3339_utc(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)
  int y, mo, d, h, mi, s;
  if (t.size() < 20) return "";
  std::string text(t);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
    return "";
  std::size_t at = 19;
  std::string frac;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
      frac += text[at++];
  }
  int offset_min = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 <= text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2) return "";
    offset_min = (oh * 60 + om) * (text[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return "";
  }
  if (at != text.size()) return "";
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  std::time_t secs = timegm(&tm) - std::time_t(offset_min) * 60;
  std::tm out{};
  gmtime_r(&secs, &out);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &out);
  std::string r = buf;
  if (frac.size() > 9) frac.resize(9);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) {
    std::size_t width = frac.size() <= 3 ? 3 : frac.size() <= 6 ? 6 : 9;
    frac.append(width - frac.size(), '0');
    r += "." + frac;
  }
  return r + "+00:00";
}

}  // namespace sarovel::services::hosting::github
