#pragma once
// The history view's layout: commit rows in topological and time order, each in a lane, with
// coloured edges, branch and tag labels, signature marks and stash rows.
#include <array>
#include <cstdint>
#include <string>

#include "ipc/result.h"
#include "models/graph.h"

struct git_repository;

namespace sarovel::services {

inline constexpr std::array<const char*, 10> GRAPH_PALETTE = {"#7AA2F7", "#9ECE6A", "#F7768E", "#E0AF68",
                                                              "#BB9AF7", "#7DCFFF", "#FF9E64", "#73DACA",
                                                              "#B4F9F8", "#C0CAF5"};

// Builds the graph of up to `max_commits` rows. Uses the commit index, and libgit2's own walk
// when the index cannot be built.
Result<models::CommitGraph> build_commit_graph(git_repository* repo, uint32_t max_commits);

// The same graph's JSON text (as json::to_json writes it), written as its rows are laid out
// instead of from the whole graph's records.
Result<std::string> build_commit_graph_json(git_repository* repo, uint32_t max_commits);

// The same graph from libgit2's sorted revision walk alone.
Result<models::CommitGraph> build_commit_graph_revwalk(git_repository* repo, uint32_t max_commits);

}  // namespace sarovel::services
