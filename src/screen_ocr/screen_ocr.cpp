/*
 * Reads the text of the frontmost application's largest window in one chain: find the application,
 * pick its window, take a scaled picture, recognise it, then order, trim and cut the lines. A step
 * that yields nothing ends the chain with no text and a debug line. The spawning method runs the
 * chain on a new thread and answers through a one-shot channel. The task list, guarded by the
 * mutex, keeps these threads until a later spawn or the destructor joins them. The threads use
 * this object and the services it refers to, so those services must outlive it.
 */
#include "screen_ocr/screen_ocr.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/logging/log.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::screen_ocr {

namespace {

using platform::screen_capture::ShareableWindow;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "zarn_lib::screen_ocr";

// Both sides are widened first, so the product is formed in `long long` and large frames do not
// overflow a narrower type.
long long area_of(const ShareableWindow& w) {
  return static_cast<long long>(w.frame.width) * static_cast<long long>(w.frame.height);
}

}  // namespace

CaptureSize capture_size(int width, int height) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  if (pixels <= static_cast<double>(kMaxCapturePixels)) return {width, height};
  // Scaling both sides by the square root shrinks the area by the full ratio: 8000 × 4000 is
  // 32,000,000 pixels, so the factor is sqrt(0.25) = 0.5 and the size becomes 4000 × 2000.
  const double factor = std::sqrt(static_cast<double>(kMaxCapturePixels) / pixels);
  return {static_cast<int>(std::lround(width * factor)), static_cast<int>(std::lround(height * factor))};
}

std::optional<ShareableWindow> choose_window(const std::vector<ShareableWindow>& windows, std::int32_t pid) {
  std::optional<ShareableWindow> chosen;
  for (const auto& w : windows) {
    if (w.layer != 0 || w.pid != pid || w.frame.width <= 0 || w.frame.height <= 0) continue;
    if (!chosen || area_of(w) > area_of(*chosen)) chosen = w;
  }
  return chosen;
}

std::string join_in_reading_order(std::vector<platform::vision::RecognizedLine> lines) {
  // Stable: lines at the same place keep the recogniser's order.
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices instead of lines; the index as last key keeps the order of ties, which `sort`
  // alone does not promise. Lines at (top 10, left 50), (10, 5) and (2, 90) come out as 2, 1, 0.
  // Tops are compared exactly, so a line at top 11 follows one at top 10 even when it lies further
  // left.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    const auto& x = lines[a];
    const auto& y = lines[b];
    if (x.top != y.top) return x.top < y.top;
    if (x.left != y.left) return x.left < y.left;
    return a < b;
  });
  std::string out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[order[i]].text;
  }
  return out;
}

std::optional<std::string> keep_screen_text(std::string_view text) {
  const auto trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // `end` is a byte offset that moves by whole decoded characters, so the cut does not split one:
  // over "aé" it goes from 0 to 1 to 3.
  std::size_t end = 0;
  for (std::size_t kept = 0; end < trimmed.size() && kept < kMaxScreenTextChars; ++kept)
    end += text::decode_utf8(trimmed, end).length;
  return text::to_valid_utf8(trimmed.substr(0, end));
}

ScreenTextCapture::ScreenTextCapture(platform::workspace::Workspace& workspace,
                                     platform::screen_capture::ScreenCapture& capture,
                                     platform::vision::TextRecognizer& recognizer, std::int32_t own_pid,
                                     std::chrono::milliseconds budget)
    : workspace_(workspace), capture_(capture), recognizer_(recognizer), own_pid_(own_pid), budget_(budget) {}

// The list is taken out under the lock and joined outside it. The joins are needed because the
// threads use `this`, and destroying a thread that is still joinable ends the program. No spawn
// may run at the same time.
ScreenTextCapture::~ScreenTextCapture() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

ScreenTextReceiver ScreenTextCapture::spawn_frontmost_window_text_capture() {
  auto [tx, rx] = runtime::oneshot<std::optional<std::string>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  // Joins finished threads so that the list does not grow with each capture; running ones are
  // kept, so a spawn does not wait for them. The acquire load pairs with the release store at the
  // thread's end.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load(std::memory_order_acquire)) return false;
    t.thread.join();
    return true;
  });
  try {
    std::thread thread([this, tx = std::move(tx), done]() mutable {
      // A receiver dropped meanwhile discards the text.
      (void)tx.send(capture_frontmost_window_text());
      // Set after the send, so a task marked done has only its return left and joining it is
      // short.
      done->store(true, std::memory_order_release);
    });
    tasks_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    // The sender went with the thread that never ran: the receiver sees a closed channel.
    ZARN_LOG_WARN(kTarget, "[screen-ocr] capture thread could not start: {}", e.what());
  }
  return std::move(rx);
}

std::optional<std::string> ScreenTextCapture::capture_frontmost_window_text() {
  const auto started = Clock::now();
  // The clock starts before the first step, so time spent on the window and its picture comes out
  // of the recogniser's share: with a budget of 1000 ms and 300 ms used, 700 ms remain for
  // recognition.
  const auto deadline = started + budget_;
  auto frontmost = workspace_.frontmost_window();
  if (!frontmost || frontmost->pid <= 0) {
    ZARN_LOG_DEBUG(kTarget, "[screen-ocr] no frontmost application");
    return std::nullopt;
  }
  if (frontmost->pid == own_pid_) {
    ZARN_LOG_DEBUG(kTarget, "[screen-ocr] Zarn is frontmost: nothing to read");
    return std::nullopt;
  }
  auto windows = capture_.shareable_windows();
  if (!windows) {
    ZARN_LOG_DEBUG(kTarget, "[screen-ocr] the desktop's windows cannot be read");
    return std::nullopt;
  }
  auto window = choose_window(*windows, frontmost->pid);
  if (!window) {
    ZARN_LOG_DEBUG(kTarget, "[screen-ocr] no window of the frontmost application (pid {})", frontmost->pid);
    return std::nullopt;
  }
  const auto size = capture_size(window->frame.width, window->frame.height);
  auto image = capture_.capture_window_image(*window, size.width, size.height);
  if (!image) {
    ZARN_LOG_DEBUG(kTarget, "[screen-ocr] no picture of the frontmost window");
    return std::nullopt;
  }
  // 96 dpi stands for a scale of 1: a factor of 1.25 gives 120 and 1.5 gives 144.
  const int dpi = static_cast<int>(std::lround(96.0 * capture_.scale_factor()));
  auto lines = recognizer_.recognize(*image, dpi, deadline);
  if (!lines) {
    ZARN_LOG_DEBUG(kTarget, "[screen-ocr] no text recognised within the budget");
    return std::nullopt;
  }
  auto text = keep_screen_text(join_in_reading_order(std::move(*lines)));
  if (!text) {
    ZARN_LOG_DEBUG(kTarget, "[screen-ocr] no text in the frontmost window");
    return std::nullopt;
  }
  // Counts characters, not bytes; the log gets this number and the time taken, not the text
  // itself.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text->size(); i += text::decode_utf8(*text, i).length) ++chars;
  ZARN_LOG_DEBUG(kTarget, "[screen-ocr] captured {} chars in {}ms", chars,
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  return text;
}

}  // namespace zarn::screen_ocr
