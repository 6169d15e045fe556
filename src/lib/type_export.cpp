/*
 * Gathers the descriptions for the front end's bindings from three sources: a fixed list of
 * records and enums, the types of the transcription commands, and the payload types of the events.
 * described_types merges them in that order and adds a later entry only if its name is still new.
 * It calls described_events for the last source, so an event added there brings its payload types
 * into the type list by itself. Each call builds its result afresh.
 */
#include "lib/type_export.hpp"

#include <algorithm>
#include <string>

#include "accessibility/focus_observer.hpp"
#include "audio_devices/device_commands.hpp"
#include "central_sign_in/exchange.hpp"
#include "clipboard/remote_paste.hpp"
#include "default_input_monitor/default_input_monitor.hpp"
#include "dictation/deferred_saves.hpp"
#include "dictation/delivery.hpp"
#include "dictation/edit_session.hpp"
#include "dictation/recording_options.hpp"
#include "dictation/recording_state_event.hpp"
#include "keyboard_monitor/keyboard_monitor.hpp"
#include "level_monitor/level_monitor.hpp"
#include "lib/transcription_command_wiring.hpp"
#include "meeting_detector/call_app.hpp"
#include "meeting_detector/events.hpp"
#include "meeting_jobs/events.hpp"
#include "meeting_jobs/snapshot.hpp"
#include "meeting_types/config.hpp"
#include "meeting_types/records.hpp"
#include "platform/shell/platform_facts.hpp"
#include "platform/shell/plugins.hpp"
#include "settings/settings.hpp"
#include "settings/shortcut.hpp"
#include "setup/events.hpp"
#include "setup/tray.hpp"
#include "sound_cues/sound_cues.hpp"
#include "state/app_state.hpp"
#include "state/floating_bar_event.hpp"
#include "state/types.hpp"
#include "system_info/system_info.hpp"
#include "update_channel/channel.hpp"
#include "update_channel/update_info.hpp"
#include "window_commands/monitor_info.hpp"

namespace zarn {

// The order of the sources decides which description wins when two share a name.
// TranscriptionResult arrives through transcription_types with its metadata member removed; adding
// that type to the fixed list would put the full description first, and the trimmed one would then
// be dropped.
std::vector<json::TypeExport> described_types() {
  std::vector<json::TypeExport> out = json::export_types<
      types::AudioDevice, types::PunctuationStyle, types::StreamingResult, settings::FloatingBarStyle,
      system_info::SystemInfo, settings::ShortcutConfig, update_channel::ChannelInfo,
      update_channel::UpdateChannel, update_channel::UpdateInfo, central_sign_in::CentralSignInResult,
      audio_devices::MicStatus, sound_cues::RecordingCue, accessibility::BrowserContext,
      accessibility::CachedContext, accessibility::AppInfo, clipboard::RemotePasteResult,
      dictation::StartRecordingOptions, keyboard_monitor::KeyboardMonitorHealth, state::FloatingBarDisplay,
      window_commands::MonitorInfo, meeting_jobs::MeetingJobSnapshot, meeting_types::MeetingRecordingConfig,
      meeting_types::MeetingRecordingStartResult, meeting_types::MeetingRecordingResult,
      meeting_types::MeetingRecordingState, meeting_types::MeetingRecoveryState,
      meeting_types::RecoveredMeetingRecording, meeting_detector::CallAppInfo, shell::PlatformWords,
      shell::PlatformFacts, setup::TrayItem>();
  // The list is taken by value so that its entries can be moved out. The search covers entries
  // added a moment ago as well, so a name repeated within one source is also added once. Only
  // names are compared: with AudioDevice already in the list, any further AudioDevice is skipped,
  // even if its members differ.
  auto add = [&out](std::vector<json::TypeExport> more) {
    for (auto& t : more)
      if (std::ranges::find(out, t.name, &json::TypeExport::name) == out.end()) out.push_back(std::move(t));
  };
  add(transcription_types());
  // Only the types are taken from the catalogue here; the events themselves are exported through
  // described_events.
  add(described_events().types);
  return out;
}

// An event missing from this list is absent from the catalogue, and its payload types reach
// described_types only if another source names them.
json::EventCatalogue described_events() {
  return json::export_events<keyboard_monitor::ShortcutEvent, dictation::RecordingStateEvent,
                             dictation::PasteOutcomeEvent, dictation::EditSessionEvent,
                             level_monitor::AudioLevelEvent, default_input_monitor::DefaultInputChangedEvent,
                             default_input_monitor::SelectedInputDisconnectedEvent,
                             default_input_monitor::SelectedInputDisconnectResolvedEvent,
                             accessibility::ContextChangedEvent, setup::AppFocusEvent, setup::DeepLinkEvent,
                             setup::PersonaStyleEvent, state::FloatingBarDisplayChangedEvent,
                             meeting_jobs::JobChangedEvent, meeting_detector::MeetingDetectedEvent,
                             meeting_detector::MeetingEndedEvent, dictation::DeferredAudioSaveEvent,
                             keyboard_monitor::AccessibilityErrorEvent, shell::plugins::LogLineEvent>();
}

}  // namespace zarn
