#pragma once
// One query over several repositories: commits by message or author, branches by name, lines of
// the tracked files. Each repository is searched on its own thread; the answers are merged in
// the repositories' order.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ipc/result.h"
#include "models/history.h"
#include "models/store.h"

namespace sarovel::services::history {

// `query` is already trimmed and lower-cased (Unicode). At most the newest 1000 commits from
// HEAD and the local branches of each repository are read; the answer is newest first, cut to
// `limit`. A repository whose history meets a missing or damaged object fails the search with
// a text naming the repository and the object.
Result<std::vector<models::CommitSearchResult>> search_commits(
    const std::vector<models::Repository>& repos, const std::string& query, std::size_t limit,
    const std::optional<std::string>& git);

std::vector<models::BranchSearchResult> search_branches(
    const std::vector<models::Repository>& repos, const std::string& query);

// git grep of `query` (trimmed, as typed: a basic regular expression, any case), at most three
// lines per file, in repository order, cut to `limit`; each run stops reading once the limit
// is reached.
std::vector<models::FileSearchResult> search_file_contents(
    const std::vector<models::Repository>& repos, const std::string& query, std::size_t limit,
    const std::string& git);

}  // namespace sarovel::services::history
