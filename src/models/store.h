#pragma once
// Records of the local store and of the accounts tied to profiles, as the page sees them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct Profile {
  std::string id;
  std::string name;
  std::string git_name;
  std::string git_email;
  std::optional<std::string> github_username;
  bool has_github_token = false;
  std::optional<std::string> azure_username;
  bool has_azure_token = false;
  std::optional<std::string> azure_organization;
  std::optional<std::string> azure_project;
  std::optional<std::string> gitlab_username;
  bool has_gitlab_token = false;
  std::optional<std::string> bitbucket_username;
  bool has_bitbucket_token = false;
  bool is_default = false;
  std::optional<std::string> workspace_path;
};

// Input of create_profile and update_profile.
struct ProfileInput {
  std::string name;
  std::string git_name;
  std::string git_email;
  std::optional<std::string> workspace_path;
};

struct Collection {
  std::string id;
  std::string profile_id;
  std::string name;
  bool is_default = false;
  int32_t sort_order = 0;
};

struct Repository {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> remote_url;
  std::optional<std::string> profile_id;
  int64_t last_opened = 0;
  bool is_open = false;
  std::optional<std::string> collection_id;
  int32_t tab_order = 0;
  std::optional<std::string> issue_tracker;
};

enum class AuthMethod { HttpsToken, SshAgent, SshKey };

// Stored text back to a method: anything but the two SSH texts is the token method.
inline AuthMethod auth_method_from_text(std::string_view s) {
  if (s == "ssh_key") return AuthMethod::SshKey;
  if (s == "ssh_agent") return AuthMethod::SshAgent;
  return AuthMethod::HttpsToken;
}

struct Integration {
  std::string id;
  std::string integration_type;
  std::string owner_profile_id;
  std::optional<std::string> username;
  std::optional<std::string> organization;
  std::vector<std::string> shared_with;
  AuthMethod auth_method = AuthMethod::HttpsToken;
  std::optional<std::string> ssh_key_path;
  bool gpg_sign_commits = false;
  std::optional<std::string> gpg_key_id;
  bool has_token = false;
  std::optional<std::string> base_url;
};

struct BranchTemplate {
  std::string id;
  std::string name;
  std::string pattern;
  int32_t sort_order = 0;
  int64_t created_at = 0;
};

struct CommitTemplate {
  std::string id;
  std::string name;
  std::string template_text;  // key "template"
  std::string category;
  bool is_builtin = false;
  int32_t sort_order = 0;
  int64_t created_at = 0;
};

struct CustomAction {
  std::string id;
  std::optional<std::string> repo_id;
  std::string name;
  std::string command;
  std::string description;
  bool show_output = false;
  bool confirm_before_run = false;
  int32_t sort_order = 0;
  int64_t created_at = 0;
};

struct TimeTravelSnapshot {
  std::string id;
  std::string repo_id;
  std::string stash_oid;
  std::optional<std::string> branch_name;
  int64_t timestamp = 0;
  uint32_t file_count = 0;
  std::vector<std::string> files;
  std::string description;
};

struct RemoteAuthInfo {
  std::string auth_type;
  std::optional<std::string> username;
  bool has_token = false;
  std::optional<std::string> ssh_key_path;
  std::optional<std::string> integration_id;
  std::optional<std::string> integration_type;
  std::string service_detected;
  std::string url_type;
  std::optional<std::string> profile_id_used;
};

struct GeneratedSshKey {
  std::string private_key_path;
  std::string public_key_path;
  std::string public_key;
};

struct SshTestResult {
  bool success = false;
  std::string message;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::Profile, "Profile", SAROVEL_FIELD(id), SAROVEL_FIELD(name),
                     SAROVEL_FIELD(git_name), SAROVEL_FIELD(git_email), SAROVEL_FIELD(github_username),
                     SAROVEL_FIELD(has_github_token), SAROVEL_FIELD(azure_username), SAROVEL_FIELD(has_azure_token),
                     SAROVEL_FIELD(azure_organization), SAROVEL_FIELD(azure_project), SAROVEL_FIELD(gitlab_username),
                     SAROVEL_FIELD(has_gitlab_token), SAROVEL_FIELD(bitbucket_username),
                     SAROVEL_FIELD(has_bitbucket_token), SAROVEL_FIELD(is_default), SAROVEL_FIELD(workspace_path))

