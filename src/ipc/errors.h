#pragma once
// Error texts that many commands hand on unchanged: the git library's, the operating system's,
// the HTTP client's, and those of the git, GPG and Jira services.
#include <optional>
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace sarovel {

// The git library's text for a failed call that returned `code`: its message, then
// "; class={} ({})" and "; code={} ({})" where the class and code have names.
std::string git_error_text(int code);
// The same, from a message and numbers already taken (tests and copies of errors).
std::string git_error_text(std::string_view message, int klass, int code);

// "{} (os error {})" for an error the operating system reported.
std::string io_error_text(int errnum);

enum class HttpFailure { Builder, Request, Redirect, Status, Body, Decode, Upgrade };
// The HTTP client's text; `status` is used with HttpFailure::Status. The URL is shown without
// any credential it carries.
std::string http_error_text(HttpFailure failure, int status = 0, std::optional<std::string_view> url = {});
// A URL without its user part and without query parameters that carry secrets.
std::string redact_url(std::string_view url);
// Only the query parameters taken out: those whose names suggest a secret ("token",
// "access_token", "private_token", "password", "key", "sig", ...). The rest of the URL, the
// other parameters and the fragment stay as written; a query left empty goes with its "?".
std::string drop_secret_params(std::string_view url);
// The standard reason phrase of a status, empty when it has none.
std::string_view http_reason_phrase(int status);

// The git service's error, in its four kinds.
struct GitServiceError {
  enum class Kind { Git, RepoNotFound, Io, Other };
  Kind kind;
  std::string detail;  // the library text, the path, the I/O text or the text itself

  std::string text() const;
  static GitServiceError git(int code) { return {Kind::Git, git_error_text(code)}; }
  static GitServiceError repo_not_found(std::string path) { return {Kind::RepoNotFound, std::move(path)}; }
  static GitServiceError io(int errnum) { return {Kind::Io, io_error_text(errnum)}; }
  static GitServiceError other(std::string text) { return {Kind::Other, std::move(text)}; }
  operator Err() const { return Err{text()}; }
};

struct GpgError {
  enum class Kind { NotAvailable, Execution, Parse, KeyNotFound, Io };
  Kind kind;
  std::string detail;
  std::string text() const;
  operator Err() const { return Err{text()}; }
};

struct JiraError {
  enum class Kind { TokenNotConfigured, NotAuthenticated, Api };
  Kind kind;
  std::string detail;
  std::string text() const;
  operator Err() const { return Err{text()}; }
};

}  // namespace sarovel
