#pragma once

// A small X client that looks at the desktop from outside, as a person's tools would: window
// geometry, override-redirect, properties, input-shape rectangles, stacking, input focus and root
// captures; it also makes plain windows of its own (a managed target that counts presses, a dock
// with a strut) and clicks through XTest. Xlib stays inside its source file: its macros (None,
// Bool, Status) must not meet the tests' headers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testing {

struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const XRect&, const XRect&) = default;
};

// A root capture: 0xRRGGBB per pixel, row by row.
struct XCapture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

class XProbe {
 public:
  // None when the display cannot be opened or lacks the Shape or XTest extension.
  static std::unique_ptr<XProbe> open(const std::string& display);
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // The name of the window manager, once `_NET_SUPPORTING_WM_CHECK` answers with one.
  std::optional<std::string> window_manager_name();
  // Whether a compositing manager holds the screen's `_NET_WM_CM_S0` selection.
  bool compositing_manager();
  // The top-level windows of another client with this exact title; mapped ones first.
  std::optional<unsigned long> find_window(const std::string& title);
  // A managed window of another client with this exact title: a client inside a frame, seen
  // down to the frame's grandchildren.
  std::optional<unsigned long> find_managed_window(const std::string& title);
  // Geometry in root coordinates.
  std::optional<XRect> geometry(unsigned long window);
  bool viewable(unsigned long window);
  bool override_redirect(unsigned long window);
  // The atom names of an ATOM property, e.g. "_NET_WM_WINDOW_TYPE".
  std::vector<std::string> atom_property(unsigned long window, const std::string& property);
  // The values of a 32-bit CARDINAL property, e.g. "_NET_WM_DESKTOP".
  std::vector<std::uint32_t> cardinal_property(unsigned long window, const std::string& property);
  // The input shape and the bounding shape (what the window shows), in the window's own
  // coordinates; an unshaped window's is its whole rectangle.
  std::vector<XRect> input_shape(unsigned long window);
  std::vector<XRect> bounding_shape(unsigned long window);
  // The root's child that holds `window` (its frame when managed).
  unsigned long toplevel_of(unsigned long window);
  // Bottom-to-top index among the root's children; -1 when not one of them.
  int stacking_index(unsigned long window);
  // The window with the keyboard focus (0 for none or PointerRoot), and a focus given directly.
  unsigned long input_focus();
  void set_input_focus(unsigned long window);

  // A managed window of this client that counts the button presses it receives.
  unsigned long make_target(XRect at, const std::string& title);
  int presses(unsigned long target);
  // The same, unmanaged (override-redirect): a raise of it is never redirected to the manager.
  unsigned long make_unmanaged_target(XRect at, const std::string& title);
  // A dock along the top with a top strut of `height` pixels.
  unsigned long make_top_dock(int width, int height);
  void raise(unsigned long window);
  // Asks every managed top-level window with this exact title to close, as a window manager's
  // close button does (WM_DELETE_WINDOW); how many were asked.
  int request_close(const std::string& title);
  // Moves the pointer and clicks a button there, through XTest.
  enum class Button { Left = 1, Right = 3 };
  void click(int x, int y, Button button = Button::Left);
  void move_pointer(int x, int y);
  // The name of the cursor the pointer shows now, as the cursor theme's file names it; empty for
  // a cursor without a name (the server's own, a core font cursor). None without XFixes 2.
  std::optional<std::string> cursor_name();
  // Reads pending events (presses are counted); returns after `ms` milliseconds.
  void pump(int ms);

  XCapture capture_root();
  void set_root_colour(std::uint32_t rgb);

 private:
  struct State;
  explicit XProbe(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The pixels where two captures differ: their bounding box, none when they are the same.
std::optional<XRect> difference_box(const XCapture& a, const XCapture& b);
// The smallest rectangle holding all of them; none for none.
std::optional<XRect> extent(const std::vector<XRect>& rects);
// A set of rectangles as a canonical list of disjoint rows, so two descriptions of one region
// compare equal however they were cut.
std::vector<XRect> canonical_region(const std::vector<XRect>& rects);

}  // namespace zarn::testing
