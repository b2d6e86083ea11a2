#include "shell/assets.h"

#include <brotli/decode.h>

namespace sarovel::shell {

const Asset* find_asset(std::string_view path) noexcept {
  using namespace generated;
  if (kAssetCount == 0) return nullptr;
  const std::uint32_t seed = kDisplacements[asset_hash(path, 0) % kBucketCount];
  const Asset& a = kAssets[asset_hash(path, seed) % kAssetCount];
  return a.path == path ? &a : nullptr;
}

std::span<const Asset> all_assets() noexcept {
  return {generated::kAssets, generated::kAssetCount};
}

std::span<const std::string_view> script_hash_sources() noexcept {
  return {generated::kScriptHashes, generated::kScriptHashCount};
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t n = out.size();
  if (asset.raw_size == 0) return out;
  BrotliDecoderResult r =
      BrotliDecoderDecompress(asset.size, asset.data, &n, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || n != asset.raw_size)
    return Err{"the embedded asset " + std::string(asset.path) + " is damaged"};
  return out;
}

}  // namespace sarovel::shell
