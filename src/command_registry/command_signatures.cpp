/*
 * Holds the fixed table of front-end commands and turns it into the JSON from which the front
 * end's bindings are generated. build_table writes the rows, command_signatures builds them once
 * and hands out a view, and lookup, type collection and export all read that one shared table. For
 * an export, camel_case derives the payload keys, and collect_types picks the record and enum
 * names out of the type expressions so that describe_type can expand the ones the caller supplied.
 * The table does not change after it is built, so the order of its rows settles the order of
 * commands and named types in the output.
 */
#include "command_registry/command_signatures.hpp"

#include <algorithm>
#include <cctype>

namespace zarn {
namespace {

// Short names keep a table row on one line. Rows are filled by position, so their values must
// follow the field order of CommandSignature: name, execution, arguments, result, fallible, doc.
constexpr auto A = Execution::Async;
constexpr auto P = Execution::InPlace;
// Fills the fallible field: the reply is either a value or an error text. With kValueOnly the
// reply carries the value alone.
constexpr bool kFails = true;
constexpr bool kValueOnly = false;
// Third value of an argument, for a key that may be missing or null. An argument written with just
// a name and a type takes the default, false, and is required.
constexpr bool kOptional = true;

// The string views in the rows point at string literals, which live as long as the program, so
// copying a row keeps its text valid; a row made from a temporary std::string would dangle. Names
// must be unique, because find_signature stops at the first match while the export would list both
// rows.
std::vector<CommandSignature> build_table() {
  // In {{"enabled", "boolean"}} the outer braces are the argument list and the inner ones a single
  // argument; {} means the command takes none. An empty last string means no doc text and is
  // exported as null.
  return {
      // Start-up hook
      {"initialize_backend", A, {{"hold_to_record", "boolean"}}, "null", kFails, ""},
      // Worker token
      {"set_worker_token",
       A,
       {{"token", "string", kOptional}, {"owner_identity", "string", kOptional}},
       "null",
       kFails,
       ""},
      // Logging and debug mode
      {"log_from_frontend",
       P,
       {{"level", "string"}, {"module", "string"}, {"message", "string"}},
       "null",
       kValueOnly,
       "Writes one line of the front end's own log into the back-end log."},
      {"read_log_file", A, {{"tail_lines", "u64", kOptional}}, "string", kFails, ""},
      {"get_log_file_path", A, {}, "string", kFails, ""},
      {"open_log_folder", A, {}, "null", kFails, ""},
      {"set_debug_mode", A, {{"enabled", "boolean"}}, "null", kFails, ""},
      {"get_debug_mode", A, {}, "boolean", kFails, ""},
      {"toggle_debug_mode", A, {}, "boolean", kFails, ""},
      {kTestLogCommand, A, {}, "null", kFails, ""},
      // System information
      {"get_system_info", A, {}, "SystemInfo", kFails, ""},
      {"open_system_settings", A, {{"path", "string"}}, "null", kFails, ""},
      // Settings
      {"set_start_at_login", A, {{"enabled", "boolean"}}, "null", kFails, ""},
      {"get_start_at_login", A, {}, "boolean", kFails, ""},
      {"get_floating_bar_style", A, {}, "FloatingBarStyle", kFails, ""},
      {"get_caret_dot_enabled", A, {}, "boolean", kFails, ""},
      {"set_follow_displays", A, {{"enabled", "boolean"}}, "null", kFails, ""},
      {"get_follow_displays", A, {}, "boolean", kFails, ""},
      {"set_online_model_id", A, {{"model_id", "string"}}, "null", kFails, ""},
      {"get_online_model_id", A, {}, "string", kFails, ""},
      {"set_auto_paste_setting", A, {{"value", "boolean"}}, "null", kFails, ""},
      {"get_auto_paste_setting", A, {}, "boolean", kFails, ""},
      // Recording shortcut
      {"set_recording_shortcut", A, {{"config", "ShortcutConfig"}}, "null", kFails, ""},
      {"get_recording_shortcut", A, {}, "ShortcutConfig", kFails, ""},
      // Update channels
      {"get_available_channels", P, {}, "list<ChannelInfo>", kValueOnly, ""},
      {"set_update_channel", P, {{"channel", "UpdateChannel"}}, "null", kFails, ""},
      {"get_update_channel", P, {}, "UpdateChannel", kValueOnly, ""},
      {"check_for_update_on_channel", A, {}, "option<UpdateInfo>", kFails, ""},
      // Update download and installation
      {"download_update_on_channel", A, {}, "null", kFails, ""},
      {"install_update_on_channel", A, {}, "null", kFails, ""},
      // Central sign-in
      {"start_central_sign_in",
       A,
       {{"skip_exchange", "boolean"}},
       "CentralSignInResult",
       kFails,
       "Signs in through the central identity provider in the browser and returns a product session."},
      // Account token store
      {"auth_storage_get", A, {{"key", "string"}}, "option<string>", kFails, ""},
      {"auth_storage_set", A, {{"key", "string"}, {"value", "string"}}, "null", kFails, ""},
      {"auth_storage_remove", A, {{"key", "string"}}, "null", kFails, ""},
      {"auth_storage_seed_if_empty",
       A,
       {{"entries", "map<string, string>"}},
       "boolean",
       kFails,
       "Stores the given entries only when the token store is empty; true when they were stored."},
      // Audio capture, devices and playback
      {"get_audio_devices", A, {}, "list<AudioDevice>", kFails, ""},
      {"get_selected_audio_device_id", A, {}, "option<string>", kFails, ""},
      {"set_audio_device", A, {{"device_id", "string"}}, "null", kFails, ""},
      {"start_audio_level_monitor", A, {}, "null", kFails, ""},
      {"stop_audio_level_monitor", A, {}, "null", kFails, ""},
      {"force_reset_audio_level_monitor", A, {}, "null", kFails, ""},
      {"force_release_microphone", A, {}, "null", kFails, ""},
      {"bounce_default_input_device", A, {}, "option<string>", kFails, ""},
      {"debug_mic_status", A, {}, "MicStatus", kFails, ""},
      {"prepare_audio_for_playback", A, {{"audio_path", "string"}}, "string", kFails, ""},
      {"play_recording_cue", A, {{"cue", "RecordingCue"}}, "null", kFails, ""},
      // Accessibility context and text insertion
      {"ax_set_context_capture_enabled", A, {{"enabled", "boolean"}}, "null", kValueOnly, ""},
      {"ax_get_browser_context", A, {}, "BrowserContext", kFails, ""},
      {"ax_capture_fresh_context", A, {}, "CachedContext", kValueOnly, ""},
      {"ax_get_cached_context", A, {}, "CachedContext", kValueOnly, ""},
      {"ax_get_cached_app_info", A, {}, "AppInfo", kFails, ""},
      {"ax_get_frontmost_app", A, {}, "AppInfo", kFails, ""},
      {"ax_get_focused_text", A, {}, "string", kFails, ""},
      {"ax_get_selected_text", A, {}, "string", kFails, ""},
      {"ax_get_text_after_cursor", A, {}, "string", kFails, ""},
      {"ax_get_text_before_cursor", A, {}, "string", kFails, ""},
      {"check_automation_permission",
       A,
       {{"prompt", "boolean"}},
       "boolean",
       kFails,
       "Checks, and with prompt asks for, permission to automate System Events."},
      {"check_accessibility_permission", A, {{"prompt", "boolean"}}, "boolean", kFails, ""},
      {"set_caret_dot_enabled", A, {{"enabled", "boolean"}}, "null", kFails, ""},
      {"paste_remote_text",
       A,
       {{"text", "string"}, {"auto_paste", "boolean"}, {"enter_mode", "boolean"}},
       "RemotePasteResult",
       kFails,
       ""},
      {"paste_clipboard", A, {}, "null", kFails, ""},
      // Transcription client, file transcription and transfers
      {"transcribe_audio_file_command",
       A,
       {{"options", "TranscribeFileOptions"}},
       "TranscriptionResult",
       kFails,
       ""},
      {"transcribe_audio_file_realtime_command",
       A,
       {{"options", "TranscribeFileOptions"}},
       "TranscriptionResult",
       kFails,
       ""},
      {"generate_meeting_summary_command",
       A,
       {{"options", "GenerateMeetingSummaryOptions"}},
       "MeetingSummaryResult",
       kFails,
       ""},
      {"upload_signed_file",
       A,
       {{"url", "string"}, {"method", "string"}, {"headers", "list<SignedUploadHeader>"}, {"path", "string"}},
       "null",
       kFails,
       ""},
      {"save_audio_file_to_downloads",
       A,
       {{"audio_path", "string"}, {"filename", "string"}},
       "null",
       kFails,
       ""},
      {"download_audio_to_temp", A, {{"url", "string"}, {"filename", "string"}}, "string", kFails, ""},
      {"download_audio_file", A, {{"url", "string"}, {"filename", "string"}}, "null", kFails, ""},
      // Dictation recording
      {"start_recording",
       A,
       {{"options", "StartRecordingOptions"}},
       "null",
       kFails,
       "Starts a dictation take with the given recording options."},
      {"stop_recording", A, {}, "StreamingResult", kFails, ""},
      {"prewarm_realtime_transcription", A, {}, "null", kFails, ""},
      {"wait_for_deferred_recording_audio", A, {{"audio_save_id", "string"}}, "string", kFails, ""},
      {"set_recording_blocked", A, {{"reason", "string"}, {"blocked", "boolean"}}, "null", kFails, ""},
      {"get_recording_blocked", A, {}, "boolean", kFails, ""},
      {"reset_renderer_recording_blocks",
       A,
       {},
       "null",
       kFails,
       "Lifts the recording blocks that the front end set, keeping the back end's own."},
      // Global shortcuts and windows
      {"start_keyboard_listener", A, {{"hold_to_record", "boolean", kOptional}}, "null", kFails, ""},
      {"stop_keyboard_listener", A, {}, "null", kFails, ""},
      {"update_shortcut_config",
       A,
       {},
       "null",
       kFails,
       "Reloads the recording shortcut from the settings file into the live configuration."},
      {"get_keyboard_monitor_health", A, {}, "KeyboardMonitorHealth", kFails, ""},
      {"update_recording_mode", A, {{"hold_to_record", "boolean"}}, "null", kFails, ""},
      {"show_floating_bar", A, {}, "null", kFails, ""},
      {"hide_floating_bar", A, {}, "null", kFails, ""},
      {"hide_floating_bar_now", A, {}, "null", kFails, ""},
      {"check_initial_floating_bar_visibility", A, {{"show_floating_bar", "boolean"}}, "null", kFails, ""},
      {"recenter_floating_bar", A, {}, "null", kFails, ""},
      {"set_floating_bar_expanded",
       A,
       {{"mode", "string"}},
       "null",
       kFails,
       "Sets the floating bar's size mode and resizes it to match."},
      {"get_floating_bar_display", A, {}, "FloatingBarDisplay", kFails, ""},
      {"set_floating_bar_style", A, {{"style", "FloatingBarStyle"}}, "null", kFails, ""},
      {"show_overlay_window_temporarily",
       A,
       {{"duration_ms", "u64", kOptional}, {"interactive", "boolean", kOptional}},
       "null",
       kFails,
       ""},
      {"show_overlay_for_floating_menu",
       A,
       {},
       "null",
       kFails,
       "Shows the overlay window as the floating bar's menu and lets it take mouse input."},
      {"hide_overlay_for_floating_menu",
       A,
       {},
       "null",
       kFails,
       "Releases the overlay window from the floating bar's menu."},
      {"get_monitor_info", A, {}, "MonitorInfo", kFails, ""},
      {"show_app_window", A, {}, "null", kFails, ""},
      {"get_tray_items_for_windows",
       P,
       {},
       "list<TrayItem>",
       kValueOnly,
       "The tray menu's items for the windows' menus to offer while no tray icon is shown; none while "
       "one is."},
      {"activate_tray_item",
       P,
       {{"id", "string"}},
       "null",
       kFails,
       "Runs a tray menu item's action, as a click in the tray's menu does."},
      // Meeting job store
      {"list_meeting_jobs", A, {}, "list<MeetingJobSnapshot>", kFails, ""},
      {"get_meeting_job", A, {{"session_id", "string"}}, "option<MeetingJobSnapshot>", kFails, ""},
      {"retry_meeting_job",
       A,
       {{"session_id", "string"}, {"current_workspace_id", "string", kOptional}},
       "null",
       kFails,
       "Puts a failed or stalled meeting job back in the queue and starts a pass."},
      {"delete_meeting_job",
       A,
       {{"session_id", "string"}},
       "null",
       kFails,
       "Marks a meeting job deleted and removes its audio."},
      {"export_meeting_job_audio",
       A,
       {{"session_id", "string"}, {"file_part", "string"}},
       "null",
       kFails,
       "Copies a meeting job's audio file to the Downloads folder."},
      {"reveal_meeting_job_audio",
       A,
       {{"session_id", "string"}},
       "null",
       kFails,
       "Shows a meeting job's audio file in the file manager."},
      // Meeting recording, detection and recovery
      {"start_meeting_recording",
       A,
       {{"config", "MeetingRecordingConfig"}},
       "MeetingRecordingStartResult",
       kFails,
       ""},
      {"stop_meeting_recording",
       A,
       {{"expected_session_id", "string", kOptional}},
       "MeetingRecordingResult",
       kFails,
       ""},
      {"pause_meeting_recording", A, {}, "null", kFails, ""},
      {"resume_meeting_recording", A, {}, "null", kFails, ""},
      {"get_meeting_recording_state", A, {}, "MeetingRecordingState", kFails, ""},
      {"get_meeting_recovery_state", P, {}, "MeetingRecoveryState", kValueOnly, ""},
      {"list_recovered_meeting_recordings", A, {}, "list<RecoveredMeetingRecording>", kFails, ""},
      {"acknowledge_recovered_meeting_recording", A, {{"session_id", "string"}}, "null", kFails, ""},
      {"detect_active_call_app", A, {}, "option<CallAppInfo>", kFails, ""},
      // Meeting job runner
      {"trigger_meeting_job_pass",
       A,
       {{"current_workspace_id", "string", kOptional}},
       "null",
       kFails,
       "Starts a meeting job pass in the background and returns at once."},
  };
}

// Words that stand for themselves and need no entry in the exported type list. A new primitive
// used in the table must be added here too, or collect_types would report it as a record or enum
// name.
bool is_builtin_type(std::string_view t) {
  return t == "string" || t == "boolean" || t == "u64" || t == "null";
}

// Collects the named types of one type expression, in order of appearance.
void collect_types(std::string_view expr, std::vector<std::string>& out) {
  // Splits the expression into words and ignores the punctuation between them.
  // "option<CallAppInfo>" gives "option", which is skipped, then "CallAppInfo", which is kept.
  // Nesting needs no special care, since the brackets are just separators.
  std::size_t i = 0;
  while (i < expr.size()) {
    while (i < expr.size() && !std::isalnum(static_cast<unsigned char>(expr[i]))) ++i;
    // A word starts at a letter or digit and may contain underscores after that. The cast to
    // unsigned char is needed because std::isalnum is undefined for negative char values.
    std::size_t j = i;
    while (j < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[j])) || expr[j] == '_')) ++j;
    const auto word = expr.substr(i, j - i);
    // Moves on before the filter below, so that its continue cannot leave the loop standing on the
    // same word.
    i = j;
    // The word is empty when just punctuation was left, as with the closing ">" of
    // "list<AudioDevice>"; i is then at the end and the loop stops. The three container names are
    // filtered here because they wrap types and are not types to describe.
    if (word.empty() || is_builtin_type(word) || word == "list" || word == "map" || word == "option")
      continue;
    // The caller passes the same list for the whole table, so this search also drops names seen in
    // earlier rows. The linear search keeps first-use order without a second container.
    if (std::find(out.begin(), out.end(), word) == out.end()) out.emplace_back(word);
  }
}

}  // namespace

