#pragma once

// On-device text recognition of a picture: the lines it finds, each with where it starts.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture/screen_capture.hpp"

namespace zarn::platform::vision {

// In the picture's pixels from its top left corner: where the line's box begins.
struct RecognizedLine {
  int top = 0;
  int left = 0;
  std::string text;
  friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The lines of `image`, in the order the recogniser found them; none when recognition could
  // not run or did not end by `deadline`. `dpi` is the picture's resolution.
  virtual std::optional<std::vector<RecognizedLine>> recognize(
      const screen_capture::RgbImage& image, int dpi, std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace zarn::platform::vision
