/*
 * Pins down the table of command signatures without running a command. The tests walk the table or
 * look names up in it, then compare names, flags, argument keys and types with lists written out
 * by hand, and the last one checks the JSON export made from it. A change to the table that
 * touches one of these lists has to be made here as well.
 */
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

// Collects the names that satisfy the predicate, in sorted order, so the expected lists don't
// depend on the order of the table. The predicate is a plain function pointer, so a lambda passed
// here can't capture anything.
std::vector<std::string> names_where(bool (*pred)(const CommandSignature&)) {
  std::vector<std::string> out;
  for (const auto& s : command_signatures()) {
    if (pred(s)) out.emplace_back(s.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CommandTable, holds_111_distinct_snake_case_names_of_13_to_39_bytes) {
  std::vector<std::string> got;
  for (const auto& s : command_signatures()) got.emplace_back(s.name);
  EXPECT_EQ(got.size(), 111u);
  // The set drops repeats: one name used twice among 111 entries would leave 110.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size()) << "a name appears twice";
  for (const auto& n : got) {
    // The dispatcher refuses other lengths unread.
    EXPECT_GE(n.size(), 13u) << n;
    EXPECT_LE(n.size(), 39u) << n;
    EXPECT_TRUE(std::ranges::all_of(n, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) << n;
    // Compares addresses, not contents: the lookup must return the table's own entry.
    EXPECT_EQ(find_signature(n), &*std::ranges::find(command_signatures(), n, &CommandSignature::name)) << n;
  }
  // Every parameter is snake case too, so its key is its camelCase form.
  for (const auto& s : command_signatures()) {
    for (const auto& a : s.args) {
      // A capital letter or digit in a parameter name fails here. With snake case ensured,
      // tail_lines gives the key tailLines.
      EXPECT_TRUE(std::ranges::all_of(a.name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
          << s.name << " " << a.name;
    }
  }
}

TEST(CommandTable, documents_exactly_the_seventeen_commands) {
  // Keep this in alphabetical order, since it is compared with a sorted list. The match is exact,
  // so a command that gains or loses its doc text fails too.
  const std::vector<std::string> expected = {"activate_tray_item",
                                             "auth_storage_seed_if_empty",
                                             "check_automation_permission",
                                             "delete_meeting_job",
                                             "export_meeting_job_audio",
                                             "get_tray_items_for_windows",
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

// The two properties are independent. Five commands are in both lists; activate_tray_item and
// set_update_channel run in place but can fail, while the three ax_ commands can't fail but don't
// run in place.
TEST(CommandTable, runs_seven_in_place_and_eight_return_their_value_alone) {
  EXPECT_EQ(names_where([](const CommandSignature& s) { return s.execution == Execution::InPlace; }),
            (std::vector<std::string>{"activate_tray_item", "get_available_channels",
                                      "get_meeting_recovery_state", "get_tray_items_for_windows",
                                      "get_update_channel", "log_from_frontend", "set_update_channel"}));
  EXPECT_EQ(names_where([](const CommandSignature& s) { return !s.fallible; }),
            (std::vector<std::string>{"ax_capture_fresh_context", "ax_get_cached_context",
                                      "ax_set_context_capture_enabled", "get_available_channels",
                                      "get_meeting_recovery_state", "get_tray_items_for_windows",
                                      "get_update_channel", "log_from_frontend"}));
}

TEST(CommandTable, payload_keys_are_the_camel_case_parameter_names) {
  // The two vectors run in parallel: optional[i] belongs to keys[i]. For retry_meeting_job,
  // sessionId is required and currentWorkspaceId may be left out.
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
    // Stops the test at an unknown name, because the pointer is dereferenced just below.
    ASSERT_NE(s, nullptr) << c.command;
    std::vector<std::string> keys;
    std::vector<bool> optional;
    for (const auto& a : s->args) {
      keys.push_back(camel_case(a.name));
      optional.push_back(a.optional);
    }
    // Whole vectors are compared, so the order and number of arguments count as well as their
    // names. A command without payload arguments must give two empty ones.
    EXPECT_EQ(keys, c.keys) << c.command;
    EXPECT_EQ(optional, c.optional) << c.command;
  }
  EXPECT_EQ(find_signature("start_meeting_recording")->args.at(0).type, "MeetingRecordingConfig");
  EXPECT_EQ(find_signature("auth_storage_seed_if_empty")->args.at(0).type, "map<string, string>");
  // Lookup is case-sensitive, and a miss gives a null pointer.
  EXPECT_EQ(find_signature("Get_debug_mode"), nullptr);
}

TEST(CommandTable, export_lists_every_signature_and_the_record_types) {
  // Goes through text and back, so the checks see what a reader of the exported JSON would get.
  auto doc = json::parse(json::dump(export_signatures()));
  ASSERT_TRUE(doc);
  const auto* commands = doc->find("commands");
  // The null check has to come first: a missing "commands" key must fail the test, not be
  // dereferenced.
  ASSERT_TRUE(commands && commands->is_array());
  EXPECT_EQ(commands->as_array().size(), 111u);
  // The export has a fixed order, with this command third. Putting another one ahead of it breaks
  // the comparison below.
  const auto& log = commands->as_array()[2];
  // Compared as text, so the order of the fields matters too. An in-place command is written as
  // "async":false, and a body that returns nothing has the result "null".
  EXPECT_EQ(
      json::dump(log),
      R"({"name":"log_from_frontend","async":false,"args":[{"name":"level","key":"level","type":"string",)"
      R"("optional":false},{"name":"module","key":"module","type":"string","optional":false},{"name":)"
      R"("message","key":"message","type":"string","optional":false}],"result":"null","fallible":false,)"
      R"("doc":"Writes one line of the front end's own log into the back-end log."})");
  // Record types are the named structures used in signatures. The list may hold more than the
  // eight looked for here, but none of the built-in type names below.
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
