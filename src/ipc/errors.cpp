#include "ipc/errors.h"

#include <git2.h>

#include <cstring>

namespace sarovel {

namespace {

constexpr const char* kClassNames[] = {
    "None",   "NoMemory", "Os",        "Invalid",    "Reference", "Zlib",   "Repository", "Config",
    "Regex",  "Odb",      "Index",     "Object",     "Net",       "Tag",    "Tree",       "Indexer",
    "Ssl",    "Submodule", "Thread",   "Stash",      "Checkout",  "FetchHead", "Merge",   "Ssh",
    "Filter", "Revert",   "Callback",  "CherryPick", "Describe",  "Rebase", "Filesystem", "Patch",
    "Worktree", "Sha1",   "Http"};

const char* code_name(int code) {
  switch (code) {
    case -3: return "NotFound";
    case -4: return "Exists";
    case -5: return "Ambiguous";
    case -6: return "BufSize";
    case -7: return "User";
    case -8: return "BareRepo";
    case -9: return "UnbornBranch";
    case -10: return "Unmerged";
    case -11: return "NotFastForward";
    case -12: return "InvalidSpec";
    case -13: return "Conflict";
    case -14: return "Locked";
    case -15: return "Modified";
    case -16: return "Auth";
    case -17: return "Certificate";
    case -18: return "Applied";
    case -19: return "Peel";
    case -20: return "Eof";
    case -21: return "Invalid";
    case -22: return "Uncommitted";
    case -33: return "HashsumMismatch";
    case -34: return "IndexDirty";
    case -35: return "ApplyFail";
    case -36: return "Owner";
    case -37: return "Timeout";
    default: return nullptr;
  }
}

bool is_secret_param(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* s : {"token", "key", "password", "passwd", "secret", "auth", "signature", "sig",
                        "code", "credential", "private"}) {
    if (lower.find(s) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string git_error_text(std::string_view message, int klass, int code) {
  std::string out(message);
  if (klass >= 1 && klass <= 34) {
    out += "; class=";
    out += kClassNames[klass];
    out += " (" + std::to_string(klass) + ")";
  }
  if (const char* name = code_name(code)) {
    out += "; code=";
    out += name;
    out += " (" + std::to_string(code) + ")";
  }
  return out;
}

std::string git_error_text(int code) {
  const git_error* e = git_error_last();
  if (e == nullptr || e->message == nullptr || e->message[0] == 0)
    return git_error_text("an unknown git error occurred", 0, code);
  return git_error_text(e->message, e->klass, code);
}

std::string io_error_text(int errnum) {
  char buf[256];
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::string redact_url(std::string_view url) {
  std::string out(url);
  // User part: scheme://user:pw@host -> scheme://host
  auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    auto auth_start = scheme + 3;
    auto auth_end = out.find_first_of("/?#", auth_start);
    if (auth_end == std::string::npos) auth_end = out.size();
    auto at = out.rfind('@', auth_end);
    if (at != std::string::npos && at >= auth_start) out.erase(auth_start, at + 1 - auth_start);
  }
  return drop_secret_params(out);
}

std::string drop_secret_params(std::string_view url) {
  std::string out(url);
  auto q = out.find('?');
  if (q == std::string::npos) return out;
  auto hash = out.find('#', q);
  std::string fragment = hash == std::string::npos ? "" : out.substr(hash);
  std::string query = out.substr(q + 1, (hash == std::string::npos ? out.size() : hash) - q - 1);
  std::string kept;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string part = query.substr(start, amp - start);
    std::string name = part.substr(0, part.find('='));
    if (!part.empty() && !is_secret_param(name)) {
      if (!kept.empty()) kept += '&';
      kept += part;
    }
    start = amp + 1;
  }
  out.erase(q);
  if (!kept.empty()) out += "?" + kept;
  out += fragment;
  return out;
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string http_error_text(HttpFailure failure, int status, std::optional<std::string_view> url) {
  std::string out;
  switch (failure) {
    case HttpFailure::Builder: out = "builder error"; break;
    case HttpFailure::Request: out = "error sending request"; break;
    case HttpFailure::Redirect: out = "error following redirect"; break;
    case HttpFailure::Status: {
      out = status >= 400 && status <= 499 ? "HTTP status client error" : "HTTP status server error";
      auto phrase = http_reason_phrase(status);
      out += " (" + std::to_string(status);
      if (!phrase.empty()) out += " " + std::string(phrase);
      out += ")";
      break;
    }
    case HttpFailure::Body: out = "request or response body error"; break;
    case HttpFailure::Decode: out = "error decoding response body"; break;
    case HttpFailure::Upgrade: out = "error upgrading connection"; break;
  }
  if (url) out += " for url (" + redact_url(*url) + ")";
  return out;
}

std::string GitServiceError::text() const {
  switch (kind) {
    case Kind::Git: return detail;
    case Kind::RepoNotFound: return "Repository not found: " + detail;
    case Kind::Io: return "IO error: " + detail;
    case Kind::Other: return detail;
  }
  return detail;
}

std::string GpgError::text() const {
  switch (kind) {
    case Kind::NotAvailable: return "GPG is not available: " + detail;
    case Kind::Execution: return "Error executing GPG: " + detail;
    case Kind::Parse: return "Error parsing GPG output: " + detail;
    case Kind::KeyNotFound: return "Key not found: " + detail;
    case Kind::Io: return "IO error: " + detail;
  }
  return detail;
}

std::string JiraError::text() const {
  switch (kind) {
    case Kind::TokenNotConfigured: return "Token not configured";
    case Kind::NotAuthenticated: return "Not authenticated";
    case Kind::Api: return "Jira API error: " + detail;
  }
  return detail;
}

}  // namespace sarovel
