/*
 * Shows a tray icon by exporting a StatusNotifierItem and its dbusmenu menu on the session bus,
 * and registers it with each watcher that takes the watcher name. Creation connects, converts the
 * icon, exports both objects, claims a bus name, subscribes to owner changes and then asks for a
 * present watcher. The exported objects, the subscription and pending registrations hold
 * references to one shared Core, so late callbacks still find it after the item is destroyed; its
 * alive flag then stops clicks and new registrations. The menu is flat and fixed: id 0 is the
 * root, ids 1 to n its entries.
 */
#include "platform/shell/tray_sni.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <utility>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/result/result.hpp"

namespace zarn::shell {
namespace {

namespace log = logging;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The menu does not change after creation, so GetLayout and the LayoutUpdated signal both carry
// this one revision.
constexpr guint32 kLayoutRevision = 1;

// GLib checks incoming calls against these signatures before a handler runs, so the g_variant_get
// formats in the handlers must match them. A method or property added here also needs its branch
// in the matching handler.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// A round badge, for when the application hands in no usable image.
TrayIconImage builtin_icon() {
  constexpr unsigned kSize = 32;
  TrayIconImage img{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  // Pixel indexes run from 0 to 31, so the centre lies at 15.5, and the radius of 15 keeps the
  // disc inside the image. Pixels beyond it keep the zero fill and stay transparent.
  const double c = (kSize - 1) / 2.0, r = kSize / 2.0 - 1;
  for (unsigned y = 0; y < kSize; ++y) {
    for (unsigned x = 0; x < kSize; ++x) {
      const double d = std::hypot(x - c, y - c);
      if (d > r) continue;
      auto* p = &img.rgba[(y * kSize + x) * 4];
      p[0] = 0x3b, p[1] = 0x5b, p[2] = 0xdb;
      // The outer ring, at distances above 14 and up to 15, gets about half the alpha, which
      // softens the edge.
      p[3] = d > r - 1 ? 0x80 : 0xff;
    }
  }
  return img;
}

// The buffer must hold exactly four bytes a pixel: a 2 by 2 image needs 16. The side limit caps
// the data at 1024 * 1024 * 4 = 4194304 bytes, and the size_t operand makes the product run in
// that type.
bool usable(const TrayIconImage& img) {
  constexpr unsigned kMaxSide = 1024;
  return img.width > 0 && img.height > 0 && img.width <= kMaxSide && img.height <= kMaxSide &&
         img.rgba.size() == std::size_t{img.width} * img.height * 4;
}

// dbusmenu treats "_" as the mnemonic marker; a literal one is doubled.
std::string menu_label(std::string_view text) {
  // For example, "save_as" goes out as "save__as".
  std::string out;
  for (char ch : text) {
    if (ch == '_') out += '_';
    out += ch;
  }
  return out;
}

// The state behind both exported objects. The options, the pixels and the icon size are filled in
// before the export and stay as they are afterwards, while bus_name, alive and hosted still
// change.
struct Core {
  TrayIconOptions options;
  std::vector<std::uint8_t> argb;  // ARGB32 in network byte order, as IconPixmap carries it
  unsigned icon_w = 0, icon_h = 0;
  // An owned reference, dropped when the last holder of the core lets go, so callbacks that hold
  // the core can still use the connection.
  GDBusConnection* connection = nullptr;
  std::string bus_name;
  // Cleared by the item's destructor. Callbacks can hold the core for longer than the item lives,
  // so they test this before running application code or registering again.
  bool alive = true;
  // Whether a watcher owns its name; read from any thread by the pages' commands.
  std::atomic<bool> hosted{false};

  ~Core() {
    if (connection) g_object_unref(connection);
  }

  int entry_count() const { return static_cast<int>(options.menu.size()); }
  // With three entries the known ids are 0 to 3. The root is among them but has no entry, so code
  // that calls entry() must rule out 0 first; entry 1 is menu[0].
  bool known(int id) const { return id >= 0 && id <= entry_count(); }
  const TrayMenuEntry& entry(int id) const { return options.menu[static_cast<std::size_t>(id - 1)]; }

  // Offers a single size as width, height and raw bytes. The byte array is a copy, so argb stays
  // in place for the next read of the property.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(icon_w), static_cast<gint32>(icon_h), bytes);
    return g_variant_builder_end(&b);
  }

  // Returns a floating variant, which GLib consumes, or null for an unknown name, which
  // on_item_property turns into a D-Bus error.
  GVariant* item_property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(options.id.c_str());
    if (name == "Title") return g_variant_new_string(options.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps();
    // An empty array has no child to take its type from, so the element type must be given.
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           options.tooltip.c_str(), "");
    }
    // False tells the host that the item handles Activate itself, so a primary click need not open
    // the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kSniMenuPath.data());
    // Empty names leave the pixmap as the one icon on offer.
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName")
      return g_variant_new_string("");
    return nullptr;
  }

