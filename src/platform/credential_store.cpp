#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <cstdio>

#include "platform/shared_library.h"

namespace sarovel::platform {

// ---------------------------------------------------------------------------------------------
// Secret Service

namespace {

// libsecret, opened on the first read or write of a secret (see platform/shared_library.h).
struct Secret {
  decltype(&secret_password_lookup_binary_sync) lookup = nullptr;
  decltype(&secret_password_store_binary_sync) store = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_error_get_quark) error_quark = nullptr;
  bool ready = false;
  std::string error;  // why it is not ready
};

const Secret& keyring_library() {
  static const Secret loaded = [] {
    Secret s;
    void* h = open_shared_library("libsecret-1.so.0", s.error);
    s.ready = h != nullptr && bind_function(h, "secret_password_lookup_binary_sync", s.lookup, s.error) &&
              bind_function(h, "secret_password_store_binary_sync", s.store, s.error) &&
              bind_function(h, "secret_password_clear_sync", s.clear, s.error) &&
              bind_function(h, "secret_value_new", s.value_new, s.error) &&
              bind_function(h, "secret_value_get", s.value_get, s.error) &&
              bind_function(h, "secret_value_unref", s.value_unref, s.error) &&
              bind_function(h, "secret_error_get_quark", s.error_quark, s.error);
    return s;
  }();
  return loaded;
}

Err unavailable(const Secret& s) { return Err{"Platform secure storage failure: " + s.error}; }

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.sarovel.dev.Secret";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = "service";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    v.attributes[1].name = "account";
    v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

bool valid_name(std::string_view s) {
  return s.find('\0') == std::string_view::npos &&
         g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

Err failure_text(GError* e) {
  std::string text;
  if (e != nullptr && e->domain == keyring_library().error_quark() && e->code == SECRET_ERROR_IS_LOCKED)
    text = "Couldn't access platform secure storage: ";
  else
    text = "Platform secure storage failure: ";
  text += (e != nullptr && e->message != nullptr) ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return Err{std::move(text)};
}

Err bad_names() { return Err{"Platform secure storage failure: the service or account is not valid UTF-8 text"}; }

}  // namespace

Result<std::string> SecretServiceStore::read(std::string_view service, std::string_view account) {
  if (!valid_name(service) || !valid_name(account)) return bad_names();
  const Secret& lib = keyring_library();
  if (!lib.ready) return unavailable(lib);
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  SecretValue* value =
      lib.lookup(schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (error != nullptr) {
    if (value != nullptr) lib.value_unref(value);
    return failure_text(error);
  }
  if (value == nullptr) return Err{std::string(kNoEntryText)};
  gsize len = 0;
  const gchar* bytes = lib.value_get(value, &len);
  std::string out;
  bool utf8 = bytes != nullptr && g_utf8_validate(bytes, static_cast<gssize>(len), nullptr);
  if (utf8) out.assign(bytes, len);
  lib.value_unref(value);
  if (!utf8) return Err{"Data is not UTF-8 encoded"};
  return out;
}

Status SecretServiceStore::write(std::string_view service, std::string_view account, std::string_view secret) {
  if (!valid_name(service) || !valid_name(account)) return bad_names();
  const Secret& lib = keyring_library();
  if (!lib.ready) return unavailable(lib);
  const std::string svc(service), acc(account);
  const std::string label = "Sarovel: " + svc + " (" + acc + ")";
  SecretValue* value = lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean ok = lib.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
                          svc.c_str(), "account", acc.c_str(), nullptr);
  lib.value_unref(value);
  if (!ok || error != nullptr) return failure_text(error);
  return {};
}

Status SecretServiceStore::remove(std::string_view service, std::string_view account) {
  if (!valid_name(service) || !valid_name(account)) return bad_names();
  const Secret& lib = keyring_library();
  if (!lib.ready) return unavailable(lib);
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  gboolean removed = lib.clear(schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (error != nullptr) return failure_text(error);
  if (!removed) return Err{std::string(kNoEntryText)};
  return {};
}

// ---------------------------------------------------------------------------------------------
// In memory

Result<std::string> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (auto f = failures_.find(Op::Read); f != failures_.end()) return Err{f->second};
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return Err{std::string(kNoEntryText)};
  return it->second;
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mu_);
  if (auto f = failures_.find(Op::Write); f != failures_.end()) return Err{f->second};
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

Status MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (auto f = failures_.find(Op::Remove); f != failures_.end()) return Err{f->second};
  if (entries_.erase({std::string(service), std::string(account)}) == 0) return Err{std::string(kNoEntryText)};
  return {};
}

void MemoryCredentialStore::fail(Op op, std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  if (text) failures_[op] = std::move(*text);
  else failures_.erase(op);
}

void MemoryCredentialStore::put(std::string service, std::string account, std::string secret) {
  std::lock_guard lock(mu_);
  entries_[{std::move(service), std::move(account)}] = std::move(secret);
}

std::optional<std::string> MemoryCredentialStore::get(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool MemoryCredentialStore::contains(std::string_view service, std::string_view account) const {
  return get(service, account).has_value();
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::vector<std::pair<std::string, std::string>> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : entries_) out.push_back(key);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The process-wide store

namespace {

std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<CredentialStore>& current() {
  static std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

// One write, so that lines of several threads do not interleave.
void warn(std::string_view lead, const std::string& error) {
  std::string line(lead);
  line.append(error);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(current_mutex());
  return current();
}

std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(current_mutex());
  if (!store) store = std::make_shared<SecretServiceStore>();
  std::swap(current(), store);
  return store;
}

std::optional<std::string> read_secret(std::string_view service, std::string_view account) {
  auto r = credential_store()->read(service, account);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

bool write_secret_or_warn(std::string_view service, std::string_view account, std::string_view secret) {
  auto s = credential_store()->write(service, account, secret);
  if (!s) warn("[Sarovel] Warning: failed to save credential to keyring: ", s.error());
  return s.ok();
}

bool remove_secret_or_warn(std::string_view service, std::string_view account) {
  auto s = credential_store()->remove(service, account);
  if (!s) warn("[Sarovel] Warning: failed to delete credential from keyring: ", s.error());
  return s.ok();
}

std::optional<std::string> get_azure_token(std::string_view profile_id) {
  return read_secret(kAzureService, profile_id);
}

}  // namespace sarovel::platform
