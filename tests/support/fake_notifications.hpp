#pragma once

// A stand-in for the desktop's notification service on a private session bus: it records what it
// was asked to show. It answers from the main context of the thread that made it.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "support/sni_watcher.hpp"

namespace zarn::testing {

constexpr const char* kNotificationsXml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)xml";

// The desktop's notification service, recording what it was asked to show.
class FakeNotifications {
 public:
  explicit FakeNotifications(const std::string& address) : conn_(tray::connect(address)) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~FakeNotifications() {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  // "app name | summary | body" of each notification.
  std::vector<std::string> shown;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    static_cast<FakeNotifications*>(self)->shown.push_back(std::string(app) + " | " + summary + " | " + body);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }
  GDBusConnection* conn_;
};

}  // namespace zarn::testing
