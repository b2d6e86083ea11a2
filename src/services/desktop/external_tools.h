#pragma once
// External diff and merge tools: which well-known ones are installed, and starting git's
// difftool or mergetool for one file. Only names on the allow-list ever reach git, and
// detection offers only tools the allow-list accepts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json.h"
#include "ipc/result.h"

namespace sarovel::external_tools {

struct ExternalTool {
  std::string name;
  std::string tool_id;
};

// The tool names that may be handed to git, in the order the error text lists them.
const std::vector<std::string_view>& allowed_tools();

// "Unknown external tool: '{}'. Allowed: {}" unless `tool` is on the allow-list exactly.
Status validate_external_tool(std::string_view tool);

// The installed tools, in the order of the detection table.
std::vector<ExternalTool> detect_external_tools();

// The argument vectors given to git (after the executable).
Result<std::vector<std::string>> diff_tool_args(const std::string& file_path, const std::optional<std::string>& commit_oid,
                                                bool staged, const std::optional<std::string>& tool);
Result<std::vector<std::string>> merge_tool_args(const std::string& file_path, const std::optional<std::string>& tool);

// Starts `git` with `args` in `repo_path` and lets it go.
Status launch_git_tool(const std::string& git, const std::vector<std::string>& args, const std::string& repo_path,
                       const char* failure_lead);

}  // namespace sarovel::external_tools

SAROVEL_RECORD_NAMED(sarovel::external_tools::ExternalTool, "ExternalTool", SAROVEL_FIELD(name), SAROVEL_FIELD(tool_id))
