#pragma once

// The X side of the benchmark, apart from the application's headers: keys sent with XTEST, and a
// bare XInput2 listener of raw key presses on the root window.

#include <chrono>

namespace zarn::bench {

class XKeys {
 public:
  XKeys();
  ~XKeys();
  XKeys(const XKeys&) = delete;
  XKeys& operator=(const XKeys&) = delete;
  bool ok() const { return display_ != nullptr; }
  void key(unsigned x_keycode, bool down);
  // Until the server has handled every request sent so far.
  void sync();

 private:
  void* display_ = nullptr;
};

class RawKeyListener {
 public:
  RawKeyListener();
  ~RawKeyListener();
  RawKeyListener(const RawKeyListener&) = delete;
  RawKeyListener& operator=(const RawKeyListener&) = delete;
  bool ok() const { return display_ != nullptr && opcode_ != 0; }
  // Waits for the next raw key press; false at the deadline.
  bool wait_press(std::chrono::milliseconds within);

 private:
  void* display_ = nullptr;
  int opcode_ = 0;
};

}  // namespace zarn::bench
