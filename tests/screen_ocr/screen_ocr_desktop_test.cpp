// The screen text of real windows on a private desktop: a GTK window of known phrases made
// frontmost, pictured from the X server and read by Tesseract.

#include <gtest/gtest.h>
#include <unistd.h>

#include "screen_ocr/screen_ocr.hpp"
#include "screen_ocr/screen_text_desktop.hpp"

namespace zarn::screen_ocr {
namespace {

using platform::screen_capture::X11ScreenCapture;
using zarn::testing::AxStack;
using zarn::testing::CountingCapture;
using zarn::testing::TargetApp;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. A three-byte
// character therefore counts once.
std::size_t scalar_count(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

class ScreenTextDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the tests need the desktop stack; the capture opened next talks to the
    // same X server.
    ZARN_REQUIRE_AX_STACK(stack_);
    auto capture = X11ScreenCapture::open(::getpid());
    ASSERT_TRUE(capture) << capture.error();
    real_ = std::move(*capture);
    // Wraps the real capture to count pictures. It is declared after real_, so it is destroyed
    // before the object it refers to.
    counting_ = std::make_unique<CountingCapture>(*real_);
  }

  // Builds a new capture per call, with a patient time budget because real recognition is slow.
  // Tests pass another own_pid to make the front window count as Zarn's.
  std::optional<std::string> read_front(std::int32_t own_pid = ::getpid()) {
    ScreenTextCapture ocr(stack_.workspace(), *counting_, zarn::testing::shared_recognizer(), own_pid,
                          zarn::testing::kPatientBudget);
    return ocr.capture_frontmost_window_text();
  }

  AxStack& stack_ = AxStack::get();
  std::unique_ptr<X11ScreenCapture> real_;
  std::unique_ptr<CountingCapture> counting_;
  TargetApp app_;
};

TEST_F(ScreenTextDesktop, labels_side_by_side_and_below_come_out_in_reading_order) {
  ASSERT_EQ(zarn::testing::start_phrases(app_, "reading"), std::nullopt);
  auto text = read_front();
  ASSERT_TRUE(text);
  const std::string phrases[] = {"Quarterly budget review", "Marketing plan draft",
                                 "Customer feedback summary"};
  // Each phrase must start no earlier than the one before it, which checks the order without
  // depending on the text between them.
  std::size_t previous = 0;
  for (const auto& phrase : phrases) {
    const auto at = text->find(phrase);
    ASSERT_NE(at, std::string::npos) << phrase << " missing from:\n" << *text;
    EXPECT_GE(at, previous) << phrase << " out of order in:\n" << *text;
    previous = at;
  }
}

TEST_F(ScreenTextDesktop, a_window_full_of_text_gives_its_first_4000_characters) {
  ASSERT_EQ(zarn::testing::start_phrases(app_, "dense"), std::nullopt);
  auto text = read_front();
  ASSERT_TRUE(text);
  // Equality, not an upper bound: the window holds more text than the cap, so a shorter result
  // would mean lost text.
  EXPECT_EQ(scalar_count(*text), kMaxScreenTextChars);
  EXPECT_TRUE(text->starts_with("Line 1:")) << text->substr(0, 200);
  EXPECT_NE(text->find("maple cloud amber"), std::string::npos) << text->substr(0, 400);
}

TEST_F(ScreenTextDesktop, an_empty_window_gives_no_text) {
  ASSERT_EQ(zarn::testing::start_phrases(app_, "empty"), std::nullopt);
  EXPECT_EQ(read_front(), std::nullopt);
  // One picture was taken, so the missing text comes from the recognition and not from a step
  // skipped earlier.
  EXPECT_EQ(counting_->pictures, 1);
}

TEST_F(ScreenTextDesktop, with_zarn_itself_in_front_no_picture_is_taken) {
  ASSERT_EQ(zarn::testing::start_phrases(app_, "reading"), std::nullopt);
  // The window in front belongs to the process that stands for Zarn here.
  EXPECT_EQ(read_front(app_.pid()), std::nullopt);
  // The check on the process comes before the capture, so Zarn's own window is not even pictured.
  EXPECT_EQ(counting_->pictures, 0);
}

}  // namespace
}  // namespace zarn::screen_ocr
