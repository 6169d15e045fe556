/*
 * Puts a status notifier item on a private session bus and plays its two desktop neighbours: the
 * watcher it registers with, and the host that reads its properties and calls its methods. The
 * fixture plays the host through a second connection, caller_, which sends its calls to the item's
 * bus name, so tests check what comes back over D-Bus. The callbacks built in options() append to
 * menu_ids_ and clicks_, which tests compare after a call. A test runs create() first, because
 * call() and the helpers built on it use item_.
 */
#include "platform/shell/tray_sni.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/sni_watcher.hpp"

namespace zarn::shell {
namespace {

using testing::tray::connect;
using testing::tray::FakeWatcher;
using testing::tray::pump_until;

class TrayOnPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = bus_.address();
    ASSERT_FALSE(address_.empty()) << "no private session bus";
    caller_ = connect(address_);
    ASSERT_NE(caller_, nullptr);
  }

  void TearDown() override {
    // The item goes first, while the bus and the vectors its callbacks write to still exist. Both
    // vectors are declared after item_, so plain member destruction would end them before it.
    item_.reset();
    // TearDown runs even when an assertion in SetUp failed, so there may be no connection yet.
    if (caller_) {
      g_dbus_connection_close_sync(caller_, nullptr, nullptr);
      g_object_unref(caller_);
    }
  }

  TrayIconOptions options() {
    TrayIconOptions o;
    o.id = "ai.zarn.desktop";
    o.title = "Zarn";
    o.tooltip = "Zarn - Hold Control+Option to record";
    o.menu = {{"settings", "Settings", true}, {"quit", "Quit", true}};
    // The id is copied into a string, so the record does not depend on the view outliving the
    // callback.
    o.on_menu = [this](std::string_view id) { menu_ids_.emplace_back(id); };
    o.on_click = [this](TrayMouseButton b) { clicks_.push_back(b); };
    // The item, caller_ and the fake watchers must share this one bus to see each other.
    o.bus_address = address_;
    return o;
  }

  void create(TrayIconOptions o) {
    auto item = create_status_notifier_item(std::move(o));
    ASSERT_TRUE(item) << item.error();
    item_ = std::move(*item);
  }

  using Reply = testing::tray::Reply;
  // Calls the item as a tray host would.
  void call(Reply& reply, const char* path, const char* interface, const char* method, GVariant* params) {
    // A D-Bus error counts as an answer: only done is asserted here, and the test looks at error
    // itself. The check of an unknown menu id relies on that.
    testing::tray::call(caller_, item_->bus_name(), reply, path, interface, method, params);
    ASSERT_TRUE(reply.done) << method << " got no answer";
  }

