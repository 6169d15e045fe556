#include "platform/workspace/x11_workspace.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <fmt/format.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace zarn::platform::workspace {

namespace {

constexpr int kMaxClimb = 64;   // parents between a focus window and its top-level window
constexpr int kMaxDescent = 4;  // levels below a frame where a reparenting manager keeps the client

template <class T>
struct Reply {
  T* p = nullptr;
  ~Reply() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

// Property reads go through XCB, which answers a vanished window with an error reply of its own
// instead of the process-wide Xlib error handler; Xlib is kept for the X-Resource query alone,
// which never raises an error for a client that has gone.
struct X11Workspace::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  Display* xlib = nullptr;
  bool xres = false;
  xcb_atom_t net_active_window = 0, net_wm_pid = 0, net_wm_name = 0, utf8_string = 0, wm_state = 0,
             gtk_application_id = 0, net_client_list = 0;

  ~Connection() {
    if (xlib) XCloseDisplay(xlib);
    if (c) xcb_disconnect(c);
  }

  xcb_atom_t atom(std::string_view name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(c, cookie, nullptr)};
    return r ? r->atom : XCB_ATOM_NONE;
  }

  // The property's raw bytes with its format, or none when the window or the property is missing.
  std::optional<std::pair<std::string, int>> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1 << 16);
    Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(c, cookie, nullptr)};
    if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
    int len = xcb_get_property_value_length(r.p);
    auto* data = static_cast<const char*>(xcb_get_property_value(r.p));
    return std::pair{std::string(data, static_cast<std::size_t>(len)), static_cast<int>(r->format)};
  }

  std::optional<std::uint32_t> cardinal(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto p = property(w, prop, type);
    if (!p || p->second != 32 || p->first.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, p->first.data(), 4);
    return v;
  }

  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    std::vector<std::uint32_t> out;
    auto p = property(w, prop, type);
    if (!p || p->second != 32) return out;
    out.resize(p->first.size() / 4);
    std::memcpy(out.data(), p->first.data(), out.size() * 4);
    return out;
  }

  std::optional<std::vector<xcb_window_t>> children(xcb_window_t w, xcb_window_t* parent = nullptr) {
    Reply<xcb_query_tree_reply_t> r{xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)};
    if (!r) return std::nullopt;
    if (parent) *parent = r->parent;
    auto* kids = xcb_query_tree_children(r.p);
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(r.p));
  }

  bool is_client(xcb_window_t w) { return property(w, wm_state, XCB_ATOM_ANY).has_value(); }

  // The window that carries the application's hints: the window itself when it has WM_STATE or
  // no manager framed it, else the framed client below it.
  xcb_window_t client_of(xcb_window_t top) {
    if (is_client(top)) return top;
    std::vector<xcb_window_t> level{top};
    for (int depth = 0; depth < kMaxDescent && !level.empty(); ++depth) {
      std::vector<xcb_window_t> next;
      for (auto w : level) {
        auto kids = children(w);
        if (!kids) continue;
        for (auto k : *kids) {
          if (is_client(k)) return k;
          next.push_back(k);
        }
      }
      level = std::move(next);
    }
    return top;
  }

  xcb_window_t toplevel_of(xcb_window_t w) {
    for (int i = 0; i < kMaxClimb; ++i) {
      xcb_window_t parent = 0;
      if (!children(w, &parent)) return 0;
      if (parent == root || parent == 0) return w;
      w = parent;
    }
    return 0;
  }

  std::int32_t pid_of(xcb_window_t w) {
    if (xres) {
      XResClientIdSpec spec{static_cast<XID>(w), XRES_CLIENT_ID_PID_MASK};
      long count = 0;
      XResClientIdValue* values = nullptr;
      if (XResQueryClientIds(xlib, 1, &spec, &count, &values) == Success) {
        std::int32_t pid = 0;
        for (long i = 0; i < count && pid <= 0; ++i)
          pid = static_cast<std::int32_t>(XResGetClientPid(&values[i]));
        XResClientIdsDestroy(count, values);
        if (pid > 0) return pid;
      }
    }
    auto hint = cardinal(w, net_wm_pid, XCB_ATOM_CARDINAL);
    return hint ? static_cast<std::int32_t>(*hint) : 0;
  }

  std::string text_property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto p = property(w, prop, type);
    if (!p || p->second != 8) return {};
    std::string s = std::move(p->first);
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
  }

  std::string title_of(xcb_window_t w) {
    auto title = text_property(w, net_wm_name, utf8_string);
    return title.empty() ? text_property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY) : title;
  }

  // WM_CLASS holds the instance name and the class name, each ended by a zero byte.
  std::string window_class(xcb_window_t w) {
    auto p = property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!p || p->second != 8) return {};
    const std::string& s = p->first;
    auto first_end = s.find('\0');
    if (first_end == std::string::npos) return {};
    auto cls = s.substr(first_end + 1);
    if (auto nul = cls.find('\0'); nul != std::string::npos) cls.resize(nul);
    return cls;
  }

  std::vector<xcb_window_t> client_windows() {
    auto list = cardinals(root, net_client_list, XCB_ATOM_WINDOW);
    if (!list.empty()) return {list.begin(), list.end()};
    std::vector<xcb_window_t> out;
    if (auto tops = children(root)) {
      for (auto t : *tops) out.push_back(client_of(t));
    }
    return out;
  }
};

