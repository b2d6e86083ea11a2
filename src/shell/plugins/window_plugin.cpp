// Window commands for the page's own title bar and window buttons, and the window queries.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"
#include "shell/native_windows.h"

namespace sarovel::shell::plugins {

// Sizes and positions go to the page in physical pixels, that is GTK's logical value times the
// scale factor.
struct PhysicalSize {
  int64_t width = 0;
  int64_t height = 0;
};
struct PhysicalPosition {
  int64_t x = 0;
  int64_t y = 0;
};
struct WorkArea {
  PhysicalPosition position;
  PhysicalSize size;
};
struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  WorkArea work_area;
  double scale_factor = 1.0;
};

}  // namespace sarovel::shell::plugins

// Stands outside the namespace, hence the full names, and describes the inner records before those
// that contain them.
SAROVEL_RECORD(sarovel::shell::plugins::PhysicalSize, SAROVEL_FIELD(width), SAROVEL_FIELD(height))
SAROVEL_RECORD(sarovel::shell::plugins::PhysicalPosition, SAROVEL_FIELD(x), SAROVEL_FIELD(y))
SAROVEL_RECORD(sarovel::shell::plugins::WorkArea, SAROVEL_FIELD(position), SAROVEL_FIELD(size))
SAROVEL_RECORD(sarovel::shell::plugins::Monitor, SAROVEL_FIELD(name), SAROVEL_FIELD(size), SAROVEL_FIELD(position),
               SAROVEL_FIELD_AS(work_area, "workArea"), SAROVEL_FIELD_AS(scale_factor, "scaleFactor"))

namespace sarovel::shell::plugins {

namespace {

// GDK reports geometry and work area in logical pixels, so each number is multiplied by this
// monitor's own scale: 1920x1080 at scale 2 becomes 3840x2160. The widening to int64_t comes
// before the multiplication, so the product is not limited to the range of int.
Monitor describe(GdkMonitor* m) {
  Monitor out;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  // GDK may know no model; the name then stays unset rather than becoming an empty string.
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  out.size = {int64_t{g.width} * scale, int64_t{g.height} * scale};
  out.position = {int64_t{g.x} * scale, int64_t{g.y} * scale};
  out.work_area = {{int64_t{wa.x} * scale, int64_t{wa.y} * scale}, {int64_t{wa.width} * scale, int64_t{wa.height} * scale}};
  out.scale_factor = scale;
  return out;
}

// A null monitor becomes the JSON null, so callers can pass on whatever GDK gave them.
std::string monitor_json(GdkMonitor* m) { return m ? json::to_json(describe(m)) : std::string("null"); }

// A window that is not realized has no GdkWindow. It counts as having no state bits, so
// is_minimized and is_fullscreen answer false for it.
GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

std::string flag(bool b) { return b ? "true" : "false"; }

}  // namespace

// Runs the matching command to its end on the calling thread, which must be the main one because
// of the GTK calls, and answers exactly once on each path. A new command needs its own answer and
// a return, or it falls through to the refusal at the end.
void window(PluginCall& call) {
  // The page may name a window; without a label the command is for its own.
  NativeWindow* target = &call.sender;
  // A label that is not a string is ignored and the sender is used. A string that matches no
  // window is refused, so that a mistyped label does not act on the wrong window.
  if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string()) {
    target = call.shell.find(call.args["label"].get<std::string>());
    if (target == nullptr) return call.respond(plugin_fail("window not found"));
  }
  GtkWindow* w = target->window;
  const app::WindowConfig* cfg = target->config;
  const std::string& c = call.command;
  // Taken from the target rather than the sender, as the two may be on monitors with different
  // scales.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));