  GVariant* menu_property(std::string_view name) const {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // One item's properties, limited to `names` when it is not empty.
  GVariant* entry_properties(int id, const std::vector<std::string>& names) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* key, GVariant* value) {
      bool wanted = names.empty();
      for (const auto& n : names) wanted = wanted || n == key;
      if (wanted) {
        g_variant_builder_add(&b, "{sv}", key, value);
      } else {
        // The value arrives floating with no owner. The builder would have consumed it, so an
        // unwanted one has to be sunk and released here or it leaks.
        g_variant_unref(g_variant_ref_sink(value));
      }
    };
    // The root has no entry behind it; its one property tells the host that there are children to
    // show.
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else {
      const auto& e = entry(id);
      add("type", g_variant_new_string("standard"));
      add("label", g_variant_new_string(menu_label(e.label).c_str()));
      add("enabled", g_variant_new_boolean(e.enabled));
      add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  // Builds one node as id, properties and children. Only the root has children, so a depth of 0
  // gives the root alone and 1 gives it with its entries. The protocol's -1 for no limit also
  // passes the test; the entries then get -2, which changes nothing for them.
  GVariant* layout(int id, int depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (int child = 1; child <= entry_count(); ++child)
        g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
    }
    // The "av" format takes the builder itself and ends it, so there is no separate end call for
    // the children.
    return g_variant_new("(i@a{sv}av)", id, entry_properties(id, names), &children);
  }

  // Drops clicks on the root and on disabled entries, even if a host sends them. The application
  // gets its own id of the entry, not the menu position. Callers check known() first, because a
  // larger id would index past the menu.
  void click(int id) const {
    if (id >= 1 && entry(id).enabled && options.on_menu) options.on_menu(entry(id).id);
  }
};

using CoreRef = std::shared_ptr<Core>;

// GLib's user data is a heap-allocated CoreRef, one for each exported object or registration call.
// Deleting it gives up that holder's share of the core.
void free_core_ref(gpointer p) { delete static_cast<CoreRef*>(p); }
Core& core_of(gpointer p) { return **static_cast<CoreRef*>(p); }

// The "&s" format only lends the string, so each one is copied into the vector. The iterator stays
// with the caller, who frees it.
std::vector<std::string> strings(GVariantIter* iter) {
  std::vector<std::string> out;
  const gchar* s = nullptr;
  while (g_variant_iter_next(iter, "&s", &s)) out.emplace_back(s);
  return out;
}

// Returning an error consumes the invocation, so the handlers leave right after this call.
void invalid_id(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "Unknown menu item id %d", id);
}

// Serves the item's four methods, none of which returns a value, so one empty reply fits them all.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer user) {
  Core& core = core_of(user);
  const std::string_view m = method;
  // The reply goes out before the application's callback, so the host does not wait for whatever
  // the click starts.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!core.alive || !core.options.on_click) return;
  if (m == "Activate") {
    core.options.on_click(TrayMouseButton::Left);
  } else if (m == "SecondaryActivate") {
    core.options.on_click(TrayMouseButton::Middle);
  } else if (m == "ContextMenu") {
    core.options.on_click(TrayMouseButton::Right);
  }
  // Scroll means nothing to this icon.
}

