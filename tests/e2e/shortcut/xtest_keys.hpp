#pragma once

// Keys pressed with XTEST on the test's own connection to the display in DISPLAY.

namespace zarn::e2e {

class XTestKeys {
 public:
  XTestKeys();
  ~XTestKeys();
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;

  bool ok() const { return display_ != nullptr; }
  void key(unsigned x_keycode, bool down);

 private:
  void* display_ = nullptr;
};

}  // namespace zarn::e2e
