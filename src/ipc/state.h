#pragma once
// Shared state that commands take by key ("db", "undoService", ...). Filled once by the setup
// step before the first request; read-only afterwards.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace sarovel::ipc {

class ManagedState {
 public:
  template <class T>
  void manage(std::string key, std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    entries_[std::move(key)] = Entry{std::type_index(typeid(T)), std::move(value)};
  }

  // Null when nothing of type T is managed under `key`.
  template <class T>
  std::shared_ptr<T> get(std::string_view key) const {
    std::shared_lock lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }

 private:
  struct Entry {
    std::type_index type = typeid(void);
    std::shared_ptr<void> value;
  };
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// What the shell offers every command: events to the page. Both the desktop shell and the
// loopback server implement it; a failed send is ignored.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // `payload` is JSON text.
  virtual void emit(std::string_view event, std::string payload) = 0;
};

// An application handle that drops every event (tools and tests that need none).
class NullAppHandle : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace sarovel::ipc
