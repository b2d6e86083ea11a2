#pragma once
#include <climits>
#include <cstdint>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

namespace sarovel::services {

// The lane layout, fed one row at a time in row order. Commits are named by dense keys chosen
// by the caller (any numbering in which equal commits get equal keys).
class LaneState {
 public:
  // Places the commit `key` with its parents (in parent order) and gives its lane.
  int32_t place(uint32_t key, std::span<const uint32_t> parents);
  int32_t allocate_lane(int32_t preferred, bool avoid, int32_t avoid_colour);
  bool lane_in_use(int32_t lane) const;
  int32_t next_lane() const { return next_lane_; }

 private:
  static constexpr int32_t kNone = INT32_MIN;
  bool held(int32_t lane) const;
  void release(int32_t lane);
  void activate(int32_t lane);
  void reserve(uint32_t key, int32_t lane);
  int32_t& count(std::vector<int32_t>& v, int32_t lane);
  static int32_t& slot(std::vector<int32_t>& v, uint32_t key, int32_t fill);
  static int32_t get(const std::vector<int32_t>& v, uint32_t key, int32_t fill) {
    return key < v.size() ? v[key] : fill;
  }

  // Per commit key (dense keys, so flat vectors): the reserved lane or kNone, the placed
  // lane or kNone, and the child count (0 when there is no entry).
  std::vector<int32_t> reservations_;
  std::vector<int32_t> commit_lanes_;
  std::vector<int32_t> child_counts_;
  std::unordered_map<uint32_t, std::vector<int32_t>> merging_;
  std::vector<uint8_t> active_;
  std::set<int32_t> free_;
  // How many reservation values and merging-list entries name each lane: the "held" test
  // without scanning every open lane.
  std::vector<int32_t> reserved_count_;
  std::vector<int32_t> merging_count_;
  int32_t next_lane_ = 0;
};

}  // namespace sarovel::services
