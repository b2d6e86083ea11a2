#pragma once
// What the provider fakes share in reading a request: header names in lower case and the path's
// segments, each percent-decoded on its own so that "grp%2Fapp" stays one segment.
#include <httplib.h>

#include <map>
#include <string>
#include <vector>

namespace sarovel::test {

std::string ascii_lower(std::string s);
std::map<std::string, std::string> lower_case_headers(const httplib::Request& req);
// The segments of a raw path ("/a/b%2Fc/" gives "a", "b/c"); a trailing "/" adds none.
std::vector<std::string> decoded_segments(const std::string& raw_path);

}  // namespace sarovel::test
