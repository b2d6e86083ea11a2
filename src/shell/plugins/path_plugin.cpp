// Path helpers for the page: pure text work on the page's paths, and the user's folders.
#include <glib.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "shell/native_windows.h"

namespace sarovel::shell::plugins {

namespace {

std::string normalize(std::string_view p) {
  bool absolute = !p.empty() && p.front() == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.emplace_back("..");
    } else {
      parts.emplace_back(seg);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string basename_of(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dirname_of(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(p.substr(0, slash));
}

std::string extname_of(std::string_view p) {
  std::string base = basename_of(p);
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot + 1);
}

std::string user_dir(GUserDirectory d) {
  const char* p = g_get_user_special_dir(d);
  return p ? p : "";
}

// The user's folders by the names the page uses (a number is taken by its position here).
std::string base_directory(const json::Value& v, std::string_view identifier) {
  static const char* const kNames[] = {"",         "audio",       "cache",       "config",     "data",
                                       "localData", "document",   "download",    "picture",    "public",
                                       "video",    "resource",    "temp",        "appConfig",  "appData",
                                       "appLocalData", "appCache", "appLog",     "desktop",    "executable",
                                       "font",     "home",        "runtime",     "template"};
  std::string name;
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n > 0 && n < static_cast<int64_t>(std::size(kNames))) name = kNames[n];
  } else if (v.is_string()) {
    name = v.get<std::string>();
  }
  std::string id(identifier);
  if (name == "audio") return user_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "cache") return g_get_user_cache_dir();
  if (name == "config") return g_get_user_config_dir();
  if (name == "data" || name == "localData") return g_get_user_data_dir();
  if (name == "document") return user_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "picture") return user_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "video") return user_dir(G_USER_DIRECTORY_VIDEOS);
  if (name == "desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "template") return user_dir(G_USER_DIRECTORY_TEMPLATES);
  if (name == "temp") return g_get_tmp_dir();
  if (name == "home") return g_get_home_dir();
  if (name == "runtime") return g_get_user_runtime_dir();
  if (name == "appConfig") return std::string(g_get_user_config_dir()) + "/" + id;
  if (name == "appData" || name == "appLocalData") return std::string(g_get_user_data_dir()) + "/" + id;
  if (name == "appCache") return std::string(g_get_user_cache_dir()) + "/" + id;
  if (name == "appLog") return std::string(g_get_user_state_dir()) + "/" + id + "/logs";
  return "";
}

std::optional<std::string> text_arg(const json::Value& a, const char* key) {
  if (!a.is_object() || !a.contains(key) || !a[key].is_string()) return std::nullopt;
  return a[key].get<std::string>();
}

std::optional<std::vector<std::string>> paths_arg(const json::Value& a) {
  if (!a.is_object() || !a.contains("paths") || !a["paths"].is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& p : a["paths"]) {
    if (!p.is_string()) return std::nullopt;
    out.push_back(p.get<std::string>());
  }
  return out;
}

}  // namespace

void path(PluginCall& call) {
  const std::string& c = call.command;
  auto str = [&](const std::string& s) { call.respond(plugin_ok(json::to_json(s))); };
  auto bad = [&](const char* key) { call.respond(plugin_fail("invalid args `" + std::string(key) + "` for command `" + c + "`")); };

  if (c == "join" || c == "resolve") {
    auto parts = paths_arg(call.args);
    if (!parts) return bad("paths");
    std::string joined;
    for (const auto& p : *parts) {
      if (c == "resolve" && !p.empty() && p.front() == '/') joined.clear();
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += p;
    }
    if (c == "resolve" && (joined.empty() || joined.front() != '/')) {
      char* cwd = g_get_current_dir();
      joined = std::string(cwd) + "/" + joined;
      g_free(cwd);
    }
    return str(normalize(joined));
  }
  if (c == "resolve_directory") {
    if (!call.args.is_object() || !call.args.contains("directory")) return bad("directory");
    std::string base = base_directory(call.args["directory"], call.shell.context().identifier);
    if (base.empty()) return call.respond(plugin_fail("unknown path"));
    if (auto rest = text_arg(call.args, "path"); rest && !rest->empty()) base = normalize(base + "/" + *rest);
    return str(base);
  }
  auto p = text_arg(call.args, "path");
  if (!p) return bad("path");
  if (c == "normalize") return str(normalize(*p));
  if (c == "dirname") return str(dirname_of(*p));
  if (c == "extname") return str(extname_of(*p));
  if (c == "is_absolute") return call.respond(plugin_ok(!p->empty() && p->front() == '/' ? "true" : "false"));
  if (c == "basename") {
    std::string base = basename_of(*p);
    if (auto ext = text_arg(call.args, "ext"); ext && !ext->empty() && base.size() > ext->size() &&
                                                base.compare(base.size() - ext->size(), ext->size(), *ext) == 0)
      base.resize(base.size() - ext->size());
    return str(base);
  }
  call.respond(plugin_fail("command " + c + " not found"));
}

}  // namespace sarovel::shell::plugins
