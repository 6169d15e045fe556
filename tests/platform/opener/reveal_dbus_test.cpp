/*
 * Checks that opener::reveal asks a file manager over D-Bus, using a fake one on a private session
 * bus. The fake serves its object from its own thread and main loop, while the constructor blocks
 * until that thread reports success or failure. Incoming calls append URIs to a list that the test
 * thread reads under the same mutex. The test points the session bus variable at the private bus,
 * calls reveal, then compares the URIs and makes sure the fallback opener did not run.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/opener/opener.hpp"
#include "support/private_bus.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

// A session bus of the test's own with a file manager on it that records what it was shown.
class FakeFileManager {
 public:
  // bus_ is declared before address_, so it is already constructed here. With an empty address no
  // thread starts, state_ stays 0 and ready() is false.
  FakeFileManager() : address_(bus_.address()) {
    if (address_.empty()) return;
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    // Waits for serve() to settle state_, which is why ready() can read it later without the lock.
    cv_.wait(lock, [&] { return state_ != 0; });
  }

  ~FakeFileManager() {
    if (thread_.joinable()) {
      g_main_loop_quit(loop_);
      thread_.join();
    }
  }

  bool ready() const { return state_ == 1; }
  const std::string& address() const { return address_; }
  // Returns a copy, because on_call may append from the serving thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string(method) == "ShowItems") {
      GVariantIter* iter = nullptr;
      const gchar* startup = nullptr;
      // The iterator is owned here and freed below, while the '&' strings are borrowed from
      // params; emplace_back copies each URI into shown_.
      g_variant_get(params, "(as&s)", &iter, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(self->mu_);
      while (g_variant_iter_next(iter, "&s", &uri)) self->shown_.emplace_back(uri);
      g_variant_iter_free(iter);
    }
    // Answered after the URIs are stored, so a caller that has its reply can rely on shown()
    // holding them.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread default at registration, so
    // this push has to come before the object is registered.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    bool ok = conn != nullptr &&
              g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr) > 0;
    // The name is requested only once the object is registered, so a client that finds the name
    // also finds something to answer it.
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    g_clear_error(&error);
    {
      std::lock_guard lock(mu_);
      // Published before the loop starts; a call that arrives in between waits in the context
      // until the loop dispatches it.
      state_ = ok ? 1 : 2;
    }
    cv_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Declared first and so destroyed last: the bus outlives the serving thread, which the
  // destructor joins.
  zarn::testing::PrivateBus bus_;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  int state_ = 0;  // 1 serving, 2 failed
  std::vector<std::string> shown_;
};

TEST(Reveal, asks_the_file_manager_on_the_session_bus_to_show_the_item) {
  FakeFileManager fm;
  ASSERT_TRUE(fm.ready()) << "no private session bus";
  // The spaces in the folder name force percent-encoding, which the URI check below looks for as
  // "zarn%20reveal%20".
  fs::path root = fs::temp_directory_path() / ("zarn reveal " + std::to_string(::getpid()));
  fs::create_directories(root);
  fs::path script = root / "fake-open";
  // Leaves a ".ran" marker if reveal falls back to opening the folder.
  std::ofstream(script) << "#!/bin/sh\ntouch \"$0.ran\"\n";
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("ZARN_TEST_OPENER_PROGRAM", script.c_str(), 1);
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the setenv that follows may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", fm.address().c_str(), 1);

  auto r = zarn::opener::reveal(root / "zarn.log");

  if (old) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ::unsetenv("ZARN_TEST_OPENER_PROGRAM");
  ASSERT_TRUE(r) << r.error();
  gchar* uri = g_filename_to_uri((root / "zarn.log").c_str(), nullptr, nullptr);
  // Comparing the whole list also catches a second ShowItems call or an extra URI.
  EXPECT_EQ(fm.shown(), std::vector<std::string>{uri});
  EXPECT_NE(std::string(uri).find("zarn%20reveal%20"), std::string::npos) << uri;
  g_free(uri);
  // Gives an opener started by mistake 100 ms to leave its marker before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(script.string() + ".ran")) << "the folder must not be opened as well";
  fs::remove_all(root);
}

}  // namespace
