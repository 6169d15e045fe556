/*
 * Checks how device identifiers of the form "name::number" are parsed, listed and resolved, and
 * what the device layer then does with the device found. Most tests use a simulated system with
 * two inputs and one output of the same name, the case in which the number matters. They read
 * results both from the layer and from the simulation's record of calls, so an unwanted call is
 * noticed too. The last test repeats listing and switching on a running sound server.
 */
#include "audio_devices/device_layer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "support/pulse_server.hpp"

namespace zarn::audio_devices {
namespace {

using audio::SimulatedDevice;

struct ParseCase {
  const char* text;
  const char* name;
  std::uint64_t n;
};

// The text after the last "::" is a number only if it is digits, with blanks around it or one plus
// sign allowed. Otherwise the whole text is the name and the number is 0, so "Mic::x" stays
// "Mic::x".
TEST(ParseDeviceId, splits_at_the_last_separator_and_takes_bad_numbers_as_part_of_the_name) {
  // The two long numbers sit on either side of the 64-bit limit: the largest value is accepted,
  // and one more overflows and becomes part of the name. The Unicode row is split before its "1"
  // because a hex escape would otherwise take that digit in.
  const ParseCase cases[] = {
      {"  Mic::2 ", "Mic", 2},
      {"Mic:: 7", "Mic", 7},
      {"Mic::+3", "Mic", 3},
      {"Mic::", "Mic::", 0},
      {"Mic::x", "Mic::x", 0},
      {"Mic::-1", "Mic::-1", 0},
      {"Mic::18446744073709551616", "Mic::18446744073709551616", 0},
      {"Mic::18446744073709551615", "Mic", 18446744073709551615ull},
      {"Mic", "Mic", 0},
      {"A::B::1", "A::B", 1},
      {"Line In::Left::0", "Line In::Left", 0},
      {"\xC2\xA0USB Mic \xE3\x80\x80::\xE2\x80\x83"
       "1\t",
       "USB Mic", 1},  // Unicode blanks
      {"Mic::++1", "Mic::++1", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_device_id(c.text), (ParsedDeviceId{c.name, c.n})) << "'" << c.text << "'";
  }
  EXPECT_EQ(device_label("A::B", 0), "A::B::0");
  // A name that contains the separator survives the round trip, since the label adds its own "::0"
  // at the end and parsing splits there.
  EXPECT_EQ(parse_device_id(device_label("A::B", 0)), (ParsedDeviceId{"A::B", 0}));
}

// Passing 0 inputs makes an output-only device.
SimulatedDevice device(std::string key, std::string name, std::uint32_t inputs = 1) {
  SimulatedDevice d;
  d.key = std::move(key);
  d.name = std::move(name);
  d.input_channels = inputs;
  return d;
}

// The default is "usb-b", the second input called "USB Mic", so its label must be "USB Mic::1".
// The output between the two would push it to 2 if outputs were numbered.
class DeviceLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_.add_device(device("usb-a", "USB Mic"));
    audio_.add_device(device("hdmi", "USB Mic", 0));  // output only: takes no number
    audio_.add_device(device("usb-b", "USB Mic"));
    audio_.add_device(device("builtin", "Built-in Mic"));
    audio_.set_default_from_outside("usb-b");
  }
  audio::SimulatedAudioSystem audio_;
  DeviceLayer layer_{audio_, 4242};
};

TEST_F(DeviceLayerTest, numbers_same_named_inputs_in_order_and_marks_the_default) {
  auto list = layer_.list_audio_devices();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (types::AudioDevice{"USB Mic::0", "USB Mic", false}));
  EXPECT_EQ((*list)[1], (types::AudioDevice{"USB Mic::1", "USB Mic", true}));
  EXPECT_EQ((*list)[2], (types::AudioDevice{"Built-in Mic::0", "Built-in Mic", false}));
  EXPECT_EQ(layer_.current_default_input_label().value(), std::optional<std::string>("USB Mic::1"));
  EXPECT_EQ(layer_.default_input_identity().value(),
            std::optional<DefaultInputIdentity>(DefaultInputIdentity{"USB Mic::1", "usb-b", "USB Mic"}));

  audio_.fail_devices(audio::AudioError{-7, "gone"});
  EXPECT_EQ(layer_.list_audio_devices().error(), "failed to read device list (os status -7)");
  // Cleared first, so that the next error can only come from the query for the default.
  audio_.fail_devices(std::nullopt);
  audio_.fail_default(audio::AudioError{-8, "no"});
  EXPECT_EQ(layer_.list_audio_devices().error(), "failed to query default input device (os status -8)");
}