// The first call builds the table, and C++ makes concurrent first callers wait until it is ready.
// The vector is never changed afterwards, so the span, and the row pointers that find_signature
// returns, stay valid until static objects are destroyed at exit.
std::span<const CommandSignature> command_signatures() {
  static const std::vector<CommandSignature> table = build_table();
  return table;
}

// Compares names exactly, including case, by walking the table from the top. The result is null
// for an unknown name, so callers must check it; otherwise it points into the shared table and
// must not be freed.
const CommandSignature* find_signature(std::string_view name) {
  for (const auto& s : command_signatures()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Drops each underscore and capitalises the character after it: "audio_save_id" becomes
// "audioSaveId". The export uses this for payload keys, so a change here renames keys in the
// generated bindings.
std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      // A leading underscore is dropped without capitalising what follows, so "_tail" gives
      // "tail". Repeated underscores count as one, and a trailing one simply disappears.
      upper = !out.empty();
      continue;
    }
    // std::toupper needs an unsigned char value, because a negative char would be undefined
    // behaviour. Digits come back unchanged.
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

// Runs the whole table through collect_types with one output list, so each name appears once. With
// the present rows the list begins "SystemInfo", "FloatingBarStyle", "ShortcutConfig".
std::vector<std::string> record_type_names() {
  std::vector<std::string> out;
  for (const auto& s : command_signatures()) {
    // Arguments go before the result, so transcribe_audio_file_command contributes
    // "TranscribeFileOptions" first and "TranscriptionResult" second.
    for (const auto& a : s.args) collect_types(a.type, out);
    collect_types(s.result, out);
  }
  return out;
}

namespace {

// Turns one described type into its JSON object. Name, kind and doc are common to both shapes;
// after them an enum carries "values" and a record carries "fields", never both.
json::Value describe_type(const json::TypeExport& t) {
  json::Value out = json::Value::object();
  out.push("name", t.name);
  out.push("kind", t.is_enum ? "enum" : "record");
  // A missing doc is written as null instead of an empty string, so the key is present either way.
  // The same convention holds for fields, commands and events.
  out.push("doc", t.doc.empty() ? json::Value() : json::Value(t.doc));
  if (t.is_enum) {
    json::Value values = json::Value::array();
    for (const auto& v : t.variants) values.push_back(v);
    out.push("values", std::move(values));
    // Returns early so that an enum gets no "fields" key.
    return out;
  }
  json::Value fields = json::Value::array();
  for (const auto& m : t.members) {
    json::Value f = json::Value::object();
    f.push("name", m.name);
    // The member's type is passed on as written. Types named here are not collected, so a type
    // used only by members reaches the output just when the caller describes it.
    f.push("type", m.type);
    f.push("optional", m.optional);
    f.push("doc", m.doc.empty() ? json::Value() : json::Value(m.doc));
    fields.push_back(std::move(f));
  }
  out.push("fields", std::move(fields));
  return out;
}

}  // namespace

// Builds the four sections one after another and joins them at the end. With the default empty
// spans the result still has all four keys: "types" then holds bare names, and "events" and
// "windows" are empty arrays.
json::Value export_signatures(std::span<const json::TypeExport> described,
                              std::span<const json::EventExport> events,
                              std::span<const shell::ShellWindow> windows) {
  json::Value commands = json::Value::array();
  for (const auto& s : command_signatures()) {
    json::Value args = json::Value::array();
    for (const auto& a : s.args) {
      json::Value arg = json::Value::object();
      arg.push("name", a.name);
      // Both spellings are exported: "name" keeps the parameter name, such as "hold_to_record",
      // and "key" is what the payload carries, "holdToRecord".
      arg.push("key", camel_case(a.name));
      arg.push("type", a.type);
      arg.push("optional", a.optional);
      args.push_back(std::move(arg));
    }
    json::Value c = json::Value::object();
    c.push("name", s.name);
    // The two-valued Execution becomes a boolean, so a third execution kind would be exported as
    // false unless this line changes.
    c.push("async", s.execution == Execution::Async);
    c.push("args", std::move(args));
    c.push("result", s.result);
    c.push("fallible", s.fallible);
    c.push("doc", s.doc.empty() ? json::Value() : json::Value(s.doc));
    commands.push_back(std::move(c));
  }
  json::Value types = json::Value::array();
  const auto named = record_type_names();
  // Looks a description up by name with a linear search; if two share a name, the first one wins.
  auto find = [&](std::string_view name) {
    return std::ranges::find(described, name, &json::TypeExport::name);
  };
  // First pass: the types that the signatures name, in first-use order. One without a description
  // is written as a plain string, so a reader of the export must accept both strings and objects
  // in this array.
  for (const auto& name : named) {
    auto it = find(name);
    types.push_back(it == described.end() ? json::Value(name) : describe_type(*it));
  }
  // Second pass: described types that no signature names, such as those used only inside other
  // records. Skipping the named ones keeps a type from being written twice.
  for (const auto& t : described) {
    if (std::ranges::find(named, t.name) == named.end()) types.push_back(describe_type(t));
  }
  json::Value sent = json::Value::array();
  for (const auto& e : events) {
    json::Value event = json::Value::object();
    event.push("name", e.name);
    // An empty label means the event goes to every window, which the export states as null.
    event.push("target", e.to_label.empty() ? json::Value() : json::Value(e.to_label));
    event.push("payload", e.payload);
    event.push("doc", e.doc.empty() ? json::Value() : json::Value(e.doc));
    sent.push_back(std::move(event));
  }
  json::Value labels = json::Value::array();
  for (const auto& w : windows) {
    json::Value window = json::Value::object();
    window.push("label", w.label);
    window.push("doc", w.doc);
    labels.push_back(std::move(window));
  }
  // The finished arrays are moved in, so nothing may be added to them after this point.
  json::Value out = json::Value::object();
  out.push("commands", std::move(commands));
  out.push("types", std::move(types));
  out.push("events", std::move(sent));
  out.push("windows", std::move(labels));
  return out;
}

}  // namespace zarn
