#include "ipc/json_reader.h"

#include <cmath>

#include "ipc/json_writer.h"

namespace sarovel::json {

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