// Resolving falls back to the default and marks it with matched = false; setting the default
// refuses an unknown identifier instead. A caller must look at matched to know whether it got the
// device it asked for.
TEST_F(DeviceLayerTest, resolves_identifiers_exactly_and_falls_back_to_the_default) {
  auto exact = layer_.resolve_input_device_id("USB Mic::0");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->key, "usb-a");
  EXPECT_TRUE(exact->matched);
  // No fuzzy match: a name alone is n = 0, a wrong case is no match.
  EXPECT_EQ(layer_.resolve_input_device_id("USB Mic")->key, "usb-a");
  auto gone = layer_.resolve_input_device_id("usb mic::0");
  EXPECT_EQ(gone->key, "usb-b");
  EXPECT_FALSE(gone->matched);
  audio_.set_default_from_outside(std::nullopt);
  EXPECT_EQ(layer_.resolve_input_device_id("Nope::0").error(), "no default input device available");
  EXPECT_FALSE(layer_.current_default_input_label().value());

  EXPECT_EQ(layer_.set_default_input_device("Nope::3").error(),
            "input device 'Nope::3' not found in system device list");
  EXPECT_TRUE(layer_.set_default_input_device("Built-in Mic::0"));
  EXPECT_EQ(audio_.default_input().value(), std::optional<std::string>("builtin"));
}

// Parsing trims blanks, so " Mic::0" taken apart would lead to "Mic". Listed identifiers therefore
// have to be matched as they stand before parsing is tried; otherwise two devices would share one
// identifier.
TEST(DeviceLayerBlankNames, every_listed_identifier_resolves_to_its_own_device) {
  // Names that parsing would trim, beside the names they would trim to.
  struct Row {
    const char* key;
    const char* name;
  };
  // The second " Mic" becomes " Mic::1", which shows that numbering compares untrimmed names. The
  // last row ends in the separator itself and is listed as "Mic ::::0".
  const Row rows[] = {
      {"plain", "Mic"},   {"lead", " Mic"}, {"tail", "Mic "},  {"both", "\tMic\u00a0"},
      {"lead-2", " Mic"}, {"blank", " "},   {"sep", "Mic ::"},
  };
  audio::SimulatedAudioSystem audio;
  for (const auto& r : rows) audio.add_device(device(r.key, r.name));
  DeviceLayer layer(audio, 1);
  auto list = layer.list_audio_devices();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& id = (*list)[i].id;
    auto resolved = layer.resolve_input_device_id(id);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->key, rows[i].key) << "'" << id << "'";
    EXPECT_TRUE(resolved->matched) << "'" << id << "'";
    // Setting the default must reach the same device as resolving does, so both are checked for
    // every row.
    ASSERT_TRUE(layer.set_default_input_device(id)) << "'" << id << "'";
    EXPECT_EQ(audio.default_input().value(), std::optional<std::string>(rows[i].key)) << "'" << id << "'";
  }
  // A text no listing gave is still parsed: a trimmed name reaches the untrimmed one.
  EXPECT_EQ(layer.resolve_input_device_id("  Mic::0 ")->key, "plain");
}

// Releasing is a toggle, so calling it on a device held by nobody would claim it rather than free
// it. The owner is therefore compared first: 777 is another process and -1 means no owner.
TEST_F(DeviceLayerTest, releases_exclusive_use_only_when_this_process_holds_it) {
  struct Case {
    std::int32_t owner;
    bool released;
  };
  for (auto c : {Case{777, false}, Case{-1, false}, Case{4242, true}}) {
    audio_.edit_device("usb-b", [&](SimulatedDevice& d) { d.hog_owner = c.owner; });
    const auto before = audio_.calls().size();
    ASSERT_TRUE(layer_.clear_default_input_hog());
    // "USB Mic::1" is the default device, so both calls aim at the same hold, once through the
    // default and once by label.
    ASSERT_TRUE(layer_.clear_device_hog_by_label("USB Mic::1"));
    const auto toggles = audio_.calls().size() - before;
    // Held by us: the first release frees it, the second then finds nobody and skips.
    EXPECT_EQ(toggles, c.released ? 1u : 0u) << c.owner;
  }
  EXPECT_EQ(layer_.clear_device_hog_by_label("Nope::0").error(),
            "input device 'Nope::0' not found in system device list");
  audio_.edit_device("usb-a", [](SimulatedDevice& d) { d.hog_owner = 99; });
  auto statuses = layer_.input_device_statuses();
  ASSERT_TRUE(statuses);
  // A foreign holder is shown in the status. The next row has none, because the last case of the
  // loop released it.
  EXPECT_EQ((*statuses)[0], (InputDeviceStatus{"USB Mic::0", false, false, 99u}));
  EXPECT_EQ((*statuses)[1].hog_pid, std::nullopt);
}