SAROVEL_RECORD_NAMED(sarovel::models::ProfileInput, "ProfileInput", SAROVEL_FIELD(name), SAROVEL_FIELD(git_name),
                     SAROVEL_FIELD(git_email), SAROVEL_FIELD(workspace_path))

SAROVEL_RECORD_NAMED(sarovel::models::Collection, "Collection", SAROVEL_FIELD(id), SAROVEL_FIELD(profile_id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(is_default), SAROVEL_FIELD(sort_order))

SAROVEL_RECORD_NAMED(sarovel::models::Repository, "Repository", SAROVEL_FIELD(id), SAROVEL_FIELD(name),
                     SAROVEL_FIELD(path), SAROVEL_FIELD(remote_url), SAROVEL_FIELD(profile_id),
                     SAROVEL_FIELD(last_opened), SAROVEL_FIELD(is_open), SAROVEL_FIELD(collection_id),
                     SAROVEL_FIELD(tab_order), SAROVEL_FIELD(issue_tracker))

SAROVEL_ENUM(sarovel::models::AuthMethod, {sarovel::models::AuthMethod::HttpsToken, "https_token"},
             {sarovel::models::AuthMethod::SshAgent, "ssh_agent"}, {sarovel::models::AuthMethod::SshKey, "ssh_key"})

SAROVEL_RECORD_NAMED(sarovel::models::Integration, "Integration", SAROVEL_FIELD(id), SAROVEL_FIELD(integration_type),
                     SAROVEL_FIELD(owner_profile_id), SAROVEL_FIELD(username), SAROVEL_FIELD(organization),
                     SAROVEL_FIELD(shared_with), SAROVEL_FIELD(auth_method), SAROVEL_FIELD(ssh_key_path),
                     SAROVEL_FIELD(gpg_sign_commits), SAROVEL_FIELD(gpg_key_id), SAROVEL_FIELD(has_token),
                     SAROVEL_FIELD(base_url))

SAROVEL_RECORD_NAMED(sarovel::models::BranchTemplate, "BranchTemplate", SAROVEL_FIELD(id), SAROVEL_FIELD(name),
                     SAROVEL_FIELD(pattern), SAROVEL_FIELD(sort_order), SAROVEL_FIELD(created_at))

SAROVEL_RECORD_NAMED(sarovel::models::CommitTemplate, "CommitTemplate", SAROVEL_FIELD(id), SAROVEL_FIELD(name),
                     SAROVEL_FIELD_AS(template_text, "template"), SAROVEL_FIELD(category), SAROVEL_FIELD(is_builtin),
                     SAROVEL_FIELD(sort_order), SAROVEL_FIELD(created_at))

SAROVEL_RECORD_NAMED(sarovel::models::CustomAction, "CustomAction", SAROVEL_FIELD(id), SAROVEL_FIELD(repo_id),
                     SAROVEL_FIELD(name), SAROVEL_FIELD(command), SAROVEL_FIELD(description),
                     SAROVEL_FIELD(show_output), SAROVEL_FIELD(confirm_before_run), SAROVEL_FIELD(sort_order),
                     SAROVEL_FIELD(created_at))

SAROVEL_RECORD_NAMED(sarovel::models::TimeTravelSnapshot, "TimeTravelSnapshot", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(repo_id), SAROVEL_FIELD(stash_oid), SAROVEL_FIELD(branch_name),
                     SAROVEL_FIELD(timestamp), SAROVEL_FIELD(file_count), SAROVEL_FIELD(files),
                     SAROVEL_FIELD(description))

SAROVEL_RECORD_NAMED(sarovel::models::RemoteAuthInfo, "RemoteAuthInfo", SAROVEL_FIELD(auth_type),
                     SAROVEL_FIELD(username), SAROVEL_FIELD(has_token), SAROVEL_FIELD(ssh_key_path),
                     SAROVEL_FIELD(integration_id), SAROVEL_FIELD(integration_type), SAROVEL_FIELD(service_detected),
                     SAROVEL_FIELD(url_type), SAROVEL_FIELD(profile_id_used))

SAROVEL_RECORD_NAMED(sarovel::models::GeneratedSshKey, "GeneratedSshKey", SAROVEL_FIELD(private_key_path),
                     SAROVEL_FIELD(public_key_path), SAROVEL_FIELD(public_key))

SAROVEL_RECORD_NAMED(sarovel::models::SshTestResult, "SshTestResult", SAROVEL_FIELD(success), SAROVEL_FIELD(message))
