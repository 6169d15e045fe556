#include "platform/workspace/x11_workspace.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/x11/x11.hpp"

namespace zarn::platform::workspace {

namespace {

constexpr int kMaxDescent = 4;  // levels below a frame where a reparenting manager keeps the client

using x11::Reply;

}  // namespace

struct X11Workspace::Connection : x11::Connection {
  xcb_atom_t net_active_window = 0, net_wm_pid = 0, net_wm_name = 0, utf8_string = 0, wm_state = 0,
             gtk_application_id = 0, net_client_list = 0;

  explicit Connection(x11::Connection x) : x11::Connection(std::move(x)) {
    constexpr std::array<std::string_view, 7> kNames{
        "_NET_ACTIVE_WINDOW", "_NET_WM_PID",         "_NET_WM_NAME",    "UTF8_STRING",
        "WM_STATE",           "_GTK_APPLICATION_ID", "_NET_CLIENT_LIST"};
    const auto a = atoms(kNames);
    net_active_window = a[0];
    net_wm_pid = a[1];
    net_wm_name = a[2];
    utf8_string = a[3];
    wm_state = a[4];
    gtk_application_id = a[5];
    net_client_list = a[6];
  }

  bool is_client(xcb_window_t w) { return property(w, wm_state, XCB_ATOM_ANY) != nullptr; }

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

  std::string text_property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    return x11::text_of(property(w, prop, type).get());
  }

  std::string title_of(xcb_window_t w) {
    auto title = text_property(w, net_wm_name, utf8_string);
    return title.empty() ? text_property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY) : title;
  }

  std::string window_class(xcb_window_t w) {
    return x11::wm_class_of(property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).get()).window_class;
  }

  std::vector<xcb_window_t> client_windows() {
    auto list = x11::cardinals_of(property(root, net_client_list, XCB_ATOM_WINDOW).get());
    if (!list.empty()) return {list.begin(), list.end()};
    std::vector<xcb_window_t> out;
    if (auto tops = children(root)) {
      for (auto t : *tops) out.push_back(client_of(t));
    }
    return out;
  }

  std::int32_t pid_of(xcb_window_t w) { return x11::Connection::pid_of(w, net_wm_pid); }
};

Result<std::unique_ptr<X11Workspace>> X11Workspace::open(OwnApplication own, const std::string& display) {
  auto x = std::make_unique<Connection>(TRY(x11::Connection::open(display)));
  return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(own), std::move(x)));
}

X11Workspace::X11Workspace(OwnApplication own, std::unique_ptr<Connection> connection)
    : own_(std::move(own)), x_(std::move(connection)) {}

X11Workspace::~X11Workspace() = default;

std::optional<FrontmostWindow> X11Workspace::frontmost_window() {
  std::lock_guard lock(mu_);
  // Managers write the active window as its first value (some add a second).
  const auto active = x11::cardinals_of(x_->property(x_->root, x_->net_active_window, XCB_ATOM_WINDOW).get());
  xcb_window_t window = active.empty() ? 0 : active.front();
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