// The result is the lowest volume that could be read before the change, or nothing if no change
// was needed. An empty entry has no settable volume and is skipped, and 0.995 already counts as
// full. In the last case element 0 cannot be read, so its 0.2 is ignored and 0.9 is returned.
TEST_F(DeviceLayerTest, gain_guard_raises_the_quietest_settable_elements_to_full) {
  struct Case {
    std::vector<std::optional<float>> volumes;
    std::set<unsigned> read_errors;
    std::optional<float> previous;
    std::vector<std::string> sets;
  };
  const Case cases[] = {
      {{0.995f}, {}, std::nullopt, {}},
      {{std::nullopt, 0.5f, 0.8f},
       {},
       0.5f,
       {"set_input_volume builtin 1 1.00", "set_input_volume builtin 2 1.00"}},
      {{std::nullopt}, {}, std::nullopt, {}},
      {{0.2f, 0.9f}, {0}, 0.9f, {"set_input_volume builtin 1 1.00"}},
  };
  for (const auto& c : cases) {
    audio_.edit_device("builtin", [&](SimulatedDevice& d) {
      d.volumes = c.volumes;
      d.volume_read_errors = c.read_errors;
    });
    // The simulation keeps a record of calls across cases, so each case compares only those added
    // after this point.
    const auto before = audio_.calls().size();
    EXPECT_EQ(layer_.ensure_full_input_volume("builtin", "Built-in Mic"), c.previous);
    auto calls = audio_.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()), c.sets);
  }
}

// "usb-b" fails its transport read and is left out, while the call as a whole still succeeds. The
// two names come back in device order.
TEST_F(DeviceLayerTest, continuity_names_keep_order_and_a_failed_transport_read_is_not_continuity) {
  audio_.edit_device("usb-a",
                     [](SimulatedDevice& d) { d.transport = audio::Transport::ContinuityCaptureWireless; });
  audio_.edit_device("usb-b", [](SimulatedDevice& d) { d.transport_error = audio::AudioError{-1, "x"}; });
  audio_.edit_device("builtin",
                     [](SimulatedDevice& d) { d.transport = audio::Transport::ContinuityCapture; });
  EXPECT_EQ(layer_.continuity_input_names().value(), (std::vector<std::string>{"USB Mic", "Built-in Mic"}));
}

// The added microphone has the same display name as the server's own, so only the number tells
// them apart. Reading the default from the server itself proves that the switch left this process.
TEST(DeviceLayerOnTheSoundServer, lists_the_virtual_microphone_with_its_name_as_the_default) {
  test::PulseServer server({{"zmic2", "Zarn Virtual Mic", 16000, 1}}, 0);
  ASSERT_TRUE(server.ready()) << server.failure();
  audio::PulseAudioSystem audio(server.address());
  DeviceLayer layer(audio, ::getpid());
  auto list = layer.list_audio_devices();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);  // the speakers are no input
  EXPECT_EQ((*list)[0], (types::AudioDevice{"Zarn Virtual Mic::0", "Zarn Virtual Mic", true}));
  EXPECT_EQ((*list)[1], (types::AudioDevice{"Zarn Virtual Mic::1", "Zarn Virtual Mic", false}));
  ASSERT_TRUE(layer.set_default_input_device("Zarn Virtual Mic::1"));
  EXPECT_EQ(server.default_source(), "zmic2");
  auto statuses = layer.input_device_statuses();
  ASSERT_TRUE(statuses);
  EXPECT_EQ(statuses->size(), 2u);
  // No process holds the device here, and clearing a hold that does not exist still succeeds.
  EXPECT_EQ(layer.default_input_hog_pid().value(), std::nullopt);
  EXPECT_TRUE(layer.clear_default_input_hog());
}

}  // namespace
}  // namespace zarn::audio_devices
