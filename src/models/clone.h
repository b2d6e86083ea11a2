#pragma once
// One remote of a repository as the remote list shows it.
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct RemoteInfo {
  std::string name;
  std::string url;                            // "" when the remote has no readable URL
  std::optional<std::string> fetch_url;       // the same text as `url`
  std::optional<std::string> push_url;        // its separate pushurl, null when none
  std::optional<std::string> integration_id;  // left out of the object when not mapped
};

}  // namespace sarovel::models

SAROVEL_RECORD_NAMED(sarovel::models::RemoteInfo, "RemoteInfo", SAROVEL_FIELD(name), SAROVEL_FIELD(url),
                     SAROVEL_FIELD(fetch_url), SAROVEL_FIELD(push_url), SAROVEL_FIELD_OMIT(integration_id))
