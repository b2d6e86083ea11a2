#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "ipc/errors.h"
#include "platform/shared_library.h"

namespace sarovel::platform {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// libcurl, opened and set up on the first request (see platform/shared_library.h).
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
  bool ready = false;
  std::string error;  // why it is not ready
};

const Curl& curl() {
  static const Curl loaded = [] {
    Curl c;
    void* h = open_shared_library("libcurl.so.4", c.error);
    c.ready = h != nullptr && bind_function(h, "curl_global_init", c.global_init, c.error) &&
              bind_function(h, "curl_easy_init", c.easy_init, c.error) &&
              bind_function(h, "curl_easy_setopt", c.easy_setopt, c.error) &&
              bind_function(h, "curl_easy_perform", c.easy_perform, c.error) &&
              bind_function(h, "curl_easy_getinfo", c.easy_getinfo, c.error) &&
              bind_function(h, "curl_easy_strerror", c.easy_strerror, c.error) &&
              bind_function(h, "curl_easy_cleanup", c.easy_cleanup, c.error) &&
              bind_function(h, "curl_slist_append", c.slist_append, c.error) &&
              bind_function(h, "curl_slist_free_all", c.slist_free_all, c.error) &&
              bind_function(h, "curl_url", c.url, c.error) && bind_function(h, "curl_url_set", c.url_set, c.error) &&
              bind_function(h, "curl_url_get", c.url_get, c.error) &&
              bind_function(h, "curl_url_cleanup", c.url_cleanup, c.error) &&
              bind_function(h, "curl_free", c.free, c.error);
    if (c.ready && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      c.ready = false;
      c.error = "libcurl could not be set up";
    }
    return c;
  }();
  return loaded;
}

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  const Curl& c = curl();
  if (!c.ready) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(c.url(), c.url_cleanup);
  if (!u) return std::nullopt;
  std::string text(url);
  if (c.url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
    char* v = nullptr;
    if (c.url_get(u.get(), part, &v, flags) != CURLUE_OK) return false;
    out = v;
    c.free(v);
    return true;
  };
  if (!get(CURLUPART_SCHEME, parts.scheme, 0) || !get(CURLUPART_HOST, parts.host, 0)) return std::nullopt;
  get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
  parts.scheme = lower(parts.scheme);
  parts.host = lower(parts.host);
  return parts;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

// `location` resolved against `base`.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  const Curl& c = curl();
  if (!c.ready) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(c.url(), c.url_cleanup);
  if (!u || c.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (c.url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
  char* v = nullptr;
  if (c.url_get(u.get(), CURLUPART_URL, &v, 0) != CURLUE_OK) return std::nullopt;
  std::string out = v;
  c.free(v);
  return out;
}

bool is_credential(const HttpRequest& r, const std::string& name) {
  auto n = lower(name);
  return std::any_of(r.credential_headers.begin(), r.credential_headers.end(),
                     [&](const std::string& c) { return lower(c) == n; });
}

struct Transfer {
  HttpResponse response;
  std::size_t limit = 0;
  bool too_big = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->response.body.size() + n > t->limit) {
    t->too_big = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // an interim response (100 Continue) came first
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

// One exchange, without following redirects.
Result<HttpResponse> exchange(const HttpRequest& r, const std::string& method, const std::string& url,
                              const std::vector<HttpHeader>& headers, const std::optional<std::string>& body,
                              std::chrono::steady_clock::time_point deadline) {
  const Curl& c = curl();
  if (!c.ready) return err(http_error_text(HttpFailure::Builder, 0, url) + ": " + c.error);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(c.easy_init(), c.easy_cleanup);
  if (!easy) return err(http_error_text(HttpFailure::Builder, 0, url));
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.limit = r.max_response_bytes;

  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.stall_time.count()));
  if (r.total_timeout.count() > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return err(http_error_text(HttpFailure::Request, 0, url) + ": operation timed out");
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &t);

  if (method == "GET" && !body) {
    c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    c.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    c.easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
  }

  curl_slist* list = nullptr;
  for (const auto& hd : headers) {
    std::string line = hd.name + ": " + hd.value;
    if (hd.value.empty()) line = hd.name + ";";  // libcurl's form for a header with no value
    list = c.slist_append(list, line.c_str());
  }
  list = c.slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, c.slist_free_all);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = c.easy_perform(h);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc);
    HttpFailure kind = t.too_big || rc == CURLE_WRITE_ERROR || rc == CURLE_RECV_ERROR ? HttpFailure::Body
                                                                                    : HttpFailure::Request;
    if (t.too_big) detail = "the response is larger than " + std::to_string(r.max_response_bytes) + " bytes";
    return err(http_error_text(kind, 0, url) + ": " + detail);
  }
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  t.response.url = url;
  return std::move(t.response);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto n = lower(name);
  for (const auto& h : headers)
    if (lower(h.name) == n) return h.value;
  return std::nullopt;
}

bool is_loopback_url(std::string_view url) {
  auto parts = parse_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && is_loopback_host(parts->host);
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  if (const Curl& c = curl(); !c.ready)
    return err(http_error_text(HttpFailure::Builder, 0, request.url) + ": " + c.error);
  auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  std::vector<HttpHeader> headers = request.headers;

  auto first = parse_url(url);
  if (!first || (first->scheme != "http" && first->scheme != "https"))
    return err(http_error_text(HttpFailure::Builder, 0, url) + ": not an http or https address");
  bool has_credentials =
      std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& h) { return is_credential(request, h.name); });
  if (has_credentials && first->scheme == "http" && !is_loopback_host(first->host))
    return err(http_error_text(HttpFailure::Builder, 0, url) + ": credentials are sent over https only");

  UrlParts origin = *first;
  for (int hop = 0;; ++hop) {
    auto r = exchange(request, method, url, headers, body, deadline);
    if (!r) return r;
    int status = r->status;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = r->header("Location");
    if (!redirect || !location || request.max_redirects <= 0) return r;
    if (hop >= request.max_redirects)
      return err(http_error_text(HttpFailure::Redirect, 0, url) + ": too many redirects");
    auto next = resolve(url, *location);
    auto parts = next ? parse_url(*next) : std::nullopt;
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
      return err(http_error_text(HttpFailure::Redirect, 0, url) + ": the new address is not http or https");
    bool same_origin = parts->scheme == origin.scheme && parts->host == origin.host && parts->port == origin.port;
    if (!same_origin && !request.follow_other_origins)
      return err(http_error_text(HttpFailure::Redirect, 0, url) + ": the server sent the request on to another " +
                 "origin (" + redact_url(*next) + "); it was not followed");
    bool plain_off_loopback = parts->scheme == "http" && !is_loopback_host(parts->host);
    if (!same_origin || plain_off_loopback) {
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [&](const HttpHeader& h) { return is_credential(request, h.name); }),
                    headers.end());
    }
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.reset();
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [](const HttpHeader& h) {
                                     auto n = lower(h.name);
                                     return n == "content-type" || n == "content-length";
                                   }),
                    headers.end());
    }
    url = *next;
    origin = *parts;
  }
}

}  // namespace sarovel::platform
