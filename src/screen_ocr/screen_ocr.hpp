#pragma once

// The text visible in the frontmost application's main window at the start of a take, for the
// transcription context's "screenText": a picture of that one window, recognised on the device,
// on a thread of its own; the take's start never waits for it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/runtime/oneshot.hpp"
#include "platform/screen_capture/screen_capture.hpp"
#include "platform/vision/text_recognizer.hpp"
#include "platform/workspace/workspace.hpp"

namespace zarn::screen_ocr {

inline constexpr std::size_t kMaxScreenTextChars = 4000;  // Unicode scalar values
inline constexpr long long kMaxCapturePixels = 8'000'000;
// For the picture and its recognition together.
inline constexpr std::chrono::milliseconds kCaptureBudget{1000};

struct CaptureSize {
  int width = 0, height = 0;
  friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
};

// The picture's size for a window of `width` × `height` device pixels: unchanged up to
// 8,000,000 pixels, else scaled down to that count with its aspect kept.
CaptureSize capture_size(int width, int height);

// The window to read: among the ordinary (layer 0) windows of `pid` with an area, the largest;
// the first listed of equal ones.
std::optional<platform::screen_capture::ShareableWindow> choose_window(
    const std::vector<platform::screen_capture::ShareableWindow>& windows, std::int32_t pid);

// The lines' texts joined by "\n" in reading order: top first, then left first.
std::string join_in_reading_order(std::vector<platform::vision::RecognizedLine> lines);

// The recognised text trimmed and cut to its first 4000 scalar values; none when blank.
std::optional<std::string> keep_screen_text(std::string_view text);

using ScreenTextReceiver = runtime::OneshotReceiver<std::optional<std::string>>;

class ScreenTextCapture {
 public:
  // `own_pid`: this process, whose windows are never read. `budget` bounds each capture.
  ScreenTextCapture(platform::workspace::Workspace& workspace,
                    platform::screen_capture::ScreenCapture& capture,
                    platform::vision::TextRecognizer& recognizer, std::int32_t own_pid,
                    std::chrono::milliseconds budget = kCaptureBudget);
  // Waits for the captures still running, each bounded by its budget.
  ~ScreenTextCapture();
  ScreenTextCapture(const ScreenTextCapture&) = delete;
  ScreenTextCapture& operator=(const ScreenTextCapture&) = delete;

  // Returns at once; the channel later carries the text or nothing, and closes unanswered when
  // no thread could be started. Dropping the receiver discards the answer.
  ScreenTextReceiver spawn_frontmost_window_text_capture();
  // Synchronous: at most about the capture budget.
  std::optional<std::string> capture_frontmost_window_text();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  platform::workspace::Workspace& workspace_;
  platform::screen_capture::ScreenCapture& capture_;
  platform::vision::TextRecognizer& recognizer_;
  std::int32_t own_pid_;
  std::chrono::milliseconds budget_;
  std::mutex mu_;
  std::vector<Task> tasks_;
};

}  // namespace zarn::screen_ocr
