// Four windows, each with an empty web view, set up as the application sets up its four: related
// so that they share one web process, on the application's web context (new_web_context) with a
// persistent data manager in the application's data folder, with the application's WebKit
// settings (new_view_settings) and its windows' sizes. It prints "ready" once every view has
// loaded and runs until standard input closes; the memory bench reads its processes' PSS.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/shell/view_settings.hpp"

namespace {

struct View {
  int x, y, width, height;
};
// The bar, the application window, the overlay and the caret dot, side by side on the screen.
constexpr View kViews[] = {
    {40, 40, 380, 34}, {40, 100, 1120, 760}, {1200, 100, 480, 280}, {1200, 420, 56, 56}};
constexpr int kViewCount = sizeof kViews / sizeof kViews[0];

struct Run {
  int loaded = 0;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (++run->loaded == kViewCount) {
    std::puts("ready");
    std::fflush(stdout);
  }
}

gboolean on_stdin(gint fd, GIOCondition, gpointer) {
  char buf[64];
  if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

WebKitWebContext* application_context() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) return webkit_web_context_new_ephemeral();
  const std::string base = std::string(data_home) + "/ai.zarn.desktop";
  const std::string data = base + "/webview", cache = base + "/webview-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = zarn::shell::new_web_context(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Run run;
  WebKitWebContext* context = application_context();
  WebKitWebView* first = nullptr;
  for (const View& v : kViews) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), v.width, v.height);
    gtk_window_move(GTK_WINDOW(window), v.x, v.y);
    WebKitWebView* view = nullptr;
    if (first) {
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings",
                                          webkit_web_view_get_settings(first), nullptr));
    } else {
      WebKitSettings* settings = zarn::shell::new_view_settings();
      view = WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
      g_object_unref(settings);
      first = view;
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", "about:blank");
    gtk_widget_show_all(window);
  }
  g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_main();
  g_object_unref(context);
  return 0;
}
