#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/history/commit_index.h"

namespace sarovel::services {

// Commit order of libgit2's walk sorted topologically and by time (sort value 3), over the
// commits reachable from `pushed` (in push order). libgit2 counts every reachable commit's
// children before it answers. Here, when the index has counted every commit's children, a
// commit's count is its children in the index less those the pushed commits do not reach;
// those are found from the index's childless commits up (a commit is unreached when it is no
// tip and all its children are unreached), which costs as many steps as there are unreached
// commits, whatever the history's length. Otherwise the counting runs only as deep as the next
// answer needs: a commit's count is complete once every commit of a higher generation has been
// counted, since its children all have higher generations. Either way the queue sees the same
// counts in the same order, so the commits come out exactly as libgit2 gives them.
// Parent links that loop (a replacement or graft naming a later commit) leave every commit of
// the loop waiting on a child that never comes out; git's plain log still lists each of them
// once, newest first, so when the queue runs dry with commits still waiting, the newest of them
// is let out as though its children were done.
class TopoTimeWalk {
 public:
  // `count_all` counts the whole reachable history up front (cheaper when every row is
  // wanted).
  TopoTimeWalk(const CommitIndex& index, const std::vector<uint32_t>& pushed, bool count_all = false);
  uint32_t next();  // CommitIndex::npos when exhausted
  // Whether the commit is reachable from the pushed ones (before the first next()).
  bool reaches(uint32_t pos);

 private:
  bool less_than(uint32_t a, uint32_t b) const;  // libgit2's time comparison > 0
  void heap_up(size_t el);
  void heap_down(size_t el);
  // Counts the children of every reachable commit whose generation is above `gen`.
  void count_above(uint64_t gen);
  void discover(uint32_t pos);
  void count_everything();
  // Lets out the newest reachable commit still waiting; false when none is.
  bool release_waiting();
  // The commits that the pushed ones do not reach, from the index's child counts.
  void find_unreached(const std::vector<uint32_t>& pushed);
  // The commit's count, worked out from the child counts on first use.
  int32_t& degree(uint32_t pos);
  static constexpr int32_t kUncounted = INT32_MIN;
  const CommitIndex& index_;
  // Counting from the index's child counts (in_degree_ holds kUncounted until first use).
  bool by_children_ = false;
  std::unordered_set<uint32_t> unreached_;
  std::unordered_map<uint32_t, uint32_t> unreached_children_;
  std::vector<int32_t> in_degree_;
  std::vector<uint32_t> heap_;
  // Reached but not yet counted, highest generation first.
  std::vector<std::pair<uint64_t, uint32_t>> pending_;
  // Reachable commits newest first, made when a loop first holds the walk up.
  std::vector<uint32_t> by_time_;
  size_t by_time_at_ = 0;
  bool by_time_made_ = false;
};

}  // namespace sarovel::services
