#pragma once
// Records of the history view: commit rows laid out in lanes, their edges, labels and the
// stash rows drawn beside them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace sarovel::models {

enum class SignatureStatus { None, Unknown, Verified, Invalid };

struct SignatureInfo {
  SignatureStatus status = SignatureStatus::None;
  std::optional<std::string> key_id;
  std::optional<std::string> signer;
  bool operator==(const SignatureInfo&) const = default;
};

struct BranchRef {
  std::string name;
  bool is_remote = false;
  bool is_head = false;
  bool operator==(const BranchRef&) const = default;
};

struct TagRef {
  std::string name;
  bool is_annotated = false;
  bool operator==(const TagRef&) const = default;
};

struct GraphNode {
  std::string oid;
  std::string short_oid;
  std::string message;
  std::optional<std::string> body;
  std::string author;
  std::string email;
  int64_t timestamp = 0;
  std::vector<std::string> parents;
  std::vector<BranchRef> branches;
  std::vector<TagRef> tags;
  bool is_merge = false;
  int32_t lane = 0;
  double x = 0;
  double y = 0;
  std::optional<SignatureInfo> signature;
  bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
  std::string from_oid;
  std::string to_oid;
  int32_t from_lane = 0;
  int32_t to_lane = 0;
  std::string color;
  bool operator==(const GraphEdge&) const = default;
};

struct StashNode {
  uint64_t index = 0;
  std::string oid;
  std::string short_oid;
  std::string message;
  std::string parent_oid;
  std::optional<uint64_t> parent_index;
  int64_t timestamp = 0;
  bool operator==(const StashNode&) const = default;
};

struct CommitGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<StashNode> stashes;
  int32_t lane_count = 1;
  uint32_t total_commits = 0;
  // Whether the history holds commits beyond the last row: the page asks for a longer graph
  // when its list reaches the end of one that has more.
  bool has_more = false;
  bool operator==(const CommitGraph&) const = default;
};

}  // namespace sarovel::models

SAROVEL_ENUM(sarovel::models::SignatureStatus, {sarovel::models::SignatureStatus::None, "none"},
             {sarovel::models::SignatureStatus::Unknown, "unknown"},
             {sarovel::models::SignatureStatus::Verified, "verified"},
             {sarovel::models::SignatureStatus::Invalid, "invalid"})
SAROVEL_RECORD(sarovel::models::SignatureInfo, SAROVEL_FIELD(status), SAROVEL_FIELD(key_id), SAROVEL_FIELD(signer))
SAROVEL_RECORD(sarovel::models::BranchRef, SAROVEL_FIELD(name), SAROVEL_FIELD(is_remote), SAROVEL_FIELD(is_head))
SAROVEL_RECORD(sarovel::models::TagRef, SAROVEL_FIELD(name), SAROVEL_FIELD(is_annotated))
SAROVEL_RECORD(sarovel::models::GraphNode, SAROVEL_FIELD(oid), SAROVEL_FIELD(short_oid), SAROVEL_FIELD(message),
               SAROVEL_FIELD(body), SAROVEL_FIELD(author), SAROVEL_FIELD(email), SAROVEL_FIELD(timestamp),
               SAROVEL_FIELD(parents), SAROVEL_FIELD(branches), SAROVEL_FIELD(tags), SAROVEL_FIELD(is_merge),
               SAROVEL_FIELD(lane), SAROVEL_FIELD(x), SAROVEL_FIELD(y), SAROVEL_FIELD(signature))
SAROVEL_RECORD(sarovel::models::GraphEdge, SAROVEL_FIELD(from_oid), SAROVEL_FIELD(to_oid), SAROVEL_FIELD(from_lane),
               SAROVEL_FIELD(to_lane), SAROVEL_FIELD(color))
SAROVEL_RECORD(sarovel::models::StashNode, SAROVEL_FIELD(index), SAROVEL_FIELD(oid), SAROVEL_FIELD(short_oid),
               SAROVEL_FIELD(message), SAROVEL_FIELD(parent_oid), SAROVEL_FIELD(parent_index),
               SAROVEL_FIELD(timestamp))
SAROVEL_RECORD(sarovel::models::CommitGraph, SAROVEL_FIELD(nodes), SAROVEL_FIELD(edges),
               SAROVEL_FIELD(stashes), SAROVEL_FIELD(lane_count), SAROVEL_FIELD(total_commits),
               SAROVEL_FIELD(has_more))
