#pragma once
// The fields of a commit object that the history view shows, read from the object's bytes
// without libgit2: libgit2 keeps every commit it parses in its handle's object cache (a whole
// long history is well over a hundred megabytes of it) and makes a dozen allocations for each.
// Only the plain form that every common tool writes is read here; for anything else the reader
// says no, and the caller asks libgit2, whose answers these are meant to equal. Objects that
// libgit2 refuses but git still shows are read by git's own rules instead.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sarovel::services {

struct CommitFields {
  std::string_view tree;                  // 40 hex digits
  std::vector<std::string_view> parents;  // 40 hex digits each (lower-case in the plain form)
  std::string_view author_name, author_email;
  int64_t author_time = 0;
  int64_t committer_time = 0;
  // The time git orders its walk by; the committer time but in what git refuses to date.
  int64_t walk_time = 0;
  bool signed_header = false;  // a "gpgsig" header
  std::string_view message;    // as git_commit_message gives it
};

// False when the object is not in the plain form; `out` then holds nothing of use. The views
// point into `object`.
bool parse_plain_commit(std::string_view object, CommitFields& out);

// Any commit object as git reads it, for what libgit2 refuses (no author line, a second tree
// line, a time past 64 bits, no blank line before the message): the tree on the first line,
// the parent lines right after it, the first author and committer headers (a time too large
// for 64 bits is the largest there is), the walk's time from a committer line that follows the
// author line (else 0), and the message after the first blank line (none without one). False only when git
// refuses the object as well: no tree on the first line, or a parent line that names no id.
bool parse_commit_as_git(std::string_view object, CommitFields& out);

// git_commit_summary and git_commit_body of that message: the first paragraph with its line
// breaks folded into spaces, and the rest without surrounding white space (absent when empty).
void commit_summary(std::string_view message, std::string& out);
bool commit_body(std::string_view message, std::string_view& out);

}  // namespace sarovel::services
