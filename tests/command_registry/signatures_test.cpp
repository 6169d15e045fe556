#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "command_registry/command_signatures.hpp"

namespace zarn {
namespace {

std::vector<std::string> names_where(bool (*pred)(const CommandSignature&)) {
  std::vector<std::string> out;
  for (const auto& s : command_signatures()) {
    if (pred(s)) out.emplace_back(s.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CommandTable, holds_exactly_the_109_commands_in_order) {
  const std::vector<std::string> expected = {
      "initialize_backend",
      "set_worker_token",
      "log_from_frontend",
      "read_log_file",
      "get_log_file_path",
      "open_log_folder",
      "set_debug_mode",
      "get_debug_mode",
      "toggle_debug_mode",
      "test_log_levels",
      "get_system_info",
      "open_system_settings",
      "set_start_at_login",
      "get_start_at_login",
      "get_floating_bar_style",
      "get_caret_dot_enabled",
      "set_follow_displays",
      "get_follow_displays",
      "set_online_model_id",
      "get_online_model_id",
      "set_auto_paste_setting",
      "get_auto_paste_setting",
      "set_recording_shortcut",
      "get_recording_shortcut",
      "get_available_channels",
      "set_update_channel",
      "get_update_channel",
      "check_for_update_on_channel",
      "download_update_on_channel",
      "install_update_on_channel",
      "start_central_sign_in",
      "auth_storage_get",
      "auth_storage_set",
      "auth_storage_remove",
      "auth_storage_seed_if_empty",
      "get_audio_devices",
      "get_selected_audio_device_id",
      "set_audio_device",
      "start_audio_level_monitor",
      "stop_audio_level_monitor",
      "force_reset_audio_level_monitor",
      "force_release_microphone",
      "bounce_default_input_device",
      "debug_mic_status",
      "prepare_audio_for_playback",
      "play_recording_cue",
      "ax_set_context_capture_enabled",
      "ax_get_browser_context",
      "ax_capture_fresh_context",
      "ax_get_cached_context",
      "ax_get_cached_app_info",
      "ax_get_frontmost_app",
      "ax_get_focused_text",
      "ax_get_selected_text",
      "ax_get_text_after_cursor",
      "ax_get_text_before_cursor",
      "check_automation_permission",
      "check_accessibility_permission",
      "set_caret_dot_enabled",
      "paste_remote_text",
      "paste_clipboard",
      "transcribe_audio_file_command",
      "transcribe_audio_file_realtime_command",
      "generate_meeting_summary_command",
      "upload_signed_file",
      "save_audio_file_to_downloads",
      "download_audio_to_temp",
      "download_audio_file",
      "start_recording",
      "stop_recording",
      "prewarm_realtime_transcription",
      "wait_for_deferred_recording_audio",
      "set_recording_blocked",
      "get_recording_blocked",
      "reset_renderer_recording_blocks",
      "start_keyboard_listener",
      "stop_keyboard_listener",
      "update_shortcut_config",
      "get_keyboard_monitor_health",
      "update_recording_mode",
      "show_floating_bar",
      "hide_floating_bar",
      "hide_floating_bar_now",
      "check_initial_floating_bar_visibility",
      "recenter_floating_bar",
      "set_floating_bar_expanded",
      "get_floating_bar_display",
      "set_floating_bar_style",
      "show_overlay_window_temporarily",
      "show_overlay_for_floating_menu",
      "hide_overlay_for_floating_menu",
      "get_monitor_info",
      "show_app_window",
      "list_meeting_jobs",
      "get_meeting_job",
      "retry_meeting_job",
      "delete_meeting_job",
      "export_meeting_job_audio",
      "reveal_meeting_job_audio",
      "start_meeting_recording",
      "stop_meeting_recording",
      "pause_meeting_recording",
      "resume_meeting_recording",
      "get_meeting_recording_state",
      "get_meeting_recovery_state",
      "list_recovered_meeting_recordings",
      "acknowledge_recovered_meeting_recording",
      "detect_active_call_app",
      "trigger_meeting_job_pass",
  };
  std::vector<std::string> got;
  for (const auto& s : command_signatures()) got.emplace_back(s.name);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 109u);
  for (const auto& n : got) {
    EXPECT_GE(n.size(), 13u) << n;
    EXPECT_LE(n.size(), 39u) << n;
  }
}

TEST(CommandTable, documents_exactly_the_fifteen_commands) {
  const std::vector<std::string> expected = {"auth_storage_seed_if_empty",
                                             "check_automation_permission",
                                             "delete_meeting_job",
                                             "export_meeting_job_audio",
                                             "hide_overlay_for_floating_menu",
                                             "log_from_frontend",
                                             "reset_renderer_recording_blocks",
                                             "retry_meeting_job",
                                             "reveal_meeting_job_audio",
                                             "set_floating_bar_expanded",
                                             "show_overlay_for_floating_menu",
                                             "start_central_sign_in",
                                             "start_recording",
                                             "trigger_meeting_job_pass",
                                             "update_shortcut_config"};
  EXPECT_EQ(names_where([](const CommandSignature& s) { return !s.doc.empty(); }), expected);
}

TEST(CommandTable, runs_five_in_place_and_seven_return_their_value_alone) {
  EXPECT_EQ(names_where([](const CommandSignature& s) { return s.execution == Execution::InPlace; }),
            (std::vector<std::string>{"get_available_channels", "get_meeting_recovery_state",
                                      "get_update_channel", "log_from_frontend", "set_update_channel"}));
  EXPECT_EQ(
      names_where([](const CommandSignature& s) { return !s.fallible; }),
      (std::vector<std::string>{"ax_capture_fresh_context", "ax_get_cached_context",
                                "ax_set_context_capture_enabled", "get_available_channels",
                                "get_meeting_recovery_state", "get_update_channel", "log_from_frontend"}));
}

TEST(CommandTable, payload_keys_are_the_camel_case_parameter_names) {
  struct KeyCase {
    const char* command;
    std::vector<std::string> keys;
    std::vector<bool> optional;
  };
  const std::vector<KeyCase> cases = {
      {"read_log_file", {"tailLines"}, {true}},
      {"set_worker_token", {"token", "ownerIdentity"}, {true, true}},
      {"paste_remote_text", {"text", "autoPaste", "enterMode"}, {false, false, false}},
      {"show_overlay_window_temporarily", {"durationMs", "interactive"}, {true, true}},
      {"retry_meeting_job", {"sessionId", "currentWorkspaceId"}, {false, true}},
      {"stop_meeting_recording", {"expectedSessionId"}, {true}},
      {"check_initial_floating_bar_visibility", {"showFloatingBar"}, {false}},
      {"wait_for_deferred_recording_audio", {"audioSaveId"}, {false}},
      {"upload_signed_file", {"url", "method", "headers", "path"}, {false, false, false, false}},
      {"get_audio_devices", {}, {}},
  };
  for (const auto& c : cases) {
    const auto* s = find_signature(c.command);
    ASSERT_NE(s, nullptr) << c.command;
    std::vector<std::string> keys;
    std::vector<bool> optional;
    for (const auto& a : s->args) {
      keys.push_back(camel_case(a.name));
      optional.push_back(a.optional);
    }
    EXPECT_EQ(keys, c.keys) << c.command;
    EXPECT_EQ(optional, c.optional) << c.command;
  }
  EXPECT_EQ(find_signature("start_meeting_recording")->args.at(0).type, "MeetingRecordingConfig");
  EXPECT_EQ(find_signature("auth_storage_seed_if_empty")->args.at(0).type, "map<string, string>");
  EXPECT_EQ(find_signature("Get_debug_mode"), nullptr);
}

TEST(CommandTable, export_lists_every_signature_and_the_record_types) {
  auto doc = json::parse(json::dump(export_signatures()));
  ASSERT_TRUE(doc);
  const auto* commands = doc->find("commands");
  ASSERT_TRUE(commands && commands->is_array());
  EXPECT_EQ(commands->as_array().size(), 109u);
  const auto& log = commands->as_array()[2];
  EXPECT_EQ(
      json::dump(log),
      R"({"name":"log_from_frontend","async":false,"args":[{"name":"level","key":"level","type":"string",)"
      R"("optional":false},{"name":"module","key":"module","type":"string","optional":false},{"name":)"
      R"("message","key":"message","type":"string","optional":false}],"result":"null","fallible":false,)"
      R"("doc":"Writes one line of the front end's own log into the back-end log."})");
  const auto types = record_type_names();
  for (const char* t :
       {"ShortcutConfig", "StartRecordingOptions", "StreamingResult", "MeetingRecordingConfig",
        "TranscriptionResult", "SignedUploadHeader", "MeetingJobSnapshot", "CallAppInfo"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
  }
  for (const char* builtin : {"string", "boolean", "u64", "null", "list", "map", "option"}) {
    EXPECT_EQ(std::find(types.begin(), types.end(), builtin), types.end()) << builtin;
  }
}

}  // namespace
}  // namespace zarn
