#pragma once
// The JSON layer of every reply, event and input record.
//
// Output is written straight into one std::string: no DOM on the way out, keys in the order a
// record declares them. Input is parsed by nlohmann-json and read by typed readers whose
// messages are the ones the page and the stored files expect.
//
// A record declares its fields once:
//
//   struct Profile { std::string id; std::optional<std::string> github_username; ... };
//   SAROVEL_RECORD(Profile, SAROVEL_FIELD(id), SAROVEL_FIELD(github_username), ...)
//
// and then has both a writer (json::put / json::to_json) and a reader (json::from_value /
// json::from_text). Enumerations declare their texts with SAROVEL_ENUM.
#include "ipc/json_reader.h"
#include "ipc/json_record.h"
#include "ipc/json_writer.h"
