#pragma once
// A secret GPG key as the key list shows it, and what a verification found.
#include <optional>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct GpgKeyInfo {
  std::string key_id;
  std::string fingerprint;
  std::string name;
  std::string email;
  std::string created;  // %Y-%m-%d, UTC
  std::optional<std::string> expires;
  bool can_sign = false;
  bool operator==(const GpgKeyInfo&) const = default;
};

struct VerifyOutcome {
  std::optional<std::string> key_id;
  bool valid = false;
  std::optional<std::string> signer;
  bool operator==(const VerifyOutcome&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::GpgKeyInfo, SAROVEL_FIELD(key_id), SAROVEL_FIELD(fingerprint),
               SAROVEL_FIELD(name), SAROVEL_FIELD(email), SAROVEL_FIELD(created),
               SAROVEL_FIELD(expires), SAROVEL_FIELD(can_sign))
