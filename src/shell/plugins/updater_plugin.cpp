/*
 * Answers the page's updater commands from a table of offers in one shared state. A check stores
 * the update it found under a new handle; the later commands look that handle up, copy the offer
 * out and do the slow work on a detached thread. A download parks the package beside the program
 * and an install renames it into place, so an install needs a finished download under the same
 * handle, while the combined command needs only the check. The mutex guards the offers and the
 * handle counter; settings and target are filled in by the constructor, before such a thread can
 * start.
 */
#include "shell/plugins/updater_plugin.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "ipc/errors.h"
#include "ipc/json.h"

namespace sarovel::shell::plugins {

namespace {

// Runs `f` on the main loop.
void post_to_main(std::function<void()> f) {
  // On the heap because the run may come after this function has returned. The destroy notify in
  // the last argument frees it once the run is over.
  auto* job = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `work` away from the main loop and answers with its reply there.
void in_background(PluginCall& call, std::function<ipc::Reply()> work) {
  // The responder is moved out of the call, so the caller must not answer again afterwards. The
  // thread is detached, so `work` must own what it uses, by value or shared pointer, and not refer
  // to the call.
  std::thread([respond = std::move(call.respond), work = std::move(work)]() mutable {
    ipc::Reply r = work();
    post_to_main([respond = std::move(respond), r = std::move(r)] { respond(r); });
  }).detach();
}

// The page passes back either the handle itself or the whole answer of "check".
std::optional<std::int64_t> rid_of(const json::Value& args) {
  if (!args.is_object() || !args.contains("rid")) return std::nullopt;
  const json::Value* v = &args["rid"];
  // Both {"rid":3} and {"rid":{"rid":3}} give 3; a handle sent as a string or a floating-point
  // number gives nothing.
  if (v->is_object() && v->contains("rid")) v = &(*v)["rid"];
  if (!v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

std::string metadata(std::int64_t rid, const std::string& current,
                     const updater::AppUpdateInfo& info) {
  std::string s = "{\"rid\":" + std::to_string(rid);
  s += ",\"currentVersion\":" + json::to_json(current);
  s += ",\"version\":" + json::to_json(info.version);
  s += ",\"date\":" + json::to_json(info.pub_date);
  s += ",\"body\":" + json::to_json(info.notes);
  s += ",\"rawJson\":" + json::to_json(info);
  s += "}";
  return s;
}

// In the target's own folder, since a rename cannot cross file systems; the handle keeps two
// offers apart. For /usr/bin/sarovel and handle 2 this is /usr/bin/.sarovel.verified-2.
std::filesystem::path staged_path(const std::filesystem::path& target, std::int64_t rid) {
  return target.parent_path() /
         ("." + target.filename().string() + ".verified-" + std::to_string(rid));
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(updater::UpdaterSettings settings, std::filesystem::path target)
    : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->target = std::move(target);
}

void UpdaterPlugin::handle(PluginCall& call) {
  // Each job captures this copy, so the state outlives the plugin object if a job is still
  // running.
  auto state = state_;
  const std::string& c = call.command;
  if (c == "check") {
    return in_background(call, [state]() -> ipc::Reply {
      auto r = updater::check_for_app_update(state->settings);
      if (!r) return plugin_fail(r.error());
      // Without a key nothing could be verified, so nothing is offered for installing.
      if (!r.value() || state->settings.public_key.empty()) return plugin_ok();
      // Locked only after the network request, so that a slow server does not block handle() on
      // the main thread.
      std::lock_guard lock(state->mu);
      std::int64_t rid = state->next_rid++;
      // Must come before the next line, which moves the update out of `r`.
      std::string body = metadata(rid, state->settings.current_version, *r.value());
      state->offers[rid] = Offer{std::move(*r.value()), std::nullopt};
      return plugin_ok(std::move(body));
    });
  }
  if (c != "download" && c != "install" && c != "download_and_install")
    return call.respond(plugin_fail("command " + c + " not found"));

  auto rid = rid_of(call.args);
  if (!rid) return call.respond(plugin_fail("invalid args `rid` for command `" + c + "`"));
  std::optional<Offer> offer;
  {
    std::lock_guard lock(state->mu);
    auto it = state->offers.find(*rid);
    // Copied under the lock, because a background job may erase the entry as soon as the lock is
    // released.
    if (it != state->offers.end()) offer = it->second;
  }
  if (!offer)
    return call.respond(plugin_fail("No update is known under the handle " + std::to_string(*rid)));

  if (c == "download_and_install") {
    return in_background(call, [state, rid = *rid, info = offer->info]() -> ipc::Reply {
      Status s = updater::install_update(state->settings, info, state->target);
      if (!s) return plugin_fail(s.error());
      std::lock_guard lock(state->mu);
      // The handle is spent only on success; after a failure the page can try again with it.
      state->offers.erase(rid);
      return plugin_ok();
    });
  }
  if (c == "download") {
    // The verified package waits beside the program, so that installing it is one rename.
    return in_background(call, [state, rid = *rid, info = offer->info]() -> ipc::Reply {
      auto staged = staged_path(state->target, rid);
      Status s = updater::install_update(state->settings, info, staged);
      if (!s) return plugin_fail(s.error());
      std::lock_guard lock(state->mu);
      // Another command may have installed this offer during the download. Nothing would then
      // refer to the staged file, so it is removed.
      auto it = state->offers.find(rid);
      if (it == state->offers.end()) {
        ::unlink(staged.c_str());
        return plugin_fail("No update is known under the handle " + std::to_string(rid));
      }
      it->second.staged = staged;
      return plugin_ok();
    });
  }
  // install
  if (!offer->staged) return call.respond(plugin_fail("The update has not been downloaded"));
  return in_background(call, [state, rid = *rid, staged = *offer->staged]() -> ipc::Reply {
    struct stat st {};
    // The program's mode, such as 0755, goes onto the package before the rename, so that the file
    // is executable from the moment it appears under the target's name. If the target cannot be
    // examined, the package keeps its own mode.
    if (::stat(state->target.c_str(), &st) == 0) (void)::chmod(staged.c_str(), st.st_mode & 07777);
    if (::rename(staged.c_str(), state->target.c_str()) != 0)
      return plugin_fail("Install failed: " + io_error_text(errno));
    std::lock_guard lock(state->mu);
    state->offers.erase(rid);
    return plugin_ok();
  });
}

namespace {

// The running program, which an install replaces.
std::filesystem::path running_program() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace

void updater(PluginCall& call) {
  // Made on first use, on the main thread, and kept for the life of the process: background
  // work may still hold its state when the program ends.
  static UpdaterPlugin* plugin = [&] {
    const auto& u = call.shell.context().updater;
    std::string endpoint = u.endpoints.empty() ? std::string() : std::string(u.endpoints.front());
    return new UpdaterPlugin(
        updater::updater_settings(updater::base_from_endpoint(endpoint), u.pubkey),
        running_program());
  }();
  plugin->handle(call);
}

}  // namespace sarovel::shell::plugins
