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

namespace sarovel::json {

// ---------------------------------------------------------------------------------------------
// Writer

// Appends `s` as a JSON string. Invalid UTF-8 is repaired (each bad sequence becomes U+FFFD) so
// that no reply is ever invalid.
void put_string(std::string& out, std::string_view s);
void put_f32(std::string& out, float v);
void put_f64(std::string& out, double v);
// Shortest round-trip text of a finite value, as in "0.5", "1.0", "1e21"; exposed for messages.
std::string format_f64(double v);
std::string format_f32(float v);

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

template <class T>
void put(std::string& out, const T& v);
void put_value(std::string& out, const Value& v);

template <class T>
void put_record(std::string& out, const T& v) {
  out.push_back('{');
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          const auto& member = v.*(fd.member);
          using M = std::remove_cvref_t<decltype(member)>;
          if constexpr (is_optional<M>::value) {
            if ((static_cast<unsigned>(fd.flags) & static_cast<unsigned>(FieldFlags::OmitWhenAbsent)) &&
                !member.has_value())
              return;
          }
          if (!first) out.push_back(',');
          first = false;
          out.push_back('"');
          out.append(fd.key);  // keys are our own ASCII names
          out.append("\":");
          put(out, member);
        };
        (one(f), ...);
      },
      Record<T>::fields());
  out.push_back('}');
}

template <class T>
void put(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_enum_v<T> && IsEnum<T>) {
    put_string(out, enum_text(v));
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (std::is_same_v<T, float>) {
    put_f32(out, v);
  } else if constexpr (std::is_same_v<T, double>) {
    put_f64(out, v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    put_string(out, std::string_view(v));
  } else if constexpr (is_optional<T>::value) {
    if (v) put(out, *v);
    else out.append("null");
  } else if constexpr (is_vector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      put(out, e);
    }
    out.push_back(']');
  } else if constexpr (is_string_map<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      put_string(out, k);
      out.push_back(':');
      put(out, e);
    }
    out.push_back('}');
  } else if constexpr (std::is_same_v<T, Raw>) {
    out.append(v.text.empty() ? "null" : v.text);
  } else if constexpr (std::is_same_v<T, Value>) {
    // A parsed value passed through; re-encoded with our own string rules.
    put_value(out, v);
  } else if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::nullptr_t>) {
    out.append("null");
  } else if constexpr (IsRecord<T>) {
    put_record(out, v);
  } else {
    static_assert(always_false<T>, "no JSON writer for this type");
  }
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  out.reserve(128);
  put(out, v);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

// One step of the way from the root of a parsed value to an element.
using PathElem = std::variant<std::string, std::size_t>;
using Path = std::vector<PathElem>;

struct ReadContext {
  Path path;                  // where the reader is now
  std::string error;          // the first failure's message
  Path error_path;            // where it happened
  bool error_at_end = false;  // the failure concerns the whole object (missing field)
  // Only when reading from text: objects that held a key twice, with the keys.
  const std::vector<std::pair<Path, std::string>>* duplicates = nullptr;

  bool fail(std::string message) {
    error = std::move(message);
    error_path = path;
    return false;
  }
};

// What a value is, in the words of the reader's messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);

template <class T>
std::string expected_name() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (is_optional<T>::value) return expected_name<typename T::value_type>();
  else if constexpr (is_vector<T>::value) return "a sequence";
  else if constexpr (is_string_map<T>::value) return "a map";
  else if constexpr (std::is_enum_v<T> && IsEnum<T>) return "enum " + std::string(Enum<T>::name);
  else if constexpr (IsRecord<T>) return "struct " + std::string(Record<T>::name);
  else return "a value";
}

std::string one_of(const std::string_view* texts, std::size_t n);

template <class T>
bool read(const Value& j, T& out, ReadContext& ctx);

template <class T>
bool read_integer(const Value& j, T& out, ReadContext& ctx) {
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return ctx.fail("invalid value: integer `" + std::to_string(u) + "`, expected " + expected_name<T>());
    out = static_cast<T>(u);
    return true;
  }
  if (j.is_number_integer()) {
    auto s = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (s < 0)
        return ctx.fail("invalid value: integer `" + std::to_string(s) + "`, expected " + expected_name<T>());
      if (static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return ctx.fail("invalid value: integer `" + std::to_string(s) + "`, expected " + expected_name<T>());
    } else {
      if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          s > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return ctx.fail("invalid value: integer `" + std::to_string(s) + "`, expected " + expected_name<T>());
    }
    out = static_cast<T>(s);
    return true;
  }
  return ctx.fail(invalid_type(j, expected_name<T>()));
}

