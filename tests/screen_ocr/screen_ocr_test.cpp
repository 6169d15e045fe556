// The rules that turn a desktop's windows and a recogniser's lines into a take's screen text.

#include "screen_ocr/screen_ocr.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/workspace/simulated_workspace.hpp"

namespace zarn::screen_ocr {
namespace {

using platform::screen_capture::Frame;
using platform::screen_capture::kOtherLayer;
using platform::screen_capture::RgbImage;
using platform::screen_capture::ShareableWindow;
using platform::vision::RecognizedLine;

// Each line is given as top, left, text. Tops are compared first and lefts decide between equal
// tops, so {40, 20} comes before {40, 600}, and {90, 0} comes last despite its smaller left. Lines
// at the same place keep their given order, which calls for a stable sort.
TEST(ReadingOrder, lines_come_out_top_first_then_left_first) {
  struct Case {
    const char* name;
    std::vector<RecognizedLine> lines;
    std::string expected;
  };
  const Case cases[] = {
      {"top to bottom", {{300, 10, "third"}, {20, 10, "first"}, {150, 10, "second"}}, "first\nsecond\nthird"},
      {"equal tops left to right",
       {{40, 600, "right"}, {40, 20, "left"}, {90, 0, "below"}},
       "left\nright\nbelow"},
      {"same place keeps the recogniser's order", {{5, 5, "a"}, {5, 5, "b"}}, "a\nb"},
      {"one line", {{0, 0, "only"}}, "only"},
      {"no lines", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_in_reading_order(c.lines), c.expected) << c.name;
}

// Counts the bytes that begin a UTF-8 character; continuation bytes, 10xxxxxx, are left out.
std::size_t scalars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ScreenTextCap, keeps_the_first_4000_scalar_values_without_splitting_one) {
  struct Case {
    const char* name;
    std::string unit;  // repeated 5000 times
  };
  // One unit for each possible length of a UTF-8 character, so a cap that counted bytes would show
  // in the last three rows.
  const Case cases[] = {{"ascii", "a"},
                        {"two bytes", "\xc3\xa9"},
                        {"three bytes", "\xe2\x82\xac"},
                        {"four bytes", "\xf0\x9f\x98\x80"}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += c.unit;
    auto kept = keep_screen_text(text);
    ASSERT_TRUE(kept) << c.name;
    EXPECT_EQ(scalars(*kept), 4000u) << c.name;
    // The byte size proves that whole characters were kept: 4000 units of three bytes must give
    // exactly 12000 bytes. A character cut in the middle would change the sum.
    EXPECT_EQ(kept->size(), 4000u * c.unit.size()) << c.name;
  }
}

TEST(ScreenTextCap, trims_first_and_gives_nothing_for_blank_text) {
  EXPECT_EQ(keep_screen_text("  \n hello world \n\t"), "hello world");
  // The last two bytes are a no-break space in UTF-8, so the trim has to know blanks beyond ASCII.
  EXPECT_EQ(keep_screen_text(" \n\t \xc2\xa0"), std::nullopt);
  EXPECT_EQ(keep_screen_text(""), std::nullopt);
  // The cut comes after the trim: leading blanks do not count against the 4000.
  const std::string text = std::string(100, ' ') + std::string(4000, 'x') + "tail";
  EXPECT_EQ(keep_screen_text(text), std::string(4000, 'x'));
}

// Sizes within the limit pass through unchanged. Larger ones have both sides multiplied by the
// square root of limit / pixels and rounded. For 5120 x 2880, 14,745,600 pixels, the factor is
// about 0.7366, which gives 3771 x 2121.
TEST(CaptureSize, large_pictures_are_scaled_down_to_eight_million_pixels_with_their_aspect) {
  struct Case {
    int width, height;
    CaptureSize expected;
  };
  const Case cases[] = {
      {1440, 900, {1440, 900}},    // well below: unchanged
      {1280, 800, {1280, 800}},    // the test desktop's screen
      {4000, 2000, {4000, 2000}},  // exactly 8,000,000: unchanged
      {4000, 2500, {3578, 2236}},  // 10,000,000 scaled by the square root of 0.8
      {5120, 2880, {3771, 2121}},
  };
  for (const auto& c : cases) {
    const auto size = capture_size(c.width, c.height);
    EXPECT_EQ(size, c.expected) << c.width << "x" << c.height;
    // Rounding each side can push the product slightly past the limit: 3578 * 2236 = 8,000,408.
    // Rounding adds at most half a pixel per side, so width + height is ample slack.
    EXPECT_LE(static_cast<long long>(size.width) * size.height, kMaxCapturePixels + size.width + size.height);
    EXPECT_NEAR(static_cast<double>(size.width) / size.height, static_cast<double>(c.width) / c.height, 1e-3);
  }
}

// Each window is given as id, process, layer and then x, y, width, height. Process and layer are
// filtered before areas are compared, so a full-screen window of another process loses to a 10 x
// 10 one of the application.
TEST(WindowChoice, the_largest_ordinary_window_of_the_application_is_read) {
  const std::int32_t app = 700;
  struct Case {
    const char* name;
    std::vector<ShareableWindow> windows;
    std::optional<std::uint32_t> chosen;
  };
  // In the row of equal areas, 400 * 300 and 300 * 400 are both 120,000, so a later window must be
  // strictly larger to win. The windows without an area include a negative height, which must not
  // pass as a size.
  const Case cases[] = {
      {"largest of the application",
       {{1, app, 0, {0, 0, 300, 200}}, {2, app, 0, {10, 10, 800, 600}}, {3, app, 0, {0, 0, 400, 400}}},
       2},
      {"a larger window of another type is never chosen",
       {{1, app, kOtherLayer, {0, 0, 1280, 800}}, {2, app, 0, {0, 0, 200, 100}}},
       2},
      {"equal areas: the first listed", {{5, app, 0, {0, 0, 400, 300}}, {6, app, 0, {50, 50, 300, 400}}}, 5},
      {"other applications' windows are not read",
       {{1, 701, 0, {0, 0, 1280, 800}}, {2, app, 0, {0, 0, 10, 10}}},
       2},
      {"windows without an area are skipped",
       {{1, app, 0, {0, 0, 0, 500}}, {2, app, 0, {0, 0, 500, -1}}},
       {}},
      {"only other types", {{1, app, kOtherLayer, {0, 0, 500, 500}}}, {}},
      {"no windows", {}, {}},
  };
  for (const auto& c : cases) {
    auto w = choose_window(c.windows, app);
    // Compares ids as optionals, so "nothing chosen" is checked in the same way as a choice.
    EXPECT_EQ(w ? std::optional(w->id) : std::nullopt, c.chosen) << c.name;
  }
}

// A desktop whose windows, picture and recognised lines a test sets, counting what was asked.
class ScriptedCapture final : public platform::screen_capture::ScreenCapture {
 public:
  // Unset stands for a desktop that could not be read, which is different from an empty list of
  // windows.
  std::optional<std::vector<ShareableWindow>> windows;
  // 4 x 2 pixels at three bytes each make the 24 bytes. The content is irrelevant, because the
  // scripted recogniser does not look at it.
  std::optional<RgbImage> image = RgbImage{4, 2, std::vector<std::uint8_t>(24, 255)};
  int captures = 0;
  std::optional<std::vector<ShareableWindow>> shareable_windows() override { return windows; }
  std::optional<RgbImage> capture_window_image(const ShareableWindow&, int, int) override {
    ++captures;
    return image;
  }
  // Twice the usual density, so the resolution handed to the recogniser must come out as 2 * 96 =
  // 192.
  double scale_factor() override { return 2.0; }
};

// Answers with the set lines and remembers the resolution it was given, so a test can check what
// the capture passed on.
class ScriptedRecognizer final : public platform::vision::TextRecognizer {
 public:
  std::optional<std::vector<RecognizedLine>> lines;
  std::chrono::milliseconds delay{0};
  int dpi = 0;
  std::optional<std::vector<RecognizedLine>> recognize(
      const RgbImage&, int source_dpi, std::chrono::steady_clock::time_point deadline) override {
    dpi = source_dpi;
    // The delay is added to the clock reading, not slept, so a recognition that overruns its
    // deadline is simulated at once.
    if (std::chrono::steady_clock::now() + delay > deadline) return std::nullopt;
    return lines;
  }
};

class ScreenTextCaptureTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t kOwn = 100, kApp = 200;
  // Sets up the case that works: Notes in front with one window, and two lines at the same height
  // listed right before left. The expected "hello\nworld" thus also shows that the lines were
  // sorted. Tests then break one part of it.
  ScreenTextCaptureTest() {
    workspace_.add({.pid = kApp, .bundle_identifier = "org.example.Notes"}, "Notes");
    workspace_.add({.pid = kOwn, .bundle_identifier = "ai.zarn.desktop"}, "Zarn");
    workspace_.set_frontmost(kApp);
    capture_.windows = std::vector<ShareableWindow>{{9, kApp, 0, {0, 0, 640, 480}}};
    recognizer_.lines = std::vector<RecognizedLine>{{40, 300, "world"}, {40, 10, "hello"}};
  }
  platform::workspace::SimulatedWorkspace workspace_;
  ScriptedCapture capture_;
  ScriptedRecognizer recognizer_;
  // Built from the members above and therefore declared last: it is created after them and
  // destroyed first, so they outlive it.
  ScreenTextCapture ocr_{workspace_, capture_, recognizer_, kOwn};
};

TEST_F(ScreenTextCaptureTest, the_frontmost_window_text_arrives_on_the_channel_at_the_monitor_resolution) {
  auto rx = ocr_.spawn_frontmost_window_text_capture();
  // The answer comes from another thread, so the test polls 200 times at 10 ms, 2 s in all, and
  // stops as soon as it arrives.
  for (int i = 0; i < 200; ++i) {
    // Two layers of optional: the outer one says whether an answer has arrived, the inner one
    // whether that answer holds text.
    if (auto got = rx.try_recv()) {
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ(**got, "hello\nworld");
      EXPECT_EQ(recognizer_.dpi, 192);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "no answer within 2 s";
}

TEST_F(ScreenTextCaptureTest, nothing_is_captured_when_zarn_or_nobody_is_in_front) {
  // Even where the desktop would list a window of Zarn's own.
  capture_.windows->push_back({10, kOwn, 0, {0, 0, 1280, 800}});
  workspace_.set_frontmost(kOwn);
  EXPECT_EQ(ocr_.capture_frontmost_window_text(), std::nullopt);
  // Process 0 stands for no application in front. It must end the capture as early as Zarn's own
  // process does, so the count below covers both calls.
  workspace_.set_frontmost(0);
  EXPECT_EQ(ocr_.capture_frontmost_window_text(), std::nullopt);
  EXPECT_EQ(capture_.captures, 0);
}

TEST_F(ScreenTextCaptureTest, each_failing_step_gives_no_text) {
  struct Case {
    const char* name;
    // Changes one thing in the working setup, so the missing text in a row can be traced to that
    // step alone.
    std::function<void(ScriptedCapture&, ScriptedRecognizer&)> fault;
  };
  // Lines holding only blanks are a success for the recogniser. Joined, they are blanks around a
  // line break, and the trim then leaves nothing. The budget row sets twice the allowed time, so
  // the deadline is certain to have passed.
  const Case cases[] = {
      {"desktop unreadable", [](auto& c, auto&) { c.windows.reset(); }},
      {"no window of the application",
       [](auto& c, auto&) { c.windows = std::vector<ShareableWindow>{{9, 999, 0, {0, 0, 640, 480}}}; }},
      {"picture refused", [](auto& c, auto&) { c.image.reset(); }},
      {"recognition failed", [](auto&, auto& r) { r.lines.reset(); }},
      {"recognition past the budget", [](auto&, auto& r) { r.delay = kCaptureBudget * 2; }},
      {"only blanks recognised",
       [](auto&, auto& r) { r.lines = std::vector<RecognizedLine>{{0, 0, "  "}, {9, 0, "\t"}}; }},
  };
  for (const auto& c : cases) {
    c.fault(capture_, recognizer_);
    EXPECT_EQ(ocr_.capture_frontmost_window_text(), std::nullopt) << c.name;
    // Puts the working setup back and captures again with the same object, which shows that a
    // failure leaves nothing behind that would spoil the next take. The new text "text" also rules
    // out a leftover answer.
    capture_.windows = std::vector<ShareableWindow>{{9, kApp, 0, {0, 0, 640, 480}}};
    capture_.image = RgbImage{4, 2, std::vector<std::uint8_t>(24, 255)};
    recognizer_.lines = std::vector<RecognizedLine>{{0, 0, "text"}};
    recognizer_.delay = {};
    EXPECT_EQ(ocr_.capture_frontmost_window_text(), "text") << "after " << c.name;
  }
}

TEST_F(ScreenTextCaptureTest, a_dropped_receiver_discards_the_answer_and_the_owner_waits_for_its_thread) {
  {
    // The receiver is gone at the closing brace, perhaps before its capture has finished. Sending
    // to it must do no harm, and the next capture must still deliver its own answer.
    auto rx = ocr_.spawn_frontmost_window_text_capture();
  }
  auto rx = ocr_.spawn_frontmost_window_text_capture();
  // One look after 100 ms is enough, since the scripted steps do not wait for anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto got = rx.try_recv();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, "hello\nworld");
}

}  // namespace
}  // namespace zarn::screen_ocr
