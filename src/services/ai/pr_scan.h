#pragma once
// The local check of what a source branch would bring into a target branch before a pull
// request: files that look like secrets, debug statements and to-do markers in added lines, and
// files with more than 500 added lines. No language model takes part.
#include <string>

#include "ipc/result.h"
#include "models/ai.h"

struct git_repository;

namespace sarovel::ai {

Result<models::PrScanResult> scan_pr_issues(git_repository* repo, const std::string& source_branch,
                                            const std::string& target_branch);

}  // namespace sarovel::ai
