#pragma once
// The reflog of one reference, newest first.
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/refs.h"

struct git_repository;

namespace sarovel::services {

inline constexpr uint64_t kDefaultReflogEntries = 500;

// At most `max_entries` entries of the reflog of `ref_name` (a full name, such as "HEAD" or
// "refs/heads/x"); a commit that is gone leaves its entry's summary empty.
Result<std::vector<models::ReflogEntry>> get_reflog(git_repository* repo,
                                                    const std::string& ref_name,
                                                    uint64_t max_entries);

}  // namespace sarovel::services
