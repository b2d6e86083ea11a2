/*
 * Runs the program's windows on the GTK main loop, with WebKitGTK views that load their pages from
 * the embedded assets. run_native_shell owns one ShellImpl and publishes it through g_shell, which
 * callbacks and posted jobs test for null before use. A page message passes the origin, token and
 * admission checks, goes to the dispatcher or to a plug-in handler, and is answered through a
 * PendingReply on the main loop. NativeAppHandle lets other threads reach the windows: it posts
 * jobs with on_main and keeps its own locked set of labels.
 */
#include "shell/native_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "shell/native_bridge.h"
#include "shell/native_windows.h"
#include "shell/permissions.h"
#include "shell/serving.h"
#include "shell/url_opener.h"

namespace sarovel::shell {

namespace {

class ShellImpl;
// The running shell; set and cleared on the main thread, read there only.
ShellImpl* g_shell = nullptr;

// Writes 24 random bytes as two hex digits each, so the token has 48 characters and needs no
// escaping in a script string. A byte of 0xa7 gives "a7".
std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fprintf(stderr, "Sarovel: no random source for the page bridge\n");
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Runs `f` on the main loop (at once when already there).
template <class F>
void on_main(F f) {
  // The callable moves to the heap because the job can outlive the caller's stack frame. GLib
  // calls the destroy function after the run, or when the job is dropped, so nothing else may
  // delete it. On the thread that owns the main context the job runs before on_main returns, so
  // the caller must not hold a lock that the job also takes.
  auto* job = new F(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<F*>(p); });
}

// The answer channel of one script message. Its references are released on the main thread,
// also when the request is dropped without an answer.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() {
    // The job may run after this object is gone, so it captures copies of the two pointers and not
    // `this`.
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    on_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread.
  void answer(const ipc::Reply& r) {
    // The first answer wins and a later one is ignored, since a script message can be answered
    // only once.
    if (answered_.exchange(true)) return;
    JSCValue* obj = jsc_value_new_object(ctx_, nullptr, nullptr);
    JSCValue* ok = jsc_value_new_boolean(ctx_, r.ok);
    JSCValue* body = jsc_value_new_string(ctx_, r.text().c_str());
    jsc_value_object_set_property(obj, "ok", ok);
    jsc_value_object_set_property(obj, "body", body);
    webkit_script_message_reply_return_value(reply_, obj);
    g_object_unref(body);
    g_object_unref(ok);
    g_object_unref(obj);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::atomic<bool> answered_{false};
};

// Bodies are UTF-8 text; a NUL inside would cut the page's string short, so the answer is
// passed as a JSC string built from the whole std::string.
std::function<void(ipc::Reply)> responder_for(std::shared_ptr<PendingReply> pending) {
  // Copies of the returned function share one PendingReply, and the posted job holds a share too,
  // so the channel lives until it is answered. If the last copy goes without an answer, the
  // destructor still releases the references.
  return [pending = std::move(pending)](ipc::Reply r) {
    on_main([pending, r = std::move(r)] { pending->answer(r); });
  };
}

// A DRM render node is what a hardware GL stack needs; without one only software GL is left.
bool have_gpu_render_node() {
  // Worked out on the first call and kept for the whole run. An entry such as renderD128 counts; a
  // missing or unreadable /dev/dri counts as no GPU.
  static const bool found = [] {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) return false;
    bool any = false;
    while (const gchar* name = g_dir_read_name(dir))
      if (g_str_has_prefix(name, "renderD")) any = true;
    g_dir_close(dir);
    return any;
  }();
  return found;
}

std::vector<std::string_view> module_names() {
  std::vector<std::string_view> names;
  for (const auto& m : plugin_modules()) names.push_back(m.name);
  return names;
}

// Holds the windows, the web context and the page token of the running shell. There is no lock on
// this state, so code on other threads must come in through on_main.
class ShellImpl : public NativeShell {
 public:
  explicit ShellImpl(NativeShellOptions options) : options_(std::move(options)), token_(random_token()) {}

