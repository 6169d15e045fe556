#include "platform/workspace/x11_window_list.hpp"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/x11/x11.hpp"

namespace zarn::platform::workspace {

namespace {

using Clock = std::chrono::steady_clock;

// Windows whose properties are asked for at once: few enough that the requests fit the socket's
// buffer, so sending never blocks on a server that stopped reading.
constexpr std::size_t kBatch = 128;
// Property lengths are in 32-bit units.
constexpr std::uint32_t kTitleUnits = kWindowTitleLimit / 4;
constexpr std::uint32_t kNameUnits = 64;
constexpr std::uint32_t kClientListUnits = 1u << 16;

using ReplyPtr = x11::Reply<xcb_get_property_reply_t>;

enum class Wait { Reply, NoReply, TimedOut, Lost };

}  // namespace

struct X11WindowList::Connection : x11::Connection {
  xcb_atom_t net_client_list = 0, net_wm_pid = 0, net_wm_name = 0, utf8_string = 0, gtk_application_id = 0;
  // The server reported a change since the last listing began.
  bool changed = true;

  explicit Connection(x11::Connection x) : x11::Connection(std::move(x)) {}

  // Blocking: runs on the connecting thread, which nobody waits for past the caller's deadline.
  static std::unique_ptr<Connection> open(const std::string& display) {
    auto opened = x11::Connection::open(display);
    if (!opened) return nullptr;
    auto x = std::make_unique<Connection>(std::move(*opened));
    constexpr std::array<std::string_view, 5> kNames{"_NET_CLIENT_LIST", "_NET_WM_PID", "_NET_WM_NAME",
                                                     "UTF8_STRING", "_GTK_APPLICATION_ID"};
    const auto atoms = x->atoms(kNames);
    if (std::ranges::find(atoms, xcb_atom_t{XCB_ATOM_NONE}) != atoms.end()) return nullptr;
    x->net_client_list = atoms[0];
    x->net_wm_pid = atoms[1];
    x->net_wm_name = atoms[2];
    x->utf8_string = atoms[3];
    x->gtk_application_id = atoms[4];
    return x;
  }

  // Waits for one reply without blocking past the deadline.
  Wait wait(unsigned int sequence, Clock::time_point deadline, void** reply) {
    for (;;) {
      xcb_generic_error_t* error = nullptr;
      *reply = nullptr;
      if (xcb_poll_for_reply(c, sequence, reply, &error)) {
        std::free(error);
        if (*reply) return Wait::Reply;
        // A failed connection answers every request at once, with nothing.
        return xcb_connection_has_error(c) ? Wait::Lost : Wait::NoReply;
      }
      if (xcb_connection_has_error(c)) return Wait::Lost;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Wait::TimedOut;
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
  }

  xcb_get_property_cookie_t ask(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint32_t units) {
    return xcb_get_property(c, 0, w, prop, type, 0, units);
  }

  // Asks the server to report changes of `w`; sent before its reads, so nothing after them is
  // missed. A window already gone answers with an error nobody reads.
  void watch(xcb_window_t w, std::uint32_t mask) {
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
  }

  // Takes the events that already arrived, without waiting. Only what a listing reads counts:
  // the client list on the root, a client's title and hints, and top-level windows coming and
  // going when there is no client list (the root's structure is watched only then).
  void drain() {
    // A flood is not read to its end: what is left is a change anyway.
    for (int n = 0; n < 4096; ++n) {
      x11::Reply<xcb_generic_event_t> e{xcb_poll_for_event(c)};
      if (!e) return;
      switch (e->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
          const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
          if (p->window == root ? p->atom == net_client_list : read_by_listing(p->atom)) changed = true;
          break;
        }
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
          changed = true;
          break;
        default:
          break;
      }
    }
    changed = true;
  }

  bool read_by_listing(xcb_atom_t atom) const {
    return atom == XCB_ATOM_WM_CLASS || atom == XCB_ATOM_WM_NAME || atom == net_wm_name ||
           atom == net_wm_pid || atom == gtk_application_id;
  }
};

// A connection being made on its own thread. The thread owns this record with the list, so a list
// destroyed while the server hangs leaves the thread nothing to touch but the record.
struct X11WindowList::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::unique_ptr<Connection> result;
};

X11WindowList::X11WindowList(std::string display) : display_(std::move(display)) {}

X11WindowList::~X11WindowList() = default;

