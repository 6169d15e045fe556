/*
 * Sends a desktop notification over D-Bus. The connection is made synchronously, then the Notify
 * call runs asynchronously with a timeout of 5000 ms and `on_notified` collects its outcome.
 * Failures at either stage are only logged, so the caller learns nothing of them.
 */
#include "platform/shell/desktop_notification.hpp"

#include <gio/gio.h>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"

namespace zarn::shell {
namespace {

namespace log = logging;

void on_notified(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error) {
    log::warn(log::targets::kApp, "{} Desktop notification not shown: {}", log::kShellPrefix, error->message);
    g_error_free(error);
  }
  // Drops the reference that `connect` returned. It must stay alive until the call finishes, so
  // the sender does not release it.
  g_object_unref(source);
}

// The shared session connection needs no flags, but one opened by address must be told to
// authenticate as a client and to register with a message bus.
GDBusConnection* connect(const std::string& bus_address, GError** error) {
  if (bus_address.empty()) return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  return g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

}  // namespace

void send_desktop_notification(std::string_view app_name, std::string_view summary, std::string_view body,
                               const std::string& bus_address) {
  GError* error = nullptr;
  GDBusConnection* connection = connect(bus_address, &error);
  if (!connection) {
    log::warn(log::targets::kApp, "{} Desktop notification not shown: {}", log::kShellPrefix,
              error ? error->message : "no session bus");
    if (error) g_error_free(error);
    return;
  }
  // A lost bus must not end the process (GLib's default for the shared session connection).
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // The views need not end in a NUL, which the C strings passed to `g_variant_new` must.
  const std::string name(app_name), title(summary), text(body);
  const gchar* const no_actions[] = {nullptr};
  GVariantBuilder hints;
  // Left empty. `g_variant_new` consumes the builder through the "a{sv}" part of the format, so it
  // needs no clearing afterwards.
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  g_dbus_connection_call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susss^asa{sv}i)", name.c_str(), 0u, "", title.c_str(), text.c_str(),
                                       no_actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified, nullptr);
}

}  // namespace zarn::shell
