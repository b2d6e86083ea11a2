#include "services/system_git/gpg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/private_temp.h"
#include "platform/process.h"
#include "services/system_git/git_executable.h"

#define SAROVEL_TRY_ASSIGN(var, expr)               \
  auto var##_r_ = (expr);                           \
  if (!var##_r_.ok()) return var##_r_.take_error(); \
  auto var = std::move(var##_r_).value()

namespace sarovel::gpg {

namespace fs = std::filesystem;

namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr auto kGenerateLimit = std::chrono::minutes(3);

Err execution(const std::string& s) { return Err{"Error executing GPG: " + s}; }
Err io(const std::string& s) { return Err{"IO error: " + s}; }
Err key_not_found(const std::string& s) { return Err{"Key not found: " + s}; }
Err not_available() { return Err{kNotAvailable}; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> split(const std::string& s, char sep, std::size_t max_parts = 0) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    if (max_parts && out.size() + 1 == max_parts) {
      out.push_back(s.substr(start));
      break;
    }
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

std::string trim(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

Result<Ran> run(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::string> input = std::nullopt,
                std::chrono::milliseconds limit =
                    std::chrono::duration_cast<std::chrono::milliseconds>(kRunLimit)) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions o;
  o.parse_output = true;
  o.timeout = limit;
  o.stdin_data = std::move(input);
  o.max_output = std::size_t{16} << 20;
  int start_errno = 0;
  auto r = platform::run_process(argv, o, &start_errno);
  if (!r) return io(start_errno ? std::strerror(start_errno) : r.error());
  if (r->timed_out) return execution("gpg did not finish in time and was stopped");
  Ran ran;
  ran.exit_code = r->signal ? -1 : r->exit_code;
  ran.out = git_executable::lossy_utf8(r->out);
  ran.err = git_executable::lossy_utf8(r->err);
  return ran;
}

bool executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string failure_line(const std::string& text) {
  for (auto& l : lines_of(text))
    if (!l.empty() && l.rfind("[GNUPG:]", 0) != 0) return l;
  return text;
}

std::string date_of(const std::string& field) {
  if (field.empty()) return "";
  std::size_t i = (field[0] == '+' || field[0] == '-') ? 1 : 0;
  if (i == field.size()) return "";
  for (std::size_t k = i; k < field.size(); ++k)
    if (field[k] < '0' || field[k] > '9') return "";
  errno = 0;
  long long v = std::strtoll(field.c_str(), nullptr, 10);
  if (errno == ERANGE) return "";
  std::time_t t = static_cast<std::time_t>(v);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "";
  return buf;
}

// A folder of our own (0700, inside the process's private folder) for the files of one run,
// removed with everything in it.
class PrivateDir {
 public:
  PrivateDir() {
    auto f = platform::PrivateTempFolder::make("gpg");
    if (f) folder_ = std::move(*f);
  }
  bool ok() const { return !folder_.path().empty(); }
  const fs::path& path() const { return folder_.path(); }

 private:
  platform::PrivateTempFolder folder_;
};

// Created new (never an existing file or link), owner-only, written in full.
Status write_new(const fs::path& p, const std::string& bytes) {
  if (auto w = platform::write_new_private_file(p, bytes); !w) return io(w.error());
  return {};
}

std::string read_all(const fs::path& p) {
  auto text = platform::read_bounded_file(p);
  return text ? std::move(text).value() : std::string();
}

bool has_newline(const std::string& s) {
  return s.find('\n') != std::string::npos || s.find('\r') != std::string::npos;
}

fs::path gpg_home() {
  if (const char* h = std::getenv("GNUPGHOME"); h && *h) return h;
  auto r = run("gpgconf", {"--list-dirs", "homedir"});
  if (r && r->exit_code == 0) {
    auto t = trim(r->out);
    if (!t.empty()) return t;
  }
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".gnupg";
}

}  // namespace

std::optional<std::string> find_gpg_path() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (const char* name : {"gpg", "gpg2"}) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty() || dir[0] != '/') continue;
      fs::path candidate = fs::path(dir) / name;
      if (executable(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

Result<std::string> gpg_version() {
  auto gpg = find_gpg_path();
  if (!gpg) return not_available();
  SAROVEL_TRY_ASSIGN(r, run(*gpg, {"--version"}));
  if (r.exit_code != 0) return execution("Could not get GPG version");
  auto ls = lines_of(r.out);
  return ls.empty() ? std::string("GPG") : ls.front();
}

std::vector<models::GpgKeyInfo> parse_secret_keys(const std::string& colons) {
  std::vector<models::GpgKeyInfo> out;
  std::optional<models::GpgKeyInfo> cur;
  auto finish = [&] {
    if (cur && cur->can_sign && !cur->email.empty()) out.push_back(std::move(*cur));
    cur.reset();
  };
  for (auto& line : lines_of(colons)) {
    auto f = split(line, ':');
    auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    if (f[0] == "sec") {
      finish();
      cur.emplace();
      cur->key_id = field(4);
      cur->created = date_of(field(5));
      if (f.size() > 6 && !f[6].empty()) cur->expires = f[6];
      auto caps = field(11);
      cur->can_sign = caps.find_first_of("sS") != std::string::npos;
    } else if (f[0] == "fpr") {
      if (cur && cur->fingerprint.empty()) cur->fingerprint = field(9);
    } else if (f[0] == "uid") {
      if (cur && cur->email.empty()) {
        auto uid = field(9);
        auto lt = uid.find('<');
        auto gt = uid.find('>');
        if (lt != std::string::npos && gt != std::string::npos && lt < gt) {
          cur->name = trim(uid.substr(0, lt));
          cur->email = uid.substr(lt + 1, gt - lt - 1);
        }
      }
    }
  }
  finish();
  return out;
}

Result<std::vector<models::GpgKeyInfo>> list_secret_keys() {
  auto gpg = find_gpg_path();
  if (!gpg) return not_available();
  SAROVEL_TRY_ASSIGN(r,
                     run(*gpg, {"--list-secret-keys", "--with-colons", "--keyid-format", "long"}));
  if (r.exit_code != 0) {
    if (r.err.find("No secret key") != std::string::npos || r.err.empty())
      return std::vector<models::GpgKeyInfo>{};
    return execution(r.err);
  }
  return parse_secret_keys(r.out);
}

Result<models::GpgKeyInfo> get_key_info(const std::string& key_id) {
  SAROVEL_TRY_ASSIGN(keys, list_secret_keys());
  auto ends = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (auto& k : keys)
    if (k.key_id == key_id || ends(k.fingerprint, key_id) || ends(k.key_id, key_id)) return k;
  return key_not_found(key_id);
}

Result<models::GpgKeyInfo> generate_key(const std::string& name, const std::string& email,
                                        const std::optional<std::string>& passphrase) {
  if (has_newline(name)) return execution("name must not contain newlines");
  if (has_newline(email)) return execution("email must not contain newlines");
  if (has_newline(passphrase.value_or("")))
    return execution("passphrase must not contain newlines");
  auto gpg = find_gpg_path();
  if (!gpg) return not_available();
  std::string params =
      "Key-Type: EDDSA\nKey-Curve: ed25519\nKey-Usage: sign\nSubkey-Type: ECDH\n"
      "Subkey-Curve: cv25519\nSubkey-Usage: encrypt\nName-Real: " +
      name + "\nName-Email: " + email + "\nExpire-Date: 0\n" +
      (passphrase ? "Passphrase: " + *passphrase : std::string("%no-protection")) + "\n%commit\n";
  SAROVEL_TRY_ASSIGN(r, run(*gpg, {"--batch", "--gen-key", "--status-fd", "1"}, std::move(params),
                            std::chrono::duration_cast<std::chrono::milliseconds>(kGenerateLimit)));
  if (r.exit_code != 0) return execution("Error generating key: " + r.err);
  // The key this run made, by the fingerprint gpg reports, never an older key of that e-mail.
  std::string fingerprint;
  for (auto& l : lines_of(r.out)) {
    auto t = split(l, ' ');
    if (t.size() >= 4 && t[0] == "[GNUPG:]" && t[1] == "KEY_CREATED") fingerprint = t[3];
  }
  if (fingerprint.empty()) return key_not_found("Newly created key not found");
  SAROVEL_TRY_ASSIGN(keys, list_secret_keys());
  for (auto& k : keys)
    if (k.fingerprint == fingerprint) return k;
  return key_not_found("Newly created key not found");
}

Result<std::string> export_public_key(const std::string& key_id) {
  if (key_id.empty() || key_id[0] == '-') return key_not_found(key_id);
  auto gpg = find_gpg_path();
  if (!gpg) return not_available();
  SAROVEL_TRY_ASSIGN(r, run(*gpg, {"--armor", "--export", "--", key_id}));
  if (r.exit_code != 0) return execution("Error exporting key: " + r.err);
  if (r.out.empty()) return key_not_found(key_id);
  return r.out;
}

void ensure_agent_loopback() {
  fs::path conf = gpg_home() / "gpg-agent.conf";
  int missing = 0;
  auto old = platform::read_bounded_file(conf, {}, &missing);
  // A file that is there but cannot be read is never replaced by our lines alone.
  if (!old && missing != ENOENT) return;
  std::string text = old ? std::move(old).value() : std::string();
  if (text.find("allow-loopback-pinentry") != std::string::npos) return;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "allow-loopback-pinentry\ndefault-cache-ttl 28800\nmax-cache-ttl 28800\n";
  platform::WholeWrite how;
  how.new_file_mode = 0600;
  how.through_links = false;
  bool wrote = platform::write_file_whole(conf, text, how) == 0;
  // A running agent reads its configuration at start: only a change calls for a restart, which
  // also drops the passphrases it holds.
  if (wrote) (void)run("gpgconf", {"--kill", "gpg-agent"});
}

Result<std::string> gpg_sign(const std::string& content, const std::string& key_id) {
  auto gpg = find_gpg_path();
  if (!gpg) return not_available();
  ensure_agent_loopback();
  auto r = run(*gpg,
               {"--yes", "--armor", "--detach-sign", "--no-tty", "--pinentry-mode", "loopback",
                "--local-user", key_id, "-"},
               content);
  std::string failure;
  if (!r) {
    failure = r.error();
  } else if (r->exit_code == 0 &&
             r->out.find("-----BEGIN PGP SIGNATURE-----") != std::string::npos) {
    return r->out;
  } else {
    failure = r->err;
  }
  for (const char* marker : {"Inappropriate ioctl", "can't get input", "NEED_PASSPHRASE",
                             "Bad passphrase", "No passphrase given"})
    if (failure.find(marker) != std::string::npos) return execution("PASSPHRASE_REQUIRED");
  return execution("GPG signing failed: " + failure_line(failure));
}

Result<std::string> gpg_sign_with_passphrase(const std::string& content, const std::string& key_id,
                                             const std::string& passphrase) {
  auto gpg = find_gpg_path();
  if (!gpg) return not_available();
  ensure_agent_loopback();
  PrivateDir dir;
  if (!dir.ok()) return execution("GPG signing failed: " + std::string(std::strerror(errno)));
  fs::path data = dir.path() / "content";
  fs::path sig = dir.path() / "content.asc";
  std::string failure;
  if (auto w = write_new(data, content); !w) {
    failure = w.error();
  } else {
    auto r = run(
        *gpg,
        {"--yes", "--armor", "--detach-sign", "--no-tty", "--pinentry-mode", "loopback",
         "--passphrase-fd", "0", "--local-user", key_id, "--output", sig.string(), data.string()},
        passphrase + "\n");
    if (!r) {
      failure = r.error();
    } else {
      std::string text = read_all(sig);
      if (r->exit_code == 0 && text.find("-----BEGIN PGP SIGNATURE-----") != std::string::npos)
        return text;
      failure = r->err;
    }
  }
  if (failure.find("Bad passphrase") != std::string::npos ||
      failure.find("bad passphrase") != std::string::npos)
    return execution("WRONG_PASSPHRASE");
  return execution("GPG signing failed: " + failure_line(failure));
}

Result<bool> test_signing(const std::string& key_id, const std::optional<std::string>& passphrase) {
  if (passphrase) {
    SAROVEL_TRY_ASSIGN(s, gpg_sign_with_passphrase("test signing content", key_id, *passphrase));
    (void)s;
  } else {
    SAROVEL_TRY_ASSIGN(s, gpg_sign("test signing content", key_id));
    (void)s;
  }
  return true;
}

models::VerifyOutcome read_verify_status(const std::string& status) {
  models::VerifyOutcome out;
  bool good = false, valid_sig = false, bad = false, error = false;
  for (auto& line : lines_of(status)) {
    auto t = split(line, ' ', 4);
    if (t.size() < 2 || t[0] != "[GNUPG:]") continue;
    const std::string& kw = t[1];
    if (kw == "GOODSIG" || kw == "BADSIG" || kw == "EXPSIG" || kw == "EXPKEYSIG" ||
        kw == "REVKEYSIG") {
      if (t.size() >= 3) out.key_id = t[2];
      if (t.size() >= 4) out.signer = t[3];
      if (kw == "GOODSIG") good = true;
      if (kw == "BADSIG") bad = true;
    } else if (kw == "VALIDSIG") {
      valid_sig = true;
    } else if (kw == "ERRSIG") {
      error = true;
      auto parts = split(line, ' ');
      if (parts.size() >= 3) out.key_id = parts[2];
    }
  }
  out.valid = good && valid_sig && !bad && !error;
  return out;
}

Result<models::VerifyOutcome> verify_signature(const std::string& content,
                                               const std::string& signature) {
  auto gpg = find_gpg_path();
  if (!gpg) return not_available();
  PrivateDir dir;
  if (!dir.ok()) return io(std::strerror(errno));
  fs::path data = dir.path() / "content";
  fs::path sig = dir.path() / "signature";
  SAROVEL_TRY(write_new(data, content));
  SAROVEL_TRY(write_new(sig, signature));
  // Only the status lines on their own descriptor count: what gpg prints for people (and a
  // user id, which the signer chooses) can say anything.
  SAROVEL_TRY_ASSIGN(r, run(*gpg, {"--batch", "--no-tty", "--status-fd", "1", "--verify", "--",
                                   sig.string(), data.string()}));
  return read_verify_status(r.out);
}

}  // namespace sarovel::gpg
