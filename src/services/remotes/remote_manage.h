#pragma once
// A repository's remotes: listing them, changing them in the configuration through libgit2,
// listing a remote's tags and testing whether a remote answers.
//
// Names and URLs come from the page. A name or URL that begins with "-" is refused before it
// reaches the configuration: later system-git runs hand a remote's URL to git as an argument,
// where it could be read as an option.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/clone.h"
#include "services/remotes/remote_auth.h"

struct git_repository;

namespace sarovel::services {

// The remote's URL and push URL as the repository's own config file writes them.
struct ConfigRemote {
  std::string url;
  std::optional<std::string> push_url;
};

// The remote sections of a config file's text, read line by line in the strict form that
// `git remote add` and `git config` write ("url = ..." with one blank on each side of "=");
// any other form is left to libgit2. A section counts only with a URL.
std::map<std::string, ConfigRemote> parse_config_remotes(std::string_view text);

// One remote per configured name, sorted, `integration_id` none; the libgit2 error text when
// the names cannot be listed.
Result<std::vector<models::RemoteInfo>> list_remotes(git_repository* repo);

// The four changes; failures are the refusal or libgit2's error text, without a template.
Status add_remote(git_repository* repo, const std::string& name, const std::string& url);
Status remove_remote(git_repository* repo, const std::string& name);
Status rename_remote(git_repository* repo, const std::string& old_name, const std::string& new_name);
Status set_remote_url(git_repository* repo, const std::string& name, const std::string& url);

// A remote name or URL that is about to reach git: none when acceptable, else the reason.
std::optional<std::string> refuse_remote_name(std::string_view name);
std::optional<std::string> refuse_remote_url(std::string_view url);

// "refs/tags/v1" -> "v1"; none for other references and for peeled entries ("^{}").
std::optional<std::string> tag_name_from_ref(std::string_view ref);
// One line of `git ls-remote --tags`: "<oid> <ref>" -> the tag name, or none.
std::optional<std::string> parse_remote_tag_line(std::string_view line);

// The tag names of `remote`, as the remote lists them (`url`: where it connects, for the
// token's scope): through the system git's ls-remote,
// else (no system git, or a failed run) through a libgit2 connection. Errors: "Remote not
// found: {}", "Failed to connect to remote: {}", "Failed to list remote refs: {}" (and "Error
// opening repository: {}").
Result<std::vector<std::string>> list_remote_tags_blocking(const std::string& repo_path, const std::string& remote,
                                                           const RemoteAuth& auth,
                                                           const std::optional<std::string>& url);

// The in-process connection test: "Connection successful. Refs: {}" with at most five
// reference names, or "Connection successful (empty repository)". With `url` an anonymous
// remote on it is tested instead of the named one.
Result<std::string> test_remote_connection(git_repository* repo, const std::string& remote_name,
                                           const RemoteAuth& auth, const std::optional<std::string>& url);

// The whole test of a remote of the repository at `repo_path`: through the system git's
// ls-remote when there are credentials ("Connection successful" / "Connection failed: {}"),
// else, and without a system git, in process.
struct ConnectionTestInput {
  std::string repo_path;
  std::string remote_name;
  std::optional<std::string> reported_url;  // as git reports it (insteadOf applied)
  std::optional<std::string> config_url;    // the config file's own line
  RemoteAuth auth;
};
Result<std::string> test_remote_connection_blocking(const ConnectionTestInput& in);

}  // namespace sarovel::services
