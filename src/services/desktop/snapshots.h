#pragma once
// Time-travel snapshots: a stash commit of the work tree that no reference holds, made and
// read by the system git without touching the work tree, the index or a branch. Making and
// reading them are runs the program starts by itself (services/system_git/automatic_runs.h);
// the restore of a whole snapshot is the user's and keeps git's hooks. `repo` is the opened
// repository of `folder`.
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "services/repository/git_service.h"

namespace sarovel::snapshots {

struct Taken {
  std::string stash_oid;
  std::optional<std::string> branch_name;
  std::vector<std::string> files;  // the paths the snapshot can restore, unquoted
};

// None when the tracked files hold no change.
Result<std::optional<Taken>> take_snapshot(const std::string& git, const services::GitService& repo,
                                           const std::string& folder);

// "{} file{} on {}".
std::string describe(std::size_t count, const std::optional<std::string>& branch);

// A full hexadecimal object id (SHA-1 or SHA-256), so that the value can only name an object.
bool is_full_object_id(const std::string& oid);

inline constexpr const char* kExpired =
    "Snapshot expired \xE2\x80\x94 the stash object may have been garbage collected";

Result<void> restore_all(const std::string& git, const services::GitService& repo,
                         const std::string& folder, const std::string& oid);
// The path is judged by the guard of `repo`.
Result<void> restore_file(const std::string& git, const services::GitService& repo,
                          const std::string& folder, const std::string& oid,
                          const std::string& path);

}  // namespace sarovel::snapshots