// Decodes a menu call and answers it from the core. Each path must answer the invocation exactly
// once, since the return functions consume it, and clicks run only after the reply.
void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
  Core& core = core_of(user);
  const std::string_view m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariantIter* names_iter = nullptr;
    // An array format such as "as" hands out a heap-allocated iterator, which must be freed once
    // the names are copied.
    g_variant_get(params, "(iias)", &parent, &depth, &names_iter);
    auto names = strings(names_iter);
    g_variant_iter_free(names_iter);
    // The check comes before layout(), which uses the id as an index into the menu.
    if (!core.known(parent)) return invalid_id(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, core.layout(parent, depth, names)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids_iter = nullptr;
    GVariantIter* names_iter = nullptr;
    g_variant_get(params, "(aias)", &ids_iter, &names_iter);
    std::vector<int> ids;
    gint32 id = 0;
    while (g_variant_iter_next(ids_iter, "i", &id)) ids.push_back(id);
    g_variant_iter_free(ids_iter);
    auto names = strings(names_iter);
    g_variant_iter_free(names_iter);
    // No ids means the whole menu: with two entries the list becomes 0, 1, 2.
    if (ids.empty()) {
      for (int i = 0; i <= core.entry_count(); ++i) ids.push_back(i);
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (int i : ids) {
      // Unknown ids are left out without an error, because this reply has no place to list them.
      if (core.known(i)) g_variant_builder_add(&b, "(i@a{sv})", i, core.entry_properties(i, names));
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (!core.known(id)) return invalid_id(invocation, id);
    // Filtering by the one name gives a dictionary with at most one pair. The lookup returns a
    // reference of its own, so the dictionary can be released before the value is used.
    GVariant* props = core.entry_properties(id, {name});
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(g_variant_ref_sink(props));
    // Asking the root for "label" ends here, for example, as it carries only "children-display".
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "Menu item %d has no property %s", id, name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // The looked-up value was not floating, so the reply took its own reference and this one still
    // has to be dropped.
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    // The null pointers skip the event's data and timestamp, which play no part here.
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!core.known(id)) return invalid_id(invocation, id);
    // The event string is borrowed from the parameters, which belong to the invocation that the
    // reply consumes, so it is compared first. Other events are acknowledged and have no effect.
    const bool clicked = std::string_view(event) == "clicked";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked && core.alive) core.click(id);
  } else if (m == "EventGroup") {
    GVariantIter* iter = nullptr;
    g_variant_get(params, "(a(isvu))", &iter);
    // Clicks are gathered here and run after the reply, while unknown ids go back as errors. In a
    // menu of two entries, clicks on 1 and 7 run entry 1 and report 7.
    std::vector<int> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!core.known(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (std::string_view(event) == "clicked") {
        clicked.push_back(id);
      }
    }
    g_variant_iter_free(iter);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (int c : clicked) {
      // Read again for each click, because the callback of an earlier one may have ended the item.
      if (core.alive) core.click(c);
    }
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!core.known(id)) return invalid_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));  // the menu never changes
  } else if (m == "AboutToShowGroup") {
    GVariantIter* iter = nullptr;
    g_variant_get(params, "(ai)", &iter);
    // The menu is fixed, so the list of updates stays empty and only unknown ids are reported.
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    while (g_variant_iter_next(iter, "i", &id)) {
      if (!core.known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(iter);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "Unknown method %s", method);
  }
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError** error, gpointer user) {
  GVariant* v = core_of(user).item_property(name);
  // GLib expects the error to be set whenever a property getter returns null.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s", name);
  return v;
}

GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError** error, gpointer user) {
  GVariant* v = core_of(user).menu_property(name);
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s", name);
  return v;
}

// The null slot is the property setter: the introspection data declares every property as
// read-only.
const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {on_menu_call, on_menu_property, nullptr, {}};

// Runs once for each registration call, whether it succeeded, failed or was cancelled, which makes
// it the place to free the core reference that call carried.
void on_registered(GObject* source, GAsyncResult* result, gpointer user) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error) {
    // Cancellation comes from the item's own destructor and is no refusal by the watcher, so it is
    // not logged.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      log::warn(log::targets::kApp, "[zarn-tray] The status notifier watcher refused the tray icon: {}",
                error->message);
    g_error_free(error);
  }
  free_core_ref(user);
}

