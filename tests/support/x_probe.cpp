/*
 * Drives and inspects an X display from a test, over one Xlib connection that the other methods
 * share. Queries go through the window tree, properties, shapes and screen pixels; input is sent
 * through XTEST, so the server delivers it to whatever lies under the pointer. Target windows made
 * here count the button presses they receive, but only while pump reads the event queue, so a test
 * clicks, pumps, then asks for the count. The free functions at the end need no display: they
 * compare captures and reduce lists of rectangles.
 */
#include "support/x_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace zarn::testing {

// Owns the connection. The keys of `presses` also mark the windows made by this probe, which
// find_window uses to pass over them.
struct XProbe::State {
  Display* display = nullptr;
  ::Window root = 0;
  std::map<::Window, int> presses;
  // Also covers the early returns in open(), where the display may be missing or already
  // connected.
  ~State() {
    if (display) XCloseDisplay(display);
  }
};

XProbe::XProbe(std::unique_ptr<State> state) : state_(std::move(state)) {}
XProbe::~XProbe() = default;

// Null when the display cannot be opened or lacks the SHAPE or XTEST extension. XFixes is not
// required here; cursor_name checks for it itself.
std::unique_ptr<XProbe> XProbe::open(const std::string& display) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(display.c_str());
  if (!state->display) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XShapeQueryExtension(state->display, &event, &error)) return nullptr;
  if (!XTestQueryExtension(state->display, &event, &error, &major, &minor)) return nullptr;
  state->root = DefaultRootWindow(state->display);
  return std::unique_ptr<XProbe>(new XProbe(std::move(state)));
}

namespace {

// Ignores the errors of windows that went away between two requests.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Reads a single window id from a property. A property of another type comes back with a count of
// zero, so it ends as nullopt, as a missing one does.
std::optional<::Window> window_property(Display* d, ::Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) != Success ||
      !data)
    return std::nullopt;
  std::optional<::Window> out;
  // Xlib hands format 32 items out as longs, the width of ::Window, so the cast reads exactly one
  // item.
  if (count == 1 && format == 32) out = *reinterpret_cast<::Window*>(data);
  XFree(data);
  return out;
}

// The direct children of `root`, which may be any window, ordered from the bottom of the stack to
// the top. Empty when the query fails.
std::vector<::Window> root_children(Display* d, ::Window root) {
  ::Window r = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::vector<::Window> out;
  if (XQueryTree(d, root, &r, &parent, &children, &count)) out.assign(children, children + count);
  if (children) XFree(children);
  return out;
}

}  // namespace

