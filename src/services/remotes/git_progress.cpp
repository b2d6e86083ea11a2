#include "services/remotes/git_progress.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "ipc/json.h"
#include "services/repository/git_service.h"

namespace sarovel::services {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

template <class T>
std::optional<T> parse_number(std::string_view s) {
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

uint64_t parse_count(std::string_view s) { return parse_number<uint64_t>(trim(s)).value_or(0); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void StderrLines::feed(std::string_view chunk) {
  for (char c : chunk) {
    if (c == '\n' || c == '\r') {
      flush();
    } else {
      buf_.push_back(c);
    }
  }
}

void StderrLines::flush() {
  if (buf_.empty()) return;
  if (is_valid_utf8(buf_)) {
    auto t = trim(buf_);
    if (!t.empty()) on_line_(t);
  }
  buf_.clear();
}

std::optional<models::CloneProgress> parse_clone_progress(std::string_view line) {
  auto pct = line.find('%');
  if (pct == std::string_view::npos) {
    if (line.find("Cloning into") != std::string_view::npos || line.find("Counting objects") != std::string_view::npos)
      return models::CloneProgress{"starting", 0, 0, 0, 0.0f};
    return std::nullopt;
  }
  auto before = split_ws(line.substr(0, pct));
  if (before.empty()) return std::nullopt;
  auto percent = parse_number<float>(before.back());
  if (!percent) return std::nullopt;

  models::CloneProgress p{"downloading", 0, 0, 0, *percent};
  std::string_view from = line.substr(pct);
  auto open = from.find('(');
  if (open != std::string_view::npos) {
    std::string_view after = from.substr(open + 1);
    auto slash = after.find('/');
    auto close = after.find(')');
    if (slash != std::string_view::npos && close != std::string_view::npos && slash < close) {
      p.received_objects = parse_count(after.substr(0, slash));
      p.total_objects = parse_count(after.substr(slash + 1, close - slash - 1));
    }
  }
  auto amount = line.find("),");
  if (amount != std::string_view::npos) {
    std::string_view rest = trim(line.substr(amount + 2));
    rest = rest.substr(0, rest.find('|'));
    auto pieces = split_ws(rest);
    if (pieces.size() >= 2) {
      auto value = parse_number<double>(pieces[0]);
      std::string unit = lower(pieces[1]);
      double mult = 0;
      if (unit == "b" || unit == "bytes") mult = 1;
      else if (unit == "kb" || unit == "kib") mult = 1024;
      else if (unit == "mb" || unit == "mib") mult = 1048576;
      else if (unit == "gb" || unit == "gib") mult = 1073741824;
      if (value) {
        double bytes = *value * mult;
        if (!(bytes > 0)) p.received_bytes = 0;
        else if (bytes >= 18446744073709551615.0) p.received_bytes = std::numeric_limits<uint64_t>::max();
        else p.received_bytes = static_cast<uint64_t>(bytes);
      }
    }
  }
  return p;
}

void emit_network_progress(ipc::AppHandle* app, const std::string& repo_id, std::string_view operation,
                           std::string_view line) {
  if (app == nullptr) return;
  auto p = parse_clone_progress(line);
  if (!p) return;
  models::NetworkProgress ev{repo_id, std::string(operation), p->stage, p->received_objects, p->total_objects,
                             p->percent};
  app->emit(kNetworkProgressEvent, json::to_json(ev));
}

void stderr_tail(std::deque<std::string>& tail, std::string_view line) {
  auto t = trim(line);
  if (t.empty() || t.find('%') != std::string_view::npos) return;
  tail.emplace_back(t);
  while (tail.size() > kStderrTailLines) tail.pop_front();
}

}  // namespace sarovel::services
