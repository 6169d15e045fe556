#pragma once

// The caret dot: a small window labelled "caret" that sits just right of the text caret of the
// focused application, so that the user sees where dictated text will land. An attempt asks the
// focused element for the caret's rectangle from several sources in a fixed order, checks each
// for plausibility and moves the window beside the first that passes, or hides it when there is
// no caret to follow. While a take records, a failed attempt leaves the window where it is and
// tries again later. Attempts run on the accessibility thread; every move, raise and hide is
// posted to the windows' thread without waiting, so that thread never waits on an application.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "accessibility/app_context.hpp"
#include "accessibility/ax_element.hpp"
#include "accessibility/paste_window.hpp"
#include "accessibility/text_context.hpp"
#include "base/result/result.hpp"

namespace zarn::accessibility {

// The delay that collapses a burst of notifications into one attempt.
inline constexpr std::chrono::milliseconds kCaretUpdateDelay{80};
inline constexpr std::size_t kMaxEscalatedPids = 128;
// The caret window is this many points square; its centre goes this far right of the caret.
inline constexpr double kCaretWindowSize = 56;
inline constexpr double kCaretWindowGap = 10;

enum class CaretAnchor { LeftEdge, RightEdge };

// A named rectangle in the element layer's screen coordinates (physical pixels from the top left
// of the primary display).
struct CaretCandidate {
  std::string name;
  ax::Rect rect;
  CaretAnchor anchor = CaretAnchor::RightEdge;
};

// A screen as the windows' toolkit reports it, in the same coordinates: its whole area, the part
// not taken by panels, and how many pixels make a point.
struct CaretScreen {
  ax::Rect frame;
  ax::Rect work_area;
  double scale = 1;
};

// The caret window's top-left corner, in physical pixels.
struct CaretOrigin {
  double x = 0, y = 0;
  friend bool operator==(const CaretOrigin&, const CaretOrigin&) = default;
};

// The first screen, in list order, that holds the candidate's centre (both edges included) takes
// the window: its centre goes 10 points right of the anchor, level with the rectangle's middle,
// and the window stays inside the work area. None when no screen holds the centre.
std::optional<CaretOrigin> caret_window_origin(std::span<const CaretScreen> screens,
                                               const CaretCandidate& candidate);

// What one attempt saw, written to the log in debug mode only.
using CaretProbe = std::vector<std::string>;

// Plausible when every value is finite, not all four are 0, 0 ≤ width ≤ `max_width` and
// 6 ≤ height ≤ 120. Appends the candidate to the probe, marked "!" when rejected.
bool accept_candidate(CaretProbe& probe, std::string_view name, const ax::Rect& rect, double max_width);

// Why an attempt found no caret; each ends the attempt and has its own handling.
enum class CaretReason { NoFocus, RoleRejected, Secure, NoRange, NoPlausibleRect, AxTimeout, PasteWindow };
std::string_view caret_reason_text(CaretReason reason);

// The caret window as the tracker drives it. `post` runs work on the windows' thread in order and
// returns at once; everything else is called there only.
class CaretWindow {
 public:
  virtual ~CaretWindow() = default;
  virtual void post(std::function<void()> work) = 0;
  // Whether the window "caret" exists.
  virtual bool exists() = 0;
  virtual std::vector<CaretScreen> screens() = 0;
  // Moves the window's top-left corner there, shows it and raises it above the floating bar. The
  // error says why the native window cannot be reached.
  virtual Result<void> move_and_raise(CaretOrigin origin) = 0;
  virtual Result<void> hide() = 0;
};

// Runs work on the accessibility thread after a delay.
using PostAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
// Whether a dictation take records now.
using RecordingFlag = std::function<bool()>;

// Where the focus observer asks for caret dot placements: on every application change and on
// the watched application's notifications, while the dot is on.
class CaretUpdates {
 public:
  virtual ~CaretUpdates() = default;
  virtual bool enabled() const = 0;
  virtual void schedule_update(std::chrono::milliseconds delay, std::uint32_t attempt) = 0;
};

class CaretTracker final : public CaretUpdates {
 public:
  CaretTracker(TextContextReader& text, PasteWindow& paste, CaretWindow& window, PostAfter post_after,
               RecordingFlag recording);
  ~CaretTracker() override;
  CaretTracker(const CaretTracker&) = delete;
  CaretTracker& operator=(const CaretTracker&) = delete;

  // Any thread. Off hides the window at once, and attempts already scheduled then do nothing; on
  // schedules an attempt 80 ms later.
  void set_enabled(bool enabled);
  bool enabled() const override { return enabled_.load(); }
  // Any thread. Does nothing while an attempt is pending, whatever the delay.
  void schedule_update(std::chrono::milliseconds delay, std::uint32_t attempt) override;
  bool update_pending() const { return update_pending_.load(); }

  // On the accessibility thread: the scheduled attempt with its number.
  void run_attempt(std::uint32_t attempt);
  // The application the attempt is attributed to: the frontmost one.
  std::optional<AppInfo> probe_app();
  std::expected<CaretCandidate, CaretReason> frame_fallback_position(const AXElement& element,
                                                                     CaretProbe& probe);

 private:
  struct Miss {
    CaretReason reason;
    bool escalate = false;
  };
  AxResult<AXElement> focused_element();
  std::expected<CaretCandidate, Miss> find_candidate(CaretProbe& probe, bool debug);
  void handle_reason(CaretProbe probe, Miss miss, std::optional<AppInfo> app);
  void escalate(std::optional<AppInfo> app);
  // On the windows' thread.
  void place(CaretProbe probe, const CaretCandidate& candidate);
  void hide_caret_window();
  // Schedules the retry while recording and says so; false when not recording.
  bool hold_position(const CaretProbe& probe, std::chrono::milliseconds retry);

  TextContextReader& text_;
  AppContextReader& apps_;
  PasteWindow& paste_;
  CaretWindow& window_;
  PostAfter post_after_;
  RecordingFlag recording_;

  std::atomic<bool> enabled_{false};
  std::atomic<bool> update_pending_{false};
  // Set on the windows' thread once the window is found missing: attempts then stop early.
  std::atomic<bool> window_missing_{false};
  // Pids on which enhanced accessibility was asked for; only the accessibility thread uses it.
  std::mutex escalated_mu_;
  std::unordered_set<std::int32_t> escalated_pids_;
  // Work queued for this object holds it weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zarn::accessibility
