#include "services/history/commit_parse.h"

#include <cstdint>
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
  out.tree = line.substr(5);
  for (;;) {
    if (!take_line(rest, line)) return false;
    if (!line.starts_with("parent ")) break;
    if (!lower_hex40(line.substr(7))) return false;
    out.parents.push_back(line.substr(7));
  }
  if (!line.starts_with("author ") ||
      !plain_signature(line.substr(7), out.author_name, out.author_email, out.author_time))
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
  out.walk_time = out.committer_time;
  return true;
}

namespace {

bool any_hex40(std::string_view s) {
  if (s.size() < 40) return false;
  for (size_t i = 0; i < 40; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The seconds at the start of `s` after any blanks, as git's unsigned reading gives them but
// held in 64 signed bits: a value past them is the largest they hold.
int64_t seconds_at(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = i < s.size() && s[i] == '-';
  if (negative || (i < s.size() && s[i] == '+')) ++i;
  uint64_t v = 0;
  bool over = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    unsigned d = unsigned(s[i] - '0');
    if (v > (uint64_t(INT64_MAX) - d) / 10) over = true;
    else v = v * 10 + d;
  }
  if (over) return negative ? INT64_MIN : INT64_MAX;
  return negative ? -int64_t(v) : int64_t(v);
}

// The name and e-mail of "NAME <EMAIL> ..." as git's pretty printer splits it; both empty when
// the brackets are not there, as git shows them.
void loose_signature(std::string_view s, std::string_view& name, std::string_view& email) {
  size_t lt = s.find('<');
  size_t gt = lt == std::string_view::npos ? std::string_view::npos : s.find('>', lt);
  if (gt == std::string_view::npos) {
    name = email = {};
    return;
  }
  name = trimmed(s.substr(0, lt));
  email = trimmed(s.substr(lt + 1, gt - lt - 1));
}

}  // namespace

bool parse_commit_as_git(std::string_view object, CommitFields& out) {
  // Field by field, so that a reader that keeps `out` from commit to commit keeps its parents'
  // storage too.
  out.tree = out.author_name = out.author_email = out.message = {};
  out.parents.clear();
  out.author_time = out.committer_time = out.walk_time = 0;
  out.signed_header = false;
  std::string_view rest = object, line;
  if (!take_line(rest, line) || !line.starts_with("tree ") || !any_hex40(line.substr(5))) return false;
  out.tree = line.substr(5, 40);
  // Parents are the lines right after the tree; a "parent" further down is just a header.
  while (rest.starts_with("parent ")) {
    std::string_view p = rest.substr(7);
    if (!any_hex40(p) || p.size() < 41 || p[40] != '\n') return false;
    out.parents.push_back(p.substr(0, 40));
    rest.remove_prefix(7 + 41);
  }
  // The commit time only counts from a committer line right after an author line, and is read
  // after the line's first '>'.
  {
    std::string_view r = rest, a, c;
    if (take_line(r, a) && a.starts_with("author") && take_line(r, c) && c.starts_with("committer")) {
      size_t gt = c.find('>');
      if (gt != std::string_view::npos) out.walk_time = seconds_at(c.substr(gt + 1));
    }
  }
  // The other headers, up to the blank line (or the end, when there is none).
  bool have_author = false, have_committer = false;
  size_t body_at = std::string_view::npos;
  for (std::string_view r = rest;;) {
    size_t at = size_t(r.data() - object.data());
    if (!take_line(r, line)) {
      line = r;
      r = {};
      if (line.empty()) break;
    } else if (line.empty()) {
      body_at = at + 1;
      break;
    }
    if (!have_author && line.starts_with("author ")) {
      have_author = true;
      loose_signature(line.substr(7), out.author_name, out.author_email);
      if (size_t gt = line.find('>'); gt != std::string_view::npos) out.author_time = seconds_at(line.substr(gt + 1));
    } else if (!have_committer && line.starts_with("committer ")) {
      have_committer = true;
      if (size_t gt = line.rfind('>'); gt != std::string_view::npos) out.committer_time = seconds_at(line.substr(gt + 1));
    } else if (line.starts_with("gpgsig ")) {
      out.signed_header = true;
    }
    if (r.empty()) break;
  }
  if (body_at != std::string_view::npos) {
    std::string_view msg = object.substr(body_at);
    while (!msg.empty() && msg.front() == '\n') msg.remove_prefix(1);
    out.message = msg;
  }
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
