// The signature export with the built modules' described types, as the bindings generator reads
// it.

#include "lib/type_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/json/write.hpp"
#include "clipboard/remote_paste.hpp"
#include "command_registry/command_signatures.hpp"
#include "default_input_monitor/default_input_monitor.hpp"
#include "dictation/deferred_saves.hpp"
#include "dictation/delivery.hpp"
#include "dictation/edit_session.hpp"
#include "dictation/recording_state_event.hpp"
#include "keyboard_monitor/keyboard_monitor.hpp"
#include "level_monitor/level_monitor.hpp"
#include "meeting_detector/call_app.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/window_labels.hpp"
#include "setup/events.hpp"
#include "state/app_state.hpp"
#include "system_info/system_info.hpp"
#include "window_commands/monitor_info.hpp"

namespace zarn {
namespace {

// Walks the export's "types" array in order and returns the first entry with this name, or null if
// there is none. The result points into doc, so doc must outlive it. The document must have a
// "types" array, since the lookup is dereferenced without a test.
const json::Value* type_named(const json::Value& doc, std::string_view name) {
  for (const auto& t : doc.find("types")->as_array()) {
    // An entry may be a bare string, which is a type named but not described. It is returned as
    // well, so a non-null result alone does not prove that members were exported; callers also ask
    // is_object().
    if (t.is_string() && t.as_string() == name) return &t;
    if (t.is_object() && t.find("name")->as_string() == name) return &t;
  }
  return nullptr;
}

// Looks types up by name rather than by position, so adding a type elsewhere leaves this test
// alone. Within a record the fields are read by index, so their order does matter.
TEST(TypeExport, describes_each_built_record_and_enum_and_names_the_others) {
  const json::Value doc = export_signatures(described_types());
  const auto* streaming = type_named(doc, "StreamingResult");
  ASSERT_TRUE(streaming && streaming->is_object());
  const auto& fields = streaming->find("fields")->as_array();
  // An ASSERT and not an EXPECT: a shorter list has to end the test here, before fields[0] and
  // fields[4] are indexed.
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(json::dump(fields[0]), R"({"name":"text","type":"string","optional":false,"doc":null})");
  // An optional member shows it twice, in the type option<f32> and in the flag optional:true. Its
  // description comes through as "doc", where fields[0] has null.
  EXPECT_EQ(json::dump(fields[4]),
            R"({"name":"peakLevel","type":"option<f32>","optional":true,)"
            R"("doc":"Peak audio level (0.0-1.0) for detecting silent/broken microphones"})");

  // Not named by any signature, yet described: the records' own member types.
  const auto* style = type_named(doc, "PunctuationStyle");
  // Stops on a missing or bare entry, since the next statement dereferences the pointer.
  ASSERT_TRUE(style && style->is_object());
  // An enum carries "values" where a record carries "fields", and the whole object is compared, so
  // an extra key would fail too.
  EXPECT_EQ(json::dump(*style),
            R"({"name":"PunctuationStyle","kind":"enum","doc":null,"values":["full","light"]})");
  ASSERT_TRUE(type_named(doc, "AudioDevice") && type_named(doc, "AudioDevice")->is_object());

  // A record of a subsystem not built yet is described from its own header all the same.
  const auto* call_app = type_named(doc, "CallAppInfo");
  ASSERT_TRUE(call_app && call_app->is_object());
  EXPECT_EQ(json::dump(*call_app->find("fields")),
            R"([{"name":"appName","type":"string","optional":false,"doc":null},)"
            R"({"name":"bundleId","type":"string","optional":false,"doc":null}])");
}

// The bindings carry no second definition of a record: one named without members would leave the
// front end to guess it.
// The records whose commands come later write the members the front end already reads.
TEST(TypeExport, records_of_modules_still_to_come_write_their_members_in_order) {
  // Each pair holds the text as written and the exact text expected, so key names, key order and
  // number format are all checked. The initialisers set a few members and leave the rest to their
  // defaults: SystemInfo sets 2 of 16, a default MonitorInfo has scaleFactor 1.0, and a default
  // RemotePasteResult reads CLIPBOARD_ONLY. An empty notch_width is written as null, not left out.
  const std::pair<std::string, std::string> cases[] = {
      {json::write_text(system_info::SystemInfo{.os = "linux", .app_name = "Zarn"}),
       R"({"os":"linux","osVersion":"","arch":"","kernelVersion":"","hostname":"","cpuCount":0,"cpuBrand":"",)"
       R"("cpuFrequency":0,"totalMemory":0,"availableMemory":0,"usedMemory":0,"memoryUsagePercent":0.0,)"
       R"("processMemory":0,"processMemoryPercent":0.0,"appVersion":"","appName":"Zarn"})"},
      {json::write_text(window_commands::MonitorInfo{.work_area_y = -5, .dock_visible = true}),
       R"({"monitorWidth":0,"monitorHeight":0,"workAreaWidth":0,"workAreaHeight":0,"workAreaX":0,)"
       R"("workAreaY":-5,"dockHeight":0,"dockVisible":true,"scaleFactor":1.0,"isPrimary":false,)"
       R"("cursorOnThisDisplay":false})"},
      {json::write_text(clipboard::RemotePasteResult{.status = clipboard::RemotePasteStatus::Applied}),
       R"({"status":"APPLIED"})"},
      {json::write_text(clipboard::RemotePasteResult{}), R"({"status":"CLIPBOARD_ONLY"})"},
      {json::write_text(meeting_detector::CallAppInfo{.app_name = "Zoom", .bundle_id = "us.zoom.xos"}),
       R"({"appName":"Zoom","bundleId":"us.zoom.xos"})"},
      {json::write_text(
           state::FloatingBarDisplay{.notch_width = {}, .style = settings::FloatingBarStyle::Wide}),
       R"({"notchWidth":null,"style":"wide"})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(TypeExport, every_type_a_signature_names_is_described) {
  const json::Value doc = export_signatures(described_types());
  // Starts from the names the signatures use and looks each one up in the export, the reverse of
  // picking out known types as the first test does.
  for (const auto& name : record_type_names()) {
    const auto* t = type_named(doc, name);
    // A missing name ends the test because the next line dereferences t. A name exported as a bare
    // string only records a failure, so one run lists every such name up to that point.
    ASSERT_TRUE(t) << name;
    EXPECT_TRUE(t->is_object()) << name << " is exported without members";
  }
}

// The JSON the pages receive, event by event, as the hand writers sent it before the events were
// described; the paste verdict in the back end's lower-case spelling.
TEST(BackendEvents, each_payload_reaches_the_pages_in_its_wire_form) {
  using json::EventMessage;
  // Each row is a message, its event name and its payload as JSON text. Two kinds of absence
  // differ: a PasteOutcomeEvent without target_app writes "targetApp":null, while an
  // EditSessionEvent without word_count drops the key. Some events send a bare value instead of an
  // object, such as false or "no tap", and the disconnect event sends null.
  // DefaultInputChangedEvent wraps a record, yet its members arrive at the top level.
  const std::tuple<EventMessage, std::string_view, std::string> cases[] = {
      {EventMessage::of(dictation::PasteOutcomeEvent{.request_id = "paste-1700000000000-0",
                                                     .outcome = clipboard::PasteOutcome::HiddenTextTarget,
                                                     .text_length = 5}),
       "paste-outcome",
       R"({"requestId":"paste-1700000000000-0","outcome":"hidden_text_target","autoPaste":true,"textLength":5,)"
       R"("targetApp":null})"},
      {EventMessage::of(dictation::PasteOutcomeEvent{.request_id = "p",
                                                     .outcome = clipboard::PasteOutcome::Applied,
                                                     .text_length = 0,
                                                     .target_app = "Notes"}),
       "paste-outcome",
       R"({"requestId":"p","outcome":"applied","autoPaste":true,"textLength":0,"targetApp":"Notes"})"},
      {EventMessage::of(dictation::EditSessionEvent{.active = true, .word_count = 3}), "edit-session",
       R"({"active":true,"wordCount":3})"},
      {EventMessage::of(dictation::EditSessionEvent{.active = false}), "edit-session", R"({"active":false})"},
      {EventMessage::of(dictation::DeferredAudioSaveEvent{"audio-save-1-0", std::nullopt, "disk full"}),
       "recording-audio-saved", R"({"audioSaveId":"audio-save-1-0","audioPath":null,"error":"disk full"})"},
      {EventMessage::of(dictation::RecordingStateEvent{false}), "recording-state", "false"},
      {EventMessage::of(level_monitor::AudioLevelEvent{0.25}), "audio-level", R"({"level":0.25})"},
      {EventMessage::of(default_input_monitor::SelectedInputDisconnectResolvedEvent{}),
       "selected-input-disconnect-resolved", "null"},
      {EventMessage::of(default_input_monitor::DefaultInputChangedEvent{{"USB Mic::0", "USB Mic"}}),
       "default-input-changed", R"({"deviceId":"USB Mic::0","deviceName":"USB Mic"})"},
      {EventMessage::of(keyboard_monitor::ShortcutEvent{true}), "recording-state-shortcut", "true"},
      {EventMessage::of(keyboard_monitor::AccessibilityErrorEvent{"no tap"}), "accessibility-error",
       R"("no tap")"},
      {EventMessage::of(setup::AppFocusEvent{true}), "app-focus-changed", "true"},
      {EventMessage::of(setup::DeepLinkEvent{"zarn://x?y=1"}), "deep-link", R"("zarn://x?y=1")"},
      {EventMessage::of(setup::PersonaStyleEvent{"formal"}), "select-persona-style",
       R"({"personaId":"formal"})"},
      {EventMessage::of(shell::plugins::LogLineEvent{"[x] hi", 3}), "log://log",
       R"({"message":"[x] hi","level":3})"},
  };
  for (const auto& [message, name, payload] : cases) {
    EXPECT_EQ(message.name(), name);
    EXPECT_EQ(json::dump(message.payload()), payload) << name;
  }
}

// Every event a module describes is in the export the pages' types are generated from, once: an
// event left out of the list would be sent with no page type to read it.
TEST(BackendEvents, every_described_event_in_the_sources_is_exported_once) {
  // Kept in a variable because the same list is read twice, for the names here and for the export
  // further down.
  const auto catalogue = described_events();
  // A multiset keeps repeats, so an event listed twice gives count 2 and fails the check for
  // exactly 1. A plain set would hide it.
  std::multiset<std::string> exported;
  for (const auto& e : catalogue.events) exported.insert(e.name);
  // A set on this side, since the same description text may be matched in more than one place and
  // still stands for one event.
  std::set<std::string> described;
  // Group 1 captures the name from json::event("x"), json::event<T>("x") and the
  // event_without_payload forms. The name has to be a string literal right after the parenthesis,
  // though white space or a line break may come between. A description spelled without the json::
  // prefix, or with the name in a constant, is not found by this scan.
  const std::regex name(R"re(json::event(?:_without_payload)?(?:<[^>]*>)?\(\s*"([^"]+)")re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ZARN_SOURCE_DIR)) {
    const auto ext = entry.path().extension();
    // Directories and other file kinds are passed over, so only C++ headers and sources are
    // searched.
    if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    // The file is read whole rather than line by line, so a call whose name stands on the next
    // line still matches.
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), name), end; it != end; ++it)
      described.insert((*it)[1].str());
  }
  // Guards against a scan that finds nothing. With a wrong root or a pattern that no longer fits,
  // described would be empty and the first loop below would pass without checking anything.
  ASSERT_GT(described.size(), 10u) << "the scan found the event descriptions";
  // This direction catches an event that is described but not exported, or exported twice. The
  // next loop catches an exported name that the scan did not find in the sources.
  for (const auto& n : described) EXPECT_EQ(exported.count(n), 1u) << n;
  for (const auto& n : exported) EXPECT_TRUE(described.contains(n)) << n;
  // Their payload types are exported with the commands' types.
  const json::Value doc = export_signatures(described_types(), catalogue.events);
  for (const auto& e : doc.find("events")->as_array()) {
    const auto& payload = e.find("payload")->as_string();
    // These three payloads are built-in kinds with no entry in "types". Any other name must belong
    // to a type exported with its members, or a page would get a payload type that is never
    // defined.
    if (payload == "null" || payload == "boolean" || payload == "string") continue;
    EXPECT_TRUE(type_named(doc, payload) && type_named(doc, payload)->is_object()) << payload;
  }
}

// An event addressed to one window names one of the shell's labels: any other name reaches no page.
TEST(BackendEvents, every_event_addressed_to_one_window_names_a_window_of_the_shell) {
  // The third argument supplies the "windows" array read below, so the labels and the event
  // targets come from the same document.
  const json::Value doc =
      export_signatures(described_types(), described_events().events, shell::kShellWindows);
  std::set<std::string> labels;
  for (const auto& w : doc.find("windows")->as_array()) labels.insert(w.find("label")->as_string());
  // The whole set is compared, so adding, renaming or removing a shell window means changing this
  // line too.
  EXPECT_EQ(labels, (std::set<std::string>{"app", "caret", "main", "overlay"}));
  int addressed = 0;
  for (const auto& e : doc.find("events")->as_array()) {
    const json::Value* target = e.find("target");
    // A null target marks an event not bound to one window; it has no label to check.
    if (target->is_null()) continue;
    ++addressed;
    EXPECT_TRUE(labels.contains(target->as_string()))
        << e.find("name")->as_string() << " -> " << target->as_string();
  }
  // Without this count the loop would also pass if every target were null, having checked no label
  // at all.
  EXPECT_GT(addressed, 0) << "some events are addressed to one window";
}

}  // namespace
}  // namespace zarn
