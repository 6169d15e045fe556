#pragma once

// The meeting detector's events, to every window.

#include <cstdint>
#include <string>

#include "base/json/event.hpp"
#include "base/json/record.hpp"

namespace zarn::meeting_detector {

// "meeting-detected": a call's signals persisted long enough to count as a meeting.
struct MeetingDetectedEvent {
  std::string app_name;
  std::string bundle_id;
  float confidence = 0;  // min(0.5 × signal_count, 1)
  std::uint8_t signal_count = 0;
  std::uint64_t detected_at_ms = 0;  // Unix milliseconds
};

constexpr auto describe(json::Tag<MeetingDetectedEvent>) {
  using E = MeetingDetectedEvent;
  return json::record<E>("MeetingDetectedEvent", json::field("appName", &E::app_name),
                         json::field("bundleId", &E::bundle_id), json::field("confidence", &E::confidence),
                         json::field("signalCount", &E::signal_count),
                         json::field("detectedAtMs", &E::detected_at_ms));
}
constexpr auto describe_event(json::Tag<MeetingDetectedEvent>) {
  return json::event<MeetingDetectedEvent>("meeting-detected").doc("The user is in a call.");
}

// "meeting-ended": the detected meeting's signals stayed away long enough.
struct MeetingEndedEvent {
  std::string app_name;
  std::string bundle_id;
  std::uint64_t duration_ms = 0;
  std::uint64_t ended_at_ms = 0;  // Unix milliseconds
};

constexpr auto describe(json::Tag<MeetingEndedEvent>) {
  using E = MeetingEndedEvent;
  return json::record<E>("MeetingEndedEvent", json::field("appName", &E::app_name),
                         json::field("bundleId", &E::bundle_id), json::field("durationMs", &E::duration_ms),
                         json::field("endedAtMs", &E::ended_at_ms));
}
constexpr auto describe_event(json::Tag<MeetingEndedEvent>) {
  return json::event<MeetingEndedEvent>("meeting-ended").doc("The detected call ended.");
}

}  // namespace zarn::meeting_detector
