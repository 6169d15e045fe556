// The shortcut matcher behind its sink: one table of keyboard scripts and the fires and log lines
// they give, then the long-block warnings on a manual clock.

#include "keyboard_monitor/matcher_sink.hpp"

#include <gtest/gtest.h>

#include "keyboard_monitor/keyboard_script.hpp"
#include "support/log_capture.hpp"

namespace zarn::keyboard_monitor {
namespace {

using namespace std::chrono_literals;
using testing::KeyboardScript;
using testing::shortcut;

// One script on a fresh matcher. The fires are an exact count, so 0 states that the script must
// stay silent. The log text may be part of a line, but exactly one captured line has to contain
// it.
struct Case {
  const char* name;
  const char* shortcut;
  const char* script;
  int fires;
  // A log line the script must produce, when one shows the behaviour.
  const char* log = nullptr;
};

// A family counts as held while either of its two keys is down: in "+CL +CR +AL -AL -CL" the right
// Control is still down at the end, so nothing fires until "-CR" is added. For a key shortcut only
// a key-down of a key not already held counts: "+k +k +k -k +k" fires on the first and the last,
// two in all. The sweep rows sit on both sides of its limit: 4.9 s of silence leaves the lost key
// held, 5.25 s frees it.
const Case kCases[] = {
    // Modifier-only chords fire on the release of the last required family.
    {"release option then control", "control+option", "+CL +AL -AL -CL", 1},
    {"release control then option", "control+option", "+CL +AL -CL -AL", 1},
    {"nothing before the last release", "control+option", "+CL +AL -AL", 0},
    {"right-hand keys", "control+option", "+CR +AR -CR -AR", 1},
    {"one of two controls released", "control+option", "+CL +CR +AL -AL -CL", 0},
    {"both controls, then the last one", "control+option", "+CL +CR +AL -AL -CL -CR", 1},
    {"only one family never arms", "control+option", "+CL -CL", 0},
    // Spoiling, and the clean chord after every modifier is up.
    {"a letter spoils", "control+option", "+CL +AL +a -a -AL -CL", 0},
    {"a letter spoils, the next clean chord fires", "control+option", "+CL +AL +a -a -AL -CL +CL +AL -AL -CL",
     1},
    {"a click spoils", "control+option", "+CL +AL click -AL -CL", 0},
    {"a held button prevents arming", "control+option", "+btn +CL +AL -AL -CL -btn", 0},
    {"a scroll spoils", "control+option", "+CL +AL scroll -AL -CL", 0},
    {"a click with nothing held spoils nothing", "control+option", "click +CL +AL -AL -CL", 1},
    {"an extra family spoils", "control+option", "+CL +AL +ML -AL -CL -ML", 0},
    {"extra family released first", "control+option", "+CL +AL +ML -ML -AL -CL", 0},
    {"a letter before the chord", "control+option", "+a +CL +AL -AL -CL -a", 0},
    // Hyper needs all four families.
    {"hyper with three families", "hyper", "+CL +AL +ML -CL -AL -ML", 0},
    {"hyper with all four", "hyper", "+CL +AL +ML +SL -SL -ML -AL -CL", 1},
    {"hyper released in another order", "hyper", "+SR +MR +AL +CL -AL -CL -MR -SR", 1},
    // Key shortcuts fire on the fresh key-down.
    {"key shortcut", "command+shift+k", "+ML +SL +k -k -SL -ML", 1},
    {"key shortcut with right-hand modifiers", "command+shift+k", "+MR +SR +k", 1},
    {"auto-repeat fires once", "command+shift+k", "+ML +SL +k +k +k -k +k", 2},
    {"an extra family", "command+shift+k", "+CL +ML +SL +k", 0},
    {"a missing family", "command+shift+k", "+ML +k", 0},
    {"another ordinary key held", "command+shift+k", "+ML +SL +a +k", 0},
    {"caps lock held does not count", "command+shift+k", "+CAPS +ML +SL +k", 1},
    {"a key shortcut ignores clicks", "command+shift+k", "+ML +SL click +k", 1},
    {"upper-case name", "command+shift+K", "+ML +SL +k", 1},
    {"the name space matches nothing", "control+space", "+CL +space", 0},
    {"one space is the space bar", "control+ ", "+CL +space", 1},
    {"hyper key shortcut", "hyper+x", "+CL +AL +ML +SL +x", 1},
    // Missed events: the flags repair the modifiers, the sweep drops stuck keys.
    {"a lost key-up leaves the key held", "command+shift+k", "+ML +SL +k ~-k +k", 1},
    {"the sweep after 5 s frees the key", "command+shift+k", "+ML +SL +k ~-k wait:5.25 +k", 2,
     "[keyboard-monitor] dropped 1 key(s) and 0 button(s) still marked held after 5.25s of silence: [KeyK]"},
    {"4.9 s is not yet a stuck key", "command+shift+k", "+ML +SL +k ~-k wait:4.9 +k", 1},
    {"the sweep drops buttons too", "control+option", "+btn wait:6 +CL +AL -AL -CL", 1,
     "dropped 0 key(s) and 1 button(s) still marked held after 6s of silence: []"},
    {"a desync frees held keys", "command+shift+k", "+ML +SL +k desync +ML +SL +k", 2,
     "[keyboard-monitor] clearing held-key state: test"},
    {"a modifier found held by the flags", "control+option", "+CL ~+AL +a -a tick", 0,
     "[keyboard-monitor] repaired held-modifier state from event flags 1 time(s) since the last tick"},
    {"a lost modifier key-down arms nothing", "control+option", "+CL ~+AL -AL -CL", 0},
    {"a lost release before the last one still fires", "control+option", "+CL +AL ~-AL -CL", 1},
    // The block clears everything and fires nothing.
    {"blocked chord", "control+option", "block +CL +AL -AL -CL unblock", 0},
    {"a block mid-chord clears it", "control+option", "+CL +AL block -AL -CL unblock +CL +AL -AL -CL", 1},
    {"a key shortcut while blocked", "command+shift+k", "+ML +SL block +k unblock -k +k", 1},
    // A new shortcut takes effect at the next event, with the held state cleared there.
    {"stored during the block", "control+option", "block store:command+shift+k unblock +ML +SL +k", 1},
    {"stored mid-chord", "control+option", "+CL +AL store:command+shift+k -AL -CL +ML +SL +k", 1},
    {"the old chord no longer fires", "control+option", "store:command+shift+k +CL +AL -AL -CL", 0},
};

// Puts a sink between a script and a channel. The script calls the sink directly on the test's
// thread, and nothing reads the channel in the meantime, so the fires wait there until fires()
// counts them. One object serves one script.
class Matcher {
 public:
  explicit Matcher(const settings::ShortcutConfig& config)
      : shared_(std::make_shared<settings::SharedShortcutConfig>(config)),
        block_(std::make_shared<state::RecordingBlock>()) {
    auto [tx, rx] = fire_channel();
    // The channel is made in the constructor's body, so the receiver and the sink sit in optionals
    // and are filled here.
    rx_.emplace(std::move(rx));
    sink_.emplace(std::move(tx), shared_, block_, clock_);
  }

