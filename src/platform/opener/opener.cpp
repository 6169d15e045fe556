#include "platform/opener/opener.hpp"

#include <cstdlib>

#include "base/process/process.hpp"
#include "base/result/result.hpp"

#ifdef ZARN_HAVE_GIO
#include <gio/gio.h>
#endif

namespace zarn::opener {
namespace {

std::string opener_program() {
#ifdef ZARN_TEST_SEAMS
  // Tests record what would have been opened instead of starting a browser or file manager.
  if (const char* p = std::getenv("ZARN_TEST_OPENER_PROGRAM"); p != nullptr && *p != '\0') return p;
#endif
  return "xdg-open";
}

#ifdef ZARN_HAVE_GIO
// Asks the file manager over a private session-bus connection, so a bus that went away or a
// bus address changed by a test never sticks in a shared connection.
bool show_items_over_dbus(const std::filesystem::path& item) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (conn == nullptr) {
    g_clear_error(&error);
    return false;
  }
  bool ok = false;
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
  if (uri != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      ok = true;
    }
    g_free(uri);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  return ok;
}
#endif

}  // namespace

Result<void> open(const std::string& target) {
  // Streams inherited, so the desktop's own messages reach our log output; reaped when it exits.
  return process::spawn_detached({.argv = {opener_program(), target},
                                  .in = process::Stream::Null,
                                  .out = process::Stream::Inherit,
                                  .err = process::Stream::Inherit});
}

Result<void> reveal(const std::filesystem::path& item) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(item, ec);
  if (ec) absolute = item;
#ifdef ZARN_HAVE_GIO
  if (show_items_over_dbus(absolute)) return {};
#endif
  std::filesystem::path folder = absolute.parent_path();
  if (folder.empty()) folder = ".";
  return open(folder.string());
}

}  // namespace zarn::opener
