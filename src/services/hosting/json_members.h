#pragma once
// Reading members of a provider's JSON the one lenient way: a missing member, one of another
// JSON type, or a path through something that is no object gives the caller's default, so a
// reader never fails. A member is named by its key, or by the keys of the objects down to it.
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sarovel::services::hosting {

using MemberPath = std::initializer_list<const char*>;

// The member at `keys`, JSON null where a key is missing or a value on the way is no object.
inline const nlohmann::json& at(const nlohmann::json& v, MemberPath keys) {
  static const nlohmann::json null;
  const nlohmann::json* cur = &v;
  for (const char* k : keys) {
    if (!cur->is_object()) return null;
    auto it = cur->find(k);
    if (it == cur->end()) return null;
    cur = &*it;
  }
  return *cur;
}
inline const nlohmann::json& at(const nlohmann::json& v, const char* key) { return at(v, {key}); }

inline std::optional<std::string> opt_text(const nlohmann::json& v, MemberPath keys) {
  const nlohmann::json& x = at(v, keys);
  if (!x.is_string()) return std::nullopt;
  return x.get<std::string>();
}
inline std::optional<std::string> opt_text(const nlohmann::json& v, const char* key) {
  return opt_text(v, {key});
}
inline std::string text(const nlohmann::json& v, MemberPath keys, std::string fallback = {}) {
  return opt_text(v, keys).value_or(std::move(fallback));
}
inline std::string text(const nlohmann::json& v, const char* key, std::string fallback = {}) {
  return text(v, {key}, std::move(fallback));
}
// A JSON integer from 0 to 2^64-1 (no fraction, not negative), else none.
inline std::optional<uint64_t> opt_id(const nlohmann::json& x) {
  if (x.is_number_unsigned()) return x.get<uint64_t>();
  if (x.is_number_integer() && x.get<int64_t>() >= 0)
    return static_cast<uint64_t>(x.get<int64_t>());
  return std::nullopt;
}
inline uint64_t id_of(const nlohmann::json& v, MemberPath keys) {
  return opt_id(at(v, keys)).value_or(0);
}
inline uint64_t id_of(const nlohmann::json& v, const char* key) { return id_of(v, {key}); }
inline bool flag(const nlohmann::json& v, MemberPath keys) {
  const nlohmann::json& x = at(v, keys);
  return x.is_boolean() && x.get<bool>();
}
inline bool flag(const nlohmann::json& v, const char* key) { return flag(v, {key}); }

}  // namespace sarovel::services::hosting
