#pragma once
// Where a folder that the user names to open lies: its path as the program reads it, and the
// repository that holds it.
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct FolderTarget {
  std::string path;
  // The working-tree root (a bare repository's own folder) of the repository that holds the
  // folder, or none when no repository does.
  std::optional<std::string> repository;
  bool operator==(const FolderTarget&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::FolderTarget, SAROVEL_FIELD(path), SAROVEL_FIELD(repository))
