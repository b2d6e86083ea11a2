#pragma once
// What the answers of the long history reads depend on besides their arguments: the
// references (and HEAD) of the repository they name. The dispatcher keeps such an answer and
// gives it again while this fingerprint stays the same.
#include <cstdint>
#include <optional>
#include <string_view>

#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "ipc/state.h"

namespace sarovel::commands {

// None for a command whose answer also depends on the work tree or on more than one repository,
// for an unknown repository and for a folder that cannot be opened.
std::optional<uint64_t> history_read_fingerprint(ipc::ManagedState& state, std::string_view command,
                                                 const json::Value& payload);

// Has `dispatcher` keep the long history reads' answers under that fingerprint.
void keep_long_reads(ipc::Dispatcher& dispatcher, ipc::ManagedState& state);

}  // namespace sarovel::commands
