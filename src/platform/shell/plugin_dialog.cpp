// "plugin:dialog|open": the desktop's native file chooser.

#include <gtk/gtk.h>

#include <filesystem>

#include "base/json/write.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/plugins_internal.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::plugins {

namespace stdfs = std::filesystem;

// Turns the chooser's list into the page's answer. With `multiple` it is an array, possibly empty;
// otherwise it is the first name, or null when there is none. One name that cannot be converted
// refuses the whole choice. The list stays the caller's to free.
Result<json::Value> chosen_files(GSList* filenames, bool multiple) {
  json::Value list = json::Value::array();
  for (GSList* f = filenames; f; f = f->next) {
    const char* name = static_cast<const char*>(f->data);
    GError* error = nullptr;
    // File names on disk are bytes in the file system's encoding, while JSON text needs UTF-8.
    char* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, &error);
    if (!utf8) {
      // The display name is valid UTF-8 even when the real name is not, so the error text can
      // itself be sent as JSON.
      char* shown = g_filename_display_name(name);
      std::string why = "the chosen file name cannot be used: " + std::string(shown);
      g_free(shown);
      if (error) g_error_free(error);
      return std::unexpected(why);
    }
    list.push_back(std::string(utf8));
    g_free(utf8);
  }
  if (multiple) return list;
  if (list.as_array().empty()) return json::Value();
  return list.as_array().front();
}

namespace {

// Opens the chooser and returns without waiting; the page's answer comes later from the "response"
// signal.
class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(std::string_view command, Invoke& call, AppHandle& app) override {
    if (command != "open") return false;
    const Args opts = Args::of(call).object("options");
    const bool directory = opts.flag("directory"), multiple = opts.flag("multiple");
    // Stays null when the calling window is gone or has no view, and the chooser then opens
    // without a parent.
    GtkWindow* parent = nullptr;
    if (auto w = std::dynamic_pointer_cast<detail::WindowImpl>(app.get_window(call.window_label));
        w && w->view())
      parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(w->view())));
    std::string title = opts.string("title").value_or(directory ? "Choose a folder" : "Choose a file");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (auto p = opts.string("defaultPath")) {
      std::error_code ec;
      // An existing folder is opened, and any other path is taken as a file to preselect. The
      // error_code form makes a path that cannot be examined count as no folder instead of
      // throwing.
      if (stdfs::is_directory(*p, ec))
        gtk_file_chooser_set_current_folder(fc, p->c_str());
      else
        gtk_file_chooser_set_filename(fc, p->c_str());
    }
    if (const json::Value* filters = opts.get("filters"); filters && filters->is_array()) {
      for (const auto& f : filters->as_array()) {
        if (!f.is_object()) continue;
        const Args filter_args(f);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_args.string("name").value_or("").c_str());
        // An extension "png" becomes the pattern "*.png", so pages pass extensions without the
        // dot.
        for (const auto& e : filter_args.strings("extensions").value_or(std::vector<std::string>{}))
          gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
        // The chooser takes over the filter's floating reference, so there is no unref here.
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    // What the signal handler needs after handle has returned. It keeps the responder alive and is
    // deleted along with the signal's closure.
    struct Pending {
      std::shared_ptr<InvokeResponder> responder;
      bool multiple;
    };
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          // Starts as null, so a cancelled dialog resolves with null, even when `multiple` was
          // asked for, and is not an error.
          Result<json::Value> result = json::Value();
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            result = chosen_files(files, p->multiple);
            // The names were copied into the result, so both the list and its strings can go.
            g_slist_free_full(files, g_free);
          }
          if (result)
            p->responder->resolve(json::dump(*result));
          else
            p->responder->reject(result.error());
          // Releases the reference from gtk_file_chooser_native_new. It comes last because
          // destroying the chooser also disconnects the signal and deletes `p`.
          g_object_unref(dialog);
        }),
        new Pending{call.responder, multiple},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    // The call is taken, though its answer is still to come.
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog() { return std::make_unique<Dialog>(); }

}  // namespace zarn::shell::plugins
