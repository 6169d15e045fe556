#include "platform/event_tap/x11_event_source.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <thread>

namespace zarn::platform::event_tap {

namespace {

constexpr std::uint16_t kUnnamedBase = 0x100;

// evdev code → virtual key code; 0xFFFF where there is none.
constexpr std::array<std::uint16_t, 256> kVirtualByEvdev = [] {
  std::array<std::uint16_t, 256> t{};
  t.fill(0xFFFF);
  const std::pair<std::uint16_t, std::uint16_t> entries[] = {
      {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},    {8, 26},
      {9, 28},    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},   {15, 48},   {16, 12},
      {17, 13},   {18, 14},   {19, 15},   {20, 17},   {21, 16},   {22, 32},   {23, 34},   {24, 31},
      {25, 35},   {26, 33},   {27, 30},   {28, 36},   {29, 59},   {30, 0},    {31, 1},    {32, 2},
      {33, 3},    {34, 5},    {35, 4},    {36, 38},   {37, 40},   {38, 37},   {39, 41},   {40, 39},
      {41, 50},   {42, 56},   {43, 42},   {44, 6},    {45, 7},    {46, 8},    {47, 9},    {48, 11},
      {49, 45},   {50, 46},   {51, 43},   {52, 47},   {53, 44},   {54, 60},   {55, 67},   {56, 58},
      {57, 49},   {58, 57},   {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},   {64, 97},
      {65, 98},   {66, 100},  {67, 101},  {68, 109},  {69, 71},   {71, 89},   {72, 91},   {73, 92},
      {74, 78},   {75, 86},   {76, 87},   {77, 88},   {78, 69},   {79, 83},   {80, 84},   {81, 85},
      {82, 82},   {83, 65},   {86, 10},   {87, 103},  {88, 111},  {96, 76},   {97, 62},   {98, 75},
      {100, 61},  {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125},
      {109, 121}, {110, 114}, {111, 117}, {125, 55},  {126, 54},  {183, 105}, {184, 107}, {185, 113},
  };
  for (auto [evdev, code] : entries) t[evdev] = code;
  return t;
}();

constexpr std::uint32_t kEvdevOffset = 8;

// A key pressed within this time of the last check reuses its answer, so typing costs at most
// one check in this time; a screen locker comes on while no key is pressed, so the first key
// under it is checked.
constexpr auto kGrabCheckReuse = std::chrono::milliseconds(500);

bool is_tracked_modifier(std::uint16_t code) {
  return code >= codes::kMetaRight && code <= codes::kControlRight && code != codes::kCapsLock;
}

}  // namespace

std::uint16_t virtual_code_from_x(std::uint32_t x_keycode) {
  if (x_keycode >= kEvdevOffset && x_keycode - kEvdevOffset < kVirtualByEvdev.size()) {
    const std::uint16_t code = kVirtualByEvdev[x_keycode - kEvdevOffset];
    if (code != 0xFFFF) return code;
  }
  return static_cast<std::uint16_t>(kUnnamedBase + (x_keycode & 0xFF));
}

struct X11EventSource::Connection {
  ~Connection() {
    // Xlib ends the process on a request over a lost connection: a broken one is left as it is.
    if (display != nullptr && !broken) XCloseDisplay(display);
  }
  Display* display = nullptr;
  bool broken = false;
  int xi_opcode = 0;
};

X11EventSource::X11EventSource(std::string display) : display_name_(std::move(display)) {}
X11EventSource::~X11EventSource() = default;

Result<void> X11EventSource::create_tap() {
  auto x = std::make_unique<Connection>();
  x->display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (x->display == nullptr) return std::unexpected(std::string("cannot open the X display"));
  int event = 0, error = 0;
  if (!XQueryExtension(x->display, "XInputExtension", &x->xi_opcode, &event, &error)) {
    return std::unexpected(std::string("the X server offers this client no XInput extension"));
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(x->display, &major, &minor) != Success) {
    return std::unexpected("the X server's XInput is older than 2.2 (" + std::to_string(major) + "." +
                           std::to_string(minor) + ")");
  }
  x_ = std::move(x);
  return {};
}

Result<void> X11EventSource::create_loop_source() {
  if (!x_) return std::unexpected(std::string("no X connection"));
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawKeyPress);
  XISetMask(bits.data(), XI_RawKeyRelease);
  XISetMask(bits.data(), XI_RawButtonPress);
  XISetMask(bits.data(), XI_RawButtonRelease);
  XIEventMask mask{
      .deviceid = XIAllMasterDevices, .mask_len = static_cast<int>(bits.size()), .mask = bits.data()};
  if (XISelectEvents(x_->display, DefaultRootWindow(x_->display), &mask, 1) != Success) {
    return std::unexpected(std::string("the X server refused raw input events on the root window"));
  }
  XSync(x_->display, False);
  return {};
}

std::uint64_t X11EventSource::flags_word() const {
  struct Bits {
    std::uint16_t code;
    std::uint64_t device;
    std::uint64_t generic;
  };
  static constexpr std::array<Bits, 8> kBits{{
      {codes::kControlLeft, flags::kControlLeft, flags::kControl},
      {codes::kControlRight, flags::kControlRight, flags::kControl},
      {codes::kAlt, flags::kOptionLeft, flags::kOption},
      {codes::kAltGr, flags::kOptionRight, flags::kOption},
      {codes::kMetaLeft, flags::kCommandLeft, flags::kCommand},
      {codes::kMetaRight, flags::kCommandRight, flags::kCommand},
      {codes::kShiftLeft, flags::kShiftLeft, flags::kShift},
      {codes::kShiftRight, flags::kShiftRight, flags::kShift},
  }};
  std::uint64_t word = 0;
  for (const Bits& b : kBits) {
    if ((held_modifiers_ >> (b.code - codes::kMetaRight)) & 1u) word |= b.device | b.generic;
  }
  return word;
}

