// Hands URLs and files to the system: URLs within the opener's scope to the default handler,
// files to the file manager. Programs start from argument vectors only.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "shell/native_windows.h"
#include "shell/url_opener.h"

namespace sarovel::shell::plugins {

namespace {

Status spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  // Not waited for: glib's intermediate child leaves the program to init.
  gboolean ok = g_spawn_async(nullptr, args.data(), nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                                          G_SPAWN_STDIN_FROM_DEV_NULL),
                              nullptr, nullptr, nullptr, &error);
  if (!ok) {
    std::string text = error ? error->message : "could not start " + argv[0];
    if (error) g_error_free(error);
    return Err{text};
  }
  return {};
}

std::optional<std::string> reveal_target(const json::Value& a) {
  if (!a.is_object()) return std::nullopt;
  if (a.contains("path") && a["path"].is_string()) return a["path"].get<std::string>();
  if (a.contains("paths") && a["paths"].is_array() && !a["paths"].empty() && a["paths"][0].is_string())
    return a["paths"][0].get<std::string>();
  return std::nullopt;
}

struct RevealJob {
  std::string path;
  std::function<void(ipc::Reply)> respond;
};

void open_parent(RevealJob& job) {
  char* dir = g_path_get_dirname(job.path.c_str());
  Status s = spawn_detached({"xdg-open", dir});
  g_free(dir);
  job.respond(s.ok() ? plugin_ok() : plugin_fail(s.error()));
}

}  // namespace

void opener(PluginCall& call) {
  if (call.command == "open_url")
    return call.respond(open_url_command(call.args, call.scope ? *call.scope : opener_scope()));
  if (call.command == "reveal_item_in_dir") {
    auto target = reveal_target(call.args);
    if (!target) return call.respond(plugin_fail("invalid args `path` for command `reveal_item_in_dir`"));
    if (target->empty() || target->front() != '/' || !g_file_test(target->c_str(), G_FILE_TEST_EXISTS))
      return call.respond(plugin_fail("Path does not exist: " + *target));
    auto* job = new RevealJob{*target, std::move(call.respond)};
    char* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
      open_parent(*job);
      delete job;
      return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      if (error) g_error_free(error);
      g_variant_builder_clear(&uris);
      open_parent(*job);
      delete job;
      return;
    }
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* job = static_cast<RevealJob*>(data);
          GError* e = nullptr;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
          if (r != nullptr) {
            g_variant_unref(r);
            job->respond(plugin_ok());
          } else {
            // No file manager on the bus: open the folder instead.
            if (e) g_error_free(e);
            open_parent(*job);
          }
          delete job;
        },
        job);
    g_object_unref(bus);
    return;
  }
  call.respond(plugin_fail("command " + call.command + " not found"));
}

}  // namespace sarovel::shell::plugins
