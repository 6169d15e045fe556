#pragma once

// What the screen-text desktop tests share: the private desktop, one recogniser warmed once for
// the program, and the window of phrases made frontmost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/vision/tesseract_recognizer.hpp"
#include "support/ax_stack.hpp"

#ifndef ZARN_SCREEN_TEXT_APP
#define ZARN_SCREEN_TEXT_APP "zarn_screen_text_app"
#endif

namespace zarn::testing {

// The capture's own one-second budget is checked with a scripted recogniser; on a machine
// loaded by other work a real recognition can take longer, which these tests are not about.
inline constexpr std::chrono::milliseconds kPatientBudget{30000};

inline platform::vision::TesseractRecognizer& shared_recognizer() {
  static auto* recognizer = [] {
    auto* r = new platform::vision::TesseractRecognizer;
    r->warm();
    return r;
  }();
  return *recognizer;
}

// The window of phrases in `layout`, frontmost until the test ends.
inline std::optional<std::string> start_phrases(TargetApp& app, const std::string& layout) {
  return app.start_program({ZARN_SCREEN_TEXT_APP, "--layout", layout});
}

// A capture that counts the pictures asked of it.
class CountingCapture final : public platform::screen_capture::ScreenCapture {
 public:
  explicit CountingCapture(platform::screen_capture::ScreenCapture& real) : real_(real) {}
  int pictures = 0;
  std::optional<std::vector<platform::screen_capture::ShareableWindow>> shareable_windows() override {
    return real_.shareable_windows();
  }
  std::optional<platform::screen_capture::RgbImage> capture_window_image(
      const platform::screen_capture::ShareableWindow& window, int width, int height) override {
    ++pictures;
    return real_.capture_window_image(window, width, height);
  }
  double scale_factor() override { return real_.scale_factor(); }

 private:
  platform::screen_capture::ScreenCapture& real_;
};

}  // namespace zarn::testing