std::optional<std::string> XProbe::window_manager_name() {
  Display* d = state_->display;
  // The handler is process-wide and stays set after the return. Xlib's default one would end the
  // test process on the first BadWindow.
  XSetErrorHandler(ignore_errors);
  auto check = window_property(d, state_->root, "_NET_SUPPORTING_WM_CHECK");
  if (!check) return std::nullopt;
  // Stale properties survive a manager that left: the check window itself must answer.
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> name;
  // The length is counted in 32-bit units, so 256 allows a name of up to 1024 bytes.
  if (XGetWindowProperty(d, *check, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (count > 0) name = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// Searches only the root's direct children, so a window that a manager has put inside a frame is
// not found; find_managed_window is for those. A viewable match wins at once, and the first
// unmapped match is kept as the fallback.
std::optional<unsigned long> XProbe::find_window(const std::string& title) {
  Display* d = state_->display;
  XSetErrorHandler(ignore_errors);
  std::optional<unsigned long> unmapped;
  for (::Window w : root_children(d, state_->root)) {
    char* name = nullptr;
    // Windows without a name, or destroyed since the tree was read, are skipped here.
    if (!XFetchName(d, w, &name) || !name) continue;
    const bool same = title == name;
    XFree(name);
    if (!same || state_->presses.contains(w)) continue;
    if (viewable(w)) return w;
    if (!unmapped) unmapped = w;
  }
  return unmapped;
}

// Looks two and three levels below the root, for a client directly in its frame or in one more
// wrapper. A match that is itself a child of the root is not returned.
std::optional<unsigned long> XProbe::find_managed_window(const std::string& title) {
  Display* d = state_->display;
  XSetErrorHandler(ignore_errors);
  const auto named = [&](::Window w) {
    char* name = nullptr;
    if (!XFetchName(d, w, &name) || !name) return false;
    const bool same = title == name;
    XFree(name);
    return same;
  };
  for (::Window frame : root_children(d, state_->root)) {
    for (::Window child : root_children(d, frame)) {
      if (named(child)) return child;
      for (::Window grandchild : root_children(d, child))
        if (named(grandchild)) return grandchild;
    }
  }
  return std::nullopt;
}

std::optional<XRect> XProbe::geometry(unsigned long window) {
  Display* d = state_->display;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  // The attributes give a position relative to the parent, which is a frame for a managed window,
  // so the origin is translated to the root. Without borders, a client at 4,24 in a frame at
  // 100,50 yields 104,74.
  XTranslateCoordinates(d, window, state_->root, 0, 0, &x, &y, &child);
  return XRect{x, y, a.width, a.height};
}

// IsViewable requires the ancestors to be mapped too, so a mapped client in an unmapped frame
// gives false.
bool XProbe::viewable(unsigned long window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(state_->display, window, &a) && a.map_state == IsViewable;
}

unsigned long XProbe::input_focus() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(state_->display, &focus, &revert);
  // Both "no focus" and "focus follows the pointer" become 0, so a nonzero answer is a real window
  // id.
  return focus == PointerRoot ? 0 : focus;
}

void XProbe::set_input_focus(unsigned long window) {
  XSetInputFocus(state_->display, window, RevertToPointerRoot, CurrentTime);
  // A round trip, so the server has handled the request before the return. False keeps queued
  // events, which pump still has to count.
  XSync(state_->display, False);
}

bool XProbe::override_redirect(unsigned long window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(state_->display, window, &a) && a.override_redirect;
}

namespace {

// A format-32 property of `type` (at most 64 values). Xlib hands each value out as a long.
std::vector<unsigned long> long_property(Display* d, ::Window window, const std::string& property,
                                         Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, window, XInternAtom(d, property.c_str(), False), 0, 64, False, type, &actual,
                         &format, &count, &after, &data) != Success ||
      !data)
    return out;
  // Other formats are packed as bytes or shorts and cannot be read as longs; they give an empty
  // result.
  if (format == 32) {
    const auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  XFree(data);
  return out;
}

}  // namespace

bool XProbe::compositing_manager() {
  Display* d = state_->display;
  // A compositor announces itself by owning this selection, whose suffix is the screen number:
  // this asks about screen 0.
  return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != 0;
}

std::vector<std::string> XProbe::atom_property(unsigned long window, const std::string& property) {
  std::vector<std::string> out;
  for (const unsigned long atom : long_property(state_->display, window, property, XA_ATOM)) {
    char* name = XGetAtomName(state_->display, atom);
    // An atom without a readable name still adds an empty string, so positions match the
    // property's.
    out.emplace_back(name ? name : "");
    if (name) XFree(name);
  }
  return out;
}

std::vector<std::uint32_t> XProbe::cardinal_property(unsigned long window, const std::string& property) {
  std::vector<std::uint32_t> out;
  // Sign-extended where a long is wider than 32 bits: the low 32 bits are the value.
  for (const unsigned long value : long_property(state_->display, window, property, XA_CARDINAL))
    out.push_back(static_cast<std::uint32_t>(value));
  return out;
}

namespace {

std::vector<XRect> shape_rectangles(Display* display, unsigned long window, int kind) {
  int count = 0, ordering = 0;
  // May return null with a count of zero, in which case the loop is skipped and the result is
  // empty. The rectangles are relative to the window's own origin.
  XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
  std::vector<XRect> out;
  for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return out;
}

}  // namespace

std::vector<XRect> XProbe::input_shape(unsigned long window) {
  return shape_rectangles(state_->display, window, ShapeInput);
}

std::vector<XRect> XProbe::bounding_shape(unsigned long window) {
  return shape_rectangles(state_->display, window, ShapeBounding);
}

// Climbs until the parent is the root, giving the frame of a managed window or the window itself
// when nothing wraps it. If a query fails on the way, the last window reached is returned.
unsigned long XProbe::toplevel_of(unsigned long window) {
  Display* d = state_->display;
  ::Window w = window;
  for (;;) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return w;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

// Counts from the bottom, so a larger index lies higher. Only direct children of the root have
// one: a client inside a frame gives -1, and its toplevel_of is what to pass.
int XProbe::stacking_index(unsigned long window) {
  const auto children = root_children(state_->display, state_->root);
  auto it = std::find(children.begin(), children.end(), window);
  return it == children.end() ? -1 : static_cast<int>(it - children.begin());
}

unsigned long XProbe::make_target(XRect at, const std::string& title) {
  Display* d = state_->display;
  ::Window w = XCreateSimpleWindow(d, state_->root, at.x, at.y, at.width, at.height, 0, 0, 0x2060a0);
  XStoreName(d, w, title.c_str());
  XSizeHints hints{};
  // Marks position and size as chosen by the user, so a window manager is inclined to keep them
  // rather than place the window itself. The hints go on before the mapping, when the manager
  // reads them.
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = at.x;
  hints.y = at.y;
  hints.width = at.width;
  hints.height = at.height;
  XSetWMNormalHints(d, w, &hints);
  // Undecorated, so the window itself, not a title bar, lies under the top rows.
  long motif[5] = {2, 0, 0, 0, 0};
  Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif),
                  5);
  XSelectInput(d, w, ButtonPressMask);
  XMapWindow(d, w);
  XFlush(d);
  // Starts the count and marks the window as the probe's own.
  state_->presses[w] = 0;
  return w;
}