  std::vector<testing::tray::MenuRow> layout() {
    Reply r;
    // Parent 0 is the root of the menu, depth -1 asks for the whole tree, and an empty list of
    // names asks for every property.
    call(r, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(r.error, "");
    return r.value ? testing::tray::menu_rows(r.value) : std::vector<testing::tray::MenuRow>{};
  }

  // Get answers with a tuple holding one variant. The result is that variant, still wrapped, so
  // the caller unwraps it with g_variant_get_variant and unrefs both, or gets null when there was
  // no value.
  GVariant* item_property(Reply& r, const char* name) {
    call(r, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    EXPECT_EQ(r.error, "");
    return r.value ? g_variant_get_child_value(r.value, 0) : nullptr;
  }

  // Declared first so that it is destroyed last, after the members that depend on the bus.
  testing::tray::PrivateBus bus_;
  std::string address_;
  GDBusConnection* caller_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
  std::vector<std::string> menu_ids_;
  std::vector<TrayMouseButton> clicks_;
};

TEST_F(TrayOnPrivateBus, registers_with_the_watcher_and_describes_itself) {
  // The watcher must be ready before create(), since registration() is read straight after it and
  // has to say WatcherPresent.
  FakeWatcher watcher(address_);
  ASSERT_TRUE(watcher.ready());
  create(options());
  EXPECT_EQ(item_->registration(), TrayRegistration::WatcherPresent);
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  EXPECT_EQ(watcher.registered, std::vector<std::string>{item_->bus_name()});

  Reply tip, menu, is_menu;
  GVariant* tooltip = item_property(tip, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  GVariant* inner = g_variant_get_variant(tooltip);
  const gchar* title = nullptr;
  // The "&s" form borrows the string from inner, so title must be compared before inner is
  // unreferenced. The null arguments skip the icon name, the pixmaps and the body text.
  g_variant_get(inner, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Zarn - Hold Control+Option to record");
  g_variant_unref(inner);
  g_variant_unref(tooltip);

  GVariant* path = item_property(menu, "Menu");
  ASSERT_NE(path, nullptr);
  GVariant* p = g_variant_get_variant(path);
  // This has to be the same path that layout() and the menu events call.
  EXPECT_STREQ(g_variant_get_string(p, nullptr), "/MenuBar");
  g_variant_unref(p);
  g_variant_unref(path);

  // A host that thinks the item is only a menu opens it on a left click.
  GVariant* flag = item_property(is_menu, "ItemIsMenu");
  ASSERT_NE(flag, nullptr);
  GVariant* f = g_variant_get_variant(flag);
  EXPECT_FALSE(g_variant_get_boolean(f));
  g_variant_unref(f);
  g_variant_unref(flag);
}

TEST_F(TrayOnPrivateBus, icon_pixels_go_out_as_argb_in_network_order) {
  auto o = options();
  // Two pixels in RGBA order. The first, 10 20 30 with alpha 40, must go out as 40 10 20 30: alpha
  // moves to the front and the colours keep their order.
  o.icon = {2, 1, {0x10, 0x20, 0x30, 0x40, 0xaa, 0xbb, 0xcc, 0xdd}};
  create(std::move(o));
  Reply r;
  GVariant* prop = item_property(r, "IconPixmap");
  ASSERT_NE(prop, nullptr);
  GVariant* pixmaps = g_variant_get_variant(prop);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  // The pointer leads into bytes, so the comparison has to come before bytes is unreferenced.
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n),
            (std::vector<std::uint8_t>{0x40, 0x10, 0x20, 0x30, 0xdd, 0xaa, 0xbb, 0xcc}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  g_variant_unref(prop);
}

TEST_F(TrayOnPrivateBus, an_image_of_the_wrong_size_falls_back_to_the_built_in_icon) {
  auto o = options();
  // A 64 by 64 picture needs 64 * 64 * 4 = 16384 bytes, and this one has 10.
  o.icon = {64, 64, std::vector<std::uint8_t>(10, 0xff)};
  create(std::move(o));
  Reply r;
  GVariant* prop = item_property(r, "IconPixmap");
  ASSERT_NE(prop, nullptr);
  GVariant* pixmaps = g_variant_get_variant(prop);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_GT(w, 0);
  // The size of the built-in icon is left open; only four bytes for each pixel are required. The
  // bad picture sent as it is would fail here, with 10 against 16384.
  EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(w) * h * 4);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  g_variant_unref(prop);
}

TEST_F(TrayOnPrivateBus, activation_methods_report_the_matching_button) {
  create(options());
  const struct {
    const char* method;
    TrayMouseButton button;
  } cases[] = {{"Activate", TrayMouseButton::Left},
               {"SecondaryActivate", TrayMouseButton::Middle},
               {"ContextMenu", TrayMouseButton::Right}};
  for (const auto& c : cases) {
    // Emptied for each case, so the comparison below also catches a click reported twice.
    clicks_.clear();
    Reply r;
    call(r, "/StatusNotifierItem", "org.kde.StatusNotifierItem", c.method, g_variant_new("(ii)", 10, 20));
    EXPECT_EQ(r.error, "") << c.method;
    EXPECT_EQ(clicks_, std::vector<TrayMouseButton>{c.button}) << c.method;
  }
  clicks_.clear();
  Reply scroll;
  // Scrolling must be answered without an error, yet count neither as a click nor as a menu
  // choice.
  call(scroll, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
       g_variant_new("(is)", 120, "vertical"));
  EXPECT_EQ(scroll.error, "");
  EXPECT_TRUE(clicks_.empty());
  EXPECT_TRUE(menu_ids_.empty());
}

TEST_F(TrayOnPrivateBus, the_layout_lists_settings_then_quit) {
  create(options());
  auto rows = layout();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "Settings");
  EXPECT_EQ(rows[1].label, "Quit");
  EXPECT_TRUE(rows[0].enabled && rows[1].enabled);
  EXPECT_NE(rows[0].id, rows[1].id);
}

TEST_F(TrayOnPrivateBus, clicking_a_menu_item_hands_its_id_to_the_callback) {
  create(options());
  auto rows = layout();
  ASSERT_EQ(rows.size(), 2u);
  Reply about;
  call(about, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  EXPECT_EQ(about.error, "");

  Reply hovered, clicked;
  // An event carries the row's number, the kind of event, a data value and a timestamp. The number
  // comes from the layout, and the item has to turn it back into the id "quit".
  call(hovered, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", rows[1].id, "hovered", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(menu_ids_.empty()) << "only a click acts";
  call(clicked, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", rows[1].id, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_EQ(clicked.error, "");
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"quit"});
  EXPECT_TRUE(clicks_.empty());

  Reply unknown;
  // A number outside the menu gets an error as its answer, and the one recorded choice stays the
  // only one.
  call(unknown, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", 99, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_NE(unknown.error, "");
  EXPECT_EQ(menu_ids_.size(), 1u);
}

TEST_F(TrayOnPrivateBus, a_disabled_item_ignores_clicks) {
  auto o = options();
  o.menu[0].enabled = false;
  create(std::move(o));
  auto rows = layout();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].enabled);
  Reply r;
  // A host may send a click for a greyed row all the same, so the item itself has to drop it. Only
  // the callback is checked, not the answer.
  call(r, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", rows[0].id, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(menu_ids_.empty());
}

TEST_F(TrayOnPrivateBus, without_a_watcher_it_says_so_and_registers_once_one_appears) {
  create(options());
  EXPECT_EQ(item_->registration(), TrayRegistration::NoWatcher);
  EXPECT_FALSE(item_->hosted());
  // Started after the item, which has to notice the newcomer and register without being told.
  FakeWatcher watcher(address_);
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  EXPECT_EQ(watcher.registered, std::vector<std::string>{item_->bus_name()});
  EXPECT_TRUE(item_->hosted());
}

TEST_F(TrayOnPrivateBus, it_knows_when_its_host_goes_away) {
  // Held by pointer so that the watcher can leave in the middle of the test.
  auto watcher = std::make_unique<FakeWatcher>(address_);
  ASSERT_TRUE(watcher->ready());
  create(options());
  EXPECT_TRUE(item_->hosted());
  watcher.reset();
  EXPECT_TRUE(pump_until([&] { return !item_->hosted(); })) << "the item still counts on a host that left";
}

TEST_F(TrayOnPrivateBus, a_refused_registration_is_logged_once_under_the_tray_prefix_alone) {
  FakeWatcher watcher(address_);
  ASSERT_TRUE(watcher.ready());
  // Set before create(), because the registration it refuses starts there.
  watcher.refusal = "no room in this tray";
  testing::LogCapture logs;
  create(options());
  ASSERT_TRUE(pump_until([&] { return !logs.matching("no room in this tray").empty(); }));
  const auto lines = logs.matching("no room in this tray");
  ASSERT_EQ(lines.size(), 1u);
  // Level and tray prefix must stand side by side, so a second tag between them fails the test.
  EXPECT_NE(lines[0].find("][WARN] [zarn-tray] The status notifier watcher refused the tray icon: "),
            std::string::npos)
      << lines[0];
}

TEST_F(TrayOnPrivateBus, no_bus_is_an_error_not_a_crash) {
  auto o = options();
  o.bus_address = "unix:path=/nonexistent/zarn-no-bus";
  // Called directly, since the fixture's create() asserts success.
  auto item = create_status_notifier_item(std::move(o));
  ASSERT_FALSE(item);
  EXPECT_NE(item.error().find("No session bus"), std::string::npos) << item.error();
}

}  // namespace
}  // namespace zarn::shell
