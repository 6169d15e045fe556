#pragma once

// Keys and buttons sent with XTEST on a connection of the test's own, by X key code and button
// number, as a person at the keyboard would.

namespace zarn::platform::event_tap::testing {

class XTestDriver {
 public:
  XTestDriver();
  ~XTestDriver();
  XTestDriver(const XTestDriver&) = delete;
  XTestDriver& operator=(const XTestDriver&) = delete;

  bool ok() const { return display_ != nullptr; }
  void key(unsigned x_keycode, bool down);
  void tap(unsigned x_keycode) {
    key(x_keycode, true);
    key(x_keycode, false);
  }
  void button(unsigned number, bool down);
  void click(unsigned number) {
    button(number, true);
    button(number, false);
  }

 private:
  void* display_ = nullptr;
};

}  // namespace zarn::platform::event_tap::testing
