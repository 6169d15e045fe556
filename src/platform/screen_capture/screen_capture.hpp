#pragma once

// The desktop's windows as a screen recorder sees them, and pictures of what the screen shows
// under one of them: what the screen-text reader asks of "shareable content" and "screenshots".

#include <cstdint>
#include <optional>
#include <vector>

namespace zarn::platform::screen_capture {

// In root (screen) pixels, the frame the window manager drew around the window included.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// An ordinary application window (normal or untyped) is on layer 0; panels, docks, menus,
// dialogs' helpers and the like are on kOtherLayer.
inline constexpr int kOtherLayer = 1;

struct ShareableWindow {
  std::uint32_t id = 0;
  std::int32_t pid = 0;  // 0 when neither the server nor the window says
  int layer = 0;
  Frame frame;
  friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

// Three bytes (red, green, blue) per pixel, row by row, top row first.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The mapped, viewable windows of other processes, in the desktop's own list order; none
  // when the display cannot be read.
  virtual std::optional<std::vector<ShareableWindow>> shareable_windows() = 0;
  // What the screen shows under the window's frame, clipped to the screen and scaled down to
  // fit `width` × `height` when larger; none when nothing of it is on screen, the window has
  // gone or the server refuses this client the picture.
  virtual std::optional<RgbImage> capture_window_image(const ShareableWindow& window, int width,
                                                       int height) = 0;
  // Device pixels per logical pixel of the screen (1 on an unscaled monitor).
  virtual double scale_factor() = 0;
};

}  // namespace zarn::platform::screen_capture
