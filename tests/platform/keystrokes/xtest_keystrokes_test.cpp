// XTEST keystrokes into a real GTK application on a private desktop.

#include "platform/keystrokes/xtest_keystrokes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/ax_stack.hpp"

// After the test framework, whose own names X's macros would replace.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// X names its empty value None, which is also a key flag here.
#undef None

namespace zarn::platform::keystrokes {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

class XTestKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_AX_STACK(stack_);
    ASSERT_EQ(app_.start("zarn_target", "Target"), std::nullopt);
  }
  void TearDown() override { app_.stop(); }

  // Presses and releases `key` with `flags`, the way the paste code does.
  void press(VirtualKey key, EventFlags flags = EventFlags::None) {
    auto source = keys_.create_event_source();
    ASSERT_TRUE(source.has_value()) << source.error();
    for (auto direction : {KeyDirection::Down, KeyDirection::Up}) {
      auto event = (*source)->create_keyboard_event(key, direction);
      ASSERT_TRUE(event.has_value()) << event.error();
      event->flags = flags;
      ASSERT_TRUE((*source)->post(*event).has_value());
    }
  }

  // The entry's text once it has settled on `expected`, or what it holds after a second.
  std::string entry_text_settling_on(const std::string& expected) {
    TargetApp::State s;
    for (int i = 0; i < 50; ++i) {
      s = app_.get("entry");
      if (s.text == expected) break;
      std::this_thread::sleep_for(20ms);
    }
    return s.text;
  }

  AxStack& stack_ = AxStack::get();
  XTestKeystrokes keys_;
  TargetApp app_;
};

TEST_F(XTestKeys, command_v_pastes_the_clipboard_at_the_caret_replacing_the_selection) {
  ASSERT_EQ(app_.command("set entry one two three"), "ok");
  ASSERT_EQ(app_.command("focus entry"), "ok");
  ASSERT_EQ(app_.command("select entry 4 7"), "ok");
  ASSERT_EQ(app_.command("copy héllo 🎤"), "ok");
  press(VirtualKey::V, EventFlags::Command);
  EXPECT_EQ(entry_text_settling_on("one héllo 🎤 three"), "one héllo 🎤 three");
  auto s = app_.get("entry");
  EXPECT_EQ(s.selection_start, 11);
  EXPECT_EQ(s.selection_end, 11);
}

TEST_F(XTestKeys, return_activates_the_entry_and_delete_removes_the_selection) {
  ASSERT_EQ(app_.command("set entry remove me"), "ok");
  ASSERT_EQ(app_.command("focus entry"), "ok");
  ASSERT_EQ(app_.command("select entry 6 9"), "ok");
  press(VirtualKey::Delete);
  EXPECT_EQ(entry_text_settling_on("remove"), "remove");
  press(VirtualKey::Return);
  EXPECT_EQ(app_.next_event(2s), "activate remove");
}

TEST_F(XTestKeys, the_command_modifier_is_released_with_the_key) {
  // A later plain key is not taken as a shortcut.
  ASSERT_EQ(app_.command("set entry ab"), "ok");
  ASSERT_EQ(app_.command("focus entry"), "ok");
  ASSERT_EQ(app_.command("select entry 2 2"), "ok");
  ASSERT_EQ(app_.command("copy c"), "ok");
  press(VirtualKey::V, EventFlags::Command);
  EXPECT_EQ(entry_text_settling_on("abc"), "abc");
  press(VirtualKey::V);
  EXPECT_EQ(entry_text_settling_on("abcv"), "abcv");
  EXPECT_TRUE(keys_.can_post_events());
}

// Modifier keys the user holds down, pressed on a connection of their own; released when the
// hold ends.
class HeldKeys {
 public:
  explicit HeldKeys(std::vector<KeySym> keys) : display_(XOpenDisplay(nullptr)) {
    for (KeySym k : keys) codes_.push_back(XKeysymToKeycode(display_, k));
    for (KeyCode c : codes_) XTestFakeKeyEvent(display_, c, True, CurrentTime);
    XSync(display_, False);
  }
  ~HeldKeys() {
    for (KeyCode c : codes_) XTestFakeKeyEvent(display_, c, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // Whether the server still has every one of them down.
  bool all_down() const {
    char keys[32];
    XQueryKeymap(display_, keys);
    for (KeyCode c : codes_)
      if (!(keys[c / 8] & (1 << (c % 8)))) return false;
    return true;
  }

 private:
  Display* display_;
  std::vector<KeyCode> codes_;
};

TEST_F(XTestKeys, modifiers_the_user_still_holds_do_not_change_the_keys_sent) {
  // Modifiers held (a dictation shortcut not yet let go): the paste is still Control+V, Delete
  // and Return still plain keys, and the keys are down again afterwards as the user holds them.
  const std::vector<std::vector<KeySym>> holds = {{XK_Shift_L, XK_Alt_L}, {XK_Control_R, XK_Super_L}};
  for (const auto& keys : holds) {
    SCOPED_TRACE(XKeysymToString(keys.front()));
    ASSERT_EQ(app_.command("set entry one"), "ok");
    ASSERT_EQ(app_.command("focus entry"), "ok");
    ASSERT_EQ(app_.command("select entry 3 3"), "ok");
    ASSERT_EQ(app_.command("copy  two"), "ok");
    HeldKeys held(keys);
    press(VirtualKey::V, EventFlags::Command);
    EXPECT_EQ(entry_text_settling_on("one two"), "one two");
    press(VirtualKey::Delete);
    EXPECT_EQ(entry_text_settling_on("one tw"), "one tw");
    press(VirtualKey::Return);
    EXPECT_EQ(app_.next_event(2s), "activate one tw");
    EXPECT_TRUE(held.all_down());
  }
}

}  // namespace
}  // namespace zarn::platform::keystrokes
