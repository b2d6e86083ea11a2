#pragma once
// Records of the AI assistant: its settings, the groups of a change split, squash plans and the
// findings of the local scan before a pull request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

struct AiSettings {
  std::string provider;
  std::string endpoint_url;
  std::string model;
  bool api_key_stored = false;
  int32_t max_diff_length = 8000;
  std::string language;
};

struct AiSettingsInput {
  std::string provider;
  std::string endpoint_url;
  std::string model;
  std::optional<std::string> api_key;
  int32_t max_diff_length = 0;
  std::string language;
};

struct TestAiInput {
  std::string provider;
  std::string endpoint_url;
  std::string model;
  std::optional<std::string> api_key;
};

struct DecomposeGroup {
  std::string message;
  std::string description;
  std::vector<std::string> files;
};

struct DecomposeResult {
  std::vector<DecomposeGroup> groups;
  uint32_t total_files = 0;
};

struct DecomposeGroupInput {
  std::string message;
  std::optional<std::string> description;
  std::vector<std::string> files;
};

struct SquashSuggestion {
  std::string action;
  std::string message;
  std::string description;
  std::vector<std::string> commit_oids;
};

struct SquashPlan {
  std::vector<SquashSuggestion> groups;
  uint32_t total_commits = 0;
  // Where the branch left its upstream: the commit a rebase of the plan starts from.
  std::string onto;
};

struct ScanIssue {
  std::string category;
  std::string file_path;
  std::optional<uint32_t> line;
  std::string snippet;
  std::string severity;
};

struct ScanStats {
  uint32_t files_scanned = 0;
  uint32_t lines_added = 0;
  uint32_t issues_found = 0;
};

struct PrScanResult {
  std::vector<ScanIssue> issues;
  ScanStats stats;
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::AiSettings, "AiSettings", SAROVEL_FIELD(provider),
                     SAROVEL_FIELD(endpoint_url), SAROVEL_FIELD(model),
                     SAROVEL_FIELD(api_key_stored), SAROVEL_FIELD(max_diff_length),
                     SAROVEL_FIELD(language))
SAROVEL_RECORD_NAMED(sarovel::models::AiSettingsInput, "AiSettingsInput", SAROVEL_FIELD(provider),
                     SAROVEL_FIELD(endpoint_url), SAROVEL_FIELD(model), SAROVEL_FIELD(api_key),
                     SAROVEL_FIELD(max_diff_length), SAROVEL_FIELD(language))
SAROVEL_RECORD_NAMED(sarovel::models::TestAiInput, "TestAiInput", SAROVEL_FIELD(provider),
                     SAROVEL_FIELD(endpoint_url), SAROVEL_FIELD(model), SAROVEL_FIELD(api_key))
SAROVEL_RECORD_NAMED(sarovel::models::DecomposeGroup, "DecomposeGroup", SAROVEL_FIELD(message),
                     SAROVEL_FIELD(description), SAROVEL_FIELD(files))
SAROVEL_RECORD_NAMED(sarovel::models::DecomposeResult, "DecomposeResult", SAROVEL_FIELD(groups),
                     SAROVEL_FIELD(total_files))
SAROVEL_RECORD_NAMED(sarovel::models::DecomposeGroupInput, "DecomposeGroupInput",
                     SAROVEL_FIELD(message), SAROVEL_FIELD(description), SAROVEL_FIELD(files))
SAROVEL_RECORD_NAMED(sarovel::models::SquashSuggestion, "SquashSuggestion", SAROVEL_FIELD(action),
                     SAROVEL_FIELD(message), SAROVEL_FIELD(description), SAROVEL_FIELD(commit_oids))
SAROVEL_RECORD_NAMED(sarovel::models::SquashPlan, "SquashPlan", SAROVEL_FIELD(groups),
                     SAROVEL_FIELD(total_commits), SAROVEL_FIELD(onto))
SAROVEL_RECORD_NAMED(sarovel::models::ScanIssue, "ScanIssue", SAROVEL_FIELD(category),
                     SAROVEL_FIELD(file_path), SAROVEL_FIELD(line), SAROVEL_FIELD(snippet),
                     SAROVEL_FIELD(severity))
SAROVEL_RECORD_NAMED(sarovel::models::ScanStats, "ScanStats", SAROVEL_FIELD(files_scanned),
                     SAROVEL_FIELD(lines_added), SAROVEL_FIELD(issues_found))
SAROVEL_RECORD_NAMED(sarovel::models::PrScanResult, "PrScanResult", SAROVEL_FIELD(issues),
                     SAROVEL_FIELD(stats))
