#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/private_bus.hpp"

// A private session bus with a stand-in tray host, shared by the tray tests.
namespace zarn::testing::tray {

using namespace std::chrono_literals;

inline GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Runs the thread's main context, where the item answers, until `done` holds or time runs out.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(10, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

inline constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// A stand-in for the desktop's tray host: it records which items registered.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address) : conn_(connect(address)) {
    if (!conn_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 r = 0;
      g_variant_get(reply, "(u)", &r);
      ready_ = r == 1;
      g_variant_unref(reply);
    }
  }
  ~FakeWatcher() {
    if (conn_) {
      // First: a call already queued on the main context is then dropped, never handed a freed watcher.
      if (object_) g_dbus_connection_unregister_object(conn_, object_);
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  bool ready() const { return ready_; }
  std::vector<std::string> registered;
  // When set, each registration is answered with this D-Bus error text instead.
  std::string refusal;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    auto* watcher = static_cast<FakeWatcher*>(self);
    if (!watcher->refusal.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 watcher->refusal.c_str());
      return;
    }
    watcher->registered.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  GDBusConnection* conn_;
  guint object_ = 0;
  bool ready_ = false;
};

struct Reply {
  GVariant* value = nullptr;
  std::string error;
  bool done = false;
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (value) g_variant_unref(value);
  }
};

// An asynchronous call, answered through the main context the item runs on; `reply.done` is
// false when no answer came in time.
inline void call(GDBusConnection* caller, const std::string& destination, Reply& reply, const char* path,
                 const char* interface, const char* method, GVariant* params) {
  g_dbus_connection_call(
      caller, destination.c_str(), path, interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
      nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* r = static_cast<Reply*>(p);
        GError* error = nullptr;
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
        if (error) {
          r->error = error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &reply);
  pump_until([&] { return reply.done; });
}

// The menu's items under the root of a GetLayout reply, as (id, label, enabled).
struct MenuRow {
  int id;
  std::string label;
  bool enabled;
};
inline std::vector<MenuRow> menu_rows(GVariant* get_layout_reply) {
  std::vector<MenuRow> rows;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(get_layout_reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuRow row{0, "", false};
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &row.id, &props, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) row.label = label;
    gboolean enabled = FALSE;
    g_variant_lookup(props, "enabled", "b", &enabled);
    row.enabled = enabled;
    rows.push_back(row);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return rows;
}

// Clicks the item labelled `label` in the menu of the registered `item`, as the tray host does
// when the user picks it; what went wrong, or nothing.
inline std::optional<std::string> click_menu_item(const std::string& bus_address, const std::string& item,
                                                  const std::string& label) {
  GDBusConnection* caller = connect(bus_address);
  if (!caller) return "no connection to the session bus";
  std::optional<std::string> failed;
  Reply layout;
  call(caller, item, layout, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
       g_variant_new("(iias)", 0, -1, nullptr));
  int id = -1;
  if (layout.value) {
    for (const auto& row : menu_rows(layout.value))
      if (row.label == label) id = row.id;
  }
  if (!layout.value) {
    failed = "no menu layout: " + layout.error;
  } else if (id < 0) {
    failed = "no " + label + " item in the tray menu";
  } else {
    Reply clicked;
    call(caller, item, clicked, "/MenuBar", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (!clicked.value) failed = "the click was not taken: " + clicked.error;
  }
  g_object_unref(caller);
  return failed;
}

using zarn::testing::PrivateBus;

}  // namespace zarn::testing::tray
