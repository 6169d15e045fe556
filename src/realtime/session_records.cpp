/*
 * Builds the start message from a take's configuration and reads the worker's timing figures back
 * out of its JSON answers. Reading is lenient: small helpers turn a missing or wrongly typed
 * member into an empty optional, so the figures cannot fail a session. Building can fail, when the
 * settings cannot be turned into their header form.
 */
#include "realtime/session_records.hpp"

#include "base/json/write.hpp"

namespace zarn::realtime {
namespace {

// Accepts 120 but gives nothing for -5 or 3.5, so a negative figure does not wrap into a huge
// unsigned one.
std::optional<std::uint64_t> whole_number(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  switch (v->number_kind()) {
    case json::Value::NumberKind::Unsigned:
      return v->as_u64();
    case json::Value::NumberKind::Signed:
      if (v->as_i64() >= 0) return static_cast<std::uint64_t>(v->as_i64());
      return std::nullopt;
    case json::Value::NumberKind::Float:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> text_of(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Passes null through, so lookups can be chained without a check at each level.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

}  // namespace

RealtimeSessionLogMetrics RealtimeSessionLogMetrics::from_realtime_value(const json::Value* realtime) {
  RealtimeSessionLogMetrics m;
  if (!realtime || !realtime->is_object()) return m;
  m.finalization_wait_ms = whole_number(realtime->find("finalizationWaitMs"));
  m.provider_connect_ms = whole_number(realtime->find("providerConnectMs"));
  m.replay_attempt_count = whole_number(realtime->find("replayAttemptCount"));
  m.session_id = text_of(realtime->find("sessionId"));
  return m;
}

RealtimeSessionLogMetrics RealtimeSessionLogMetrics::from_response_data(const json::Value& data) {
  return from_realtime_value(member(member(&data, "metadata"), "realtime"));
}

RealtimeSessionLogMetrics RealtimeSessionLogMetrics::from_error_payload(const json::Value& message) {
  auto m = from_realtime_value(member(&message, "realtime"));
  // The id inside "realtime" wins; the top-level one is read only when that is absent or not a
  // string.
  if (!m.session_id) m.session_id = text_of(member(&message, "sessionId"));
  return m;
}

Result<RealtimeSessionStart> prepare_realtime_session_start(const SessionStartInput& input) {
  // The selection travels beside the settings, never inside them.
  worker_settings::WorkerSettings settings{
      .settings = input.settings,
      .mode = input.edit_selection ? worker_settings::TranscriptionMode::Edit : input.mode,
      .context = input.context,
      .englishAccent = input.english_accent};
  auto [settings_json, kept_hints] = TRY(worker_settings::into_header(std::move(settings)));

  // The rate is written out here and must stay equal to kTargetSampleRate. Warmed sessions are
  // matched on this exact text, so equal input has to give equal bytes, member order included.
  std::string out = R"({"type":"start","codec":"pcm_s16le","sampleRate":24000,"settings":)";
  // The settings are JSON carried as a string, so they are escaped: {"a":1} goes out as
  // "{\"a\":1}".
  json::append_string(out, settings_json);
  out += R"(,"model":"dictation","language":)";
  json::append_string(out, input.language);
  out += R"(,"temperature":"0")";
  if (input.edit_selection) {
    out += R"(,"editSelection":)";
    json::append_string(out, *input.edit_selection);
  }
  out += "}";
  RealtimeSessionStart start;
  start.start_payload = std::move(out);
  // Counts the settings before escaping, so it can be smaller than their share of the payload.
  start.settings_bytes = settings_json.size();
  start.hints_count = kept_hints.size();
  return start;
}

}  // namespace zarn::realtime
