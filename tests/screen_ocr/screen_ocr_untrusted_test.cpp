// An X client the server does not trust (its security extension) may not picture the screen:
// the desktop's refusal of screen recording. Nothing is read and the process runs on.

#include <gtest/gtest.h>
#include <unistd.h>

#include "screen_ocr/screen_ocr.hpp"
#include "screen_ocr/screen_text_desktop.hpp"

namespace zarn::screen_ocr {
namespace {

using platform::screen_capture::X11ScreenCapture;
using zarn::testing::AsUntrustedClient;
using zarn::testing::AxStack;
using zarn::testing::XSecurity;

TEST(UntrustedScreenText, an_untrusted_client_reads_no_text_where_a_trusted_one_does) {
  auto& stack = AxStack::get(XSecurity::On);
  ZARN_REQUIRE_AX_STACK(stack);
  zarn::testing::TargetApp app;
  ASSERT_EQ(zarn::testing::start_phrases(app, "reading"), std::nullopt);

  auto trusted = X11ScreenCapture::open(::getpid());
  ASSERT_TRUE(trusted) << trusted.error();
  ScreenTextCapture trusted_ocr(stack.workspace(), **trusted, zarn::testing::shared_recognizer(), ::getpid(),
                                zarn::testing::kPatientBudget);
  auto seen = trusted_ocr.capture_frontmost_window_text();
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->find("Marketing plan draft"), std::string::npos) << *seen;

  std::unique_ptr<X11ScreenCapture> untrusted;
  {
    AsUntrustedClient as_untrusted(stack.desktop());
    auto opened = X11ScreenCapture::open(::getpid());
    ASSERT_TRUE(opened) << opened.error();
    untrusted = std::move(*opened);
  }
  zarn::testing::CountingCapture counting(*untrusted);
  ScreenTextCapture ocr(stack.workspace(), counting, zarn::testing::shared_recognizer(), ::getpid(),
                        zarn::testing::kPatientBudget);
  EXPECT_EQ(ocr.capture_frontmost_window_text(), std::nullopt);
  // The window list is readable; the picture itself is what the server refuses.
  auto windows = untrusted->shareable_windows();
  ASSERT_TRUE(windows && !windows->empty());
  EXPECT_FALSE(untrusted->capture_window_image(windows->front(), 1280, 800).has_value());
  // And the trusted connection still reads after the refusal.
  EXPECT_TRUE(trusted_ocr.capture_frontmost_window_text());
}

}  // namespace
}  // namespace zarn::screen_ocr
