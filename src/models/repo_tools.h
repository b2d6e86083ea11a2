#pragma once
// Records of the repository tools that reach beyond the plain work tree: submodules, subtrees,
// ignore files, Git LFS with its locks, and git-flow.
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct SubmoduleInfo {
  std::string name;
  std::string path;
  std::string url;
  std::optional<std::string> head_oid;
  std::optional<std::string> head_short_oid;
  std::optional<std::string> expected_oid;
  std::optional<std::string> expected_short_oid;
  bool is_initialized = false;
  bool is_dirty = false;
  bool is_outdated = false;
  std::string status_text;  // "uninitialized", "dirty", "outdated" or "clean"
};

struct SubtreeInfo {
  std::string prefix;
  std::string remote_url;  // empty: the history does not say where it came from
  std::string remote_ref;  // the newest subtree commit's split id, empty when absent
};

struct GitignoreContent {
  bool exists = false;
  std::string content;
  std::string path;
  bool global_exists = false;
  std::string global_content;
  std::string global_path;
};

struct GitignoreTemplate {
  std::string name;
  std::string content;
};

struct LfsInstallInfo {
  bool installed = false;
  std::optional<std::string> version;
};

struct LfsFile {
  std::string oid;
  std::string path;
  bool cached = false;  // the object is in the local LFS store (git-lfs marks it "*")
};

struct LfsStatus {
  bool installed = false;
  std::optional<std::string> version;
  bool initialized = false;
  std::vector<std::string> tracked_patterns;
  std::vector<LfsFile> files;
};

struct LfsLock {
  std::string id;
  std::string path;
  std::string owner;
  std::string locked_at;  // empty when read from the text listing
};

struct LfsLockOwner {
  std::string name;
};

// One element of `git lfs locks --json`.
struct LfsLockJson {
  std::string id;
  std::string path;
  LfsLockOwner owner;
  std::string locked_at;
};

struct GitFlowConfig {
  bool initialized = false;
  std::string master_branch = "main";
  std::string develop_branch = "develop";
  std::string feature_prefix = "feature/";
  std::string release_prefix = "release/";
  std::string hotfix_prefix = "hotfix/";
  std::string support_prefix = "support/";
  std::string version_tag_prefix = "v";
};

struct GitFlowStatus {
  GitFlowConfig config;
  std::optional<std::string> current_branch;
  std::optional<std::string> current_type;
  std::vector<std::string> active_features;
  std::vector<std::string> active_releases;
  std::vector<std::string> active_hotfixes;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::SubmoduleInfo, "SubmoduleInfo", SAROVEL_FIELD(name),
                     SAROVEL_FIELD(path), SAROVEL_FIELD(url), SAROVEL_FIELD(head_oid),
                     SAROVEL_FIELD(head_short_oid), SAROVEL_FIELD(expected_oid),
                     SAROVEL_FIELD(expected_short_oid), SAROVEL_FIELD(is_initialized),
                     SAROVEL_FIELD(is_dirty), SAROVEL_FIELD(is_outdated),
                     SAROVEL_FIELD(status_text))
SAROVEL_RECORD_NAMED(sarovel::models::SubtreeInfo, "SubtreeInfo", SAROVEL_FIELD(prefix),
                     SAROVEL_FIELD(remote_url), SAROVEL_FIELD(remote_ref))
SAROVEL_RECORD_NAMED(sarovel::models::GitignoreContent, "GitignoreContent", SAROVEL_FIELD(exists),
                     SAROVEL_FIELD(content), SAROVEL_FIELD(path), SAROVEL_FIELD(global_exists),
                     SAROVEL_FIELD(global_content), SAROVEL_FIELD(global_path))
SAROVEL_RECORD_NAMED(sarovel::models::GitignoreTemplate, "GitignoreTemplate", SAROVEL_FIELD(name),
                     SAROVEL_FIELD(content))
SAROVEL_RECORD_NAMED(sarovel::models::LfsInstallInfo, "LfsInstallInfo", SAROVEL_FIELD(installed),
                     SAROVEL_FIELD(version))
SAROVEL_RECORD_NAMED(sarovel::models::LfsFile, "LfsFile", SAROVEL_FIELD(oid), SAROVEL_FIELD(path),
                     SAROVEL_FIELD(cached))
SAROVEL_RECORD_NAMED(sarovel::models::LfsStatus, "LfsStatus", SAROVEL_FIELD(installed),
                     SAROVEL_FIELD(version), SAROVEL_FIELD(initialized),
                     SAROVEL_FIELD(tracked_patterns), SAROVEL_FIELD(files))
SAROVEL_RECORD_NAMED(sarovel::models::LfsLock, "LfsLock", SAROVEL_FIELD(id), SAROVEL_FIELD(path),
                     SAROVEL_FIELD(owner), SAROVEL_FIELD(locked_at))
SAROVEL_RECORD_NAMED(sarovel::models::LfsLockOwner, "LfsLockOwner", SAROVEL_FIELD(name))
SAROVEL_RECORD_NAMED(sarovel::models::LfsLockJson, "LfsLockJson", SAROVEL_FIELD(id),
                     SAROVEL_FIELD(path), SAROVEL_FIELD(owner), SAROVEL_FIELD(locked_at))
SAROVEL_RECORD_NAMED(sarovel::models::GitFlowConfig, "GitFlowConfig", SAROVEL_FIELD(initialized),
                     SAROVEL_FIELD(master_branch), SAROVEL_FIELD(develop_branch),
                     SAROVEL_FIELD(feature_prefix), SAROVEL_FIELD(release_prefix),
                     SAROVEL_FIELD(hotfix_prefix), SAROVEL_FIELD(support_prefix),
                     SAROVEL_FIELD(version_tag_prefix))
SAROVEL_RECORD_NAMED(sarovel::models::GitFlowStatus, "GitFlowStatus", SAROVEL_FIELD(config),
                     SAROVEL_FIELD(current_branch), SAROVEL_FIELD(current_type),
                     SAROVEL_FIELD(active_features), SAROVEL_FIELD(active_releases),
                     SAROVEL_FIELD(active_hotfixes))
