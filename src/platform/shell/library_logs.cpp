/*
 * Installs a GLib log writer that passes library messages on to the application's log. For each
 * entry the writer finds the domain and the text among the fields, derives a level and a target
 * from them, and writes one line if the log wants that level.
 */
#include "platform/shell/library_logs.hpp"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>

#include "base/logging/log.hpp"

namespace zarn::shell {

namespace {

// The accessibility bus library hands GLib a null source to unref, about twenty times at each
// start; GLib's check turns it away and nothing is lost, so it is a warning, not an error of ours.
constexpr std::string_view kAccessibilitySourceDomain = "GLib";
// Compared as a whole, so any difference in wording leaves the message an error.
constexpr std::string_view kAccessibilitySourceMessage = "g_source_unref: assertion 'source != NULL' failed";

// The flags are a bit mask that can carry more than the level, so bits are tested, from most to
// least severe. The accessibility case has to come first, because the next test would catch every
// critical message.
logging::Level level_of(GLogLevelFlags flags, std::string_view domain, std::string_view message) {
  if ((flags & G_LOG_LEVEL_CRITICAL) && domain == kAccessibilitySourceDomain &&
      message == kAccessibilitySourceMessage)
    return logging::Level::Warn;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logging::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return logging::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logging::Level::Info;
  return logging::Level::Debug;
}

// A negative length marks text ending in a null byte; otherwise the length rules and there may be
// no terminator. The view points into GLib's field and must not outlive the writer call.
std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain, message;
  for (gsize i = 0; i < count; ++i) {
    // Fields are matched by key, not position; an absent one leaves its view empty.
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  const logging::Level level = level_of(flags, domain, message);
  const std::string_view target = library_log_target(domain);
  // A filtered message still counts as handled, and asking first saves building the line.
  if (!logging::enabled(level, target)) return G_LOG_WRITER_HANDLED;
  std::string line;
  if (!domain.empty()) {
    line.append(domain);
    line.append(": ");
  }
  line.append(message);
  logging::log_message(level, target, line);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view library_log_target(std::string_view domain) {
  // Matched by prefix, so "WebKitGTK" goes to "webkit", while "Gdk" or an empty domain falls
  // through to "gtk".
  if (domain.starts_with("WebKit") || domain.starts_with("JavaScriptCore") || domain.starts_with("JSC"))
    return "webkit";
  return "gtk";
}

void route_library_logs() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_to_log, nullptr, nullptr); });
}

}  // namespace zarn::shell
