#include "ipc/json.h"

#include <cmath>
#include <cstring>

namespace sarovel::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i) {
  unsigned char c = s[i];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else return 0;
  if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (i + k >= n || s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
  return len;
}

// How many bytes of a broken sequence one U+FFFD replaces (the maximal valid prefix, at least 1).
std::size_t broken_prefix(const unsigned char* s, std::size_t n, std::size_t i) {
  unsigned char c = s[i];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else return 1;
  std::size_t k = 1;
  if (i + 1 < n && s[i + 1] >= lo && s[i + 1] <= hi) {
    k = 2;
    while (k < len && i + k < n && s[i + k] >= 0x80 && s[i + k] <= 0xBF) ++k;
  }
  return k;
}

// Lays out the digits of a shortest round-trip conversion: fixed notation for moderate
// exponents, "1e21"-style beyond them, whole values with ".0".
std::string layout(std::string_view sci, int max_fixed, int min_small) {
  // sci is like "-1.2345e+05" or "5e-01"
  std::string out;
  std::size_t p = 0;
  if (sci[p] == '-') { out.push_back('-'); ++p; }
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
  int kk = e + 1;          // 10^(kk-1) <= v < 10^kk
  int k = kk - length;     // exponent of the last digit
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
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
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
  if (!std::isfinite(v)) out.append("null");
  else out.append(format_f32(v));
}

void put_f64(std::string& out, double v) {
  if (!std::isfinite(v)) out.append("null");
  else out.append(format_f64(v));
}

void put_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out.append("null"); break;
    case Value::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); break;
    case Value::value_t::number_integer: put(out, v.get<int64_t>()); break;
    case Value::value_t::number_unsigned: put(out, v.get<uint64_t>()); break;
    case Value::value_t::number_float: put_f64(out, v.get<double>()); break;
    case Value::value_t::string: put_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::binary: out.append("null"); break;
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

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return "floating point `NaN`";
      if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
      return "floating point `" + format_f64(d) + "`";
    }
    case Value::value_t::string: {
      std::string s = "string ";
      put_string(s, v.get_ref<const std::string&>());
      return s;
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string one_of(const std::string_view* texts, std::size_t n) {
  if (n == 0) return "there are no variants";
  auto q = [](std::string_view t) { return "`" + std::string(t) + "`"; };
  if (n == 1) return q(texts[0]);
  if (n == 2) return q(texts[0]) + " or " + q(texts[1]);
  std::string s = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += q(texts[i]);
  }
  return s;
}

namespace {

// Line and column (1-based, counted in bytes) of the byte before `end`.
std::string at_offset(std::string_view text, std::size_t end) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// A small scanner over JSON text that is known to be valid: finds where the value at a path ends.
struct Scanner {
  std::string_view t;
  std::size_t i = 0;