template <class T>
bool read_record(const Value& j, T& out, ReadContext& ctx) {
  constexpr auto fields = Record<T>::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  const std::string record = "struct " + std::string(Record<T>::name);
  if (j.is_array()) {
    if (j.size() < n) {
      // Positions may be left out only at the end, and only for defaulted members.
      bool ok = true;
      std::size_t i = 0;
      std::apply([&](const auto&... f) {
        auto need = [&](const auto& fd) {
          if (i++ >= j.size() && !(static_cast<unsigned>(fd.flags) & static_cast<unsigned>(FieldFlags::Default)))
            ok = false;
        };
        (need(f), ...);
      }, fields);
      if (!ok)
        return ctx.fail("invalid length " + std::to_string(j.size()) + ", expected " + record + " with " +
                        std::to_string(n) + " element" + (n == 1 ? "" : "s"));
    }
    if (j.size() > n)
      return ctx.fail("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
    bool ok = true;
    std::size_t i = 0;
    std::apply([&](const auto&... f) {
      auto one = [&](const auto& fd) {
        if (!ok || i >= j.size()) return;
        ctx.path.emplace_back(i);
        ok = read(j[i], out.*(fd.member), ctx);
        ctx.path.pop_back();
        ++i;
      };
      (one(f), ...);
    }, fields);
    return ok;
  }
  if (!j.is_object()) return ctx.fail(invalid_type(j, record));

  if (ctx.duplicates) {
    for (const auto& [p, key] : *ctx.duplicates) {
      if (p != ctx.path) continue;
      bool is_field = false;
      std::apply([&](const auto&... f) { ((is_field = is_field || f.key == key), ...); }, fields);
      if (is_field) return ctx.fail("duplicate field `" + key + "`");
    }
  }

  std::array<bool, n> seen{};
  // Keys are visited in ascending byte order (the parsed object is ordered that way).
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    bool ok = true;
    std::size_t idx = 0;
    std::apply([&](const auto&... f) {
      auto one = [&](const auto& fd) {
        if (ok && fd.key == key && !seen[idx]) {
          seen[idx] = true;
          ctx.path.emplace_back(key);
          ok = read(it.value(), out.*(fd.member), ctx);
          ctx.path.pop_back();
        }
        ++idx;
      };
      (one(f), ...);
    }, fields);
    if (!ok) return false;
  }
  std::string missing;
  std::size_t idx = 0;
  std::apply([&](const auto&... f) {
    auto one = [&](const auto& fd) {
      using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
      if (missing.empty() && !seen[idx] && !is_optional<M>::value &&
          !(static_cast<unsigned>(fd.flags) & static_cast<unsigned>(FieldFlags::Default)))
        missing = std::string(fd.key);
      if (!seen[idx] && is_optional<M>::value) out.*(fd.member) = M{};
      ++idx;
    };
    (one(f), ...);
  }, fields);
  if (!missing.empty()) {
    ctx.fail("missing field `" + missing + "`");
    ctx.error_at_end = true;
    return false;
  }
  return true;
}

template <class T>
bool read(const Value& j, T& out, ReadContext& ctx) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return ctx.fail(invalid_type(j, "a boolean"));
    out = j.get<bool>();
    return true;
  } else if constexpr (std::is_enum_v<T> && IsEnum<T>) {
    if (!j.is_string()) return ctx.fail(invalid_type(j, expected_name<T>()));
    const auto& s = j.get_ref<const std::string&>();
    for (const auto& [value, text] : Enum<T>::values) {
      if (text == s) {
        out = value;
        return true;
      }
    }
    std::vector<std::string_view> texts;
    for (const auto& [value, text] : Enum<T>::values) texts.push_back(text);
    return ctx.fail("unknown variant `" + s + "`, expected " + one_of(texts.data(), texts.size()));
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(j, out, ctx);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return ctx.fail(invalid_type(j, expected_name<T>()));
    out = static_cast<T>(j.get<double>());
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return ctx.fail(invalid_type(j, "a string"));
    out = j.get<std::string>();
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read(j, inner, ctx)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) return ctx.fail(invalid_type(j, "a sequence"));
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      typename T::value_type e{};
      ctx.path.emplace_back(i);
      bool ok = read(j[i], e, ctx);
      ctx.path.pop_back();
      if (!ok) return false;
      out.push_back(std::move(e));
    }
    return true;
  } else if constexpr (is_string_map<T>::value) {
    if (!j.is_object()) return ctx.fail(invalid_type(j, "a map"));
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type e{};
      ctx.path.emplace_back(it.key());
      bool ok = read(it.value(), e, ctx);
      ctx.path.pop_back();
      if (!ok) return false;
      out.emplace(it.key(), std::move(e));
    }
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    out = j;
    return true;
  } else if constexpr (IsRecord<T>) {
    return read_record(j, out, ctx);
  } else {
    static_assert(always_false<T>, "no JSON reader for this type");
  }
}

// Reads a value that arrived already parsed (a command argument): no duplicate keys can be
// seen, and the message carries no position.
template <class T>
Result<T> from_value(const Value& j) {
  T out{};
  ReadContext ctx;
  if (!read(j, out, ctx)) return err(std::move(ctx.error));
  return out;
}

// Parsing text keeps what the typed reader needs to report positions and duplicate keys.
struct ParsedText {
  Value value;
  std::vector<std::pair<Path, std::string>> duplicates;
  std::string syntax_error;  // complete message with position, when parsing failed
};
ParsedText parse_text(std::string_view text);
// " at line {} column {}" for the value at `path` (its end, or the end of its object).
std::string position_suffix(std::string_view text, const Path& path);

// Reads a value from JSON text (a stored file, a provider's reply, a tool's output). Messages
// end with " at line {} column {}"; a record's key given twice is an error.
template <class T>
Result<T> from_text(std::string_view text) {
  ParsedText parsed = parse_text(text);
  if (!parsed.syntax_error.empty()) return err(std::move(parsed.syntax_error));
  T out{};
  ReadContext ctx;
  ctx.duplicates = &parsed.duplicates;
  if (!read(parsed.value, out, ctx)) return err(ctx.error + position_suffix(text, ctx.error_path));
  return out;
}

}  // namespace sarovel::json
