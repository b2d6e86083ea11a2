#pragma once
// Running a custom action: its command template split into git's arguments, its variables put
// in, and the effective git started on those words in the repository's folder. No shell ever
// sees the words; git runs a shell only where the user set one up (an alias, a hook).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"
#include "models/custom_actions.h"

namespace sarovel::custom_actions {

using Variables = std::vector<std::pair<std::string, std::string>>;

// Blanks and tabs outside quotes separate words; single and double quotes group and are
// dropped; there is no escape character, and quotes cannot make an empty word.
std::vector<std::string> split_command_words(std::string_view command);

// BRANCH, REPO_PATH and COMMIT first, then the map's entries, each word on its own, so a value
// with blanks stays one argument.
std::vector<std::string> expand_action_variables(std::vector<std::string> words,
                                                 const std::string& branch,
                                                 const std::string& repo_path,
                                                 const std::string& commit,
                                                 const Variables& variables);

struct RunLimits {
  std::chrono::milliseconds time = std::chrono::minutes(10);
  std::size_t stream_bytes = std::size_t{1} << 20;
};
// The limits every run uses; tests lower them.
RunLimits& run_limits();

// The whole run after the rows were read: branch, safety check, split, expansion, git.
Result<models::CommandOutput> run_action(const std::string& git_path, const std::string& repo_path,
                                         const std::string& command, const Variables& variables);

}  // namespace sarovel::custom_actions
