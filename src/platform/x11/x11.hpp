#pragma once

// The X server through XCB. XCB answers a refused or vanished window with an error reply on the
// connection that asked, so a window that goes away mid-read is an empty answer here and never
// reaches Xlib's process-wide error handler, whose default ends the process.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::platform::x11 {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
// A reply as XCB hands it over: one malloc'd block.
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// A property's value in `format` (8, 16 or 32 bits), or none when the reply is missing, the
// property is unset or it has another format.
std::optional<std::string> bytes_of(const xcb_get_property_reply_t* reply, int format);
// An 8-bit property as text, up to its first zero byte; empty when it is not one.
std::string text_of(const xcb_get_property_reply_t* reply);
// A 32-bit property's values; empty when it is not one.
std::vector<std::uint32_t> cardinals_of(const xcb_get_property_reply_t* reply);

// WM_CLASS holds the instance name and the class name, each ended by a zero byte.
struct WmClass {
  std::string instance;
  std::string window_class;
};
WmClass wm_class_of(const xcb_get_property_reply_t* reply);

// Longest climb from a window to the root's child that holds it.
inline constexpr int kMaxClimb = 64;

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  const xcb_screen_t* screen = nullptr;  // lives as long as the connection

  // Connects to `display` (the environment's when empty) and finds its screen; sends no request.
  static Result<Connection> open(const std::string& display);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // The atoms of `names` in one round trip; XCB_ATOM_NONE for one the server did not answer.
  std::vector<xcb_atom_t> atoms(std::span<const std::string_view> names);

  // The property's reply, or none when the window or the property is missing.
  Reply<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);

  // The window's children, and its parent into `parent`; none when the window is gone.
  std::optional<std::vector<xcb_window_t>> children(xcb_window_t w, xcb_window_t* parent = nullptr);

  // The root's child that holds `w` (its frame when a manager reparented it); 0 when a window on
  // the way went away or the climb is longer than any real tree.
  xcb_window_t toplevel_of(xcb_window_t w);

  // The process that made `w`, by the server's record of its client (X-Resource) or else by the
  // window's `net_wm_pid` hint; 0 when neither says.
  std::int32_t pid_of(xcb_window_t w, xcb_atom_t net_wm_pid);
};

}  // namespace zarn::platform::x11
