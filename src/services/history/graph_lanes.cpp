#include "services/history/graph_lanes.h"

#include <algorithm>

namespace sarovel::services {

int32_t& LaneState::count(std::vector<int32_t>& v, int32_t lane) {
  if (static_cast<size_t>(lane) >= v.size()) v.resize(static_cast<size_t>(lane) + 1, 0);
  return v[static_cast<size_t>(lane)];
}

bool LaneState::lane_in_use(int32_t lane) const {
  return static_cast<size_t>(lane) < merging_count_.size() && merging_count_[static_cast<size_t>(lane)] > 0;
}

bool LaneState::held(int32_t lane) const {
  bool reserved = static_cast<size_t>(lane) < reserved_count_.size() && reserved_count_[static_cast<size_t>(lane)] > 0;
  return reserved || lane_in_use(lane);
}

void LaneState::release(int32_t lane) {
  if (static_cast<size_t>(lane) < active_.size()) active_[static_cast<size_t>(lane)] = 0;
  free_.insert(lane);
}

void LaneState::activate(int32_t lane) {
  if (static_cast<size_t>(lane) >= active_.size()) active_.resize(static_cast<size_t>(lane) + 1, 0);
  active_[static_cast<size_t>(lane)] = 1;
  free_.erase(lane);
}

int32_t& LaneState::slot(std::vector<int32_t>& v, uint32_t key, int32_t fill) {
  if (key >= v.size()) v.resize(std::max<size_t>(size_t(key) + 1, v.size() * 2), fill);
  return v[key];
}

void LaneState::reserve(uint32_t key, int32_t lane) {
  slot(reservations_, key, kNone) = lane;
  ++count(reserved_count_, lane);
}

int32_t LaneState::allocate_lane(int32_t preferred, bool avoid, int32_t avoid_colour) {
  bool taken = static_cast<size_t>(preferred) < active_.size() && active_[static_cast<size_t>(preferred)];
  bool avoided = avoid && preferred % 10 == avoid_colour;
  if (!taken && !avoided) {
    if (preferred >= next_lane_) next_lane_ = preferred + 1;
    return preferred;
  }
  bool colour_rule = avoid;  // taken with avoid, or of the avoided colour
  int64_t best = -1, best_dist = 0;
  for (int32_t lane : free_) {
    // Ascending lanes: past `preferred` the distances only grow, and only a strictly nearer
    // lane replaces the best one.
    if (best >= 0 && lane >= preferred && int64_t(lane) - preferred >= best_dist) break;
    if (colour_rule && lane % 10 == avoid_colour) continue;
    int64_t d = std::llabs(int64_t(lane) - preferred);
    if (best < 0 || d < best_dist) {
      best = lane;
      best_dist = d;
    }
  }
  int32_t candidate = next_lane_;
  if (colour_rule)
    while (candidate % 10 == avoid_colour) ++candidate;
  if (best < 0 || std::llabs(int64_t(candidate) - preferred) < best_dist) {
    next_lane_ = candidate + 1;
    return candidate;
  }
  return static_cast<int32_t>(best);
}

int32_t LaneState::place(uint32_t key, std::span<const uint32_t> parents) {
  // Lanes of children that end here.
  if (!merging_.empty()) {
    if (auto m = merging_.find(key); m != merging_.end()) {
      std::vector<int32_t> lanes = std::move(m->second);
      merging_.erase(m);
      for (int32_t l : lanes) --count(merging_count_, l);
      for (int32_t l : lanes)
        if (!held(l)) release(l);
    }
  }
  for (uint32_t p : parents) ++slot(child_counts_, p, 0);

  int32_t lane;
  if (int32_t r = get(reservations_, key, kNone); r != kNone) {
    lane = r;
    --count(reserved_count_, lane);
    reservations_[key] = kNone;
  } else {
    int32_t parent_lane = kNone;
    if (!parents.empty()) {
      parent_lane = get(commit_lanes_, parents[0], kNone);
      if (parent_lane == kNone) parent_lane = get(reservations_, parents[0], kNone);
    }
    lane = parent_lane != kNone ? allocate_lane(0, true, parent_lane % 10) : allocate_lane(0, false, 0);
  }
  activate(lane);
  slot(commit_lanes_, key, kNone) = lane;

  if (!parents.empty()) {
    if (get(reservations_, parents[0], kNone) != kNone) {
      merging_[parents[0]].push_back(lane);
      ++count(merging_count_, lane);
    } else {
      reserve(parents[0], lane);
    }
  }
  for (size_t i = 1; i < parents.size(); ++i) {
    if (get(reservations_, parents[i], kNone) != kNone) continue;
    int32_t n = allocate_lane(lane + static_cast<int32_t>(i), true, lane % 10);
    reserve(parents[i], n);
    activate(n);
  }
  if (int32_t& c = slot(child_counts_, key, 0); c != 0) {
    if (--c <= 0) {
      c = 0;
      if (!held(lane)) release(lane);
    }
  }
  return lane;
}

}  // namespace sarovel::services
