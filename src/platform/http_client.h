#pragma once
// The one HTTP client of the program, on libcurl.
//
// - TLS is verified against the system's trust store; only http and https are spoken.
// - Every request has a connect time-out and a stall limit (less than one byte a second for
//   `stall_time` ends it), and may have a total time-out.
// - Redirects are followed here, not by libcurl. One that leaves the origin (scheme, host and
//   port) is refused, whatever the method: the body would go to a server the caller never
//   named and its answer would be taken for the first one's. A request that allows it
//   (`follow_other_origins`) follows, and its credential headers (by default Authorization,
//   Proxy-Authorization and Cookie) are dropped as soon as a redirect leaves the origin or
//   goes to plain http off the loopback address.
// - A request that carries a credential header over plain http is refused unless it goes to
//   the loopback address.
// - Error texts come from http_error_text (ipc/errors.h), with the URL shown without secrets,
//   followed by libcurl's detail.
//
// Blocking: call it from a worker or the blocking pool, never from the main thread.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"

namespace sarovel::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;

  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds total_timeout{0};  // 0: only the stall limit bounds the transfer
  std::chrono::seconds stall_time{60};
  int max_redirects = 10;
  // Only for requests whose answer is checked on its own (a signed download), never for one
  // that carries a body or credentials of a service.
  bool follow_other_origins = false;
  std::size_t max_response_bytes = std::size_t{512} << 20;

  // Headers that carry credentials (compared without regard to case).
  std::vector<std::string> credential_headers = {"Authorization", "Proxy-Authorization", "Cookie",
                                                 "x-goog-api-key", "PRIVATE-TOKEN"};
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the last response, in their order
  std::string body;
  std::string url;  // the address that answered, after redirects

  // The first header of that name (without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and returns the final response whatever its status; errors are the cases
// where no response came (no connection, TLS, time-out, too many redirects, refused request).
Result<HttpResponse> http_send(const HttpRequest& request);

// True for http(s) addresses whose host is 127.0.0.0/8, [::1] or "localhost".
bool is_loopback_url(std::string_view url);

}  // namespace sarovel::platform
