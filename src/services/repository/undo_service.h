#pragma once
// The undo history: per repository, the last reversible operations with what it takes to
// reverse them, newest first, at most 20. In memory only; empty at every start.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/json.h"

namespace sarovel::services {

struct UndoEntry {
  std::string id;
  std::string operation;
  std::string description;
  int64_t timestamp = 0;
  std::string repo_id;
  std::string repo_path;
  std::string undo_type;
  json::Value undo_data = json::Value::object();
};

// A random version-4 UUID from the system's secure source, lower-case and hyphenated.
std::string new_uuid_v4();

class UndoService {
 public:
  static constexpr std::size_t kMaxEntries = 20;

  void push(UndoEntry entry);
  std::vector<UndoEntry> history(const std::string& repo_id) const;
  void clear(const std::string& repo_id);
  // Removes and returns the entry with that id (searched from the newest).
  std::optional<UndoEntry> take(const std::string& repo_id, const std::string& entry_id);
  std::optional<UndoEntry> pop_latest(const std::string& repo_id);
  // Copies, for an undo that removes its entry only once the reversal has succeeded.
  std::optional<UndoEntry> peek_latest(const std::string& repo_id) const;
  std::optional<UndoEntry> find(const std::string& repo_id, const std::string& entry_id) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::deque<UndoEntry>> map_;
};

}  // namespace sarovel::services

SAROVEL_RECORD(sarovel::services::UndoEntry, SAROVEL_FIELD(id), SAROVEL_FIELD(operation), SAROVEL_FIELD(description),
               SAROVEL_FIELD(timestamp), SAROVEL_FIELD(repo_id), SAROVEL_FIELD(repo_path), SAROVEL_FIELD(undo_type),
               SAROVEL_FIELD(undo_data))
