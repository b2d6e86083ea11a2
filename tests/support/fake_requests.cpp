#include "support/fake_requests.h"

#include <cctype>

namespace sarovel::test {

std::string ascii_lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::map<std::string, std::string> lower_case_headers(const httplib::Request& req) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : req.headers) out[ascii_lower(k)] = v;
  return out;
}

namespace {

// "%" and two hexadecimal digits become their byte; any other "%" stays as it is.
std::string percent_decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> decoded_segments(const std::string& raw_path) {
  std::vector<std::string> out;
  std::size_t at = 1;
  while (at <= raw_path.size()) {
    auto slash = raw_path.find('/', at);
    if (slash == std::string::npos) slash = raw_path.size();
    out.push_back(percent_decoded(raw_path.substr(at, slash - at)));
    at = slash + 1;
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace sarovel::test
