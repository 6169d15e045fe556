/*
 * Pins down how the settings file is read and written: its exact text, its defaults, which inputs
 * are accepted and which are set aside. Most tests put raw text in a temporary folder, load it
 * through the store or a getter, and then look at the returned settings, the file on disk, the
 * kept copy and the log. Reading a valid or an empty file leaves it as it was, while reading an
 * invalid one moves its text to the kept copy and writes defaults in its place. Two parameterised
 * suites carry the lists of accepted and refused texts.
 */
#include <gtest/gtest.h>

#include "settings/commands.hpp"
#include "settings/settings.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_config.hpp"

namespace zarn::settings {
namespace {

using zarn::testing::LogCapture;

// The exact bytes of a file holding only defaults, compared as a whole, so member order,
// indentation and the missing final newline all count. The default shortcut has no key, and so no
// "key" line.
const char* kDefaultFile =
    "{\n"
    "  \"auto_paste\": false,\n"
    "  \"selected_device_id\": null,\n"
    "  \"online_model_id\": \"zarn-2\",\n"
    "  \"follow_displays\": false,\n"
    "  \"recording_shortcut\": {\n"
    "    \"modifiers\": [\n"
    "      \"control\",\n"
    "      \"option\"\n"
    "    ]\n"
    "  },\n"
    "  \"start_at_login\": false,\n"
    "  \"caret_dot_enabled\": false,\n"
    "  \"floating_bar_style\": \"compact\"\n"
    "}";

class SettingsFile : public zarn::testing::TempConfigHome {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  std::filesystem::path file() const { return zarn_dir() / "settings.json"; }
  std::filesystem::path kept() const { return zarn_dir() / "settings.json.invalid"; }
};

TEST_F(SettingsFile, a_setter_writes_all_members_in_order_pretty_without_final_newline) {
  ASSERT_TRUE(set_auto_paste_setting(store_, true));
  std::string expected = kDefaultFile;
  // The first "false" in the text belongs to auto_paste, the first member, so this edit changes
  // just the value the setter was asked to change.
  expected.replace(expected.find("false"), 5, "true");
  EXPECT_EQ(read(file()), expected);
  // Nothing but the file itself is left in the folder.
  std::size_t entries = 0;
  // Counts what is in the folder, so a forgotten temporary file or kept copy would raise the
  // number above 1.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(zarn_dir())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsFile, a_shortcut_with_a_key_and_a_device_are_written_in_place) {
  ASSERT_TRUE(store_.update([](Settings& s) {
    s.selected_device_id = "USB Mic::1";
    s.recording_shortcut = ShortcutConfig{{ModifierKey::Command, ModifierKey::Shift}, "Space"};
    s.floating_bar_style = FloatingBarStyle::Wide;
  }));
  const auto text = read(file());
  EXPECT_NE(text.find("  \"selected_device_id\": \"USB Mic::1\",\n"), std::string::npos);
  // Modifiers keep the order they were given in, and "key" follows them when there is one.
  EXPECT_NE(text.find("  \"recording_shortcut\": {\n    \"modifiers\": [\n      \"command\",\n"
                      "      \"shift\"\n    ],\n    \"key\": \"Space\"\n  },\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("  \"floating_bar_style\": \"wide\"\n}"));
  EXPECT_EQ(get_recording_shortcut(store_).value(),
            (ShortcutConfig{{ModifierKey::Command, ModifierKey::Shift}, "Space"}));
}

TEST_F(SettingsFile, without_a_file_every_getter_gives_the_default_and_nothing_is_written) {
  LogCapture log;
  EXPECT_EQ(get_auto_paste_setting(store_).value(), false);
  EXPECT_EQ(get_online_model_id(store_).value(), "zarn-2");
  EXPECT_EQ(get_follow_displays(store_, nullptr).value(), false);
  EXPECT_EQ(get_caret_dot_enabled(store_, nullptr).value(), false);
  EXPECT_EQ(get_floating_bar_style(store_, nullptr).value(), FloatingBarStyle::Compact);
  EXPECT_EQ(get_recording_shortcut(store_).value(), ShortcutConfig{});
  // Loading creates the folder but not the file, so a program that only reads settings leaves no
  // file behind.
  EXPECT_TRUE(std::filesystem::is_directory(zarn_dir()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(log.matching("[settings]").empty());
}

// An empty file counts as having no settings yet, not as damage: there is no warning and no
// rewrite. A file holding only blanks is treated as invalid instead.
TEST_F(SettingsFile, a_zero_byte_file_reads_as_defaults_and_stays_empty) {
  LogCapture log;
  write(file(), "");
  EXPECT_EQ(store_.load().value(), Settings{});
  EXPECT_EQ(read(file()), "");
  EXPECT_TRUE(log.matching("[settings]").empty());
}

TEST_F(SettingsFile, the_folder_that_cannot_be_created_fails_every_command) {
  // A plain file stands where the configuration root should be, so no folder can be created
  // beneath it. Reads fail here too, instead of falling back to defaults.
  write(root_ / "blocker", "a file");
  ::setenv("XDG_CONFIG_HOME", (root_ / "blocker").c_str(), 1);
  auto r = get_auto_paste_setting(store_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos);
  EXPECT_FALSE(set_auto_paste_setting(store_, true));
}

struct InvalidCase {
  const char* name;
  std::string text;
};

class InvalidSettingsFile : public SettingsFile, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidSettingsFile, is_kept_aside_then_replaced_by_defaults_with_a_warning) {
  LogCapture log;
  write(file(), GetParam().text);
  EXPECT_EQ(store_.load().value(), Settings{});
  // The user's original text must survive byte for byte in the kept copy, because the file itself
  // is overwritten with defaults.
  EXPECT_EQ(read(kept()), GetParam().text);
  EXPECT_EQ(read(file()), kDefaultFile);
  EXPECT_EQ(log.matching("[settings] Failed to parse settings, using defaults: ").size(), 1u);
}

// One bad member condemns the whole file: nothing is salvaged from the valid members around it.
// auto_paste is the one member that may not be left out, as the first missing-member case shows.
// In array form the settings are read by position, so one element is too few and nine is one more
// than there are members.
INSTANTIATE_TEST_SUITE_P(
    Files, InvalidSettingsFile,
    ::testing::Values(
        InvalidCase{"blanks_only", " \n\n "}, InvalidCase{"not_json", "{auto_paste: true"},
        InvalidCase{"missing_auto_paste",
                    R"({"selected_device_id":"mic","online_model_id":"m","follow_displays":true})"},
        InvalidCase{"duplicate_member", R"({"auto_paste":true,"auto_paste":false})"},
        InvalidCase{"null_boolean", R"({"auto_paste":null})"},
        InvalidCase{"null_model", R"({"auto_paste":true,"online_model_id":null})"},
        InvalidCase{"style_in_other_case", R"({"auto_paste":true,"floating_bar_style":"Compact"})"},
        InvalidCase{"unknown_style", R"({"auto_paste":true,"floating_bar_style":"tall"})"},
        InvalidCase{"bad_modifier", R"({"auto_paste":true,"recording_shortcut":{"modifiers":["Control"]}})"},
        InvalidCase{"shortcut_without_modifiers", R"({"auto_paste":true,"recording_shortcut":{"key":"A"}})"},
        InvalidCase{"trailing_characters", R"({"auto_paste":true} x)"},
        InvalidCase{"array_of_one", R"([true])"},
        InvalidCase{"array_of_nine",
                    R"([true,null,"m",false,{"modifiers":["hyper"]},false,false,"wide",1])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, the_reader_error_follows_the_warning_text) {
  LogCapture log;
  write(file(), R"({"auto_paste":true,"auto_paste":false})");
  (void)store_.load();
  const auto lines = log.matching("Failed to parse settings");
  ASSERT_EQ(lines.size(), 1u);
  // Column 31 is the closing quote of the second name: the brace takes column 1, the first name 2
  // to 13, the colon 14, true 15 to 18, the comma 19 and the repeated name 20 to 31.
  EXPECT_NE(lines[0].find("using defaults: duplicate field `auto_paste` at line 1 column 31"),
            std::string::npos)
      << lines[0];
}

struct ValidCase {
  const char* name;
  std::string text;
  Settings expected;
};

// Builds an expected value from the defaults plus the changes made by fn, so each case below names
// only the members that differ.
Settings with(auto fn) {
  Settings s;
  fn(s);
  return s;
}

class ValidSettingsFile : public SettingsFile, public ::testing::WithParamInterface<ValidCase> {};

TEST_P(ValidSettingsFile, reads_as_expected_and_is_not_rewritten) {
  write(file(), GetParam().text);
  EXPECT_EQ(store_.load().value(), GetParam().expected);
  // Even where the loaded value differs from the text, as with an older model id, reading alone
  // must not write.
  EXPECT_EQ(read(file()), GetParam().text);
  EXPECT_FALSE(std::filesystem::exists(kept()));
}

// These texts mark the tolerant side of the reader. Unknown members are skipped, a null device or
// key means none, and a style may also be an object with a single member. An array may stop after
// its second element, with the rest taking defaults. The ids "groq" and "online-model-3" turn into
// the default model, but the match is case-sensitive, so "Groq" is kept as it stands.
INSTANTIATE_TEST_SUITE_P(
    Files, ValidSettingsFile,
    ::testing::Values(
        ValidCase{"only_auto_paste", R"({"auto_paste":true})",
                  with([](Settings& s) { s.auto_paste = true; })},
        ValidCase{"unknown_members_skipped", R"({"theme":"dark","auto_paste":false,"extra":{"a":[1]}})",
                  Settings{}},
        ValidCase{"null_device", R"({"auto_paste":false,"selected_device_id":null})", Settings{}},
        ValidCase{"one_member_style_object",
                  R"({"auto_paste":false,"floating_bar_style":{"wide":null},"caret_dot_enabled":true})",
                  with([](Settings& s) {
                    s.floating_bar_style = FloatingBarStyle::Wide;
                    s.caret_dot_enabled = true;
                  })},
        ValidCase{"shortcut_with_null_key",
                  R"({"auto_paste":false,"recording_shortcut":{"modifiers":["hyper"],"key":null}})",
                  with([](Settings& s) {
                    s.recording_shortcut = ShortcutConfig{{ModifierKey::Hyper}, std::nullopt};
                  })},
        ValidCase{"array_of_two", R"([true,"mic::0"])", with([](Settings& s) {
                    s.auto_paste = true;
                    s.selected_device_id = "mic::0";
                  })},
        ValidCase{"array_of_eight", R"([false,null,"m",true,{"modifiers":["hyper"]},true,true,"wide"])",
                  with([](Settings& s) {
                    // The array follows the member order of the written file, so the third element
                    // is the model id and the eighth the bar style.
                    s.online_model_id = "m";
                    s.follow_displays = true;
                    s.recording_shortcut = ShortcutConfig{{ModifierKey::Hyper}, std::nullopt};
                    s.start_at_login = true;
                    s.caret_dot_enabled = true;
                    s.floating_bar_style = FloatingBarStyle::Wide;
                  })},
        ValidCase{"empty_model_kept", R"({"auto_paste":false,"online_model_id":""})",
                  with([](Settings& s) { s.online_model_id = ""; })},
        ValidCase{"legacy_groq", R"({"auto_paste":false,"online_model_id":"groq"})", Settings{}},
        ValidCase{"legacy_online_model_3", R"({"auto_paste":false,"online_model_id":"online-model-3"})",
                  Settings{}},
        ValidCase{"not_legacy_in_other_case", R"({"auto_paste":false,"online_model_id":"Groq"})",
                  with([](Settings& s) { s.online_model_id = "Groq"; })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, a_legacy_model_is_mapped_in_memory_until_the_next_save) {
  write(file(), R"({"auto_paste":false,"online_model_id":"zarn-1","theme":"dark"})");
  EXPECT_EQ(get_online_model_id(store_).value(), "zarn-2");
  // The old id is still on disk after the read, so the mapping happened only in the returned
  // value.
  EXPECT_NE(read(file()).find("zarn-1"), std::string::npos);
  // Saving an unrelated member writes out everything that was loaded. This makes the mapped id
  // permanent and drops "theme", which the settings have no place for.
  ASSERT_TRUE(set_auto_paste_setting(store_, true));
  const auto text = read(file());
  EXPECT_NE(text.find("\"online_model_id\": \"zarn-2\""), std::string::npos);
  EXPECT_EQ(text.find("theme"), std::string::npos);
}

// An empty id is neither refused nor replaced by the default model, both when it is set and when
// it is read back.
TEST_F(SettingsFile, an_empty_model_id_is_stored_as_given) {
  ASSERT_TRUE(set_online_model_id(store_, ""));
  EXPECT_EQ(get_online_model_id(store_).value(), "");
}

TEST_F(SettingsFile, a_failed_save_keeps_the_old_file_and_returns_the_error) {
  ASSERT_TRUE(set_auto_paste_setting(store_, true));
  const auto before = read(file());
  // A write cut short (the disk full, a quota) part-way through the new text.
  Result<void> r;
  {
    // The limit lasts only for this block, so it is lifted before the assertions read the file.
    // Eight bytes is far less than the full text, so the save cannot complete.
    zarn::testing::FileSizeLimit limit(8);
    r = set_online_model_id(store_, "other");
  }
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos);
  // The whole old text is compared, which would catch a file truncated or partly overwritten by
  // the failed save.
  EXPECT_EQ(read(file()), before);
}

}  // namespace
}  // namespace zarn::settings
