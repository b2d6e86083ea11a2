#pragma once
// The reader: typed values from parsed JSON, with the messages the page and the stored files
// expect.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/json_record.h"
#include "ipc/result.h"

namespace sarovel::json {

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
