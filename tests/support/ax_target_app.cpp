// A small GTK application for the desktop tests: one window with a text entry, a password entry,
// a multi-line text view and a button, driven line by line on standard input. Every command
// answers one line; "ready <pid>" comes once the window is the active one.
//
//   focus|get <widget>            widgets: entry, password, view, button
//   set <widget> <text>           \n, \t and \\ are escapes
//   fill <widget> <bytes>         that many bytes of numbered ASCII lines (a large document)
//   select <widget> <start> <end> offsets in characters; the caret goes to <end>
//   editable <widget> 0|1
//   copy <text>                   this application takes the clipboard with the text
//   copy-file <path>              the same with one file, as a file manager copies it
//   move <x> <y>                  the window's frame to that root position
//   present | block <ms> | quit
//
// "get" answers "text <escaped text> <selection start> <selection end>".

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {

std::map<std::string, GtkWidget*> g_widgets;
GtkWidget* g_window = nullptr;
bool g_announced = false;

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

void reply(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

// Answers after the toolkit's own idle work (its accessibility focus tracking runs there), so a
// reader that asks after the answer sees the change.
void reply_when_settled(std::string s) {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* text = static_cast<std::string*>(data);
        reply(*text);
        delete text;
        return G_SOURCE_REMOVE;
      },
      new std::string(std::move(s)), nullptr);
}

GtkTextBuffer* buffer_of(GtkWidget* w) { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)); }

std::string describe(GtkWidget* w) {
  int start = 0, end = 0;
  std::string text;
  if (GTK_IS_ENTRY(w)) {
    text = gtk_entry_get_text(GTK_ENTRY(w));
    gtk_editable_get_selection_bounds(GTK_EDITABLE(w), &start, &end);
    if (start == end) start = end = gtk_editable_get_position(GTK_EDITABLE(w));
  } else {
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buffer_of(w), &a, &b);
    char* t = gtk_text_buffer_get_text(buffer_of(w), &a, &b, TRUE);
    text = t;
    g_free(t);
    gtk_text_buffer_get_selection_bounds(buffer_of(w), &a, &b);
    start = gtk_text_iter_get_offset(&a);
    end = gtk_text_iter_get_offset(&b);
  }
  return "text " + escape(text) + " " + std::to_string(start) + " " + std::to_string(end);
}

