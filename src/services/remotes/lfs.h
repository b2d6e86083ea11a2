#pragma once
// Git LFS through the system git: reading the output of `git lfs ls-files --long`, `git lfs
// track` and `git lfs locks` (JSON first, the text listing as the fallback). The page reads
// them whenever its LFS view shows, so they are runs the program starts by itself
// (services/system_git/automatic_runs.h) in `repo`, the opened repository of `dir`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/repo_tools.h"

struct git_repository;

namespace sarovel::services {

// The records of `git lfs ls-files --long`, each without its line feed; a name holding a line
// feed stays within its record.
std::vector<std::string_view> lfs_file_records(std::string_view text);
// One line of `git lfs ls-files --long`: "<oid> <marker> <path>", read by position so that a
// path holding " - " or " * " stays whole. The marker "*" means the object is in the local
// store, "-" that only its pointer is checked out.
std::optional<models::LfsFile> parse_lfs_file_line(std::string_view line);
// A pattern line of `git lfs track` ("    *.bin (.gitattributes)"); the header and blank lines
// give nothing.
std::optional<std::string> parse_tracked_pattern_line(std::string_view line);
// One line of the text listing of locks: "path\towner\tID:n".
std::optional<models::LfsLock> parse_lfs_lock_line(std::string_view line);

// Never fails: a failed run is an empty list.
std::vector<models::LfsFile> read_lfs_files(const std::string& git, git_repository* repo,
                                            const std::string& dir);
std::vector<std::string> read_tracked_patterns(const std::string& git, git_repository* repo,
                                               const std::string& dir);
// The JSON listing, else the text listing; "Error listing LFS locks: {}" when both fail.
Result<std::vector<models::LfsLock>> read_lfs_locks(const std::string& git, git_repository* repo,
                                                    const std::string& dir);
// The JSON listing's text as locks, or why it cannot be read.
Result<std::vector<models::LfsLock>> parse_lfs_locks_json(std::string_view text);

}  // namespace sarovel::services
