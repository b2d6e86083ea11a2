#include "services/desktop/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "ipc/errors.h"
#include "platform/http_client.h"

namespace sarovel::updater {

namespace {

constexpr std::string_view kPathPrefix = "/api/update/";
constexpr std::string_view kNotHttps = "the package address is not https";

std::optional<std::string> base64_decode(std::string_view text) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n ",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string line(text.substr(0, nl));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

struct PublicKey {
  unsigned char key_id[8];
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
};

Result<PublicKey> read_public_key(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return err("the public key is not Base64");
  // Either the key file (a comment line, then the key line) or the key line's bytes alone.
  std::optional<std::string> raw;
  if (file->size() == 42) {
    raw = file;
  } else {
    for (const auto& line : lines_of(*file)) {
      if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
      raw = base64_decode(line);
      break;
    }
  }
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return err("the public key is not a minisign key");
  PublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, 8);
  std::memcpy(key.pk, raw->data() + 10, sizeof key.pk);
  return key;
}

// A semantic version: "1.2.3", with an optional leading "v", a pre-release after "-" and build
// data after "+" (which plays no part in the order).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; none for a release
};

std::optional<std::uint64_t> number_of(std::string_view s) {
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(by);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number_of(core[0]), minor = number_of(core[1]), patch = number_of(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  Version v{*major, *minor, *patch, {}};
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

// Pre-release identifiers: numbers by value and below words, words by their bytes.
int compare_identifier(const std::string& a, const std::string& b) {
  auto na = number_of(a), nb = number_of(b);
  if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  if (na) return -1;
  if (nb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

bool newer_than(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  // A release comes after each of its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() && !b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c > 0;
  return a.pre.size() > b.pre.size();
}

bool https_or_loopback(std::string_view url) {
  return url.rfind("https://", 0) == 0 || platform::is_loopback_url(url);
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Why an offer could not replace the running program; none when it could.
std::optional<std::string> unfit(const UpdaterSettings& settings, const AppUpdateInfo& info) {
  auto offered = parse_version(info.version);
  auto running = parse_version(settings.current_version);
  if (!offered || !running || !newer_than(*offered, *running))
    return "version " + info.version + " is not newer than the running " + settings.current_version;
  if (!https_or_loopback(info.url)) return std::string(kNotHttps);
  if (blank(info.signature)) return std::string("the update carries no signature");
  return std::nullopt;
}

}  // namespace

std::string base_from_endpoint(std::string_view endpoint) {
  auto at = endpoint.find(kPathPrefix);
  std::string base(endpoint.substr(0, at));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

UpdaterSettings updater_settings(std::string_view default_base_url, std::string_view public_key) {
  UpdaterSettings s;
  s.base_url = std::string(default_base_url);
  s.public_key = std::string(public_key);
  if (const char* v = ::getenv(kBaseUrlVariable); v != nullptr && platform::is_loopback_url(v)) s.base_url = v;
  while (!s.base_url.empty() && s.base_url.back() == '/') s.base_url.pop_back();
  return s;
}

Result<std::optional<AppUpdateInfo>> check_for_app_update(const UpdaterSettings& settings) {
  platform::HttpRequest req;
  req.url = settings.base_url + std::string(kPathPrefix) + settings.target + "/" + settings.arch + "/" +
            settings.current_version;
  req.headers.push_back({"User-Agent", "Sarovel/" + settings.current_version});
  req.connect_timeout = settings.connect_timeout;
  req.total_timeout = settings.total_timeout;
  req.max_response_bytes = std::size_t{1} << 20;
  auto resp = platform::http_send(req);
  if (!resp) return err("Network error: " + resp.error());
  if (resp->status == 204) return std::optional<AppUpdateInfo>();
  if (resp->status != 200) return err("Unexpected status: " + std::to_string(resp->status));
  auto info = json::from_text<AppUpdateInfo>(resp->body);
  if (!info) return err("Parse error: " + http_error_text(HttpFailure::Decode) + ": " + info.error());
  // An offer that install_update would refuse is no update: the page never sees it.
  if (unfit(settings, *info)) return std::optional<AppUpdateInfo>();
  return std::optional<AppUpdateInfo>(std::move(info).value());
}

Status verify_minisign(std::string_view public_key, std::string_view data, std::string_view signature) {
  auto key = read_public_key(public_key);
  if (!key) return key.take_error();
  auto file = base64_decode(signature);
  if (!file) return err("the signature is not Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind("trusted comment: ", 0) != 0)
    return err("the signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return err("the signature is not a minisign signature");
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return err("unsupported signature algorithm");
  if (std::memcmp(sig->data() + 2, key->key_id, 8) != 0) return err("the signature was made with another key");
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  std::string message;
  if (prehashed) {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  } else {
    message.assign(data);
  }
  if (crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key->pk) != 0)
    return err("the signature does not match the data");
  std::string trusted = std::string(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES) +
                        lines[2].substr(std::strlen("trusted comment: "));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(),
                                  key->pk) != 0)
    return err("the trusted comment's signature does not match");
  return {};
}

Status install_update(const UpdaterSettings& settings, const AppUpdateInfo& info, const std::filesystem::path& target) {
  if (settings.public_key.empty())
    return err("Signed install is not available: no update public key is configured");
  // The offer is judged again here: the page hands it back, and nothing it holds is taken on
  // trust before anything is downloaded.
  if (auto why = unfit(settings, info))
    return err((*why == kNotHttps ? "Download failed: " : "Install refused: ") + *why);
  platform::HttpRequest req;
  req.url = info.url;
  // Packages are often served from another host than the one named; what arrives is verified
  // against the signature before it is used, and no credential goes with it.
  req.follow_other_origins = true;
  req.headers.push_back({"User-Agent", "Sarovel/" + settings.current_version});
  req.connect_timeout = settings.connect_timeout;
  req.total_timeout = settings.download_timeout;
  auto resp = platform::http_send(req);
  if (!resp) return err("Download failed: " + resp.error());
  if (resp->status != 200) return err("Download failed: Unexpected status: " + std::to_string(resp->status));
  auto verified = verify_minisign(settings.public_key, resp->body, info.signature);
  if (!verified) return err("Update signature verification failed: " + verified.error());

  // Only a verified package reaches the disk, and then under a name of its own until the
  // rename puts it in place in one step.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return err("Install failed: " + io_error_text(errno));
  auto fail = [&](int e) -> Status {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return err("Install failed: " + io_error_text(e));
  };
  std::string_view rest = resp->body;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  struct stat st {};
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return err("Install failed: " + io_error_text(e));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return err("Install failed: " + io_error_text(e));
  }
  return {};
}

}  // namespace sarovel::updater
