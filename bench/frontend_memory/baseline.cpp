// Four windows, each with an empty web view, related so that they share one web process as the
// application's do, on WebKit's default settings. It prints "ready" once every view has loaded
// and runs until standard input closes; the memory bench reads its processes' PSS.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr int kViews = 4;

struct Run {
  int loaded = 0;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (++run->loaded == kViews) {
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

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Run run;
  WebKitWebView* first = nullptr;
  for (int i = 0; i < kViews; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_move(GTK_WINDOW(window), 40 + 420 * i, 40);
    WebKitWebView* view = first ? WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(first))
                                : WEBKIT_WEB_VIEW(webkit_web_view_new());
    if (!first) first = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", "about:blank");
    gtk_widget_show_all(window);
  }
  g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_main();
  return 0;
}