  void ws() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  }
  std::string str() {
    // at '"'
    std::string out;
    ++i;
    while (i < t.size() && t[i] != '"') {
      if (t[i] == '\\') {
        ++i;
        if (i < t.size() && t[i] == 'u') {
          // Keys with escapes are rare; keep the raw form, which is enough to compare ASCII keys.
          out.push_back('?');
          i += 5;
          continue;
        }
        if (i < t.size()) {
          char c = t[i];
          out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 'b' ? '\b' : c == 'f' ? '\f' : c);
        }
        ++i;
        continue;
      }
      out.push_back(t[i++]);
    }
    ++i;
    return out;
  }
  void skip() {
    ws();
    if (i >= t.size()) return;
    char c = t[i];
    if (c == '"') {
      str();
    } else if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i;
      ws();
      if (i < t.size() && t[i] == close) {
        ++i;
        return;
      }
      while (i < t.size()) {
        if (c == '{') {
          ws();
          str();
          ws();
          ++i;  // ':'
        }
        skip();
        ws();
        if (i < t.size() && t[i] == ',') {
          ++i;
          continue;
        }
        ++i;  // close
        return;
      }
    } else {
      while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' &&
             t[i] != '\r' && t[i] != '\t')
        ++i;
    }
  }
  // Moves to the start of the value at path; false when it is not there.
  bool seek(const Path& path, std::size_t depth) {
    ws();
    if (depth == path.size()) return true;
    if (i >= t.size()) return false;
    if (std::holds_alternative<std::size_t>(path[depth])) {
      if (t[i] != '[') return false;
      ++i;
      std::size_t want = std::get<std::size_t>(path[depth]);
      for (std::size_t k = 0; k < want; ++k) {
        skip();
        ws();
        if (i >= t.size() || t[i] != ',') return false;
        ++i;
      }
      return seek(path, depth + 1);
    }
    if (t[i] != '{') return false;
    ++i;
    const std::string& want = std::get<std::string>(path[depth]);
    std::size_t found = std::string::npos;
    // The last occurrence wins, as it does in the parsed value.
    while (true) {
      ws();
      if (i >= t.size() || t[i] != '"') break;
      std::string key = str();
      ws();
      ++i;  // ':'
      ws();
      if (key == want) found = i;
      skip();
      ws();
      if (i < t.size() && t[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (found == std::string::npos) return false;
    i = found;
    return seek(path, depth + 1);
  }
};

}  // namespace

std::string position_suffix(std::string_view text, const Path& path) {
  Scanner s{text};
  if (!s.seek(path, 0)) return at_offset(text, text.size());
  s.skip();
  return at_offset(text, s.i);
}

ParsedText parse_text(std::string_view text) {
  ParsedText out;
  struct Frame {
    bool object;
    std::string key;
    std::size_t index = 0;
    std::vector<std::string> keys;
  };
  std::vector<Frame> stack;
  auto path_of = [&](std::size_t upto) {
    Path p;
    for (std::size_t k = 0; k < upto; ++k) {
      if (stack[k].object) p.emplace_back(stack[k].key);
      else p.emplace_back(stack[k].index);
    }
    return p;
  };
  auto after_value = [&]() {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
  };
  Value::parser_callback_t cb = [&](int /*depth*/, Value::parse_event_t event, Value& parsed) -> bool {
    switch (event) {
      case Value::parse_event_t::object_start: stack.push_back(Frame{true, {}, 0, {}}); break;
      case Value::parse_event_t::array_start: stack.push_back(Frame{false, {}, 0, {}}); break;
      case Value::parse_event_t::key: {
        Frame& f = stack.back();
        f.key = parsed.get<std::string>();
        bool dup = false;
        for (const auto& k : f.keys) dup = dup || k == f.key;
        if (dup) {
          Path p = path_of(stack.size() - 1);
          bool known = false;
          for (const auto& [dp, dk] : out.duplicates) known = known || (dp == p && dk == f.key);
          if (!known) out.duplicates.emplace_back(std::move(p), f.key);
        } else {
          f.keys.push_back(f.key);
        }
        break;
      }
      case Value::parse_event_t::object_end:
      case Value::parse_event_t::array_end:
        stack.pop_back();
        after_value();
        break;
      case Value::parse_event_t::value: after_value(); break;
    }
    return true;
  };
  try {
    out.value = Value::parse(text.begin(), text.end(), cb);
  } catch (const Value::parse_error& e) {
    std::size_t byte = e.byte;  // 1-based index of the offending byte
    std::string what = e.what();
    std::string msg;
    if (byte > text.size()) msg = "EOF while parsing a value";
    else if (what.find("expected '}'") != std::string::npos || what.find("expected ','") != std::string::npos)
      msg = "expected `,` or `}`";
    else if (what.find("expected end of input") != std::string::npos) msg = "trailing characters";
    else msg = "expected value";
    out.syntax_error = msg + at_offset(text, byte > text.size() ? text.size() : byte);
  }
  return out;
}

}  // namespace sarovel::json
