/*
 * Builds the texts sent for one error report: the event as JSON, the envelope around it and the
 * authentication header value. event_envelope renders the event first through event_json, because
 * the item header has to state its length. The event id comes in with the fields, so the envelope
 * header and the event inside carry the same one.
 */
#include "error_reports/event.hpp"

#include <fmt/format.h>

#include <ctime>

#include "base/crypto/random.hpp"
#include "base/json/value.hpp"
#include "base/json/write.hpp"
#include "base/text/utf8.hpp"
#include "base/version/version.hpp"

namespace zarn::error_reports {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warning:
      return "warning";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "error";
}

Result<std::string> make_event_id() {
  // A version 4 UUID without its dashes, as the receiver expects the id.
  std::string uuid = TRY(crypto::random_uuid());
  std::erase(uuid, '-');
  return uuid;
}

std::string format_timestamp(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  // The calendar conversion knows whole seconds only, so the milliseconds are split off first:
  // 1500 ms after the epoch gives 1 and 500, printed as "1970-01-01T00:00:01.500Z".
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  long millis = static_cast<long>(ms.count() % 1000);
  std::tm tm{};
  // gmtime_r fills the caller's struct instead of a shared buffer, so threads can format at the
  // same time.
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string_view client_name() {
  // Built once, on the first call; the returned view points into this static and so outlives the
  // call.
  static const std::string name = std::string("zarn/") + std::string(app_version());
  return name;
}

std::string event_json(const EventFields& f) {
  json::Value message = json::Value::object();
  // A message that is not valid UTF-8 is sent with its bad bytes replaced, never refused.
  message.push("formatted", text::to_valid_utf8(f.message));
  json::Value sdk = json::Value::object();
  sdk.push("name", "zarn");
  sdk.push("version", std::string(app_version()));
  json::Value j = json::Value::object();
  j.push("event_id", f.event_id);
  j.push("timestamp", format_timestamp(f.timestamp));
  j.push("platform", "native");
  j.push("level", level_name(f.level));
  j.push("message", std::move(message));
  j.push("release", text::to_valid_utf8(f.release));
  j.push("sdk", std::move(sdk));
  return json::dump(j);
}

std::string event_envelope(const EventFields& f) {
  const std::string payload = event_json(f);
  json::Value header = json::Value::object();
  header.push("event_id", f.event_id);
  // The time the envelope is built, which can be later than the event's own timestamp.
  header.push("sent_at", format_timestamp(std::chrono::system_clock::now()));
  json::Value item = json::Value::object();
  item.push("type", "event");
  // Counts the payload's bytes as dumped, without the newline that follows it. The payload must go
  // out unchanged after this, or the length no longer fits.
  item.push("length", payload.size());
  item.push("content_type", "application/json");
  return json::dump(header) + "\n" + json::dump(item) + "\n" + payload + "\n";
}

std::string auth_header(std::string_view public_key) {
  return fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client_name(), public_key);
}

}  // namespace zarn::error_reports
