// The X server's windows and pictures of the screen on a private desktop, with a window of known
// phrases in front.

#include "platform/screen_capture/x11_screen_capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/ax_stack.hpp"

namespace zarn::platform::screen_capture {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

class ScreenCaptureDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_AX_STACK(stack_);
    ASSERT_EQ(app_.start_program({ZARN_SCREEN_TEXT_APP, "--layout", "corner"}), std::nullopt);
  }
  std::optional<ShareableWindow> app_window(X11ScreenCapture& capture) {
    auto windows = capture.shareable_windows();
    if (!windows) return std::nullopt;
    for (const auto& w : *windows)
      if (w.pid == app_.pid()) return w;
    return std::nullopt;
  }
  AxStack& stack_ = AxStack::get();
  TargetApp app_;
};

TEST_F(ScreenCaptureDesktop, the_window_in_front_is_listed_with_its_owner_its_layer_and_its_frame) {
  auto capture = X11ScreenCapture::open(::getpid());
  ASSERT_TRUE(capture) << capture.error();
  auto window = app_window(**capture);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->layer, 0);
  // The manager fills the 1280 × 800 screen with it.
  EXPECT_EQ(window->frame, (Frame{0, 0, 1280, 800}));
  // Listed for nobody as their own.
  auto as_owner = X11ScreenCapture::open(app_.pid());
  ASSERT_TRUE(as_owner);
  EXPECT_FALSE(app_window(**as_owner));
}

TEST_F(ScreenCaptureDesktop, a_window_partly_off_screen_gives_its_visible_part) {
  auto capture = X11ScreenCapture::open(::getpid());
  ASSERT_TRUE(capture) << capture.error();
  // The manager may still be growing the window to the screen: the rows below read the whole.
  std::optional<ShareableWindow> window;
  for (int i = 0; i < 250; ++i) {
    window = app_window(**capture);
    if (window && window->frame == Frame{0, 0, 1280, 800}) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(window);
  ASSERT_EQ(window->frame, (Frame{0, 0, 1280, 800}));
  auto whole = (*capture)->capture_window_image(*window, 1280, 800);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->width, 1280);
  ASSERT_EQ(whole->height, 800);
  ASSERT_EQ(whole->rgb.size(), std::size_t{1280} * 800 * 3);
  // As if moved half past the right and bottom edges: the screen's bottom right quarter is what
  // shows of it, pixel for pixel, and the window's phrase sits there.
  window->frame = {640, 400, 1280, 800};
  auto image = (*capture)->capture_window_image(*window, 1280, 800);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 640);
  ASSERT_EQ(image->height, 400);
  ASSERT_EQ(image->rgb.size(), std::size_t{640} * 400 * 3);
  int dark = 0;
  for (int y = 0; y < 400; ++y) {
    const auto* got = image->rgb.data() + static_cast<std::size_t>(y) * 640 * 3;
    const auto* want = whole->rgb.data() + (static_cast<std::size_t>(y + 400) * 1280 + 640) * 3;
    ASSERT_TRUE(std::equal(got, got + 640 * 3, want)) << "row " << y;
    for (int x = 0; x < 640; ++x) dark += got[x * 3] < 100;
  }
  EXPECT_GT(dark, 200) << "the phrase is not in the visible part";

  struct Case {
    const char* name;
    Frame frame;
  };
  const Case gone[] = {{"right of the screen", {1280, 0, 400, 300}},
                       {"above the screen", {0, -300, 400, 300}},
                       {"no size", {10, 10, 0, 0}}};
  for (const auto& c : gone) {
    window->frame = c.frame;
    EXPECT_FALSE((*capture)->capture_window_image(*window, 1280, 800)) << c.name;
  }
}

TEST_F(ScreenCaptureDesktop, a_closed_window_gives_no_picture) {
  auto capture = X11ScreenCapture::open(::getpid());
  ASSERT_TRUE(capture) << capture.error();
  auto window = app_window(**capture);
  ASSERT_TRUE(window);
  app_.stop();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE((*capture)->capture_window_image(*window, 1280, 800));
}

TEST(ScaleDown, a_larger_picture_is_averaged_down_and_a_smaller_one_kept) {
  // Two columns of 2 × 2 blocks: black and white, red and blue.
  RgbImage image{4, 2, {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255,  //
                        0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}};
  auto half = scale_down(image, 2, 1);
  EXPECT_EQ(half.width, 2);
  EXPECT_EQ(half.height, 1);
  EXPECT_EQ(half.rgb, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
  RgbImage mixed{2, 1, {0, 0, 0, 255, 101, 51}};
  EXPECT_EQ(scale_down(mixed, 1, 1).rgb, (std::vector<std::uint8_t>{128, 51, 26}));
  auto kept = scale_down(image, 4, 2);
  EXPECT_EQ(kept.rgb, image.rgb);
  EXPECT_EQ(scale_down(image, 8000, 8000).width, 4);
}

}  // namespace
}  // namespace zarn::platform::screen_capture
