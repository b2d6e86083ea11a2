#include "services/history/commit_parse.h"

#include <cstring>

namespace sarovel::services {

namespace {

// libgit2's white space, with and without the line feed.
bool space_nonlf(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool space(char c) { return c == '\n' || space_nonlf(c); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool lower_hex40(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The next line of `rest` (without its line feed), or false when no line feed ends it.
bool take_line(std::string_view& rest, std::string_view& line) {
  size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) return false;
  line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return true;
}

// "NAME <EMAIL> SECONDS +HHMM" with one angle bracket of each kind.
bool plain_signature(std::string_view s, std::string_view& name, std::string_view& email, int64_t& time) {
  size_t lt = s.find('<');
  size_t gt = s.find('>');
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) return false;
  if (s.find('<', lt + 1) != std::string_view::npos || s.find('>', gt + 1) != std::string_view::npos) return false;
  std::string_view after = s.substr(gt + 1);
  if (after.size() < 8 || after[0] != ' ') return false;
  after.remove_prefix(1);
  size_t sp = after.find(' ');
  if (sp == std::string_view::npos || sp > 18) return false;
  std::string_view secs = after.substr(0, sp), zone = after.substr(sp + 1);
  if (!digits(secs) || zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !digits(zone.substr(1))) return false;
  time = 0;
  for (char c : secs) time = time * 10 + (c - '0');
  name = trimmed(s.substr(0, lt));
  email = trimmed(s.substr(lt + 1, gt - lt - 1));
  return true;
}

}  // namespace

bool parse_plain_commit(std::string_view object, CommitFields& out) {
  out.parents.clear();
  out.signed_header = false;
  if (std::memchr(object.data(), '\0', object.size()) != nullptr) return false;
  std::string_view rest = object, line;
  if (!take_line(rest, line) || !line.starts_with("tree ") || !lower_hex40(line.substr(5))) return false;
  for (;;) {
    if (!take_line(rest, line)) return false;
    if (!line.starts_with("parent ")) break;
    if (!lower_hex40(line.substr(7))) return false;
    out.parents.push_back(line.substr(7));
  }
  int64_t author_time = 0;
  if (!line.starts_with("author ") ||
      !plain_signature(line.substr(7), out.author_name, out.author_email, author_time))
    return false;
  std::string_view committer_name, committer_email;
  if (!take_line(rest, line) || !line.starts_with("committer ") ||
      !plain_signature(line.substr(10), committer_name, committer_email, out.committer_time))
    return false;
  // Further headers up to the blank line; an encoding, or a second author, is left to libgit2.
  for (;;) {
    if (!take_line(rest, line)) return false;
    if (line.empty()) break;
    if (line.starts_with("encoding ") || line.starts_with("author ")) return false;
    if (line.starts_with("gpgsig ")) out.signed_header = true;
  }
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  out.message = rest;
  return true;
}

void commit_summary(std::string_view msg, std::string& out) {
  out.clear();
  size_t space_at = std::string_view::npos;
  bool space_has_newline = false;
  for (size_t i = 0; i < msg.size(); ++i) {
    const char c = msg[i];
    if (c == '\n') {
      // The first paragraph ends at a line that is empty or holds only white space.
      if (i + 1 == msg.size() || msg[i + 1] == '\n') break;
      size_t next = i + 1;
      while (next < msg.size() && space_nonlf(msg[next])) ++next;
      if (next == msg.size() || msg[next] == '\n') break;
    }
    if (space(c)) {
      if (space_at == std::string_view::npos) {
        space_at = i;
        space_has_newline = false;
      }
      space_has_newline |= c == '\n';
    } else {
      if (space_at != std::string_view::npos) {
        if (space_has_newline)
          out.push_back(' ');
        else
          out.append(msg.substr(space_at, i - space_at));
        space_at = std::string_view::npos;
      }
      out.push_back(c);
    }
  }
}

bool commit_body(std::string_view msg, std::string_view& out) {
  size_t i = 0;
  for (; i < msg.size(); ++i)
    if (msg[i] == '\n' && (i + 1 == msg.size() || msg[i + 1] == '\n')) break;
  std::string_view body = trimmed(msg.substr(i));
  if (body.empty()) return false;
  out = body;
  return true;
}

}  // namespace sarovel::services
