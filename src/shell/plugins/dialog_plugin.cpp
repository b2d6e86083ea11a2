// Message, question and file dialogs. Each answers when the user closes it; nothing here
// blocks the main loop.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/native_windows.h"

namespace sarovel::shell::plugins {

namespace {

std::optional<std::string> text(const json::Value& a, const char* key) {
  if (!a.is_object() || !a.contains(key) || !a[key].is_string()) return std::nullopt;
  return a[key].get<std::string>();
}

GtkMessageType message_type(const json::Value& a) {
  auto kind = text(a, "kind");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct Pending {
  std::function<void(ipc::Reply)> respond;
  bool multiple = false;
  bool question = false;
};

void message_dialog(PluginCall& call) {
  const auto& a = call.args;
  auto message = text(a, "message");
  if (!message) return call.respond(plugin_fail("invalid args `message` for command `" + call.command + "`"));
  const bool question = call.command != "message";
  GtkWidget* d = gtk_message_dialog_new(call.sender.window, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(a),
                                        GTK_BUTTONS_NONE, "%s", message->c_str());
  if (auto title = text(a, "title")) gtk_window_set_title(GTK_WINDOW(d), title->c_str());
  if (call.command == "message") {
    std::string ok = text(a, "okButtonLabel").value_or("OK");
    gtk_dialog_add_button(GTK_DIALOG(d), ok.c_str(), GTK_RESPONSE_OK);
  } else {
    bool ask = call.command == "ask";
    std::string no = text(a, ask ? "noButtonLabel" : "cancelButtonLabel").value_or(ask ? "No" : "Cancel");
    std::string yes = text(a, ask ? "yesButtonLabel" : "okButtonLabel").value_or(ask ? "Yes" : "OK");
    gtk_dialog_add_button(GTK_DIALOG(d), no.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), yes.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  }
  auto* pending = new Pending{std::move(call.respond), false, question};
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     p->respond(plugin_ok(response == GTK_RESPONSE_OK ? "true" : "false"));
                     delete p;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   pending);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_widget_show(d);
}

void add_filters(GtkFileChooser* chooser, const json::Value& options) {
  if (!options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& f : options["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto name = text(f, "name")) gtk_file_filter_set_name(filter, name->c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

void apply_default_path(GtkFileChooser* chooser, const json::Value& options, bool saving) {
  auto path = text(options, "defaultPath");
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  char* dir = g_path_get_dirname(path->c_str());
  char* base = g_path_get_basename(path->c_str());
  if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
  if (saving) gtk_file_chooser_set_current_name(chooser, base);
  g_free(dir);
  g_free(base);
}

void file_dialog(PluginCall& call) {
  const json::Value empty = json::Value::object();
  const json::Value& options =
      call.args.is_object() && call.args.contains("options") && call.args["options"].is_object() ? call.args["options"]
                                                                                               : empty;
  const bool saving = call.command == "save";
  const bool directory = !saving && options.value("directory", false);
  const bool multiple = !saving && options.value("multiple", false);
  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text(options, "title").value_or(saving ? "Save" : "Open");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), call.sender.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  apply_default_path(chooser, options, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  auto* pending = new Pending{std::move(call.respond), multiple, false};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
                     if (response != GTK_RESPONSE_ACCEPT) {
                       p->respond(plugin_ok());
                     } else if (p->multiple) {
                       std::vector<std::string> paths;
                       GSList* files = gtk_file_chooser_get_filenames(fc);
                       for (GSList* it = files; it; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       p->respond(plugin_ok(json::to_json(paths)));
                     } else {
                       char* name = gtk_file_chooser_get_filename(fc);
                       p->respond(plugin_ok(name ? json::to_json(std::string(name)) : std::string("null")));
                       g_free(name);
                     }
                     delete p;
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void dialog(PluginCall& call) {
  if (call.command == "message" || call.command == "ask" || call.command == "confirm") return message_dialog(call);
  if (call.command == "open" || call.command == "save") return file_dialog(call);
  call.respond(plugin_fail("command " + call.command + " not found"));
}

}  // namespace sarovel::shell::plugins