  // The callbacks hold this object's pointer, so they must not outlive it, nor be called after
  // fires() has ended the sink. Block and store go to the shared objects and not to the sink,
  // which notices the change when its next event or tick arrives.
  testing::ScriptTarget target() {
    return {
        .event = [this](const tap::TapEvent& e, const tap::ModifierList& m) { sink_->on_event(e, m); },
        .tick = [this](std::chrono::steady_clock::duration d) { sink_->on_tick(d); },
        .desync = [this](std::string_view r) { sink_->on_desync(r); },
        .block = [this](bool on) { block_->set("shortcut-capture", on); },
        .store = [this](const settings::ShortcutConfig& c) { ASSERT_TRUE(shared_->store(c)); },
    };
  }

  // Ends the sink, then counts what it sent.
  int fires() {
    // Destroying the sink destroys the sender inside it and closes the channel. Only then does
    // recv() answer something other than Fire once the queue is empty; with the sink alive the
    // loop below would wait forever.
    sink_.reset();
    int n = 0;
    while (rx_->recv() == Received::Fire) ++n;
    return n;
  }

 private:
  // Stands still for the whole script: a "wait:" step hands its silence to on_tick as an argument,
  // so five seconds cost no real time. Declared before the sink, which uses it until it is
  // destroyed.
  runtime::ManualClock clock_;
  std::shared_ptr<settings::SharedShortcutConfig> shared_;
  std::shared_ptr<state::RecordingBlock> block_;
  std::optional<FireReceiver> rx_;
  std::optional<MatcherSink> sink_;
};

TEST(ShortcutMatcher, keyboard_scripts_give_their_fires_and_log_lines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.script);
    // New for each case and made before the matcher, so the counts below hold this script's lines
    // alone.
    zarn::testing::LogCapture logs;
    Matcher m(shortcut(c.shortcut));
    KeyboardScript keyboard;
    keyboard.play(c.script, m.target());
    // Ends the sink, so the whole script must have been played by now.
    EXPECT_EQ(m.fires(), c.fires);
    // Counts the same fires a second way: each one that goes into the channel must also have left
    // one log line.
    EXPECT_EQ(logs.matching("[keyboard-monitor] shortcut toggle triggered").size(),
              static_cast<std::size_t>(c.fires));
    if (c.log != nullptr) EXPECT_EQ(logs.matching(c.log).size(), 1u) << c.log;
  }
}