  NativeWindow* find(std::string_view label) override {
    // The map's std::less<> allows a lookup by string_view without building a std::string. The
    // pointer is good until window_destroyed erases the entry, so look it up again rather than
    // keep it.
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<NativeWindow*> windows() override {
    std::vector<NativeWindow*> out;
    // Walks the configuration and not the map, so the result has the configured order instead of
    // the alphabetical one. Windows already closed are left out.
    for (const auto& cfg : options_.context.windows)
      if (auto* w = find(cfg.label)) out.push_back(w);
    return out;
  }
  const AppContext& context() const override { return options_.context; }

  void deliver(std::string_view label, std::string_view event, std::string_view payload_json) override {
    std::string script = dispatch_script(event, payload_json);
    for (auto* w : windows()) {
      if (!label.empty() && w->label != label) continue;
      const char* uri = webkit_web_view_get_uri(w->view);
      // Events are for the program's own pages only.
      if (uri == nullptr || !is_app_origin(uri)) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  void last_press(guint& button, gint& root_x, gint& root_y, guint32& time) override {
    button = press_button_;
    root_x = press_x_;
    root_y = press_y_;
    time = press_time_;
  }

  NativeShellOptions& options() { return options_; }

  // Runs on the application's "startup" signal. create_context must come before the windows,
  // because each view is built on context_.
  void startup(GtkApplication* gapp) {
    gapp_ = gapp;
    set_default_icon();
    create_context();
    for (const auto& cfg : options_.context.windows) create_window(cfg);
    if (options_.setup) {
      Status s = options_.setup();
      if (!s.ok()) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        std::fflush(stderr);
        std::exit(1);
      }
    }
  }

  void window_destroyed(const std::string& label) {
    // The handle's label set is updated before the record goes. `label` must not refer to the
    // record's own string, which the erase frees; the "destroy" handler passes a copy of its own.
    if (options_.app) options_.app->window_closed(label);
    windows_.erase(label);
  }

  void record_press(const GdkEventButton* e) {
    press_button_ = e->button;
    press_x_ = static_cast<gint>(e->x_root);
    press_y_ = static_cast<gint>(e->y_root);
    press_time_ = e->time;
  }

  // One message from a page's bridge.
  void on_message(NativeWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Made before the checks, so that each refusal below reaches the page as an answer instead of
    // leaving its request waiting.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto respond = responder_for(pending);
    const char* uri = webkit_web_view_get_uri(w.view);
    if (uri == nullptr || !is_app_origin(uri)) return respond(plugin_fail("IPC refused: the page is not the program's own"));

    json::Value msg;
    {
      // The text belongs to this function and is released with g_free. With exceptions off, text
      // that does not parse gives a discarded value, which the is_object() test below turns into a
      // refusal.
      char* text = jsc_value_to_json(value, 0);
      if (text == nullptr) return respond(plugin_fail("IPC refused: the message is not JSON"));
      msg = json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
      g_free(text);
    }
    // Only the top frame of the program's own document holds the token; a message from a
    // sub-frame or any other document has none.
    if (!msg.is_object() || !msg.contains("token") || !msg["token"].is_string() ||
        msg["token"].get<std::string>() != token_)
      return respond(plugin_fail("IPC refused: the message does not come from the program's own page"));
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) return respond(plugin_fail("IPC refused: no command name"));
    std::string name = msg["cmd"].get<std::string>();
    // Missing and null arguments both become an empty object, so handlers see one form for "no
    // arguments".
    json::Value args = msg.contains("args") ? msg["args"] : json::Value::object();
    if (args.is_null()) args = json::Value::object();

    static const std::vector<std::string_view> modules = module_names();
    // local_origin can be given as true because pages of other origins have returned above.
    Admission a = admit(name, w.label, /*local_origin=*/true, modules);
    switch (a.kind) {
      case Admission::Kind::Refused:
        return respond(plugin_fail(a.error));
      case Admission::Kind::Program: {
        ipc::Request req;
        req.name = std::move(name);
        req.payload = std::move(args);
        req.takes_shared = true;  // PendingReply::answer reads the text where it is
        req.respond = std::move(respond);
        options_.dispatcher->invoke(std::move(req));
        return;
      }
      case Admission::Kind::Plugin:
        for (const auto& m : plugin_modules()) {
          if (m.name != a.module) continue;
          // The call is a local and refers to `args` and `w`, so a handler that answers later must
          // copy what it needs, `respond` included, before it returns.
          PluginCall call{a.command, args, w, a.scope, *this, std::move(respond)};
          m.handle(call);
          return;
        }
        return respond(plugin_fail("plugin " + a.module + " not found"));
    }
  }

 private:
  // The 16 x 16 default window icon, drawn from the page icon when an SVG loader is present.
  static void set_default_icon() {
    const Asset* icon = find_asset("/sarovel.svg");
    if (icon == nullptr) return;
    auto body = decompress(*icon);
    if (!body.ok()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
    if (loader == nullptr) return;
    gdk_pixbuf_loader_set_size(loader, 16, 16);
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(body->data()), body->size(), nullptr);
    // The close call stands first so that it runs even after a failed write: `ok && close` would
    // skip it, and a loader must be closed before its last reference goes.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    if (GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_default_icon(pix);
    g_object_unref(loader);
  }

  void create_context() {
    std::string data = website_data_dir(options_.context.identifier);
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + std::string(options_.context.identifier) + "/webview";
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(mgr);
    g_object_unref(mgr);
    std::string scheme(kAppScheme);
    // Must be registered before create_window runs, since each window loads an address of this
    // scheme straight away.
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &ShellImpl::on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    // Secure and CORS-enabled, so the page's module scripts load from it.
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // The numbers are codes inside a GError: the load fails, and the page gets no HTTP response
    // with that status.
    auto fail = [&](int code, const std::string& text) {
      GError* e = g_error_new_literal(g_quark_from_static_string("sarovel-scheme"), code, text.c_str());
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
    };
    if (uri == nullptr || !is_app_origin(uri)) return fail(403, "not the program's origin");
    if (method != nullptr && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0)
      return fail(405, "method not allowed");
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(path != nullptr ? path : "/");
    if (!served.ok()) return fail(404, served.error());

    // The body moves to the heap and GBytes only points into it, which avoids another copy. The
    // string is deleted with the last reference to the bytes, which may be after this function
    // returns.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
    if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // FALSE leaves response decisions to WebKit's default. The cast below fits only the two
    // navigation types, so this test must stay first.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string target = uri != nullptr ? uri : "";
    // Only a navigation in the same view can stay inside. A new-window request for one of the
    // program's own pages is ignored too, and opener_scope() has no pattern for the sarovel
    // scheme.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_origin(target) || is_inheriting_document(target))) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Nothing else is ever shown inside the program's windows. A link the user followed goes to
    // the system's handler instead (mail, telephone and web addresses only).
    webkit_policy_decision_ignore(decision);
    // A page script that navigates elsewhere without a user gesture is dropped silently, while a
    // new-window request is passed on even without one.
    if (webkit_navigation_action_is_user_gesture(action) || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      (void)open_url(opener_scope(), target);
    return TRUE;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    // The signal data is a label and not a window pointer, so a message for a window that is gone
    // finds nothing instead of freed memory.
    auto* label = static_cast<std::string*>(data);
    if (g_shell == nullptr) return FALSE;
    NativeWindow* w = g_shell->find(*label);
    if (w == nullptr) return FALSE;
    g_shell->on_message(*w, value, reply);
    return TRUE;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
    // GDK sends further event types for double and triple clicks; only the plain press is
    // recorded. FALSE lets the view handle the click too.
    if (g_shell != nullptr && e->type == GDK_BUTTON_PRESS) g_shell->record_press(e);
    return FALSE;
  }

  void create_window(const app::WindowConfig& cfg) {
    auto win = std::make_unique<NativeWindow>();
    win->label = std::string(cfg.label);
    win->config = &cfg;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string allow = std::string(kAppOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    add_script(ucm, bridge_script(token_), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list);
    add_script(ucm, link_click_script(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list);
    if (cfg.label == app::kMainLabel && !options_.extra_main_script.empty())
      add_script(ucm, options_.extra_main_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list);
    std::string handler(kMessageHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr);
    // The signal's detail must equal the handler name, or the callback is not run for it. The view
    // does not exist yet, so no message can arrive before the connection is made.
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(&ShellImpl::on_script_message), new std::string(win->label),
                          [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, cfg.scripts);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (options_.page_console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Without a GPU, accelerated compositing runs on a software GL that takes seconds to paint
    // the first frame: the splash would be gone before it ever showed its card.
    if (!have_gpu_render_node())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context and the content manager are construct-only properties and cannot be set
    // afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              ucm, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    win->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(&ShellImpl::on_decide_policy), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&ShellImpl::on_button_press), nullptr);

    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    win->window = GTK_WINDOW(w);
    std::string title(cfg.title);
    gtk_window_set_title(win->window, title.c_str());
    gtk_window_set_role(win->window, win->label.c_str());
    gtk_window_set_decorated(win->window, cfg.decorations);
    gtk_window_set_resizable(win->window, cfg.resizable);
    gtk_window_set_keep_above(win->window, cfg.always_on_top);
    gtk_window_set_keep_below(win->window, cfg.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(win->window, cfg.skip_taskbar);
    gtk_window_set_accept_focus(win->window, TRUE);
    gtk_window_set_focus_on_map(win->window, cfg.focused);
    gtk_window_set_deletable(win->window, cfg.closable);
    if (cfg.centered) gtk_window_set_position(win->window, GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(win->window, cfg.inner_size.width, cfg.inner_size.height);
    // GTK shrinks a window that cannot be resized to its content and ignores the default size, so
    // the view itself asks for the configured size.
    if (!cfg.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), cfg.inner_size.width, cfg.inner_size.height);
    if (cfg.min_size) {
      GdkGeometry geometry{};
      geometry.min_width = cfg.min_size->width;
      geometry.min_height = cfg.min_size->height;
      gtk_window_set_geometry_hints(win->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // The container takes the view's floating reference, so the view goes with its window.
    // NativeWindow only borrows both pointers.
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    gtk_application_add_window(gapp_, win->window);
    // The handler owns a copy of the label, freed when the signal is disconnected, so the text is
    // still readable while window_destroyed erases the record.
    g_signal_connect_data(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                            if (g_shell != nullptr) g_shell->window_destroyed(*static_cast<std::string*>(p));
                          }),
                          new std::string(win->label), [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                          GConnectFlags(0));

    std::string url = app_url(cfg.page);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (cfg.visible) {
      gtk_widget_show(w);
      if (cfg.focused) gtk_window_present(win->window);
    } else {
      // A hidden window still exists on the display, ready to be shown at the hand-over.
      gtk_widget_realize(w);
    }
    // Another thread may see the label before the map has it. Its window operation is a posted
    // job, though, and the main loop runs that only after this function.
    if (options_.app) options_.app->window_opened(win->label);
    windows_[win->label] = std::move(win);
  }

  static void add_script(WebKitUserContentManager* ucm, const std::string& source, WebKitUserScriptInjectionTime when,
                         const gchar* const* allow_list) {
    WebKitUserScript* s =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }

  NativeShellOptions options_;
  std::string token_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // Main thread only; NativeAppHandle::has_window answers from its own set and never reads this
  // map.
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  guint press_button_ = 1;
  gint press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = GDK_CURRENT_TIME;
};

void present(GtkWindow* w) {
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_present_with_time(w, GDK_CURRENT_TIME);
}

}  // namespace

std::string website_data_dir(std::string_view identifier) {
  return std::string(g_get_user_data_dir()) + "/" + std::string(identifier) + "/webview";
}

void NativeAppHandle::emit(std::string_view event, std::string payload) {
  // The job may run after the caller has returned, so the event name is copied out of its view.
  // The empty label means every window.
  on_main([event = std::string(event), payload = std::move(payload)] {
    if (g_shell != nullptr) g_shell->deliver("", event, payload);
  });
}

bool NativeAppHandle::has_window(std::string_view label) {
  // Answers from the locked set, so no GTK call is needed. The window can close right after the
  // answer, so the operations below look it up again.
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

void NativeAppHandle::close_window(std::string_view label) {
  on_main([label = std::string(label)] {
    if (g_shell == nullptr) return;
    // Destroying the window runs window_destroyed, which frees the record behind `w`, so `w` must
    // not be used after this call. An already closed label finds nothing.
    if (auto* w = g_shell->find(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
  });
}

void NativeAppHandle::show_window(std::string_view label) {
  on_main([label = std::string(label)] {
    if (g_shell == nullptr) return;
    if (auto* w = g_shell->find(label)) gtk_widget_show(GTK_WIDGET(w->window));
  });
}

void NativeAppHandle::focus_window(std::string_view label) {
  on_main([label = std::string(label)] {
    if (g_shell == nullptr) return;
    if (auto* w = g_shell->find(label)) present(w->window);
  });
}

void NativeAppHandle::window_opened(std::string_view label) {
  std::lock_guard lock(mu_);
  windows_.emplace(label);
}

void NativeAppHandle::window_closed(std::string_view label) {
  std::lock_guard lock(mu_);
  // find accepts a string_view here, while erasing by key would need a std::string before C++23.
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
}

int run_native_shell(int argc, char** argv, NativeShellOptions options) {
  if (options.dispatcher == nullptr || !options.app) {
    std::fprintf(stderr, "Sarovel: the desktop shell needs a dispatcher and an application handle\n");
    return 1;
  }
  // Copied out before `options` is moved into the shell below.
  std::string id(options.context.identifier);
  // The window's class and its icon are the identifier, as the installed desktop entry and the
  // hicolor icons are named, so the desktop ties the windows to that entry and draws its icon.
  g_set_prgname(id.c_str());
  gtk_window_set_default_icon_name(id.c_str());
  GtkApplication* gapp = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  auto shell = std::make_unique<ShellImpl>(std::move(options));
  g_shell = shell.get();

  // Only the first instance starts up; a later start hands its command line over and ends.
  g_signal_connect(gapp, "startup", G_CALLBACK(+[](GtkApplication* a, gpointer) {
                     if (g_shell != nullptr) g_shell->startup(a);
                   }),
                   nullptr);
  g_signal_connect(gapp, "command-line", G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer) -> int {
                     // The first instance gets its own command line through this signal as well.
                     // Its windows already exist from startup, so only a remote command line is
                     // acted on.
                     if (!g_application_command_line_get_is_remote(cl) || g_shell == nullptr) return 0;
                     gchar** argv_remote = nullptr;
                     int n = 0;
                     argv_remote = g_application_command_line_get_arguments(cl, &n);
                     std::vector<std::string> args;
                     for (int i = 0; i < n; ++i) args.emplace_back(argv_remote[i]);
                     g_strfreev(argv_remote);
                     const gchar* cwd = g_application_command_line_get_cwd(cl);
                     if (auto& app = g_shell->options().app) app::on_second_instance(*app, args, cwd ? cwd : "");
                     return 0;
                   }),
                   nullptr);
  int status = g_application_run(G_APPLICATION(gapp), argc, argv);
  // Cleared first, so a callback that still runs while the application is released sees null. The
  // ShellImpl itself is destroyed later, when this function returns.
  g_shell = nullptr;
  g_object_unref(gapp);
  return status;
}

}  // namespace sarovel::shell
