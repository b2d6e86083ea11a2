#pragma once
// Layout of the asset table that tools/embed_assets writes at build time. Shared by the tool and
// the lookup, so the two always agree on the hash.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sarovel::shell {

struct Asset {
  std::string_view path;      // URL path, beginning with "/"
  const unsigned char* data;  // one Brotli stream
  std::size_t size;           // compressed size
  std::size_t raw_size;       // decompressed size
  bool script;                // a script asset (its hash goes into the policy)
};

// FNV-1a over the key, started from a seed. The table is a perfect hash: the first-level hash
// (seed 0) picks a bucket, and the bucket's displacement is the seed of the second hash that
// picks the slot. Every key has exactly one slot, so a lookup compares one key and stops.
constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

namespace generated {
extern const Asset kAssets[];  // by slot
extern const std::size_t kAssetCount;
extern const std::uint32_t kDisplacements[];
extern const std::size_t kBucketCount;
extern const std::string_view kScriptHashes[];  // "'sha256-…'" of every script asset
extern const std::size_t kScriptHashCount;
}  // namespace generated

}  // namespace sarovel::shell
