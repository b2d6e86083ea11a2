#include "services/desktop/external_tools.h"

#include <algorithm>

#include "ipc/errors.h"
#include "platform/process.h"

namespace sarovel::external_tools {

namespace {

struct DetectionRow {
  const char* name;
  const char* tool_id;
  const char* program;
};

constexpr DetectionRow kDetection[] = {
    {"VS Code", "vscode", "code"},
    {"Meld", "meld", "meld"},
    {"KDiff3", "kdiff3", "kdiff3"},
    {"Beyond Compare", "bc", "bcomp"},
    {"P4Merge", "p4merge", "p4merge"},
    {"Sublime Merge", "smerge", "smerge"},
    {"IntelliJ IDEA", "intellij", "idea"},
    {"Neovim", "nvimdiff", "nvim"},
    {"Vim", "vimdiff", "vim"},
    {"DiffMerge", "diffmerge", "diffmerge"},
    {"Araxis Merge", "araxis", "araxisgitdiff"},
    {"tkdiff", "tkdiff", "tkdiff"},
    {"WinMerge", "winmerge", "WinMergeU"},
    {"TortoiseGitMerge", "tortoisemerge", "TortoiseGitMerge"},
};

}  // namespace

const std::vector<std::string_view>& allowed_tools() {
  static const std::vector<std::string_view> list = {
      "vscode",   "code",          "meld",          "kdiff3",        "bc",       "bc3",      "bc4",
      "bcompare", "p4merge",       "winmerge",      "opendiff",      "vimdiff",  "vimdiff2", "vimdiff3",
      "nvimdiff", "gvimdiff",      "tkdiff",        "xxdiff",        "emerge",   "araxis",   "deltawalker",
      "diffmerge", "diffuse",      "ecmerge",       "smerge",        "sublime_merge", "tortoisemerge",
      "semanticmerge"};
  return list;
}

Status validate_external_tool(std::string_view tool) {
  const auto& list = allowed_tools();
  if (std::find(list.begin(), list.end(), tool) != list.end()) return {};
  std::string joined;
  for (auto name : list) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return err("Unknown external tool: '" + std::string(tool) + "'. Allowed: " + joined);
}

std::vector<ExternalTool> detect_external_tools() {
  std::vector<ExternalTool> found;
  for (const auto& row : kDetection) {
    // A tool the open commands would refuse is not offered.
    if (!validate_external_tool(row.tool_id).ok()) continue;
    if (platform::find_program(row.program)) found.push_back({row.name, row.tool_id});
  }
  return found;
}

Result<std::vector<std::string>> diff_tool_args(const std::string& file_path, const std::optional<std::string>& commit_oid,
                                                bool staged, const std::optional<std::string>& tool) {
  std::vector<std::string> args = {"difftool", "--no-prompt"};
  if (tool) {
    SAROVEL_TRY(validate_external_tool(*tool));
    args.push_back("--tool");
    args.push_back(*tool);
  }
  if (commit_oid) {
    if (!commit_oid->empty() && commit_oid->front() == '-') return err("Invalid commit id: '" + *commit_oid + "'");
    args.push_back(*commit_oid + "~1.." + *commit_oid);
  } else if (staged) {
    args.push_back("--staged");
  }
  args.push_back("--");
  args.push_back(file_path);
  return args;
}

Result<std::vector<std::string>> merge_tool_args(const std::string& file_path, const std::optional<std::string>& tool) {
  std::vector<std::string> args = {"mergetool", "--no-prompt"};
  if (tool) {
    SAROVEL_TRY(validate_external_tool(*tool));
    args.push_back("--tool");
    args.push_back(*tool);
  }
  args.push_back("--");
  args.push_back(file_path);
  return args;
}

Status launch_git_tool(const std::string& git, const std::vector<std::string>& args, const std::string& repo_path,
                       const char* failure_lead) {
  std::vector<std::string> argv = {git};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.cwd = repo_path;
  int e = 0;
  auto started = platform::spawn_detached(argv, options, &e);
  if (!started) return err(std::string(failure_lead) + (e != 0 ? io_error_text(e) : started.error()));
  return {};
}

}  // namespace sarovel::external_tools
