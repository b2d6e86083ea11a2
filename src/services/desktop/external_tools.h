#pragma once
// External diff and merge tools: which well-known ones are installed, and starting one on the
// versions of one file. Only tools on the allow-list start, each from its own fixed command
// line (never through git's difftool or mergetool, which would run whatever command the
// repository's configuration gives the tool's name), and detection offers only tools the
// allow-list accepts.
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

// Shows one file's change in a tool and lets the tool go: the work tree against the index, or
// with `staged` the index against HEAD, or with `commit_oid` that commit against its first
// parent (see tool_files.h). Without `tool`, the one git's settings name (diff.tool, else
// merge.tool), else the first installed tool of the detection table. The checks come first
// (the tool's name, the commit id, the path), so a refusal starts nothing.
Status open_diff_tool(const std::string& repo_path, const std::string& file_path,
                      const std::optional<std::string>& commit_oid, bool staged,
                      const std::optional<std::string>& tool);

// Opens one conflicted file in a tool, with its base, ours and theirs; the result goes to the
// work-tree file. Without `tool`, merge.tool of git's settings, else the first installed tool.
Status open_merge_tool(const std::string& repo_path, const std::string& file_path,
                       const std::optional<std::string>& tool);

}  // namespace sarovel::external_tools

SAROVEL_RECORD_NAMED(sarovel::external_tools::ExternalTool, "ExternalTool", SAROVEL_FIELD(name), SAROVEL_FIELD(tool_id))