// Sends the bus name, which must therefore be claimed before the first call. The call is
// asynchronous; its new CoreRef keeps the core alive until on_registered frees it.
void register_with_watcher(const CoreRef& core, GCancellable* cancellable) {
  g_dbus_connection_call(core->connection, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", core->bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_registered, new CoreRef(core));
}

// User data of the owner-change subscription. It holds a counted reference to the cancellable,
// which free_watch_context drops when GLib lets go of the subscription.
struct WatchContext {
  CoreRef core;
  GCancellable* cancellable;
};

void on_watcher_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* params, gpointer user) {
  auto* ctx = static_cast<WatchContext*>(user);
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
  // An empty new owner means that the watcher has left the bus. The icon then counts as not hosted
  // until another watcher takes the name.
  ctx->core->hosted = new_owner && *new_owner;
  // A watcher that starts (or restarts) forgets every item, so each new owner is told again.
  if (ctx->core->alive && new_owner && *new_owner) register_with_watcher(ctx->core, ctx->cancellable);
}

void free_watch_context(gpointer p) {
  auto* ctx = static_cast<WatchContext*>(p);
  g_object_unref(ctx->cancellable);
  delete ctx;
}

// Blocks for up to 2000 ms. A failed or timed-out call counts as no watcher, and the subscription
// still catches one that takes the name later.
bool watcher_present(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

// A well-known name of the item's own, as watchers expect; the unique name if the bus refuses it.
std::string claim_name(GDBusConnection* connection) {
  // Tells apart several icons of one process: in process 4242 the names end in -4242-1, then
  // -4242-2.
  static std::atomic<unsigned> counter{0};
  std::string name =
      "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // With the do-not-queue flag the bus answers at once when the name is taken instead of placing
  // this connection in line for it. Any result but primary owner leads to the unique name.
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  // Stays 0 when the call fails, so a failure takes the same path as a refusal.
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result == kPrimaryOwner) return name;
  const gchar* unique = g_dbus_connection_get_unique_name(connection);
  return unique ? unique : "";
}

// The handle the application keeps; destroying it withdraws the icon. Creation fills in the ids
// one by one and 0 means not done yet, so the destructor also cleans up an item whose export
// failed halfway.
class SniItem final : public StatusNotifierItem {
 public:
  SniItem(CoreRef core, TrayRegistration registration)
      : core_(std::move(core)), registration_(registration) {}

