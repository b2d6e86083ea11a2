#pragma once
// One GitHub REST v3 client, built afresh for each command: the API root of the profile (the
// public service, or an Enterprise server's "{base}/api/v3"), the request headers GitHub asks
// for, route and query encoding, and the error texts every GitHub command shows inside
// "GitHub API error: {}". The token goes only to the client's own API root: a redirect that
// leaves it arrives without the Authorization header (platform/http_client.h).
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"
#include "platform/http_client.h"

namespace sarovel::services::hosting::github {

struct Reply {
  int status = 0;
  nlohmann::json body;                   // null when the body was not read
  std::optional<std::string> next_page;  // the Link header's rel="next", as GitHub gave it
};

class Client {
 public:
  // Error: the reason the token or base URL cannot be used, without the token; nothing is sent.
  static Result<Client> create(const std::string& token, const std::optional<std::string>& base);

  const std::string& api_root() const { return root_; }
  // Whether an address GitHub gave lies below this client's API root, on its origin: the only
  // place a next-page link may lead with the token.
  bool below_root(std::string_view url) const;

  // Sends one request to `route` (starting with "/", already encoded) with an optional query
  // ("a=b&c=d", already encoded) and JSON body. A status outside 200 to 299 is an error that
  // quotes GitHub's message, unless `accepted` is given and returns true for it: then the reply
  // comes back with a null body.
  Result<Reply> send(std::string_view method, const std::string& route,
                     const std::string& query = {},
                     const std::optional<nlohmann::json>& body = std::nullopt,
                     bool (*accepted)(int status) = nullptr) const;
  // The same for an absolute address the API gave; the caller checks it with below_root first.
  Result<Reply> send_url(std::string_view method, const std::string& url,
                         const std::optional<nlohmann::json>& body = std::nullopt,
                         bool (*accepted)(int status) = nullptr) const;

 private:
  std::string token_;
  std::string root_;
};

// GitHub's words for a refused request ("401 Unauthorized: Bad credentials"), taken from the
// message of its JSON body rather than the body itself.
std::string describe_refusal(const platform::HttpResponse& resp);

// The whole request time allowed per exchange (tests shorten it).
void set_request_time_limit(std::chrono::milliseconds limit);

// One path segment: everything but unreserved characters is percent-encoded ("/" too).
std::string segment(std::string_view s);
// A reference name in a path: "/" stays, every other reserved character, "%" and blanks are
// percent-encoded.
std::string ref_path(std::string_view s);
// A query value, form-encoded: a blank becomes "+", other reserved characters are
// percent-encoded.
std::string query_value(std::string_view s);

// GitHub's time stamp in UTC with "+00:00", a fraction only when it is not zero (3, 6 or 9
// digits); "" when it cannot be read.
std::string rfc3339_utc(std::string_view github_time);

}  // namespace sarovel::services::hosting::github
