#pragma once
// The writer: values, records and enumerations appended to one string as JSON.
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ipc/json_record.h"

namespace sarovel::json {

// Appends `s` as a JSON string. Invalid UTF-8 is repaired (each bad sequence becomes U+FFFD) so
// that no reply is ever invalid.
void put_string(std::string& out, std::string_view s);
// `s` as put_string shows it, without quotes or escapes: each broken sequence (its maximal valid
// prefix, at least one byte) becomes one U+FFFD. The one repaired form of a name, so that a name
// the page sends back can be matched to the bytes it was shown for.
std::string repair_utf8(std::string_view s);
void put_f32(std::string& out, float v);
void put_f64(std::string& out, double v);
// Shortest round-trip text of a finite value, as in "0.5", "1.0", "1e21"; exposed for messages.
std::string format_f64(double v);
std::string format_f32(float v);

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
            if ((static_cast<unsigned>(fd.flags) &
                 static_cast<unsigned>(FieldFlags::OmitWhenAbsent)) &&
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
    if (v)
      put(out, *v);
    else
      out.append("null");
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

}  // namespace sarovel::json
