#pragma once
// The history view's layout: commit rows in topological and time order, each in a lane, with
// coloured edges, branch and tag labels, signature marks and stash rows.
#include <array>
#include <cstdint>
#include <memory>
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

// A graph's JSON text (as json::to_json writes it), given out piece by piece as its rows are
// laid out, so that neither the whole text nor the whole graph's records are ever held.
class CommitGraphText {
 public:
  virtual ~CommitGraphText() = default;
  // The next piece into `out`; false once the text is complete, or when it failed: error()
  // then tells why, and the pieces given out so far are no graph.
  virtual bool next(std::string& out) = 0;
  virtual const std::string& error() const = 0;
  // The most rows the graph will have, known before the first piece.
  virtual uint32_t rows_expected() const = 0;
  // The rows whose text has been given out so far (all of them once the edges have begun).
  virtual uint32_t rows_given() const = 0;
};

// Starts the text. What fails before the first rows are read (the references, the commit
// index, a damaged commit among the first rows) fails here, before any piece is given out.
// `repo` is used by the text until it is destroyed.
Result<std::unique_ptr<CommitGraphText>> start_commit_graph_json(git_repository* repo, uint32_t max_commits);

// The same text whole.
Result<std::string> build_commit_graph_json(git_repository* repo, uint32_t max_commits);

// The same graph from libgit2's sorted revision walk alone.
Result<models::CommitGraph> build_commit_graph_revwalk(git_repository* repo, uint32_t max_commits);

}  // namespace sarovel::services