// With override_redirect the window manager leaves the window alone: it stays a direct child of
// the root, where it was put. The flag is set at creation because it must be in force when the
// window is mapped.
unsigned long XProbe::make_unmanaged_target(XRect at, const std::string& title) {
  Display* d = state_->display;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x60a020;
  attributes.event_mask = ButtonPressMask;
  ::Window w = XCreateWindow(d, state_->root, at.x, at.y, at.width, at.height, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XStoreName(d, w, title.c_str());
  XMapWindow(d, w);
  XFlush(d);
  state_->presses[w] = 0;
  return w;
}

// Covers only the presses pump has already read; a click not yet pumped is missing from the
// number.
int XProbe::presses(unsigned long target) { return state_->presses[target]; }

unsigned long XProbe::make_top_dock(int width, int height) {
  Display* d = state_->display;
  ::Window w = XCreateSimpleWindow(d, state_->root, 0, 0, width, height, 0, 0, 0x303030);
  XStoreName(d, w, "probe dock");
  Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dock), 1);
  // left, right, top, bottom, then the start and end of each: a strut along the whole top.
  long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
  // For a width of 1920 and a height of 30, the third value is 30 and the top edge's range runs
  // from 0 to 1919, inclusive. The older property below takes the first four values of the same
  // array.
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 12);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 4);
  XMapWindow(d, w);
  XFlush(d);
  // No button events are selected on the dock, so this entry serves to keep find_window from
  // returning it.
  state_->presses[w] = 0;
  return w;
}

// Asks each matching top-level window to close and returns how many were asked, not how many
// closed. Override-redirect windows are left out.
int XProbe::request_close(const std::string& title) {
  Display* d = state_->display;
  XSetErrorHandler(ignore_errors);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  int asked = 0;
  for (::Window w : root_children(d, state_->root)) {
    char* name = nullptr;
    if (!XFetchName(d, w, &name) || !name) continue;
    const bool same = title == name;
    XFree(name);
    if (!same || override_redirect(w)) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_window);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window.
    XSendEvent(d, w, False, NoEventMask, &e);
    ++asked;
  }
  XFlush(d);
  return asked;
}

void XProbe::raise(unsigned long window) {
  // Restacking a client inside its frame would not change its place among the top-level windows,
  // so the outermost one is raised.
  XRaiseWindow(state_->display, toplevel_of(window));
  XFlush(state_->display);
}

void XProbe::move_pointer(int x, int y) {
  XTestFakeMotionEvent(state_->display, -1, x, y, CurrentTime);
  XFlush(state_->display);
}

std::optional<std::string> XProbe::cursor_name() {
  Display* d = state_->display;
  int event = 0, error = 0, major = 0, minor = 0;
  // Cursor names arrived with XFixes version 2. Nullopt means they cannot be queried, while an
  // unnamed cursor gives an empty string.
  if (!XFixesQueryExtension(d, &event, &error) || !XFixesQueryVersion(d, &major, &minor) || major < 2)
    return std::nullopt;
  XFixesCursorImage* image = XFixesGetCursorImage(d);
  if (!image) return std::nullopt;
  std::string name = image->name ? image->name : "";
  XFree(image);
  return name;
}

// Motion comes first, so press and release land at the new position. Flushing only sends the
// events; it does not wait for them to be delivered.
void XProbe::click(int x, int y, Button button) {
  Display* d = state_->display;
  const auto number = static_cast<unsigned>(button);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, number, True, CurrentTime);
  XTestFakeButtonEvent(d, number, False, CurrentTime);
  XFlush(d);
}

