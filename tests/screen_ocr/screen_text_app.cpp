// A GTK window that shows known phrases for the screen-text tests, black on white. It prints
// "ready <pid>" once it is the active window and has drawn itself; it ends with its standard
// input.
//
//   --layout reading   two labels side by side and one below them, at 18 pt
//   --layout dense     numbered lines of words filling the window, at 10 pt
//   --layout corner    one phrase in the window's bottom right corner, at 18 pt
//   --layout empty     nothing but the white background

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* g_window = nullptr;
int g_draws = 0;
bool g_announced = false;

GtkWidget* label(const char* text, const char* css_class) {
  GtkWidget* l = gtk_label_new(text);
  gtk_style_context_add_class(gtk_widget_get_style_context(l), css_class);
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  return l;
}

GtkWidget* reading() {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 160);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 80);
  gtk_widget_set_margin_start(grid, 60);
  gtk_widget_set_margin_top(grid, 60);
  gtk_grid_attach(GTK_GRID(grid), label("Quarterly budget review", "big"), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), label("Marketing plan draft", "big"), 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), label("Customer feedback summary", "big"), 0, 1, 1, 1);
  return grid;
}

GtkWidget* dense() {
  static const char* kWords[] = {"river", "stone", "maple", "cloud", "amber", "lemon", "tiger", "piano"};
  std::string text;
  for (int line = 0; line < 60; ++line) {
    text += "Line " + std::to_string(line + 1) + ":";
    for (int w = 0; w < 24; ++w) text += std::string(" ") + kWords[(line + w) % 8];
    text += "\n";
  }
  GtkWidget* l = label(text.c_str(), "small");
  gtk_widget_set_margin_start(l, 8);
  gtk_widget_set_margin_top(l, 4);
  gtk_widget_set_valign(l, GTK_ALIGN_START);
  return l;
}

GtkWidget* corner() {
  GtkWidget* l = label("Harbour lights tonight", "big");
  gtk_widget_set_halign(l, GTK_ALIGN_END);
  gtk_widget_set_valign(l, GTK_ALIGN_END);
  gtk_widget_set_margin_end(l, 60);
  gtk_widget_set_margin_bottom(l, 60);
  return l;
}

void announce_when_drawn() {
  if (g_announced || g_draws < 1 || !gtk_window_is_active(GTK_WINDOW(g_window))) return;
  g_announced = true;
  // One more frame's time for the drawing to reach the server.
  g_timeout_add(
      150,
      [](gpointer) -> gboolean {
        std::printf("ready %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string layout = "reading";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--layout") layout = argv[i + 1];

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "window { background: #ffffff; } label { color: #000000; }"
                                  " .big { font: 18pt Sans; } .small { font: 10pt Sans; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), ("Screen text " + layout).c_str());
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1280, 800);
  if (layout == "reading") gtk_container_add(GTK_CONTAINER(g_window), reading());
  if (layout == "dense") gtk_container_add(GTK_CONTAINER(g_window), dense());
  if (layout == "corner") gtk_container_add(GTK_CONTAINER(g_window), corner());
  g_signal_connect_after(g_window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           ++g_draws;
                           announce_when_drawn();
                           return FALSE;
                         }),
                         nullptr);
  g_signal_connect(g_window, "notify::is-active",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { announce_when_drawn(); }), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* ch, GIOCondition, gpointer) -> gboolean {
        gchar buf[256];
        gsize n = 0;
        if (g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr) != G_IO_STATUS_NORMAL || n == 0) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
