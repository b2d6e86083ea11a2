#pragma once
// The record of a checkout that was interrupted before HEAD reached its target.
#include <cstdint>
#include <string>

#include "ipc/json.h"

namespace sarovel::models {

struct InterruptedCheckout {
  // "checkout", or "merge" when the checkout was the first half of a merge that makes a commit
  std::string operation;
  // what HEAD is to name once it is finished (a branch's short name, or a short commit id)
  std::string target;
  std::string target_oid;
  // what HEAD named before, and names again when the user goes back
  std::string previous;
  std::string previous_oid;
  // how many files differ between the two
  uint32_t files = 0;
  bool operator==(const InterruptedCheckout&) const = default;
};

}  // namespace sarovel::models

SAROVEL_RECORD(sarovel::models::InterruptedCheckout, SAROVEL_FIELD(operation),
               SAROVEL_FIELD(target), SAROVEL_FIELD(target_oid), SAROVEL_FIELD(previous),
               SAROVEL_FIELD(previous_oid), SAROVEL_FIELD(files))
