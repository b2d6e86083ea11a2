#include "services/accounts/ssh_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/pty.h"

namespace sarovel::services::accounts {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kComment = "sarovel-generated";
constexpr auto kKeygenLimit = std::chrono::seconds(120);

Err message(std::string text) { return err("SSH error: " + std::move(text)); }
Err io_error(std::string text) { return err("IO error: " + std::move(text)); }
Err io_errno(int e) { return io_error(std::strerror(e)); }

// A key file: a regular file of a key's size. A FIFO or a device named as a key must not hold
// up the command (nor the ssh-keygen run that would read it next).
Result<std::string> read_text(const fs::path& p) {
  int e = 0;
  platform::BoundedRead limits;
  limits.max_bytes = platform::kSmallFileBound;
  auto text = platform::read_bounded_file(p, limits, &e);
  if (!text) return e != 0 ? io_errno(e) : io_error(text.error());
  return text;
}

std::string trim(std::string s) {
  auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && is_space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// id_rsa pairs with id_rsa.pub, work.key with work.pub.
fs::path public_path_of(const fs::path& private_key) {
  std::string name = private_key.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return private_key.parent_path() / (name + ".pub");
  return private_key.parent_path() / (name.substr(0, dot) + ".pub");
}

// A reader of the container's big-endian fields.
struct Reader {
  std::string_view data;
  bool ok = true;
  uint32_t u32() {
    if (data.size() < 4) {
      ok = false;
      return 0;
    }
    uint32_t v = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                 (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
    data.remove_prefix(4);
    return v;
  }
  std::string_view str() {
    uint32_t n = u32();
    if (!ok || n > data.size()) {
      ok = false;
      return {};
    }
    auto s = data.substr(0, n);
    data.remove_prefix(n);
    return s;
  }
};

std::string type_of_algorithm(std::string_view algorithm) {
  if (algorithm == "ssh-ed25519" || algorithm == "sk-ssh-ed25519@openssh.com") return "ed25519";
  if (algorithm == "ssh-rsa") return "rsa";
  if (algorithm.rfind("ecdsa-sha2-", 0) == 0 || algorithm == "sk-ecdsa-sha2-nistp256@openssh.com")
    return "ecdsa";
  if (algorithm == "ssh-dss") return "dsa";
  return "unknown";
}

// The type of a PEM key, from the words of its text.
std::string type_from_text(std::string_view text) {
  if (text.find("ED25519") != std::string_view::npos) return "ed25519";
  if (text.find("RSA") != std::string_view::npos) return "rsa";
  if (text.find("ECDSA") != std::string_view::npos) return "ecdsa";
  if (text.find("DSA") != std::string_view::npos) return "dsa";
  return "unknown";
}

// A key file is never written through a link, and its mode holds whatever the umask says.
Status write_file(const fs::path& p, std::string_view data, bool must_be_new, mode_t mode) {
  platform::WholeWrite how;
  how.mode = mode;
  how.through_links = false;
  how.must_be_new = must_be_new;
  if (int e = platform::write_file_whole(p, data, how); e != 0) return io_errno(e);
  return {};
}

bool valid_key_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A folder that goes with this object.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Runs ssh-keygen on a pseudo-terminal and answers its two passphrase prompts there. Its
// output (prompts and notices; the terminal does not echo what it reads) is returned.
Result<std::string> keygen_on_terminal(const std::string& program, std::vector<std::string> args,
                                       const fs::path& cwd, const std::string& passphrase) {
  platform::PtyOptions o;
  o.program = program;
  o.args = std::move(args);
  o.cwd = cwd.string();
  o.env = platform::environment_with("LC_ALL", "C");
  auto spawned = platform::PtyProcess::spawn(o);
  if (!spawned) return message("Could not execute ssh-keygen: " + spawned.error());
  auto pty = *spawned;

  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, kKeygenLimit, [&] { return finished; })) {
      pty->terminate();
      pty->stop();
    }
  });

  std::string output, pending;
  int answered = 0;
  char buf[1024];
  for (;;) {
    auto r = pty->read_some(buf, sizeof buf);
    if (r.status != platform::PtyProcess::ReadStatus::Data) break;
    output.append(buf, r.count);
    pending.append(buf, r.count);
    std::string t = trim(pending);
    if (answered < 2 && t.find("passphrase") != std::string::npos && !t.empty() &&
        t.back() == ':') {
      pending.clear();
      if (!pty->write_all(passphrase + "\n")) break;
      ++answered;
    }
  }
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  for (int i = 0; i < 500 && !pty->reaped(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return output;
}

}  // namespace

