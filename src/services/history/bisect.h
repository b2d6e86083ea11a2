#pragma once
// A bisect search run by the system git, and its state read back from what git keeps.
#include <optional>
#include <string>
#include <string_view>

#include "ipc/result.h"
#include "models/history.h"

namespace sarovel::services::history {

// The search as git holds it for the work tree at `repo_dir` (a linked worktree keeps its own):
// the marks of its log, the commit checked out, the estimated steps, and the culprit once git
// has named it. No search: the inactive state, without running git beyond finding its folder.
Result<models::BisectState> read_bisect_state(const std::string& git, const std::string& repo_dir);

// The culprit of a mark's output, when it announces "is the first bad commit".
void parse_bisect_result(std::string_view output, models::BisectState& state);

// The marks of a bisect log: "git bisect good|bad <rev>" and "# good|bad: [<id>]" lines; the
// culprit of a "# first bad commit: [<id>] <subject>" line.
void parse_bisect_log(std::string_view log, models::BisectState& state);

// ceil(log2(n)), 0 for n <= 1.
uint32_t bisect_steps(std::size_t n);

}  // namespace sarovel::services::history