bool X11EventSource::check_keyboard_held_elsewhere() {
  Display* d = x_->display;
  // Our own grab is refused while another client holds the keyboard. Taken, it freezes the
  // keyboard and is let go at once, so a key pressed meanwhile still reaches the focused window.
  const int taken = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeSync, CurrentTime);
  if (taken == GrabSuccess) {
    XUngrabKeyboard(d, CurrentTime);
    XFlush(d);
  }
  held_elsewhere_ = taken == AlreadyGrabbed || taken == GrabFrozen;
  checked_at_ = std::chrono::steady_clock::now();
  return held_elsewhere_;
}

bool X11EventSource::secure_input_enabled() {
  if (held_elsewhere_ && x_ && !x_->broken) return check_keyboard_held_elsewhere();
  return held_elsewhere_;
}

void X11EventSource::deliver_key(std::uint32_t x_keycode, bool down, SourceHandler& handler) {
  const std::uint16_t code = virtual_code_from_x(x_keycode);
  RawEvent raw{.keycode = code};
  if (is_tracked_modifier(code) || code == codes::kCapsLock) {
    const std::uint32_t bit = 1u << (code - codes::kMetaRight);
    held_modifiers_ = down ? (held_modifiers_ | bit) : (held_modifiers_ & ~bit);
    raw.type = static_cast<std::uint32_t>(EventType::FlagsChanged);
  } else {
    raw.type = static_cast<std::uint32_t>(down ? EventType::KeyDown : EventType::KeyUp);
  }
  raw.flags = flags_word();
  // The check takes a grab of its own for an instant, and X tells the focused window it lost and
  // regained the focus (GTK fires blur and focus, and menus that close on blur close). So it runs
  // only where a shortcut can fire: every shortcut holds Control or Super, and plain typing under
  // a grab reaches nothing that acts on it.
  constexpr std::uint32_t kShortcutModifiers =
      1u << (codes::kControlLeft - codes::kMetaRight) | 1u << (codes::kControlRight - codes::kMetaRight) |
      1u << (codes::kMetaLeft - codes::kMetaRight) | 1u << (codes::kMetaRight - codes::kMetaRight);
  const bool may_fire = (held_modifiers_ & kShortcutModifiers) != 0;
  if (down &&
      (held_elsewhere_ || (may_fire && std::chrono::steady_clock::now() - checked_at_ >= kGrabCheckReuse)))
    check_keyboard_held_elsewhere();
  // Under another client's grab the keys are its own: none reaches the tap (the held modifiers
  // are still followed, so the flags are right once the grab ends).
  if (held_elsewhere_) return;
  handler.on_raw(raw);
}

void X11EventSource::deliver_button(std::uint32_t button, bool down, SourceHandler& handler) {
  RawEvent raw{.flags = flags_word()};
  switch (button) {
    case Button1:
      raw.type = static_cast<std::uint32_t>(down ? EventType::LeftMouseDown : EventType::LeftMouseUp);
      break;
    case Button3:
      raw.type = static_cast<std::uint32_t>(down ? EventType::RightMouseDown : EventType::RightMouseUp);
      break;
    case Button4:
    case Button5:
    case 6:
    case 7: {
      // The wheel: one notch per press; its release carries nothing.
      if (!down) return;
      raw.type = static_cast<std::uint32_t>(EventType::ScrollWheel);
      raw.axis1_delta = button == Button4 ? 1 : button == Button5 ? -1 : 0;
      raw.axis2_delta = button == 6 ? 1 : button == 7 ? -1 : 0;
      break;
    }
    default:
      raw.type = static_cast<std::uint32_t>(down ? EventType::OtherMouseDown : EventType::OtherMouseUp);
      break;
  }
  handler.on_raw(raw);
}

void X11EventSource::drain(SourceHandler& handler) {
  // Only what Xlib has already read: reading is left to `run_slice`, which sees a lost server
  // before Xlib would.
  while (XEventsQueued(x_->display, QueuedAlready) > 0) {
    XEvent ev;
    XNextEvent(x_->display, &ev);
    XGenericEventCookie* cookie = &ev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != x_->xi_opcode) continue;
    if (!XGetEventData(x_->display, cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    const auto detail = static_cast<std::uint32_t>(raw->detail);
    switch (cookie->evtype) {
      case XI_RawKeyPress:
        deliver_key(detail, true, handler);
        break;
      case XI_RawKeyRelease:
        deliver_key(detail, false, handler);
        break;
      case XI_RawButtonPress:
        deliver_button(detail, true, handler);
        break;
      case XI_RawButtonRelease:
        deliver_button(detail, false, handler);
        break;
      default:
        break;
    }
    XFreeEventData(x_->display, cookie);
  }
}

SliceOutcome X11EventSource::run_slice(std::chrono::milliseconds budget, SourceHandler& handler) {
  if (!x_) return SliceOutcome::NoSources;
  const int fd = ConnectionNumber(x_->display);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    drain(handler);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return SliceOutcome::Served;
    pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;  // time or a signal
    // Xlib ends the process when it reads or writes over a lost connection, so the end of the
    // stream is looked for here first.
    char byte = 0;
    const ssize_t peeked = (pfd.revents & POLLIN) != 0 ? ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
    const bool gone = (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || peeked == 0 ||
                      (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (gone) {
      x_->broken = true;
      return SliceOutcome::Closed;
    }
    XEventsQueued(x_->display, QueuedAfterReading);
  }
}

void X11EventSource::pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace zarn::platform::event_tap