  if (c == "start_dragging") {
    guint button;
    gint x, y;
    guint32 time;
    // The window manager needs the button, position and time of the press that began the drag. The
    // page's call carries none of them, so they come from the press the shell recorded last.
    call.shell.last_press(button, x, y, time);
    gtk_window_begin_move_drag(w, static_cast<gint>(button), x, y, time);
    return call.respond(plugin_ok());
  }
  if (c == "close") {
    // Answered before the window is destroyed, since it may be the very one whose page is waiting.
    call.respond(plugin_ok());
    gtk_widget_destroy(GTK_WIDGET(w));
    return;
  }
  if (c == "minimize") {
    gtk_window_iconify(w);
    return call.respond(plugin_ok());
  }
  if (c == "maximize") {
    gtk_window_maximize(w);
    return call.respond(plugin_ok());
  }
  if (c == "unmaximize") {
    gtk_window_unmaximize(w);
    return call.respond(plugin_ok());
  }
  if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    // Asks GTK for the present state instead of keeping a flag, so a window maximized by the user
    // through the desktop toggles correctly too.
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
    return call.respond(plugin_ok());
  }
  if (c == "show") {
    gtk_widget_show(GTK_WIDGET(w));
    return call.respond(plugin_ok());
  }
  if (c == "set_focus") {
    // Shown first so that a hidden window can be brought to the front as well. No event time is at
    // hand, hence GDK_CURRENT_TIME below.
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    return call.respond(plugin_ok());
  }
  if (c == "is_maximized") return call.respond(plugin_ok(flag(gtk_window_is_maximized(w))));
  if (c == "is_minimized") return call.respond(plugin_ok(flag(state_of(w) & GDK_WINDOW_STATE_ICONIFIED)));
  if (c == "is_fullscreen") return call.respond(plugin_ok(flag(state_of(w) & GDK_WINDOW_STATE_FULLSCREEN)));
  if (c == "is_focused") return call.respond(plugin_ok(flag(gtk_window_is_active(w))));
  if (c == "is_decorated") return call.respond(plugin_ok(flag(gtk_window_get_decorated(w))));
  if (c == "is_resizable") return call.respond(plugin_ok(flag(gtk_window_get_resizable(w))));
  if (c == "is_visible") return call.respond(plugin_ok(flag(gtk_widget_get_visible(GTK_WIDGET(w)))));
  if (c == "is_enabled") return call.respond(plugin_ok(flag(gtk_widget_get_sensitive(GTK_WIDGET(w)))));
  if (c == "is_closable") return call.respond(plugin_ok(flag(gtk_window_get_deletable(w))));
  // GTK 3 has no getter for these three, so the answers come from the window's configuration.
  // Without one, maximizing and minimizing count as allowed and always-on-top as off.
  if (c == "is_maximizable") return call.respond(plugin_ok(flag(cfg == nullptr || cfg->maximizable)));
  if (c == "is_minimizable") return call.respond(plugin_ok(flag(cfg == nullptr || cfg->minimizable)));
  if (c == "is_always_on_top") return call.respond(plugin_ok(flag(cfg != nullptr && cfg->always_on_top)));
  if (c == "title") {
    // GTK returns null for a window without a title; the page then gets an empty string.
    const char* t = gtk_window_get_title(w);
    return call.respond(plugin_ok(json::to_json(std::string(t ? t : ""))));
  }
  if (c == "theme") {
    // Must be a gboolean, not a bool: g_object_get writes through the pointer and a gboolean is as
    // wide as an int.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    // The body is JSON text, hence the quotes inside the literals.
    return call.respond(plugin_ok(dark ? "\"dark\"" : "\"light\""));
  }
  if (c == "scale_factor") return call.respond(plugin_ok(json::to_json(static_cast<double>(scale))));
  if (c == "inner_size" || c == "outer_size") {
    int width = 0, height = 0;
    // Logical pixels, so 800x600 at scale 2 is answered as 1600x1200.
    gtk_window_get_size(w, &width, &height);
    return call.respond(plugin_ok(json::to_json(PhysicalSize{int64_t{width} * scale, int64_t{height} * scale})));
  }
  if (c == "inner_position" || c == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return call.respond(plugin_ok(json::to_json(PhysicalPosition{int64_t{x} * scale, int64_t{y} * scale})));
  }
  if (c == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    // Without a seat or a pointer the answer is 0,0. Otherwise the target window's scale applies:
    // 100,50 at scale 2 becomes 200,100.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return call.respond(plugin_ok(json::to_json(PhysicalPosition{int64_t{x} * scale, int64_t{y} * scale})));
  }
  if (c == "current_monitor") {
    // A window that is not realized is on no monitor yet, and the answer is null.
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return call.respond(plugin_ok(monitor_json(g ? gdk_display_get_monitor_at_window(display, g) : nullptr)));
  }
  if (c == "primary_monitor") {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // GDK may name no primary monitor. The first one then stands in, and with no monitors at all
    // the answer is null.
    if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return call.respond(plugin_ok(monitor_json(m)));
  }
  if (c == "available_monitors") {
    std::vector<Monitor> all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(describe(gdk_display_get_monitor(display, i)));
    return call.respond(plugin_ok(json::to_json(all)));
  }
  if (c == "monitor_from_point") {
    // Physical pixels, as the other commands report them; a missing coordinate counts as 0.
    double x = call.args.value("x", 0.0), y = call.args.value("y", 0.0);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int s = gdk_monitor_get_scale_factor(m);
      // Left and top edges belong to the monitor, right and bottom ones do not, so of two monitors
      // side by side at scale 1 only the right one claims their shared border. At x 0, 1920 wide
      // and scale 2, x runs from 0 up to but not including 3840.
      if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s)
        return call.respond(plugin_ok(monitor_json(m)));
    }
    return call.respond(plugin_ok());
  }
  if (c == "get_all_windows") {
    std::vector<std::string> labels;
    for (auto* nw : call.shell.windows()) labels.push_back(nw->label);
    return call.respond(plugin_ok(json::to_json(labels)));
  }
  call.respond(plugin_fail("command " + c + " not found"));
}

}  // namespace sarovel::shell::plugins
