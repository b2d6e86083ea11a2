#pragma once
// System libraries opened the first time they are needed rather than when the program starts.
// The HTTP stack and the keyring client bring dozens of libraries of their own, whose
// relocations and start-up constructors would stay resident in every server, while a session
// that only reads local repositories never calls them.
#include <dlfcn.h>

#include <string>

namespace sarovel::platform {

// Opens `soname` (never closed again); null, with `error` set, when it cannot be loaded.
inline void* open_shared_library(const char* soname, std::string& error) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = std::string(soname) + " could not be loaded" + (why != nullptr ? std::string(": ") + why : "");
  }
  return handle;
}

// Looks `name` up in `handle` into `slot`, a pointer of the function's own declared type.
template <class F>
bool bind_function(void* handle, const char* name, F& slot, std::string& error) {
  void* p = ::dlsym(handle, name);
  if (p == nullptr) {
    error = std::string(name) + " is missing from its library";
    return false;
  }
  slot = reinterpret_cast<F>(p);
  return true;
}

}  // namespace sarovel::platform