fs::path ssh_dir_path() {
  auto home = platform::home_dir();
  if (!home) return fs::path(".ssh");
  return *home / ".ssh";
}

std::optional<OpensshKeyFacts> openssh_key_facts(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  auto b = text.find(kBegin);
  if (b == std::string_view::npos) return std::nullopt;
  auto e = text.find(kEnd, b);
  if (e == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(b + kBegin.size(), e - b - kBegin.size());
  std::string bin(body.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), body.data(),
                        body.size(), " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bin.resize(len);
  constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (std::string_view(bin).substr(0, kMagic.size()) != kMagic) return std::nullopt;
  Reader r{std::string_view(bin).substr(kMagic.size())};
  std::string_view cipher = r.str();
  r.str();  // kdf name
  r.str();  // kdf options
  uint32_t keys = r.u32();
  std::string_view blob = r.str();
  if (!r.ok || keys < 1) return std::nullopt;
  Reader pub{blob};
  std::string_view algorithm = pub.str();
  if (!pub.ok) return std::nullopt;
  OpensshKeyFacts f;
  f.key_type = type_of_algorithm(algorithm);
  f.encrypted = cipher != "none";
  std::string b64(sodium_base64_ENCODED_LEN(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(blob.data()),
                    blob.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  f.public_line = std::string(algorithm) + " " + b64;
  return f;
}

Result<std::vector<SshKeyInfo>> list_ssh_keys() {
  std::vector<SshKeyInfo> out;
  fs::path dir = ssh_dir_path();
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  fs::directory_iterator it(dir, ec);
  if (ec) return io_error(ec.message());
  for (const auto& entry : it) {
    std::error_code fec;
    if (!entry.is_regular_file(fec)) continue;
    std::string name = entry.path().filename().string();
    if (name.ends_with(".pub") || name == "config" || name == "authorized_keys" ||
        name == "known_hosts")
      continue;
    auto text = read_text(entry.path());
    if (!text || text->find("PRIVATE KEY") == std::string::npos) continue;
    SshKeyInfo info;
    info.path = entry.path().string();
    info.filename = name;
    if (auto facts = openssh_key_facts(*text)) {
      info.key_type = facts->key_type;
      info.has_passphrase = facts->encrypted;
    } else {
      info.key_type = type_from_text(*text);
      info.has_passphrase = text->find("ENCRYPTED") != std::string::npos;
    }
    fs::path pub = public_path_of(entry.path());
    if (path_exists(pub)) {
      if (auto p = read_text(pub)) info.public_key = std::move(*p);
    }
    out.push_back(std::move(info));
  }
  return out;
}

Result<GeneratedSshKey> create_ssh_key(const std::optional<std::string>& key_name,
                                       const std::optional<std::string>& passphrase,
                                       const std::optional<std::string>& key_type) {
  const bool rsa = key_type && *key_type == "rsa";
  std::string name = key_name ? *key_name : (rsa ? "sarovel_id_rsa" : "sarovel_id_ed25519");
  if (!valid_key_name(name)) return message("A key name must be a plain file name: " + name);

  fs::path dir = ssh_dir_path();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return io_error(ec.message());
    if (::chmod(dir.c_str(), 0700) != 0) return io_errno(errno);
  }
  fs::path private_path = dir / name;
  fs::path public_path = dir / (name + ".pub");
  if (path_exists(private_path)) return message("A key with this name already exists: " + name);

  auto keygen = platform::find_program("ssh-keygen");
  if (!keygen) return message("Could not execute ssh-keygen: not found on PATH");

  // ssh-keygen writes into a private folder of ours; the key then takes its name exclusively.
  TempFolder tmp;
  std::string templ = (dir / ".sarovel-keygen-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return io_errno(errno);
  tmp.path = templ;
  fs::path made = tmp.path / "key";

  std::vector<std::string> args = {"-q", "-t", rsa ? "rsa" : "ed25519"};
  if (rsa) args.insert(args.end(), {"-b", "4096", "-m", "PEM"});
  args.insert(args.end(), {"-C", std::string(kComment), "-f", made.string()});
  std::string log;
  if (!passphrase || passphrase->empty()) {
    args.insert(args.end(), {"-N", ""});
    std::vector<std::string> argv = {*keygen};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions o;
    o.cwd = tmp.path.string();
    o.set("LC_ALL", "C");
    o.timeout = kKeygenLimit;
    auto run = platform::run_process(argv, o);
    if (!run) return message("Could not execute ssh-keygen: " + run.error());
    if (!run->success()) return message("ssh-keygen failed: " + run->err);
  } else {
    auto run = keygen_on_terminal(*keygen, args, tmp.path, *passphrase);
    if (!run) return run.take_error();
    log = std::move(*run);
  }
  auto private_text = read_text(made);
  auto public_text = read_text(made.string() + ".pub");
  if (!private_text || !public_text) return message("ssh-keygen failed: " + trim(log));

  if (auto s = write_file(private_path, *private_text, true, 0600); !s) {
    if (path_exists(private_path)) return message("A key with this name already exists: " + name);
    return s.take_error();
  }
  std::string line = trim(*public_text);
  if (auto s = write_file(public_path, line + "\n", false, 0644); !s)
    return s.take_error();
  return GeneratedSshKey{private_path.string(), public_path.string(), line};
}

Result<std::string> read_public_key(const fs::path& private_key) {
  fs::path pub = public_path_of(private_key);
  if (path_exists(pub)) {
    auto text = read_text(pub);
    if (!text) return text.take_error();
    return trim(std::move(*text));
  }
  auto text = read_text(private_key);
  if (!text) return text.take_error();
  // The container keeps the public key in the clear, also for a protected key.
  if (auto facts = openssh_key_facts(*text)) return facts->public_line;
  if (text->find("ENCRYPTED") != std::string::npos)
    return message("Cannot extract the public key from an encrypted key without the passphrase");
  auto keygen = platform::find_program("ssh-keygen");
  if (!keygen) return message("Could not execute ssh-keygen: not found on PATH");
  platform::ProcessOptions o;
  o.set("LC_ALL", "C");
  o.timeout = std::chrono::seconds(30);
  auto run = platform::run_process({*keygen, "-y", "-P", "", "-f", private_key.string()}, o);
  if (!run) return message("Could not execute ssh-keygen: " + run.error());
  if (!run->success()) return err("SSH key error: " + trim(run->err));
  return trim(run->out);
}

Result<bool> check_private_key_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return message("The key file does not exist");
  if (!fs::is_regular_file(st)) return message("The path is not a file");
  auto text = read_text(path);
  if (!text) return text.take_error();
  if (text->find("PRIVATE KEY") == std::string::npos)
    return message("The file does not appear to be an SSH private key");
  return true;
}

Result<bool> key_has_passphrase(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return text.take_error();
  if (auto facts = openssh_key_facts(*text)) return facts->encrypted;
  return text->find("ENCRYPTED") != std::string::npos;
}

}  // namespace sarovel::services::accounts
