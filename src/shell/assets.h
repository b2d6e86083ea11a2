#pragma once
// The page's files, compressed inside the executable.
#include <span>
#include <string>
#include <string_view>

#include "ipc/result.h"
#include "shell/asset_table.h"

namespace sarovel::shell {

// The entry whose key is exactly `path` ("/index.html"), or null. Allocates nothing.
const Asset* find_asset(std::string_view path) noexcept;

std::span<const Asset> all_assets() noexcept;

// "'sha256-…'" of every script asset, in key order.
std::span<const std::string_view> script_hash_sources() noexcept;

// The decompressed body.
Result<std::string> decompress(const Asset& asset);

}  // namespace sarovel::shell