Result<std::unique_ptr<X11Workspace>> X11Workspace::open(OwnApplication own, const std::string& display) {
  auto x = std::make_unique<Connection>();
  const char* name = display.empty() ? nullptr : display.c_str();
  int screen_number = 0;
  x->c = xcb_connect(name, &screen_number);
  if (!x->c || xcb_connection_has_error(x->c))
    return std::unexpected(std::string("Cannot open the X display"));
  auto it = xcb_setup_roots_iterator(xcb_get_setup(x->c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::unexpected(std::string("The X display has no screen"));
  x->root = it.data->root;
  x->net_active_window = x->atom("_NET_ACTIVE_WINDOW");
  x->net_wm_pid = x->atom("_NET_WM_PID");
  x->net_wm_name = x->atom("_NET_WM_NAME");
  x->utf8_string = x->atom("UTF8_STRING");
  x->wm_state = x->atom("WM_STATE");
  x->gtk_application_id = x->atom("_GTK_APPLICATION_ID");
  x->net_client_list = x->atom("_NET_CLIENT_LIST");
  x->xlib = XOpenDisplay(name);
  if (x->xlib) {
    int event_base = 0, error_base = 0;
    x->xres = XResQueryExtension(x->xlib, &event_base, &error_base);
  }
  return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(own), std::move(x)));
}

X11Workspace::X11Workspace(OwnApplication own, std::unique_ptr<Connection> connection)
    : own_(std::move(own)), x_(std::move(connection)) {}

X11Workspace::~X11Workspace() = default;

std::optional<FrontmostWindow> X11Workspace::frontmost_window() {
  std::lock_guard lock(mu_);
  // Managers write the active window as its first value (some add a second).
  xcb_window_t window = x_->cardinal(x_->root, x_->net_active_window, XCB_ATOM_WINDOW).value_or(0);
  if (window == 0) {
    // No manager: the input focus, climbed to its top-level window.
    Reply<xcb_get_input_focus_reply_t> focus{
        xcb_get_input_focus_reply(x_->c, xcb_get_input_focus(x_->c), nullptr)};
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == x_->root)
      return std::nullopt;
    xcb_window_t top = x_->toplevel_of(focus->focus);
    if (top == 0) return std::nullopt;
    window = x_->client_of(top);
  }
  // A window that went away between the hint and the reads is no window at all.
  if (!x_->children(window)) return std::nullopt;
  return FrontmostWindow{window, x_->pid_of(window), x_->title_of(window)};
}

namespace {

std::string executable_of(std::int32_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  return ec ? std::string() : exe.string();
}

bool process_exists(std::int32_t pid) {
  std::error_code ec;
  return pid > 0 && std::filesystem::exists(fmt::format("/proc/{}", pid), ec);
}

}  // namespace

std::optional<RunningApplication> X11Workspace::running_application(std::int32_t pid) {
  if (!process_exists(pid)) return std::nullopt;
  RunningApplication app{.pid = pid, .executable = executable_of(pid)};
  if (pid == own_.pid) {
    app.bundle_identifier = own_.bundle_identifier;
    app.localized_name = own_.localized_name;
    return app;
  }
  {
    std::lock_guard lock(mu_);
    for (auto w : x_->client_windows()) {
      if (x_->pid_of(w) != pid) continue;
      auto cls = x_->window_class(w);
      auto gtk_id = x_->text_property(w, x_->gtk_application_id, x_->utf8_string);
      if (cls.empty() && gtk_id.empty()) continue;
      app.bundle_identifier = gtk_id.empty() ? cls : gtk_id;
      app.localized_name = cls;
      break;
    }
  }
  if (app.localized_name.empty())
    app.localized_name = std::filesystem::path(app.executable).filename().string();
  return app;
}

std::optional<RunningApplication> X11Workspace::frontmost_application() {
  auto window = frontmost_window();
  if (!window || window->pid <= 0) return std::nullopt;
  return running_application(window->pid);
}

std::vector<WindowFrame> X11Workspace::window_frames(std::int32_t pid) {
  std::vector<WindowFrame> out;
  if (pid <= 0) return out;
  std::lock_guard lock(mu_);
  for (auto w : x_->client_windows()) {
    if (x_->pid_of(w) != pid) continue;
    // The window below the root holds the client and the manager's frame around it.
    const xcb_window_t top = x_->toplevel_of(w);
    if (top == 0) continue;
    Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(x_->c, xcb_get_geometry(x_->c, top), nullptr)};
    if (!g) continue;
    out.push_back(WindowFrame{g->x, g->y, g->width, g->height});
  }
  return out;
}

WindowAccess X11Workspace::window_access() {
  std::lock_guard lock(mu_);
  return xcb_connection_has_error(x_->c) ? WindowAccess::NoDisplay : WindowAccess::Permitted;
}

}  // namespace zarn::platform::workspace
