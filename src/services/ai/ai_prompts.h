#pragma once
// The prompts of the assistant's features, their language lines, and the readers of the model's
// replies. Pure text work: nothing here opens a repository or sends a request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/ai.h"
#include "models/merge.h"

namespace sarovel::ai {

enum class LanguageLine { CommitMessage, CommitMessages, Explanation, PrDescription, Storyline };
// One line per feature and language; "de", "fr", "pt" and "es" are told apart, all else is English.
std::string_view language_line(LanguageLine feature, std::string_view code);

// Token limits of the features.
inline constexpr uint32_t kCommitMessageTokens = 512;
inline constexpr uint32_t kExplanationTokens = 1024;
inline constexpr uint32_t kDecompositionTokens = 4096;
inline constexpr uint32_t kPrDescriptionTokens = 2048;
inline constexpr uint32_t kStorylineTokens = 2048;
inline constexpr uint32_t kSquashTokens = 4096;
inline constexpr uint32_t kConflictTokens = 2048;

// At most `max_bytes` bytes, never ending inside a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);
// Trimmed of ASCII white space at both ends.
std::string trim_text(std::string_view text);

// The text of the JSON array in a reply (fences removed, first "[" to last "]").
Result<std::string> extract_json_array(std::string_view reply);

std::string commit_message_prompt(std::string_view language, std::string_view diff);
std::string explanation_prompt(std::string_view language, std::string_view message,
                               std::string_view diff);
std::string decomposition_prompt(std::string_view language, std::string_view file_list,
                                 std::string_view diff);
std::string pr_description_prompt(std::string_view language, const models::BranchComparison& cmp,
                                  std::size_t file_bytes);
std::string storyline_prompt(std::string_view language, std::string_view branch,
                             std::string_view base, const models::BranchComparison& cmp);
std::string squash_prompt(std::string_view language, std::string_view commit_list);
std::string conflict_prompt(std::string_view language, std::string_view path, std::string_view ours,
                            std::string_view theirs);

// The changed files, one a line, up to `max_bytes` bytes at a line end; `listed` gets how many fit.
std::string bounded_file_list(const std::vector<std::string>& files, std::size_t max_bytes,
                              std::size_t* listed);

// The groups of a decomposition reply checked against the real changed files: invented paths go,
// a file stays in the first group that names it only, files no group took go to
// "chore: remaining changes", and groups left empty go.
Result<models::DecomposeResult> read_decomposition(std::string_view reply,
                                                   const std::vector<std::string>& files);

// The plan of a squash reply, checked against the outgoing commits (full ids, oldest first):
// every commit exactly once, actions keep/squash/fixup, one-line messages. Short ids that name
// exactly one outgoing commit are written out in full.
Result<models::SquashPlan> read_squash_plan(std::string_view reply,
                                            const std::vector<std::string>& outgoing);

// The squash line of one commit: its file names from the patch headers, kept to 200 bytes.
std::string squash_file_names(std::string_view patch_headers);

// The resolved file text of a conflict reply, with a Markdown fence taken off.
Result<std::string> read_conflict_reply(std::string_view reply);

}  // namespace sarovel::ai
