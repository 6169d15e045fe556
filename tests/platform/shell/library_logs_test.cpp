/*
 * Checks that messages logged through GLib end up in the application's log under the right target
 * and level. The first test maps log domains to targets directly. The second sends real messages
 * through the installed writer into a temporary file and searches its text. Its order matters: the
 * file target and level are set before routing starts, and logging is reset before the file is
 * read.
 */
#include "platform/shell/library_logs.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/logging/log.hpp"
#include "support/files.hpp"

namespace zarn::shell {
namespace {

namespace fs = std::filesystem;

TEST(LibraryLogs, domains_map_to_the_window_and_web_view_targets) {
  // The empty string is a message without a domain, which also goes to "gtk".
  for (std::string_view d : {"Gtk", "Gdk", "GLib", "GLib-GIO", "GLib-GObject", "Pango", ""})
    EXPECT_EQ(library_log_target(d), "gtk") << d;
  for (std::string_view d : {"WebKit", "WebKitGTK", "JavaScriptCore"})
    EXPECT_EQ(library_log_target(d), "webkit") << d;
}

TEST(LibraryLogs, glib_messages_reach_the_log_under_their_target_and_below_warn_are_capped) {
  const fs::path file =
      fs::path(::testing::TempDir()) / ("library-logs-" + std::to_string(::getpid()) + ".log");
  fs::remove(file);
  ASSERT_TRUE(logging::install_file_target(file));
  // With the global level wide open, a message missing from the file was held back by the cap on
  // library logs and not by this setting.
  logging::set_max_level(logging::LevelFilter::Trace);
  route_library_logs();
  route_library_logs();  // a second call keeps the one writer
  g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk-warning-%d", 1);
  // GLib's critical level appears as ERROR in the log, its warning level as WARN.
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "webkit-critical");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "gio-message-capped");
  // The accessibility bus library's stray unref at start-up is a warning; GLib's other failed
  // checks stay errors.
  g_log("GLib", G_LOG_LEVEL_CRITICAL, "g_source_unref: assertion 'source != NULL' failed");
  g_log("GLib", G_LOG_LEVEL_CRITICAL, "g_source_destroy: assertion 'source != NULL' failed");
  // g_log_structured goes straight to GLib's log writer and skips handlers set for g_log, so both
  // ways in need a message.
  g_log_structured("Gdk", G_LOG_LEVEL_WARNING, "MESSAGE", "structured-%s", "warning");
  logging::test_seams::reset();
  const std::string text = zarn::testing::read_file(file);
  EXPECT_NE(text.find("[gtk][WARN] Gtk: gtk-warning-1"), std::string::npos) << text;
  EXPECT_NE(text.find("[webkit][ERROR] WebKit: webkit-critical"), std::string::npos) << text;
  EXPECT_NE(text.find("[gtk][WARN] Gdk: structured-warning"), std::string::npos) << text;
  EXPECT_NE(text.find("[gtk][WARN] GLib: g_source_unref: assertion 'source != NULL' failed"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[gtk][ERROR] GLib: g_source_destroy: assertion 'source != NULL' failed"),
            std::string::npos)
      << text;
  // The one message below warning level must be absent even though the log itself accepts Trace.
  EXPECT_EQ(text.find("gio-message-capped"), std::string::npos) << text;
  fs::remove(file);
}

}  // namespace
}  // namespace zarn::shell
