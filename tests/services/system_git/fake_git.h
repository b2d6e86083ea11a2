#pragma once
// A stand-in `git` for tests: a small script that answers `--version` with a chosen text and,
// for any other run, records its argument vector (/proc/self/cmdline), its environment, its
// folder and its standard input, then writes chosen output and exits with a chosen code.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace sarovel::test {

struct FakeGitSpec {
  std::string version = "git version 2.43.0\n";
  int version_exit = 0;
  std::string out;
  std::string err;
  int exit_code = 0;
  bool hang = false;  // sleeps instead of answering (for time limits)

  FakeGitSpec& with_version(std::string v, int code = 0) {
    version = std::move(v);
    version_exit = code;
    return *this;
  }
  FakeGitSpec& with_output(std::string o, std::string e, int code) {
    out = std::move(o);
    err = std::move(e);
    exit_code = code;
    return *this;
  }
  FakeGitSpec& hanging() {
    hang = true;
    return *this;
  }
};

class FakeGit {
 public:
  explicit FakeGit(const FakeGitSpec& spec = {}) {
    std::filesystem::create_directories(bin_dir());
    std::string s = "#!/bin/sh\n";
    s += "if [ \"$1\" = \"--version\" ]; then printf '%s' " + quote(spec.version) + "; exit " +
         std::to_string(spec.version_exit) + "; fi\n";
    s += "R=" + quote(dir_.path().string()) + "\n";
    s += "cat /proc/$$/cmdline > \"$R/cmdline\"\n";
    s += "cat /proc/$$/environ > \"$R/environ\"\n";
    s += "pwd -P > \"$R/cwd\"\n";
    s += "cat > \"$R/stdin\"\n";
    if (spec.hang) s += "exec sleep 60\n";
    s += "printf '%s' " + quote(spec.out) + "\n";
    s += "printf '%s' " + quote(spec.err) + " >&2\n";
    s += "exit " + std::to_string(spec.exit_code) + "\n";
    std::ofstream(path()) << s;
    ::chmod(path().c_str(), 0755);
  }

  std::filesystem::path bin_dir() const { return dir_.path() / "bin"; }
  std::string path() const { return (bin_dir() / "git").string(); }

  bool ran() const { return std::filesystem::exists(dir_.path() / "cmdline"); }
  // The argument vector of the last run, starting with the program path (the interpreter
  // that the kernel put in front of the script is left off).
  std::vector<std::string> argv() const {
    auto parts = split_fields(read("cmdline"), '\0');
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
  }
  std::string raw_cmdline() const { return read("cmdline"); }
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> m;
    for (const auto& kv : split_fields(read("environ"), '\0')) {
      auto eq = kv.find('=');
      if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return m;
  }
  std::string cwd() const {
    auto s = read("cwd");
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string stdin_text() const { return read("stdin"); }

 private:
  static std::string quote(const std::string& v) {
    std::string q = "'";
    for (char c : v) {
      if (c == '\'')
        q += "'\\''";
      else
        q += c;
    }
    return q + "'";
  }
  std::string read(const char* name) const {
    std::ifstream f(dir_.path() / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  TempDir dir_;
};

}  // namespace sarovel::test