std::expected<std::vector<WindowInfo>, WindowListError> X11WindowList::list_windows(
    Clock::time_point deadline) {
  if (!x_) {
    if (!pending_) {
      pending_ = std::make_shared<Pending>();
      std::thread([pending = pending_, display = display_] {
        auto connection = Connection::open(display);
        std::lock_guard lock(pending->mu);
        pending->result = std::move(connection);
        pending->done = true;
        pending->cv.notify_all();
      }).detach();
    }
    std::unique_lock lock(pending_->mu);
    if (!pending_->cv.wait_until(lock, deadline, [&] { return pending_->done; }))
      return std::unexpected(WindowListError::TimedOut);
    x_ = std::move(pending_->result);
    lock.unlock();
    pending_.reset();
    if (!x_) return std::unexpected(WindowListError::NoDisplay);
  }
  Connection& x = *x_;
  // What came before this listing is answered by it; what comes during it is news to the next.
  x.drain();
  x.changed = false;
  std::vector<unsigned int> outstanding;
  // Replies nobody will read are dropped by the connection when they come.
  auto give_up = [&](Wait why) -> std::expected<std::vector<WindowInfo>, WindowListError> {
    if (why == Wait::Lost) {
      x_.reset();
      return std::unexpected(WindowListError::NoDisplay);
    }
    for (auto seq : outstanding) xcb_discard_reply(x.c, seq);
    return std::unexpected(WindowListError::TimedOut);
  };
  auto take = [&](unsigned int seq, ReplyPtr& out) -> Wait {
    void* reply = nullptr;
    Wait w = x.wait(seq, deadline, &reply);
    if (w == Wait::Reply || w == Wait::NoReply) std::erase(outstanding, seq);
    out.reset(static_cast<xcb_get_property_reply_t*>(reply));
    return w;
  };

  std::vector<xcb_window_t> windows;
  {
    x.watch(x.root, XCB_EVENT_MASK_PROPERTY_CHANGE);
    auto cookie = x.ask(x.root, x.net_client_list, XCB_ATOM_WINDOW, kClientListUnits);
    outstanding.push_back(cookie.sequence);
    xcb_flush(x.c);
    ReplyPtr list;
    if (Wait w = take(cookie.sequence, list); w == Wait::TimedOut || w == Wait::Lost) return give_up(w);
    const auto ids = x11::cardinals_of(list.get());
    windows.assign(ids.begin(), ids.end());
  }
  if (windows.empty()) {
    // No manager keeps a list: the top-level windows are the clients themselves.
    x.watch(x.root, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    auto cookie = xcb_query_tree(x.c, x.root);
    outstanding.push_back(cookie.sequence);
    xcb_flush(x.c);
    void* reply = nullptr;
    Wait w = x.wait(cookie.sequence, deadline, &reply);
    if (w == Wait::TimedOut || w == Wait::Lost) return give_up(w);
    std::erase(outstanding, cookie.sequence);
    x11::Reply<xcb_query_tree_reply_t> tree{static_cast<xcb_query_tree_reply_t*>(reply)};
    if (tree) {
      auto* kids = xcb_query_tree_children(tree.get());
      windows.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    }
  }

  std::vector<WindowInfo> out;
  for (std::size_t start = 0; start < windows.size(); start += kBatch) {
    const std::size_t end = std::min(windows.size(), start + kBatch);
    struct Asked {
      xcb_get_property_cookie_t cls, pid, app_id, name, legacy_name;
    };
    std::vector<Asked> asked;
    asked.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      const auto w = windows[i];
      x.watch(w, XCB_EVENT_MASK_PROPERTY_CHANGE);
      Asked a{x.ask(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kNameUnits),
              x.ask(w, x.net_wm_pid, XCB_ATOM_CARDINAL, 1),
              x.ask(w, x.gtk_application_id, x.utf8_string, kNameUnits),
              x.ask(w, x.net_wm_name, x.utf8_string, kTitleUnits),
              x.ask(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTitleUnits)};
      for (auto c : {a.cls, a.pid, a.app_id, a.name, a.legacy_name}) outstanding.push_back(c.sequence);
      asked.push_back(a);
    }
    xcb_flush(x.c);
    for (std::size_t i = start; i < end; ++i) {
      const Asked& a = asked[i - start];
      std::array<ReplyPtr, 5> r;
      std::array<unsigned int, 5> seqs{a.cls.sequence, a.pid.sequence, a.app_id.sequence, a.name.sequence,
                                       a.legacy_name.sequence};
      for (std::size_t k = 0; k < r.size(); ++k) {
        if (Wait w = take(seqs[k], r[k]); w == Wait::TimedOut || w == Wait::Lost) return give_up(w);
      }
      // A window that went away meanwhile answers with errors: it is no window at all.
      if (!r[0]) continue;
      WindowInfo info{.id = windows[i]};
      auto [instance, window_class] = x11::wm_class_of(r[0].get());
      info.instance = std::move(instance);
      info.window_class = std::move(window_class);
      if (const auto pid = x11::cardinals_of(r[1].get()); !pid.empty())
        info.pid = pid.front() <= 0x7fffffffu ? static_cast<std::int32_t>(pid.front()) : 0;
      info.application_id = x11::text_of(r[2].get());
      info.title = x11::text_of(r[3].get());
      if (info.title.empty()) info.title = x11::text_of(r[4].get());
      if (info.instance.empty() && info.window_class.empty() && info.pid == 0) continue;
      out.push_back(std::move(info));
    }
  }
  return out;
}

bool X11WindowList::changed_since_listing() {
  if (!x_) return true;
  x_->drain();
  return x_->changed || xcb_connection_has_error(x_->c) != 0;
}

}  // namespace zarn::platform::workspace
