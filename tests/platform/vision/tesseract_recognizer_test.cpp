// The recogniser over pictures made here: its answers, its deadline and a missing language.

#include "platform/vision/tesseract_recognizer.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zarn::platform::vision {
namespace {

using namespace std::chrono_literals;
using screen_capture::RgbImage;

RgbImage white(int width, int height) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 255)};
}

std::chrono::steady_clock::time_point in(std::chrono::milliseconds ms) {
  return std::chrono::steady_clock::now() + ms;
}

// Loading the language data takes seconds under the sanitizers on a loaded machine; pictures
// that must be answered get a deadline far past that.
constexpr auto kAnswered = 30'000ms;

TEST(TesseractRecognizer, a_blank_picture_has_no_lines) {
  TesseractRecognizer recognizer;
  auto lines = recognizer.recognize(white(320, 200), 96, in(kAnswered));
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->empty());
}

TEST(TesseractRecognizer, without_the_language_file_nothing_is_recognised_and_nothing_fails) {
  zarn::testing::TempDir empty;
  TesseractRecognizer recognizer({.data_path = empty.path().string(), .language = "eng"});
  EXPECT_EQ(recognizer.recognize(white(320, 200), 96, in(kAnswered)), std::nullopt);
  EXPECT_EQ(recognizer.recognize(white(320, 200), 96, in(kAnswered)), std::nullopt);
}

TEST(TesseractRecognizer, a_picture_without_pixels_or_a_passed_deadline_gives_no_answer) {
  TesseractRecognizer recognizer;
  EXPECT_EQ(recognizer.recognize(RgbImage{}, 96, in(kAnswered)), std::nullopt);
  EXPECT_EQ(recognizer.recognize(RgbImage{10, 10, std::vector<std::uint8_t>(30)}, 96, in(kAnswered)),
            std::nullopt);
  // The engine still loads its language: a deadline already gone cannot be met.
  EXPECT_EQ(recognizer.recognize(white(64, 64), 96, std::chrono::steady_clock::now()), std::nullopt);
  // The next picture is answered all the same.
  EXPECT_TRUE(recognizer.recognize(white(64, 64), 96, in(kAnswered)));
}

}  // namespace
}  // namespace zarn::platform::vision
