// XInput2 raw events on a private X server: keys and buttons sent with XTEST into another
// application's focused window reach the tap with left and right modifiers told apart.

#include "platform/event_tap/x11_event_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/event_tap/tap_describe.hpp"
#include "platform/event_tap/xtest_driver.hpp"
#include "support/ax_stack.hpp"
#include "support/process.hpp"

// Last: its macros would otherwise reach the headers above.
#include <X11/Xlib.h>

namespace zarn::platform::event_tap {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

// X key codes of the evdev keyboard.
constexpr unsigned kControlL = 37, kControlR = 105, kAltL = 64, kAltR = 108, kSuperL = 133, kSuperR = 134,
                   kShiftL = 50, kShiftR = 62, kCapsLock = 66, kK = 45, kScrollLock = 78, kEscape = 9;

class Collect final : public SourceHandler {
 public:
  void on_raw(const RawEvent& raw) override {
    auto e = convert(raw);
    if (e) lines.push_back(describe(*e) + " " + describe(modifiers_from_flags(raw.flags)));
  }
  void on_disabled(DisableReason) override { lines.push_back("disabled"); }
  std::vector<std::string> lines;
};

class X11Tap : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_AX_STACK(stack_);
    ASSERT_EQ(app_.start("zarn_target", "Target"), std::nullopt);
    ASSERT_EQ(app_.command("set entry "), "ok");
    ASSERT_EQ(app_.command("focus entry"), "ok");
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(source_.create_tap().has_value());
    ASSERT_TRUE(source_.create_loop_source().has_value());
    source_.enable();
  }
  void TearDown() override { app_.stop(); }

  void key(unsigned code, bool down) { x_.key(code, down); }
  void tap(unsigned code) { x_.tap(code); }
  void button(unsigned b, bool down) { x_.button(b, down); }
  // What the tap saw until `count` events or two seconds.
  std::vector<std::string> seen(std::size_t count) {
    Collect c;
    for (int i = 0; i < 20 && c.lines.size() < count; ++i) {
      EXPECT_EQ(source_.run_slice(100ms, c), SliceOutcome::Served);
    }
    return c.lines;
  }

  AxStack& stack_ = AxStack::get();
  TargetApp app_;
  testing::XTestDriver x_;
  X11EventSource source_;
};

TEST_F(X11Tap, modifier_keys_arrive_as_flag_changes_with_left_and_right_told_apart) {
  const std::pair<unsigned, const char*> keys[] = {
      {kControlL, "ControlLeft"}, {kControlR, "ControlRight"}, {kAltL, "Alt"},
      {kAltR, "AltGr"},           {kSuperL, "MetaLeft"},       {kSuperR, "MetaRight"},
      {kShiftL, "ShiftLeft"},     {kShiftR, "ShiftRight"},
  };
  for (auto [code, name] : keys) {
    tap(code);
    EXPECT_EQ(seen(2), (std::vector<std::string>{std::string("down ") + name + " [" + name + "]",
                                                 std::string("up ") + name + " []"}))
        << name;
  }
  // Both shifts, then the left one released: the right one stays in the list.
  key(kShiftL, true);
  key(kShiftR, true);
  key(kShiftL, false);
  key(kShiftR, false);
  EXPECT_EQ(seen(4),
            (std::vector<std::string>{"down ShiftLeft [ShiftLeft]", "down ShiftRight [ShiftLeft, ShiftRight]",
                                      "up ShiftLeft [ShiftRight]", "up ShiftRight []"}));
}