TEST(ShortcutMatcher, key_names_match_lower_cased_and_nothing_else) {
  using tap::KeyId;
  // Case is folded before the lookup, so "Z" and "ArrowUp" are found. The space bar goes by the
  // character " " and not by the word "space", and an unknown, empty or non-ASCII name gives no
  // key instead of a default one.
  const std::pair<const char*, std::optional<KeyId>> names[] = {
      {"a", KeyId::KeyA},
      {"Z", KeyId::KeyZ},
      {"0", KeyId::Num0},
      {"9", KeyId::Num9},
      {" ", KeyId::Space},
      {"\\", KeyId::BackSlash},
      {"`", KeyId::BackQuote},
      {"F12", KeyId::F12},
      {"Enter", KeyId::Return},
      {"delete", KeyId::Delete},
      {"Backspace", KeyId::Backspace},
      {"ArrowUp", KeyId::UpArrow},
      {"arrowright", KeyId::RightArrow},
      {"tab", KeyId::Tab},
      {"space", std::nullopt},
      {"escape", std::nullopt},
      {"esc", std::nullopt},
      {"f13", std::nullopt},
      {"", std::nullopt},
      {"kk", std::nullopt},
      {"é", std::nullopt},
  };
  for (auto [name, id] : names) {
    auto key = shortcut_key_from_name(name);
    // Checks found against not found first, so that the next line compares ids only when both
    // exist and never reads an empty optional.
    EXPECT_EQ(key.has_value(), id.has_value()) << name;
    if (key && id) EXPECT_EQ(*key, tap::TapKey::named(*id)) << name;
  }
}

TEST(ShortcutMatcher, a_long_block_warns_each_minute_and_again_after_it_lifts) {
  zarn::testing::LogCapture logs;
  runtime::ManualClock clock(runtime::Clock::Steady::now(), runtime::Clock::System::now());
  auto shared = std::make_shared<settings::SharedShortcutConfig>(shortcut("control+option"));
  auto block = state::RecordingBlock::new_blocked("startup");
  auto [tx, rx] = fire_channel();
  MatcherSink sink(std::move(tx), shared, block, clock);
  // Looks through the whole capture at each call, so the counts add up over the test: two warnings
  // after the first block, three after the second.
  const auto warnings = [&] { return logs.matching("[keyboard-monitor] shortcut has been blocked for"); };
  // 300 ticks of half a second pass the marks at 60 s and 120 s but stop short of 180 s, hence two
  // warnings.
  for (int slice = 0; slice < 300; ++slice) {  // 150 s in half seconds
    clock.advance(500ms);
    // The silence given is zero, so the sweep for stuck keys plays no part; the time for the
    // warnings comes from the clock advanced above.
    sink.on_tick(0s);
  }
  auto lines = warnings();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("blocked for 60s; reasons=[\"startup\"]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("blocked for 120s; reasons=[\"startup\"]"), std::string::npos) << lines[1];

  block->set("startup", false);
  // A tick between the two blocks lets the sink see the shortcut unblocked. Without it the block
  // would be lifted and set again between two ticks, and the sink would have no event or tick at
  // which to notice.
  sink.on_tick(0s);
  block->set("shortcut-capture", true);
  // 120 half seconds make 60 s under the new reason, just enough for one more warning.
  for (int slice = 0; slice < 120; ++slice) {
    clock.advance(500ms);
    sink.on_tick(0s);
  }
  lines = warnings();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("reasons=[\"shortcut-capture\"]"), std::string::npos) << lines[2];
}

// Whole seconds print without a point, and a fraction loses its trailing zeros: 5250 ms is 5.250 s
// and prints as "5.25s". A single nanosecond still shows, with all nine digits. The sweep's log
// lines in the table above rely on this form.
TEST(ShortcutMatcher, seconds_print_with_their_fraction) {
  EXPECT_EQ(seconds_text(5s), "5s");
  EXPECT_EQ(seconds_text(5250ms), "5.25s");
  EXPECT_EQ(seconds_text(std::chrono::nanoseconds(6'000'000'001)), "6.000000001s");
}

}  // namespace
}  // namespace zarn::keyboard_monitor
