#pragma once
// The assistant's features over one repository: gather, bound, prompt, send once, read the reply.
// Blocking: each opens the repository at `path` and makes at most one request.
#include <string>

#include "ipc/result.h"
#include "models/ai.h"
#include "services/ai/ai_config.h"

namespace sarovel::ai {

Result<std::string> generate_commit_message(const AiConfig& config, const std::string& path);
Result<std::string> explain_commit(const AiConfig& config, const std::string& path,
                                   const std::string& oid);
Result<models::DecomposeResult> decompose_changes(const AiConfig& config, const std::string& path);
Result<std::string> generate_pr_description(const AiConfig& config, const std::string& path,
                                            const std::string& base_branch,
                                            const std::string& head_branch);
Result<std::string> generate_branch_storyline(const AiConfig& config, const std::string& path,
                                              const std::string& branch,
                                              const std::string& base_branch);
Result<models::SquashPlan> suggest_squash_plan(const AiConfig& config, const std::string& path,
                                               const std::string& branch);
Result<std::string> suggest_conflict_resolution(const AiConfig& config,
                                                const std::string& file_path,
                                                const std::string& ours, const std::string& theirs);

}  // namespace sarovel::ai
