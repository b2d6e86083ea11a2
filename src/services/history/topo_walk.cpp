#include "services/history/topo_walk.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

namespace sarovel::services {

TopoTimeWalk::TopoTimeWalk(const CommitIndex& index, const std::vector<uint32_t>& pushed, bool count_all)
    : index_(index) {
  // Reachable commits start at 1 (libgit2 sets every listed commit to 1) and gain one per
  // listing as a parent, counted as the walk goes down.
  // Unreached commits are found by peeling from the childless ones, which only a history
  // without loops allows (valid generations say so).
  by_children_ = !count_all && index.generations() && index.children_counted();
  in_degree_.assign(index.size(), by_children_ ? kUncounted : 0);
  if (by_children_) {
    find_unreached(pushed);
  } else if (count_all || !index.generations()) {
    for (uint32_t p : pushed)
      if (!in_degree_[p]) {
        in_degree_[p] = 1;
        pending_.emplace_back(0, p);
      }
    count_everything();
  } else {
    uint64_t lowest = UINT64_MAX;
    for (uint32_t p : pushed) {
      discover(p);
      lowest = std::min(lowest, index.generation(p));
    }
    // Whether a tip has a reachable child is known once everything above it is counted.
    count_above(lowest);
  }
  // Tips enter the queue in the order libgit2 lists its starting points: the pushes in
  // reverse, each commit at its last push.
  std::vector<uint32_t> order;
  std::unordered_set<uint32_t> listed;
  for (auto it = pushed.rbegin(); it != pushed.rend(); ++it)
    if (listed.insert(*it).second) order.push_back(*it);
  for (uint32_t p : order)
    if (degree(p) == 1) {
      heap_.push_back(p);
      heap_up(heap_.size() - 1);
    }
}

namespace {
bool gen_less(const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
  return a.first < b.first;
}
}  // namespace

void TopoTimeWalk::discover(uint32_t pos) {
  if (in_degree_[pos]) return;
  in_degree_[pos] = 1;
  pending_.emplace_back(index_.generation(pos), pos);
  std::push_heap(pending_.begin(), pending_.end(), gen_less);
}

void TopoTimeWalk::count_above(uint64_t gen) {
  while (!pending_.empty() && pending_.front().first > gen) {
    uint32_t c = pending_.front().second;
    std::pop_heap(pending_.begin(), pending_.end(), gen_less);
    pending_.pop_back();
    for (uint32_t p : index_.parents(c)) {
      discover(p);
      ++in_degree_[p];
    }
  }
  if (gen == 0) count_everything();
}

// Counts every pending commit and all below it, in any order.
void TopoTimeWalk::count_everything() {
  while (!pending_.empty()) {
    uint32_t c = pending_.back().second;
    pending_.pop_back();
    for (uint32_t p : index_.parents(c)) {
      if (!in_degree_[p]) {
        in_degree_[p] = 1;
        pending_.emplace_back(0, p);
      }
      ++in_degree_[p];
    }
  }
}

void TopoTimeWalk::find_unreached(const std::vector<uint32_t>& pushed) {
  std::unordered_set<uint32_t> tips(pushed.begin(), pushed.end());
  std::vector<uint32_t> stack;
  for (uint32_t c : index_.childless())
    if (!tips.count(c) && unreached_.insert(c).second) stack.push_back(c);
  while (!stack.empty()) {
    uint32_t u = stack.back();
    stack.pop_back();
    for (uint32_t p : index_.parents(u)) {
      uint32_t& k = unreached_children_[p];
      ++k;
      if (k == index_.child_count(p) && !tips.count(p) && unreached_.insert(p).second) stack.push_back(p);
    }
  }
}

int32_t& TopoTimeWalk::degree(uint32_t pos) {
  int32_t& d = in_degree_[pos];
  if (d == kUncounted) {
    uint32_t unreached = 0;
    if (auto it = unreached_children_.find(pos); it != unreached_children_.end()) unreached = it->second;
    // One per listing by a reached commit, as libgit2 counts; clamped for a count no real
    // history reaches.
    d = static_cast<int32_t>(std::min<uint64_t>(uint64_t(index_.child_count(pos)) - unreached + 1, INT32_MAX));
  }
  return d;
}

bool TopoTimeWalk::reaches(uint32_t pos) {
  if (pos >= in_degree_.size()) return false;
  if (by_children_) return !unreached_.count(pos);
  if (!in_degree_[pos]) count_above(index_.generations() ? index_.generation(pos) : 0);
  return in_degree_[pos] > 0;
}

// libgit2's time comparison: positive when `a` is older than `b`.
bool TopoTimeWalk::less_than(uint32_t a, uint32_t b) const { return index_.time(a) < index_.time(b); }

// The same binary heap as libgit2's priority queue, so commits with equal times come out in
// the same order.
void TopoTimeWalk::heap_up(size_t el) {
  uint32_t kid = heap_[el];
  while (el > 0) {
    size_t parent_el = (el - 1) >> 1;
    uint32_t parent = heap_[parent_el];
    if (!less_than(parent, kid)) break;  // cmp(parent, kid) <= 0
    heap_[el] = parent;
    el = parent_el;
  }
  heap_[el] = kid;
}

void TopoTimeWalk::heap_down(size_t el) {
  uint32_t parent = heap_[el];
  for (;;) {
    size_t kid_el = (el << 1) + 1;
    if (kid_el >= heap_.size()) break;
    uint32_t kid = heap_[kid_el];
    if (kid_el + 1 < heap_.size() && less_than(kid, heap_[kid_el + 1])) {
      kid = heap_[kid_el + 1];
      kid_el += 1;
    }
    if (!less_than(parent, kid)) break;
    heap_[el] = kid;
    el = kid_el;
  }
  heap_[el] = parent;
}

bool TopoTimeWalk::release_waiting() {
  if (!by_time_made_) {
    by_time_made_ = true;
    // Only a loop keeps a commit waiting, and only grafts or replacements make one; the index
    // then has no valid generations, so every reachable commit has been counted already.
    if (index_.generations()) return false;
    count_everything();
    for (uint32_t pos = 0; pos < in_degree_.size(); ++pos)
      if (in_degree_[pos] > 0) by_time_.push_back(pos);
    std::stable_sort(by_time_.begin(), by_time_.end(),
                     [&](uint32_t a, uint32_t b) { return index_.time(a) > index_.time(b); });
  }
  while (by_time_at_ < by_time_.size()) {
    uint32_t pos = by_time_[by_time_at_++];
    if (in_degree_[pos] > 0) {
      in_degree_[pos] = 1;
      heap_.push_back(pos);
      heap_up(heap_.size() - 1);
      return true;
    }
  }
  return false;
}

uint32_t TopoTimeWalk::next() {
  if (heap_.empty() && !release_waiting()) return CommitIndex::npos;
  uint32_t top = heap_[0];
  if (heap_.size() > 1) {
    heap_[0] = heap_.back();
    heap_.pop_back();
    heap_down(0);
  } else {
    heap_.pop_back();
  }
  auto parents = index_.parents(top);
  if (!pending_.empty() && !parents.empty()) {
    // The parents' counts must be complete before they are taken down.
    uint64_t lowest = UINT64_MAX;
    for (uint32_t p : parents) lowest = std::min(lowest, index_.generation(p));
    count_above(lowest);
  }
  for (uint32_t p : parents) {
    int32_t& d = by_children_ ? degree(p) : in_degree_[p];
    if (d == 0) continue;
    if (--d == 1) {
      heap_.push_back(p);
      heap_up(heap_.size() - 1);
    }
  }
  in_degree_[top] = 0;
  return top;
}

}  // namespace sarovel::services
