// A WebKitGTK window for the desktop tests: a page with a heading, a paragraph and a focused text
// input whose selection is set, at a fixed address. Prints "ready <pid>" once the page has
// loaded and the window is active; ends when standard input closes. Commands, one per line:
//   prepend TEXT   a paragraph of TEXT at the top of the page, which moves the input down
// answered "ok" once the page has run it, or "error …".

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPage =
    "<html><head><title>Page title</title></head><body>"
    "<h1>Heading here</h1><p>Some paragraph text.</p>"
    "<input id='field' value='web h\xC3\xA9llo \xF0\x9F\x8E\xA4 text'>"
    "<script>const f = document.getElementById('field'); f.focus(); f.setSelectionRange(2, 5);</script>"
    "</body></html>";
constexpr const char* kAddress = "https://example.test/page?q=1";

GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;
bool g_loaded = false;
bool g_announced = false;

void maybe_ready() {
  if (g_announced || !g_loaded || !gtk_window_is_active(GTK_WINDOW(g_window)) ||
      !gtk_window_has_toplevel_focus(GTK_WINDOW(g_window)))
    return;
  g_announced = true;
  // After the toolkit's idle work, so the page's focus has reached the accessibility tree.
  g_timeout_add(
      300,
      [](gpointer) -> gboolean {
        std::printf("ready %d\n", getpid());
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void answer(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void run_command(const std::string& line) {
  constexpr std::string_view kPrepend = "prepend ";
  if (line.rfind(kPrepend, 0) != 0) return answer("error unknown command");
  // The text goes in as a script string of its own, never as script.
  gchar* quoted = g_strescape(line.substr(kPrepend.size()).c_str(), nullptr);
  const std::string script = std::string("const p = document.createElement('p'); p.textContent = \"") +
                             quoted + "\"; document.body.prepend(p);";
  g_free(quoted);
  webkit_web_view_evaluate_javascript(
      g_view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        answer(error ? "error script failed" : "ok");
        g_clear_error(&error);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("zarn_web_target");
  // Root in a test machine without a GPU: software rendering and no web-process sandbox.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv("LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
  if (geteuid() == 0) g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Web target");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  g_view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(g_window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       g_loaded = true;
                       maybe_ready();
                     }
                   }),
                   nullptr);
  auto on_focus = +[](GObject*, GParamSpec*, gpointer) { maybe_ready(); };
  g_signal_connect(g_window, "notify::is-active", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(g_window, "notify::has-toplevel-focus", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_add_watch(
      channel, GIOCondition(G_IO_IN | G_IO_HUP),
      [](GIOChannel* ch, GIOCondition, gpointer) -> gboolean {
        gchar* line = nullptr;
        if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        }
        run_command(g_strchomp(line));
        g_free(line);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, kAddress);
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
