#pragma once
// Reference names that are not UTF-8, as the page names them. Replies show such a name repaired
// (each ill-formed sequence as U+FFFD, path_to_string), and the page sends that form back; it
// stands for the one reference whose repaired name it is, as a path of the work tree does.
#include <string>
#include <string_view>

#include "ipc/result.h"

struct git_repository;

namespace sarovel::services {

// The real short name below `prefix` ("refs/tags/", "refs/heads/") that `shown` stands for:
// `shown` itself unless it holds U+FFFD and a reference below `prefix` is shown so (also a name
// that really holds U+FFFD). More than one such reference is refused, since acting on a guess
// would delete or move another one.
Result<std::string> shown_ref_name(git_repository* repo, std::string_view prefix,
                                   const std::string& shown);

}  // namespace sarovel::services
