#pragma once
// A temporary git repository, built by driving the real `git` command. The folder (and the
// repository in it) is removed when the object goes.
//
// Runs never read the system configuration and never prompt. When no TempEnv (or anything
// else) has set GIT_CONFIG_GLOBAL, the runs read a global configuration of the repository's
// own, with an identity, so commits work without touching the user's settings.
//
// Failures throw std::runtime_error with git's standard error in the text, which GoogleTest
// reports as a failure of the test.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/process.h"

namespace sarovel::test {

class GitRepo {
 public:
  struct Options {
    std::string initial_branch = "main";
    bool bare = false;
  };

  GitRepo() : GitRepo(Options{}) {}
  explicit GitRepo(Options options);
  // A bare repository (a remote for push and fetch tests).
  static GitRepo bare(std::string initial_branch = "main");
  // A clone of `url` (a path or a file:// address; nothing beyond loopback).
  static GitRepo clone(const std::string& url);

  GitRepo(GitRepo&& other) noexcept;
  GitRepo& operator=(GitRepo&& other) noexcept;
  GitRepo(const GitRepo&) = delete;
  GitRepo& operator=(const GitRepo&) = delete;
  ~GitRepo();

  // The repository's folder (its working tree, or the repository itself when bare), as a
  // real path.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view rel) const { return path_ / rel; }

  // Files of the working tree, with their folders created as needed.
  void write_file(std::string_view rel, std::string_view content) const;
  std::string read_file(std::string_view rel) const;
  void delete_file(std::string_view rel) const;
  bool exists(std::string_view rel) const;

  // Runs git in the repository and returns its standard output; throws when it fails.
  template <class... Args>
  requires(std::is_convertible_v<Args, std::string_view>&&...) std::string git(const Args&... args)
  const { return git_args({std::string(std::string_view(args))...}); }
  std::string git_args(const std::vector<std::string>& args) const;
  // The same without the throw on a non-zero exit, for tests of failing commands. Throws only
  // when git can't be started. `extra` adds to the repository's own environment (its set and
  // unset lists are applied after ours) and may change the folder, input, limits and
  // callbacks; clear_env and parse_output of `extra` are not used.
  platform::ProcessResult run(const std::vector<std::string>& args,
                              platform::ProcessOptions extra = {}) const;

  // Stages everything (additions, changes, deletions) and commits; returns the new commit id.
  std::string commit_all(std::string_view message);
  std::string commit_empty(std::string_view message);
  // Writes one file and commits everything.
  std::string commit_file(std::string_view rel, std::string_view content, std::string_view message);

  std::string head() const { return rev_parse("HEAD"); }
  std::string rev_parse(std::string_view rev) const;
  std::string current_branch() const;

  void create_branch(std::string_view name, std::string_view start = "HEAD") const;
  void checkout(std::string_view ref) const;
  void checkout_new_branch(std::string_view name) const;
  void tag(std::string_view name, std::string_view target = "HEAD") const;
  void annotated_tag(std::string_view name, std::string_view message,
                     std::string_view target = "HEAD") const;
  void add_remote(std::string_view name, std::string_view url) const;

  // From now on every run carries author and committer dates starting at `first` (seconds
  // since 1970, UTC) and each commit helper moves them on by `step` seconds, so commit ids
  // and orders by date are the same on every run of the test.
  void use_fixed_dates(std::int64_t first = 1700000000, std::int64_t step = 60);

 private:
  struct CloneTag {};
  GitRepo(CloneTag, const std::string& url);
  void make_root(const char* leaf);
  void advance_date();
  platform::ProcessOptions base_options() const;

  std::filesystem::path root_;  // the temporary folder; path_ lies inside it
  std::filesystem::path path_;
  std::optional<std::int64_t> date_;
  std::int64_t date_step_ = 60;
};

// Text without its trailing newlines, carriage returns and spaces, as git's one-line answers
// are compared.
std::string trim(std::string s);
// The lines of git's output that are not empty.
std::vector<std::string> nonempty_lines(std::string_view text);
// git's output cut at `sep`, empty fields kept but no empty field after a final separator, so a
// record format ending in its separator splits into exactly its fields.
std::vector<std::string> split_fields(std::string_view text, char sep);

}  // namespace sarovel::test