// Runs for the whole of `ms`, even when events arrive early, and discards events other than button
// presses.
void XProbe::pump(int ms) {
  Display* d = state_->display;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Draining comes before the deadline check, so even pump(0) counts what has already arrived.
    // It must also precede the poll, which sees only the socket and not events Xlib has already
    // queued.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ButtonPress) ++state_->presses[e.xbutton.window];
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return;
    // Each wait is at most 50 ms: with 120 left and no events, the waits are about 50, 50 and 20.
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long>(left, 50)));
  }
}

XCapture XProbe::capture_root() {
  Display* d = state_->display;
  XWindowAttributes a{};
  XGetWindowAttributes(d, state_->root, &a);
  XCapture out{a.width, a.height, {}};
  XImage* image = XGetImage(d, state_->root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  // A failed grab still reports the screen's size, with no pixels.
  if (!image) return out;
  // Stored row by row: on a screen 1920 wide, the pixel at x 5, y 2 has index 3845. The mask keeps
  // the low 24 bits, so unused high bits cannot make equal colours differ.
  out.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      out.pixels[static_cast<std::size_t>(y) * a.width + x] = XGetPixel(image, x, y) & 0xffffff;
  XDestroyImage(image);
  return out;
}

void XProbe::set_root_colour(std::uint32_t rgb) {
  XSetWindowBackground(state_->display, state_->root, rgb);
  // A new background is not painted by itself; clearing the window makes it show.
  XClearWindow(state_->display, state_->root);
  XFlush(state_->display);
}

// The smallest box around the differing pixels. Differences at 3,4 and 10,6 give x 3, y 4, width
// 8, height 3. Nullopt stands both for equal captures and for captures of different sizes.
std::optional<XRect> difference_box(const XCapture& a, const XCapture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return std::nullopt;
  int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
      if (a.pixels[i] == b.pixels[i]) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  // x1 keeps its starting -1 only when no pixel differed.
  if (x1 < 0) return std::nullopt;
  return XRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The box around the nonempty rectangles, or nullopt if there are none. A 10 by 10 one at 0,0 and
// a 5 by 5 one at 20,5 give 0,0 with width 25 and height 10.
std::optional<XRect> extent(const std::vector<XRect>& rects) {
  std::optional<XRect> out;
  for (const auto& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    if (!out) {
      out = r;
      continue;
    }
    // The far edges are taken before x and y move, since they depend on the old origin.
    const int x1 = std::max(out->x + out->width, r.x + r.width),
              y1 = std::max(out->y + out->height, r.y + r.height);
    out->x = std::min(out->x, r.x);
    out->y = std::min(out->y, r.y);
    out->width = x1 - out->x;
    out->height = y1 - out->y;
  }
  return out;
}

// Brings lists that cover the same area, however cut or overlapping, to the same rectangles, so
// they can be compared directly. Two 10 by 10 squares at 0,0 and 5,5 become three bands, each 5
// high: x 0 to 10, 0 to 15, and 5 to 15.
std::vector<XRect> canonical_region(const std::vector<XRect>& rects) {
  std::set<int> ys;
  for (const auto& r : rects) {
    ys.insert(r.y);
    ys.insert(r.y + r.height);
  }
  std::vector<XRect> out;
  // Neighbouring edges bound one band, so n distinct edges make n - 1 bands. The first test keeps
  // std::next off the end of an empty set.
  for (auto it = ys.begin(); it != ys.end() && std::next(it) != ys.end(); ++it) {
    const int top = *it, bottom = *std::next(it);
    std::vector<std::pair<int, int>> spans;
    // Every top and bottom edge is in `ys`, so a rectangle spans a band completely or not at all.
    for (const auto& r : rects)
      if (r.y <= top && bottom <= r.y + r.height && r.width > 0) spans.emplace_back(r.x, r.x + r.width);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& s : spans) {
      // Touching spans merge as well: 0 to 5 and 5 to 9 become 0 to 9. The maximum matters when a
      // span lies inside the previous one.
      if (!merged.empty() && s.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    }
    for (const auto& [l, r] : merged) {
      // A row that continues the one above with the same spans joins it.
      auto above = std::find_if(out.begin(), out.end(), [&](const XRect& o) {
        return o.x == l && o.width == r - l && o.y + o.height == top;
      });
      // Undoes cuts that came only from another rectangle's edge, which would otherwise leave
      // equal areas with different lists.
      if (above != out.end())
        above->height += bottom - top;
      else
        out.push_back({l, top, r - l, bottom - top});
    }
  }
  return out;
}

}  // namespace zarn::testing