void handle(const std::string& line) {
  auto word_end = line.find(' ');
  std::string cmd = line.substr(0, word_end);
  std::string rest = word_end == std::string::npos ? "" : line.substr(word_end + 1);
  if (cmd == "quit") {
    reply("ok");
    gtk_main_quit();
    return;
  }
  if (cmd == "block") {
    reply("ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    return;
  }
  if (cmd == "move") {
    auto blank = rest.find(' ');
    if (blank == std::string::npos) {
      reply("error move needs x and y");
      return;
    }
    gtk_window_move(GTK_WINDOW(g_window), std::stoi(rest.substr(0, blank)),
                    std::stoi(rest.substr(blank + 1)));
    reply_when_settled("ok");
    return;
  }
  if (cmd == "present") {
    gtk_window_present(GTK_WINDOW(g_window));
    reply_when_settled("ok");
    return;
  }
  if (cmd == "copy") {
    std::string text = unescape(rest);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
    reply("ok");
    return;
  }
  if (cmd == "copy-file") {
    // As a file manager copies one file: its address as a URI list.
    static std::string uri;
    gchar* u = g_filename_to_uri(rest.c_str(), nullptr, nullptr);
    uri = std::string(u ? u : "") + "\r\n";
    g_free(u);
    static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    const bool taken = gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kUriList, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
          gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                 reinterpret_cast<const guchar*>(uri.data()), static_cast<gint>(uri.size()));
        },
        [](GtkClipboard*, gpointer) {}, nullptr);
    reply(taken ? "ok" : "error the clipboard did not take the file");
    return;
  }
  auto name_end = rest.find(' ');
  std::string name = rest.substr(0, name_end);
  std::string arg = name_end == std::string::npos ? "" : rest.substr(name_end + 1);
  auto it = g_widgets.find(name);
  if (it == g_widgets.end()) {
    reply("error unknown widget " + name);
    return;
  }
  GtkWidget* w = it->second;
  if (cmd == "focus") {
    gtk_widget_grab_focus(w);
    // Answers once the widget really holds the keyboard focus (the window manager may still be
    // handing the window its focus).
    struct Wait {
      GtkWidget* widget;
      int tries;
    };
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* wait = static_cast<Wait*>(data);
          if (gtk_widget_has_focus(wait->widget) || --wait->tries <= 0) {
            reply_when_settled(
                gtk_widget_has_focus(wait->widget) ? "ok" : "error the widget did not take the focus");
            delete wait;
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        new Wait{w, 300});
    return;
  } else if (cmd == "set") {
    std::string t = unescape(arg);
    if (GTK_IS_ENTRY(w)) {
      gtk_entry_set_text(GTK_ENTRY(w), t.c_str());
    } else {
      gtk_text_buffer_set_text(buffer_of(w), t.c_str(), -1);
    }
  } else if (cmd == "fill") {
    const std::size_t bytes = std::strtoull(arg.c_str(), nullptr, 10);
    std::string t;
    t.reserve(bytes + 64);
    for (std::size_t line = 0; t.size() < bytes; ++line)
      t += "line " + std::to_string(line) + " of the document\n";
    t.resize(bytes);
    if (GTK_IS_ENTRY(w)) {
      gtk_entry_set_text(GTK_ENTRY(w), t.c_str());
    } else {
      gtk_text_buffer_set_text(buffer_of(w), t.data(), static_cast<gint>(t.size()));
    }
  } else if (cmd == "select") {
    int a = 0, b = 0;
    std::sscanf(arg.c_str(), "%d %d", &a, &b);
    if (GTK_IS_ENTRY(w)) {
      gtk_editable_select_region(GTK_EDITABLE(w), a, b);
    } else {
      GtkTextIter ia, ib;
      gtk_text_buffer_get_iter_at_offset(buffer_of(w), &ia, a);
      gtk_text_buffer_get_iter_at_offset(buffer_of(w), &ib, b);
      gtk_text_buffer_select_range(buffer_of(w), &ib, &ia);
    }
  } else if (cmd == "editable") {
    bool on = arg == "1";
    if (GTK_IS_ENTRY(w)) {
      gtk_editable_set_editable(GTK_EDITABLE(w), on);
    } else {
      gtk_text_view_set_editable(GTK_TEXT_VIEW(w), on);
    }
  } else if (cmd == "get") {
    reply(describe(w));
    return;
  } else {
    reply("error unknown command " + cmd);
    return;
  }
  reply_when_settled("ok");
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  handle(line);
  return G_SOURCE_CONTINUE;
}

void on_active(GObject*, GParamSpec*, gpointer) {
  // Active as the window manager says, and holding the keyboard focus as the server says: only
  // then does the focused widget report itself focused.
  if (!g_announced && gtk_window_is_active(GTK_WINDOW(g_window)) &&
      gtk_window_has_toplevel_focus(GTK_WINDOW(g_window))) {
    g_announced = true;
    reply("ready " + std::to_string(getpid()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = "zarn_target";
  const char* title = "Zarn target";
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--name")) {
      name = argv[++i];
    } else if (!std::strcmp(argv[i], "--title")) {
      title = argv[++i];
    }
  }
  g_set_prgname(name);
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), title);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 600, 400);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* entry = gtk_entry_new();
  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  GtkWidget* view = gtk_text_view_new();
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_widget_set_vexpand(scroller, TRUE);
  GtkWidget* button = gtk_button_new_with_label("Press");
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_widgets = {{"entry", entry}, {"password", password}, {"view", view}, {"button", button}};
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer) {
                     reply(std::string("activate ") + escape(gtk_entry_get_text(e)));
                   }),
                   nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_window, "notify::is-active", G_CALLBACK(on_active), nullptr);
  g_signal_connect(g_window, "notify::has-toplevel-focus", G_CALLBACK(on_active), nullptr);
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
