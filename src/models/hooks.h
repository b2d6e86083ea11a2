#pragma once
// The hook scripts of a repository as the hooks view lists them, and the built-in templates.
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct GitHook {
  std::string name;
  bool enabled = false;
  std::string content;  // at most the first 500 bytes
  std::string file_path;
  bool is_framework_managed = false;
  bool operator==(const GitHook&) const = default;
};

enum class HookFramework { Husky, Lefthook, PreCommit };

struct HookFrameworkInfo {
  HookFramework kind = HookFramework::Husky;
  std::string config_path;
  bool operator==(const HookFrameworkInfo&) const = default;
};

struct HooksStatus {
  std::vector<GitHook> hooks;
  std::optional<HookFrameworkInfo> framework;
  std::string hooks_dir;
};

struct HookTemplate {
  std::string hook_type;
  std::string name;
  std::string description;
  std::string content;
};

}  // namespace sarovel::models

SAROVEL_ENUM(sarovel::models::HookFramework, {sarovel::models::HookFramework::Husky, "Husky"},
             {sarovel::models::HookFramework::Lefthook, "Lefthook"},
             {sarovel::models::HookFramework::PreCommit, "PreCommit"})
SAROVEL_RECORD(sarovel::models::GitHook, SAROVEL_FIELD(name), SAROVEL_FIELD(enabled),
               SAROVEL_FIELD(content), SAROVEL_FIELD(file_path),
               SAROVEL_FIELD(is_framework_managed))
SAROVEL_RECORD(sarovel::models::HookFrameworkInfo, SAROVEL_FIELD(kind), SAROVEL_FIELD(config_path))
SAROVEL_RECORD(sarovel::models::HooksStatus, SAROVEL_FIELD(hooks), SAROVEL_FIELD(framework),
               SAROVEL_FIELD(hooks_dir))
SAROVEL_RECORD(sarovel::models::HookTemplate, SAROVEL_FIELD(hook_type), SAROVEL_FIELD(name),
               SAROVEL_FIELD(description), SAROVEL_FIELD(content))
