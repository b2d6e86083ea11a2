#pragma once
// What the providers' requests share: one exchange with the status and JSON checks, and error
// texts from which the request's own secrets are taken out, since a provider may quote the
// credentials it refused in its reply.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "platform/http_client.h"

namespace sarovel::services::hosting {

struct Exchange {
  std::string method = "GET";
  std::string url;
  std::vector<platform::HttpHeader> headers;
  std::optional<std::string> body;  // sent as it stands (PUT, POST)
  // False where a success reply carries nothing to read (it then gives JSON null).
  bool read_json = true;
  // When set, receives the headers of a successful reply (paging hints).
  std::vector<platform::HttpHeader>* reply_headers = nullptr;
  int* reply_status = nullptr;  // when set, receives the status of a successful reply
  bool empty_is_null = false;   // a successful empty reply reads as JSON null
  // Every text that must not appear in an error: tokens, passwords and their encoded forms.
  std::vector<std::string> secrets;
  std::size_t status_cut = 500;  // bytes of the reply quoted after a failing status; 0: all
  std::size_t json_cut = 200;    // bytes quoted after a reply that is not JSON
  std::string invalid_json = "Invalid JSON";
  bool quote_invalid_json = true;  // false: the error names the parse failure only
  int max_redirects = 5;  // within the origin; 0: a redirect is refused as a failing status
  std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};  // 0: the stall limit only
  // A status from 200 to 299 that still means refusal (a sign-in page served in place of the
  // answer).
  std::vector<int> refused_statuses;
  // When set, the text of a failing status in place of "Status {code} {reason}: {reply}".
  std::function<std::string(const platform::HttpResponse&)> refusal_text;
  // When set and true for a failing status, that reply is an answer after all: JSON null, its
  // status in `reply_status`.
  bool (*accepted)(int status) = nullptr;
};

// The reply's JSON. Errors: "Request error: {}" when nothing came back (`request_error` is set),
// "Status {code} {reason}: {reply}" for a status outside 200 to 299, "{invalid_json} ({}): {}"
// for a reply that is not JSON.
struct ExchangeError {
  bool request_error = false;
  std::string text;
};
Result<nlohmann::json> exchange(const Exchange& e, ExchangeError* error_kind = nullptr);

// "Status {code} {reason}: {reply}" of a failing status, the reply cut to `n` bytes (0: all).
std::string status_text(const platform::HttpResponse& r, std::size_t n);

// A text cut to at most `n` bytes (0: not cut), never inside a UTF-8 sequence.
std::string cut(const std::string& s, std::size_t n);

// The first of the headers with that name, compared without regard to case.
std::optional<std::string> header_in(const std::vector<platform::HttpHeader>& headers,
                                     std::string_view name);

// A token fit for a header: one holding a control character other than tab goes out empty, and
// the server refuses it, rather than the request breaking here.
std::string header_safe(const std::string& s);

// "Basic " and the Base64 of "user:password".
std::string basic_auth(std::string_view user, std::string_view password);

// The text with each secret replaced by "***".
std::string scrub(std::string text, const std::vector<std::string>& secrets);

// Percent-encoding for the values put into a provider's address: every byte but ASCII letters,
// digits and "-._~" becomes "%XX" with upper-case digits, so a value can never add segments,
// parameters or a fragment. `keep_slash` leaves "/" (a reference name as a path), `blank_as_plus`
// writes a blank as "+" (a form-style query value), and `dot_segment` also encodes the dots of a
// value that is only dots, which a path would read as "." or "..".
struct PercentOptions {
  bool keep_slash = false;
  bool blank_as_plus = false;
  bool dot_segment = false;
};
std::string percent_encode(std::string_view s, PercentOptions options = {});

// "scheme://host[:port]" of an address, lower-cased; "" when it has none. A next page that a
// provider names is followed only on the origin its requests went to.
std::string origin_of(std::string_view url);

// The rel="next" target of a Link header.
std::optional<std::string> next_link(const std::string& link);

// A member of an object when it is a string.
std::optional<std::string> string_at(const nlohmann::json& v, const char* key);

}  // namespace sarovel::services::hosting