  ~SniItem() override {
    // Cleared before anything is torn down, so a callback that still runs through its own core
    // reference does no more work for the application.
    core_->alive = false;
    // Ends registration calls still in flight; each one then reaches on_registered with a
    // cancelled error and frees its reference.
    g_cancellable_cancel(cancellable_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(core_->connection, subscription_);
    if (item_id_) g_dbus_connection_unregister_object(core_->connection, item_id_);
    if (menu_id_) g_dbus_connection_unregister_object(core_->connection, menu_id_);
    // Only a claimed well-known name has to be released. A unique name starts with a colon, and
    // the name is still empty if creation failed before the claim.
    if (core_->bus_name.starts_with("org.kde.")) {
      g_dbus_connection_call(core_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", core_->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             -1, nullptr, nullptr, nullptr);
    }
    // The release is only queued so far. The flush waits until it is written out, before the
    // connection can go away with the core.
    g_dbus_connection_flush_sync(core_->connection, nullptr, nullptr);
    g_object_unref(cancellable_);
  }

  TrayRegistration registration() const override { return registration_; }
  bool hosted() const override { return core_->hosted; }
  const std::string& bus_name() const override { return core_->bus_name; }

  CoreRef core_;
  TrayRegistration registration_;
  GCancellable* cancellable_ = g_cancellable_new();
  guint item_id_ = 0, menu_id_ = 0, subscription_ = 0;
};

}  // namespace

// Fails only when there is no bus connection or an object cannot be exported. A missing watcher is
// no error: the item comes back with NoWatcher and registers once one appears.
Result<std::unique_ptr<StatusNotifierItem>> create_status_notifier_item(TrayIconOptions options) {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  if (options.bus_address.empty()) {
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // GLib's default ends the process when the session bus goes away; losing the tray is no
    // reason to cut a recording short.
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  } else {
    // A given address gets a connection of its own instead of the process-wide shared one. The
    // message bus flag makes GLib say hello to the bus, which is how the connection gets its
    // unique name.
    connection = g_dbus_connection_new_for_address_sync(
        options.bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  }
  if (!connection) {
    std::string message = std::string("No session bus: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }

  auto core = std::make_shared<Core>();
  // The core owns the connection from here on, so the error returns below need no unref of their
  // own.
  core->connection = connection;
  core->options = std::move(options);
  // A named object, because img may refer to it until the conversion is done. The badge is drawn
  // only when the given icon is not usable.
  const TrayIconImage fallback = usable(core->options.icon) ? TrayIconImage{} : builtin_icon();
  const TrayIconImage& img = usable(core->options.icon) ? core->options.icon : fallback;
  core->icon_w = img.width;
  core->icon_h = img.height;
  core->argb.resize(img.rgba.size());
  // Moves alpha from the end of each pixel to the front: the bytes 3b 5b db ff become ff 3b 5b db.
  // Working byte by byte gives network order whatever the machine's own order is.
  for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    core->argb[i] = img.rgba[i + 3];
    core->argb[i + 1] = img.rgba[i];
    core->argb[i + 2] = img.rgba[i + 1];
    core->argb[i + 3] = img.rgba[i + 2];
  }
  // Must follow the loop, since img may refer to these pixels. From here on only argb is read.
  core->options.icon.rgba.clear();

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Made before the exports, so that an early return destroys it and withdraws whatever was
  // already registered.
  auto item = std::make_unique<SniItem>(core, TrayRegistration::NoWatcher);
  // GLib 2.74 leaves the data of a failed registration (another icon of this process still
  // exported on the bus) to the caller; later releases may free it themselves, so it is freed here
  // only on the older ones: a leak there is harmless, a second free is not.
  const auto register_object = [&](std::string_view path, const char* interface,
                                   const GDBusInterfaceVTable* vtable) {
    auto* ref = new CoreRef(core);
    const guint id = g_dbus_connection_register_object(connection, path.data(),
                                                       g_dbus_node_info_lookup_interface(node, interface),
                                                       vtable, ref, free_core_ref, &error);
    // glib_check_version returns null when the running GLib is at least the given version, so a
    // non-null answer marks the older releases.
    if (id == 0 && glib_check_version(2, 75, 0) != nullptr) free_core_ref(ref);
    return id;
  };
  item->item_id_ = register_object(kSniItemPath, kItemInterface, &kItemVTable);
  // The menu is tried only after the item succeeded. One test of menu_id_ then covers both
  // failures, and the error is not set twice.
  if (item->item_id_ != 0) item->menu_id_ = register_object(kSniMenuPath, kMenuInterface, &kMenuVTable);
  g_dbus_node_info_unref(node);
  if (item->menu_id_ == 0) {
    std::string message =
        std::string("Could not export the tray icon: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }

  // Claimed after the exports, so the objects already answer when others first see the name.
  core->bus_name = claim_name(connection);
  // The null destination broadcasts the signal, and parent 0 marks the whole menu as changed.
  g_dbus_connection_emit_signal(connection, nullptr, kSniMenuPath.data(), kMenuInterface, "LayoutUpdated",
                                g_variant_new("(ui)", kLayoutRevision, 0), nullptr);

  // Subscribed before asking whether a watcher is there, so one that appears in between is not missed.
  item->subscription_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_owner_changed,
      new WatchContext{core, G_CANCELLABLE(g_object_ref(item->cancellable_))}, free_watch_context);
  // The signal reports only changes of owner, so a watcher that was already running has to be
  // asked for.
  if (watcher_present(connection)) {
    // Records what was found at creation and is not updated later; hosted is the value that
    // follows the watcher as it comes and goes.
    item->registration_ = TrayRegistration::WatcherPresent;
    core->hosted = true;
    register_with_watcher(core, item->cancellable_);
  }
  return item;
}

}  // namespace zarn::shell