TEST_F(X11Tap, keys_typed_into_another_application_reach_the_tap_with_the_held_modifiers) {
  key(kShiftR, true);
  tap(kK);
  key(kShiftR, false);
  // Caps lock converts to nothing, as on every desktop; an unnamed key keeps a code of its own.
  tap(kCapsLock);
  tap(kCapsLock);
  tap(kScrollLock);
  EXPECT_EQ(seen(6), (std::vector<std::string>{"down ShiftRight [ShiftRight]", "down KeyK [ShiftRight]",
                                               "up KeyK [ShiftRight]", "up ShiftRight []",
                                               "down Unknown(334) []", "up Unknown(334) []"}));
  // The focused entry of the other application got the key: the tap only listens.
  TargetApp::State s;
  for (int i = 0; i < 50 && s.text != "K"; ++i) {
    s = app_.get("entry");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(s.text, "K");
}

TEST_F(X11Tap, buttons_and_the_wheel_arrive_as_pointer_events) {
  key(kControlL, true);
  button(1, true);
  button(1, false);
  button(3, true);
  button(3, false);
  button(2, true);
  button(2, false);
  button(9, true);
  button(9, false);
  button(4, true);
  button(4, false);
  button(7, true);
  button(7, false);
  key(kControlL, false);
  EXPECT_EQ(seen(13),
            (std::vector<std::string>{"down ControlLeft [ControlLeft]", "button-down left [ControlLeft]",
                                      "button-up left [ControlLeft]", "button-down right [ControlLeft]",
                                      "button-up right [ControlLeft]", "button-down middle [ControlLeft]",
                                      "button-up middle [ControlLeft]", "button-down middle [ControlLeft]",
                                      "button-up middle [ControlLeft]", "scroll 0,1 [ControlLeft]",
                                      "scroll -1,0 [ControlLeft]", "up ControlLeft []"}));
}

// X's nearest thing to secure input is a client grabbing the keyboard (a screen locker, a
// password prompt): raw events still arrive, but the tap gets none of them while the grab lasts
// and secure input reads on; once the grab is gone it reads off and keys arrive again.
TEST_F(X11Tap, keys_under_another_clients_keyboard_grab_are_held_back_as_secure_input) {
  // Closing the connection ends the grab, also when an assertion leaves early.
  std::unique_ptr<Display, int (*)(Display*)> grabber(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(grabber, nullptr);
  EXPECT_FALSE(source_.secure_input_enabled());
  ASSERT_EQ(XGrabKeyboard(grabber.get(), DefaultRootWindow(grabber.get()), False, GrabModeAsync,
                          GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(grabber.get(), False);
  key(kControlL, true);
  tap(kK);
  key(kControlL, false);
  EXPECT_EQ(seen(1), std::vector<std::string>{});
  EXPECT_TRUE(source_.secure_input_enabled());
  EXPECT_TRUE(source_.secure_input_enabled()) << "it lasts while the grab does";

  XUngrabKeyboard(grabber.get(), CurrentTime);
  XSync(grabber.get(), False);
  EXPECT_FALSE(source_.secure_input_enabled());
  key(kShiftR, true);
  tap(kK);
  key(kShiftR, false);
  EXPECT_EQ(seen(4), (std::vector<std::string>{"down ShiftRight [ShiftRight]", "down KeyK [ShiftRight]",
                                               "up KeyK [ShiftRight]", "up ShiftRight []"}));
  // Our own checks never took a key from the focused window.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app_.get("entry").text, "K");
}

// The grab check takes a grab of its own for an instant, which X reports to the focused window as
// a focus change (GTK fires blur, and a menu that closes on blur closes): typing, Escape and Shift
// never start one; Control still does, where a shortcut can fire.
TEST_F(X11Tap, typing_moves_no_focus_from_the_focused_window) {
  std::unique_ptr<Display, int (*)(Display*)> watcher(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(watcher, nullptr);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(watcher.get(), &focus, &revert);
  ASSERT_NE(focus, None);
  ASSERT_NE(focus, static_cast<Window>(PointerRoot));
  XSelectInput(watcher.get(), focus, FocusChangeMask);
  XSync(watcher.get(), False);
  const auto focus_changes = [&] {
    XSync(watcher.get(), False);
    int changes = 0;
    while (XPending(watcher.get()) > 0) {
      XEvent ev;
      XNextEvent(watcher.get(), &ev);
      if (ev.type == FocusIn || ev.type == FocusOut) ++changes;
    }
    return changes;
  };
  tap(kK);
  key(kShiftR, true);
  tap(kK);
  key(kShiftR, false);
  tap(kEscape);
  EXPECT_EQ(seen(8).size(), 8u);
  EXPECT_EQ(focus_changes(), 0);

  key(kControlL, true);
  key(kControlL, false);
  EXPECT_EQ(seen(2).size(), 2u);
  EXPECT_GT(focus_changes(), 0) << "the check no longer runs where a shortcut can fire";
}

}  // namespace
}  // namespace zarn::platform::event_tap

namespace zarn::platform::event_tap {
namespace {

// An X server of the test's own, which it ends while the source serves it.
TEST(X11TapServerGone, a_lost_x_server_closes_the_stream_and_the_process_goes_on) {
  e2e::Child xvfb;
  ASSERT_TRUE(
      xvfb.start({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {}, false));
  auto number = xvfb.read_line(20s);
  ASSERT_TRUE(number);
  {
    X11EventSource source(":" + *number);
    ASSERT_TRUE(source.create_tap().has_value());
    ASSERT_TRUE(source.create_loop_source().has_value());
    Collect c;
    EXPECT_EQ(source.run_slice(100ms, c), SliceOutcome::Served);
    xvfb.stop();
    SliceOutcome outcome = SliceOutcome::Served;
    for (int i = 0; i < 50 && outcome == SliceOutcome::Served; ++i) outcome = source.run_slice(100ms, c);
    EXPECT_EQ(outcome, SliceOutcome::Closed);
    EXPECT_EQ(source.closed_reason(), "the connection to the X server closed");
  }
  SUCCEED() << "still running after the source went";
}

}  // namespace
}  // namespace zarn::platform::event_tap
