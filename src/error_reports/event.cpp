#include "error_reports/event.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#ifndef ZARN_VERSION
#error "ZARN_VERSION must be defined by the build"
#endif

namespace zarn::sentry {
namespace {

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
    case Level::fatal:
      return "fatal";
  }
  return "error";
}

std::string make_event_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The id only needs to be unique, not secret.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string format_timestamp(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  long millis = static_cast<long>(ms.count() % 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string_view client_name() {
  static const std::string name = std::string("zarn/") + ZARN_VERSION;
  return name;
}

std::string event_json(const EventFields& f) {
  nlohmann::ordered_json j;
  j["event_id"] = f.event_id;
  j["timestamp"] = format_timestamp(f.timestamp);
  j["platform"] = "native";
  j["level"] = level_name(f.level);
  j["message"] = {{"formatted", f.message}};
  j["release"] = f.release;
  j["sdk"] = {{"name", "zarn"}, {"version", ZARN_VERSION}};
  return dump(j);
}

std::string event_envelope(const EventFields& f) {
  const std::string payload = event_json(f);
  nlohmann::ordered_json header;
  header["event_id"] = f.event_id;
  header["sent_at"] = format_timestamp(std::chrono::system_clock::now());
  nlohmann::ordered_json item;
  item["type"] = "event";
  item["length"] = payload.size();
  item["content_type"] = "application/json";
  return dump(header) + "\n" + dump(item) + "\n" + payload + "\n";
}

std::string auth_header(std::string_view public_key) {
  return fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client_name(), public_key);
}

}  // namespace zarn::sentry
