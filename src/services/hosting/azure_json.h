#pragma once
// Reading members of Azure DevOps JSON the one lenient way: a missing member, or one of
// another JSON type, gives the caller's default, so a reader never fails.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sarovel::services::hosting::azure {

// The member `key` of an object, JSON null for a missing key or a value that is no object.
inline const nlohmann::json& at(const nlohmann::json& v, const char* key) {
  static const nlohmann::json null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}
inline std::string text(const nlohmann::json& v, const char* key, std::string fallback = {}) {
  const nlohmann::json& x = at(v, key);
  return x.is_string() ? x.get<std::string>() : fallback;
}
inline std::optional<std::string> opt_text(const nlohmann::json& v, const char* key) {
  const nlohmann::json& x = at(v, key);
  if (!x.is_string()) return std::nullopt;
  return x.get<std::string>();
}
// A JSON integer from 0 to 2^64-1 (no fraction, not negative), else none.
inline std::optional<uint64_t> opt_id(const nlohmann::json& x) {
  if (x.is_number_unsigned()) return x.get<uint64_t>();
  if (x.is_number_integer() && x.get<int64_t>() >= 0)
    return static_cast<uint64_t>(x.get<int64_t>());
  return std::nullopt;
}
inline uint64_t id_of(const nlohmann::json& v, const char* key) {
  return opt_id(at(v, key)).value_or(0);
}
inline bool flag(const nlohmann::json& v, const char* key) {
  const nlohmann::json& x = at(v, key);
  return x.is_boolean() && x.get<bool>();
}

}  // namespace sarovel::services::hosting::azure
