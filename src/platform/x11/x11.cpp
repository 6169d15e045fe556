/*
 * Reads windows and their properties from an X server over XCB and turns the replies into plain
 * C++ values. Connection::open picks the screen; the Connection then owns the link until it is
 * destroyed or moved from. Its methods send a request and wait for the answer, and a refused
 * request becomes an empty result. The free functions decode replies and accept null, so the
 * result of property can go straight into them, as pid_of does with cardinals_of.
 */
#include "platform/x11/x11.hpp"

#include <xcb/res.h>

#include <cstring>
#include <utility>

namespace zarn::platform::x11 {

// The length XCB reports is in bytes whatever the format: three 32-bit values give a string of 12
// bytes. The value may hold zero bytes, hence the copy by length.
std::optional<std::string> bytes_of(const xcb_get_property_reply_t* reply, int format) {
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != format) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

std::string text_of(const xcb_get_property_reply_t* reply) {
  auto text = bytes_of(reply, 8);
  if (!text) return {};
  if (auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
  return std::move(*text);
}

std::vector<std::uint32_t> cardinals_of(const xcb_get_property_reply_t* reply) {
  std::vector<std::uint32_t> out;
  auto bytes = bytes_of(reply, 32);
  // An empty list has no buffer to copy into, and memcpy takes no null even for no bytes.
  if (!bytes || bytes->size() < 4) return out;
  // A trailing part of fewer than 4 bytes is dropped by the division. The copy avoids reading
  // 32-bit values through a char buffer.
  out.resize(bytes->size() / 4);
  std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

// For "xterm\0XTerm\0" the first zero is at 5, so the instance is "xterm" and the class is what
// follows from 6, cut at its own zero. With no zero at all, the whole value is the instance and
// the class stays empty.
WmClass wm_class_of(const xcb_get_property_reply_t* reply) {
  WmClass out;
  auto raw = bytes_of(reply, 8);
  if (!raw) return out;
  auto nul = raw->find('\0');
  out.instance = raw->substr(0, nul);
  if (nul != std::string::npos) {
    out.window_class = raw->substr(nul + 1);
    if (auto end = out.window_class.find('\0'); end != std::string::npos) out.window_class.resize(end);
  }
  return out;
}

Result<Connection> Connection::open(const std::string& display) {
  // `x` owns the connection from here on, so the early returns below disconnect through its
  // destructor.
  Connection x;
  int screen_number = 0;
  x.c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (!x.c || xcb_connection_has_error(x.c)) return std::unexpected(std::string("Cannot open the X display"));
  auto it = xcb_setup_roots_iterator(xcb_get_setup(x.c));
  // The display string may name a screen: ":0.1" gives screen_number 1 and one step here. A number
  // past the last screen leaves `rem` at 0.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::unexpected(std::string("The X display has no screen"));
  x.screen = it.data;
  x.root = it.data->root;
  return x;
}

Connection::Connection(Connection&& other) noexcept
    : c(std::exchange(other.c, nullptr)), root(other.root), screen(std::exchange(other.screen, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (c) xcb_disconnect(c);
    c = std::exchange(other.c, nullptr);
    root = other.root;
    screen = std::exchange(other.screen, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // A failed connect still hands over a connection object, which must be freed the same way.
  if (c) xcb_disconnect(c);
}

// Sends each request before reading the first reply, which is what keeps it to one round trip. A
// failed name still takes its place in the result, so out[i] belongs to names[i].
std::vector<xcb_atom_t> Connection::atoms(std::span<const std::string_view> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (auto name : names)
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  std::vector<xcb_atom_t> out;
  out.reserve(names.size());
  for (auto cookie : cookies) {
    Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(c, cookie, nullptr)};
    out.push_back(r ? r->atom : XCB_ATOM_NONE);
  }
  return out;
}

Reply<xcb_get_property_reply_t> Connection::property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  // The length limit counts 4-byte units, so up to 262144 bytes are read and a longer value is cut
  // there.
  auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1 << 16);
  Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(c, cookie, nullptr)};
  if (!r || r->type == XCB_ATOM_NONE) return nullptr;
  return r;
}

std::optional<std::vector<xcb_window_t>> Connection::children(xcb_window_t w, xcb_window_t* parent) {
  Reply<xcb_query_tree_reply_t> r{xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)};
  if (!r) return std::nullopt;
  if (parent) *parent = r->parent;
  auto* kids = xcb_query_tree_children(r.get());
  return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(r.get()));
}

// For a client inside a frame, the first pass finds the frame as parent and the second finds the
// root, so the frame is returned. The root itself has parent 0 and is returned as it is.
xcb_window_t Connection::toplevel_of(xcb_window_t w) {
  for (int i = 0; i < kMaxClimb; ++i) {
    xcb_window_t parent = 0;
    if (!children(w, &parent)) return 0;
    if (parent == root || parent == 0) return w;
    w = parent;
  }
  return 0;
}

std::int32_t Connection::pid_of(xcb_window_t w, xcb_atom_t net_wm_pid) {
  // XCB asks the server about an extension once per connection and keeps the answer.
  if (const auto* res = xcb_get_extension_data(c, &xcb_res_id); res && res->present) {
    xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto cookie = xcb_res_query_client_ids(c, 1, &spec);
    Reply<xcb_res_query_client_ids_reply_t> r{xcb_res_query_client_ids_reply(c, cookie, nullptr)};
    if (r) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
           xcb_res_client_id_value_next(&it)) {
        if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
        if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
        const auto pid = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
        if (pid > 0) return pid;
      }
    }
  }
  // Reached when the extension is absent, the request failed or no entry held a positive pid.
  auto hint = cardinals_of(property(w, net_wm_pid, XCB_ATOM_CARDINAL).get());
  return hint.empty() ? 0 : static_cast<std::int32_t>(hint.front());
}

}  // namespace zarn::platform::x11
