#pragma once

// Screen capture on an X11 desktop: the window manager's client list with each window's owner
// (X-Resource, else its pid hint) and type, and pictures of the root window, which shows what
// the user sees, over the server's shared memory when it offers it.

#include <memory>
#include <mutex>
#include <string>

#include "base/result/result.hpp"
#include "platform/screen_capture/screen_capture.hpp"

namespace zarn::platform::screen_capture {

class X11ScreenCapture final : public ScreenCapture {
 public:
  // Opens a connection of its own to `display` (the environment's when empty). The windows of
  // `own_pid` are never listed. Any thread may call the result; calls are serialised.
  static Result<std::unique_ptr<X11ScreenCapture>> open(std::int32_t own_pid,
                                                        const std::string& display = {});
  ~X11ScreenCapture() override;
  X11ScreenCapture(const X11ScreenCapture&) = delete;
  X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

  std::optional<std::vector<ShareableWindow>> shareable_windows() override;
  std::optional<RgbImage> capture_window_image(const ShareableWindow& window, int width, int height) override;
  double scale_factor() override;

  struct Connection;

 private:
  X11ScreenCapture(std::int32_t own_pid, std::unique_ptr<Connection> connection);

  std::int32_t own_pid_;
  std::mutex mu_;
  std::unique_ptr<Connection> x_;
};

// `image` scaled down by averaging to `width` × `height` (each at least 1); unchanged when it is
// no larger.
RgbImage scale_down(RgbImage image, int width, int height);

}  // namespace zarn::platform::screen_capture
