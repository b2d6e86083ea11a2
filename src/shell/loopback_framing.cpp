#include "shell/loopback_framing.h"

#include <optional>
#include <string>

#include "ipc/ascii.h"

namespace sarovel::shell {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Every element of a Content-Length value (a list when a sender joined repeated fields) must be
// digits, and all the same. `length` holds the value seen so far.
bool read_length(std::string_view value, std::optional<std::string>& length) {
  while (true) {
    const std::size_t comma = value.find(',');
    std::string_view part = trimmed(value.substr(0, comma));
    if (part.empty()) return false;
    for (char ch : part)
      if (ch < '0' || ch > '9') return false;
    // Leading zeros name the same length.
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    if (length && *length != part) return false;
    length = std::string(part);
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool framing_is_sound(std::string_view head) {
  std::size_t eol = head.find('\n');
  if (eol == std::string_view::npos) return true;
  const std::string_view request_line = trimmed(head.substr(0, eol));
  const bool http10 =
      request_line.size() >= 8 && request_line.substr(request_line.size() - 8) == "HTTP/1.0";
  head.remove_prefix(eol + 1);
  std::optional<std::string> length;
  int codings = 0;
  bool chunked = false;
  while (!head.empty()) {
    eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // A line that starts with white space continues the one before (an obsolete folding),
    // which another reader may join to a length or a coding.
    if (line.front() == ' ' || line.front() == '\t') return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    // A field name never holds white space.
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return false;
    const std::string_view value = line.substr(colon + 1);
    if (ipc::ascii_iequals(name, "Content-Length")) {
      if (!read_length(value, length)) return false;
    } else if (ipc::ascii_iequals(name, "Transfer-Encoding")) {
      ++codings;
      chunked = ipc::ascii_iequals(trimmed(value), "chunked");
    }
  }
  if (codings == 0) return true;
  // A coding, then: only one field, exactly chunked, in HTTP/1.1, and no length beside it.
  return codings == 1 && chunked && !length && !http10;
}

}  // namespace sarovel::shell
