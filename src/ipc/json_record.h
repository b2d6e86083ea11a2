#pragma once
// How a record declares its fields and an enumeration its texts, once, for both the writer and
// the reader (see ipc/json.h).
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/result.h"

namespace sarovel::json {

using Value = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Declarations

enum class FieldFlags : unsigned {
  None = 0,
  OmitWhenAbsent = 1,  // an absent optional value leaves the key out of the object
  Default = 2,         // a missing key reads as the member's default value
};

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  FieldFlags flags = FieldFlags::None;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, FieldFlags flags = FieldFlags::None) {
  return Field<C, M>{key, member, flags};
}

// The unqualified name of a type spelled in a macro ("sarovel::models::AuthMethod" -> "AuthMethod").
constexpr std::string_view short_type_name(std::string_view spelled) {
  auto pos = spelled.rfind("::");
  return pos == std::string_view::npos ? spelled : spelled.substr(pos + 2);
}

// Specialised by SAROVEL_RECORD: `name` for the reader's messages, `fields()` a tuple of Field.
template <class T>
struct Record;

// Specialised by SAROVEL_ENUM: `name` and `values`, an array of (value, text) pairs.
template <class E>
struct Enum;

template <class T>
concept IsRecord = requires { Record<T>::fields(); };
template <class T>
concept IsEnum = requires { Enum<T>::values; };

// Text that is already JSON (a provider's value passed through unchanged).
struct Raw {
  std::string text;
};

// Shapes of member types that the writer and the reader both tell apart.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
inline constexpr bool always_false = false;

template <class E>
std::string_view enum_text(E v) {
  for (const auto& [value, text] : Enum<E>::values)
    if (value == v) return text;
  return {};
}

}  // namespace sarovel::json

#define SAROVEL_FIELD(m) ::sarovel::json::field(#m, &S::m)
#define SAROVEL_FIELD_AS(m, key) ::sarovel::json::field(key, &S::m)
#define SAROVEL_FIELD_OMIT(m) ::sarovel::json::field(#m, &S::m, ::sarovel::json::FieldFlags::OmitWhenAbsent)
#define SAROVEL_FIELD_DEFAULT(m) ::sarovel::json::field(#m, &S::m, ::sarovel::json::FieldFlags::Default)

// Use at global scope, after the record's definition.
#define SAROVEL_RECORD(Type, ...)                                  \
  template <>                                                      \
  struct sarovel::json::Record<Type> {                             \
    static constexpr std::string_view name = ::sarovel::json::short_type_name(#Type); \
    static constexpr auto fields() {                               \
      using S = Type;                                              \
      return std::make_tuple(__VA_ARGS__);                         \
    }                                                              \
  };

// Same, with a name for the reader's messages that differs from the C++ name.
#define SAROVEL_RECORD_NAMED(Type, Name, ...)                      \
  template <>                                                      \
  struct sarovel::json::Record<Type> {                             \
    static constexpr std::string_view name = Name;                 \
    static constexpr auto fields() {                               \
      using S = Type;                                              \
      return std::make_tuple(__VA_ARGS__);                         \
    }                                                              \
  };

// SAROVEL_ENUM(AuthMethod, {AuthMethod::HttpsToken, "https_token"}, ...)
#define SAROVEL_ENUM(Type, ...)                                                        \
  template <>                                                                          \
  struct sarovel::json::Enum<Type> {                                                   \
    static constexpr std::string_view name = ::sarovel::json::short_type_name(#Type);  \
    static constexpr std::pair<Type, std::string_view> values_init[] = {__VA_ARGS__};  \
    static constexpr auto values = std::to_array(values_init);                         \
  };
