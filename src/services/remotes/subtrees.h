#pragma once
// The subtrees that a repository's history records: subtree commits carry "git-subtree-dir:",
// "git-subtree-split:" (and, from some tools, "git-subtree-repo:") lines in their messages.
#include <filesystem>
#include <string_view>
#include <vector>

#include "models/repo_tools.h"

namespace sarovel::services {

// The bodies of subtree commits, newest first, each ended by the record separator 0x1e (the
// output of `git log --format=%B%x1e`). Every prefix counts once, with the details of the
// newest commit whose dir line names exactly it; a prefix whose folder is gone from
// `work_tree`, or that does not stay inside it, is left out.
std::vector<models::SubtreeInfo> parse_subtree_log(std::string_view log,
                                                   const std::filesystem::path& work_tree);

}  // namespace sarovel::services
