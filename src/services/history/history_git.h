#pragma once
// What the history reads share: a run of the system git that the program starts by itself on a
// repository (nothing its files name may start, no optional locks, the C locale), the text
// helpers of their results, and the libgit2 reads that fill a commit's fields.
#include <git2.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/history.h"
#include "platform/process.h"

namespace sarovel::services::history {

// git's answer to one read, or none when git could not be asked (no options for an automatic
// run, no folder, no start): the caller then reads in process. A run that git refused is an
// answer with its exit code, for the caller to judge.
std::optional<platform::ProcessResult> run_git_read(
    const std::string& git, git_repository* repo, const std::vector<std::string>& args,
    std::function<void(std::string_view)> on_stdout = {},
    const std::atomic<bool>* cancel = nullptr);

// Lines ended by a line feed, a carriage return before it dropped; a final line feed starts no
// extra line and an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// The text after the last "/" ("\" is a file-name character here); the whole path without one.
std::string file_name_of(std::string_view path);

// The non-empty lines of a command's output, each trimmed of Unicode white space; a line of
// blanks gives an empty entry, as its emptiness is judged before the trim.
std::vector<std::string> non_empty_trimmed_lines(std::string_view text);

// A commit id of the page: 40 hexadecimal digits naming a commit of the repository. Anything
// else (a revision expression, an option) is refused before it reaches git.
Result<git_oid> parse_commit_id(git_repository* repo, std::string_view text);

// The fields of a commit as the history records show them: summary, author name and e-mail
// (each empty when not valid UTF-8), and a time.
struct CommitFields {
  std::string summary;
  std::string author;
  std::string email;
  int64_t author_time = 0;
  int64_t commit_time = 0;
};
std::optional<CommitFields> read_commit_fields(git_repository* repo, const git_oid& id);

bool is_hex_id(std::string_view s);

// When git refused a read because an object of the repository is missing or damaged, its own
// account of it (the lines that name the object; in a partial clone, the object it did not
// fetch); none for any other outcome. Such a refusal
// is the answer: reading the same history another way would only step round the damage and
// credit work to the wrong commits.
std::optional<std::string> damaged_object_error(const platform::ProcessResult& run);

// The error of a libgit2 read of the object `id` that failed with `rc`, naming the object.
Err object_read_error(const git_oid& id, int rc);

// Whether a failed tree-entry lookup (`rc`) only found that the path is not in the tree, as
// opposed to failing to read one of the trees on the way.
bool path_not_in_tree(int rc);

// `s` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);

}  // namespace sarovel::services::history
