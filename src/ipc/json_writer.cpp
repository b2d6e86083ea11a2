#include "ipc/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sarovel::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether none of the eight bytes of `v` needs more than a copy: none is a control character, a
// quote, a backslash or part of a multi-byte sequence. Commit messages are mostly such runs.
constexpr bool plain_word(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t special = (v & kHighs) | ((v - kOnes * 0x20) & ~v & kHighs) |
                           has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\'));
  return special == 0;
}

// What a lead byte promises: the length of its sequence and the range its second byte must
// fall in (later bytes are always 0x80-0xBF); len 0 for a byte that cannot start one.
struct Lead {
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0};
  if (c >= 0xE1 && c <= 0xEC) return {3};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xEE && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i) {
  Lead l = lead_of(s[i]);
  if (l.len == 0) return 0;
  if (i + 1 >= n || s[i + 1] < l.lo || s[i + 1] > l.hi) return 0;
  for (std::size_t k = 2; k < l.len; ++k)
    if (i + k >= n || s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
  return l.len;
}

// How many bytes of a broken sequence one U+FFFD replaces (the maximal valid prefix, at least 1).
std::size_t broken_prefix(const unsigned char* s, std::size_t n, std::size_t i) {
  Lead l = lead_of(s[i]);
  if (l.len == 0) return 1;
  std::size_t k = 1;
  if (i + 1 < n && s[i + 1] >= l.lo && s[i + 1] <= l.hi) {
    k = 2;
    while (k < l.len && i + k < n && s[i + k] >= 0x80 && s[i + k] <= 0xBF) ++k;
  }
  return k;
}

// Lays out the digits of a shortest round-trip conversion: fixed notation for moderate
// exponents, "1e21"-style beyond them, whole values with ".0".
std::string layout(std::string_view sci, int max_fixed, int min_small) {
  // sci is like "-1.2345e+05" or "5e-01"
  std::string out;
  std::size_t p = 0;
  if (sci[p] == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  while (p < sci.size() && sci[p] != 'e') {
    if (sci[p] != '.') digits.push_back(sci[p]);
    ++p;
  }
  int e = 0;
  if (p < sci.size()) {
    std::from_chars(sci.data() + p + 1 + (sci[p + 1] == '+' ? 1 : 0), sci.data() + sci.size(), e);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int length = static_cast<int>(digits.size());
  int kk = e + 1;       // 10^(kk-1) <= v < 10^kk
  int k = kk - length;  // exponent of the last digit
  if (k >= 0 && kk <= max_fixed) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_fixed) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > min_small && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

void put_string(std::string& out, std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  const std::size_t n = sv.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  auto flush = [&](std::size_t upto) {
    if (upto > run) out.append(sv.data() + run, upto - run);
  };
  while (i < n) {
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (plain_word(word)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s, n, i);
      if (len) {
        i += len;
        continue;
      }
      flush(i);
      out.append("\xEF\xBF\xBD");
      i += broken_prefix(s, n, i);
      run = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    ++i;
    run = i;
  }
  flush(n);
  out.push_back('"');
}

std::string repair_utf8(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  const std::size_t n = sv.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i++]));
      continue;
    }
    if (std::size_t len = utf8_sequence(s, n, i)) {
      out.append(sv.data() + i, len);
      i += len;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    i += broken_prefix(s, n, i);
  }
  return out;
}

std::string format_f64(double v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), 16, -5);
}

std::string format_f32(float v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), 13, -6);
}

void put_f32(std::string& out, float v) {
  if (!std::isfinite(v))
    out.append("null");
  else
    out.append(format_f32(v));
}

void put_f64(std::string& out, double v) {
  if (!std::isfinite(v))
    out.append("null");
  else
    out.append(format_f64(v));
}

void put_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out.append("null");
      break;
    case Value::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      break;
    case Value::value_t::number_integer:
      put(out, v.get<int64_t>());
      break;
    case Value::value_t::number_unsigned:
      put(out, v.get<uint64_t>());
      break;
    case Value::value_t::number_float:
      put_f64(out, v.get<double>());
      break;
    case Value::value_t::string:
      put_string(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::binary:
      out.append("null");
      break;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        put_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        put_string(out, it.key());
        out.push_back(':');
        put_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace sarovel::json
