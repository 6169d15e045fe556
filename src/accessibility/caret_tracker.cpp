/*
 * Finds the text caret of the focused element and puts a small window beside it, one attempt at a
 * time. An attempt starts from a delayed post, asks the element for rectangles from several
 * sources in turn and sends the first plausible one to the window's queue, where it becomes a
 * screen position. A miss may instead wake the application's tree, retry, hold the window where it
 * is or hide it. Atomic flags shared by both sides tell whether tracking is on, an attempt is
 * queued or the window is missing. Posted work tests a weak reference to alive_ before it touches
 * the tracker.
 */
#include "accessibility/caret_tracker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"

namespace zarn::accessibility {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTrackerTarget = "zarn_lib::accessibility::caret_tracker";
// Paste retries: every 120 ms for the first 20, then every 600 ms until the paste window closes.
constexpr std::uint32_t kFastPasteRetries = 20;
constexpr auto kPasteRetry = 120ms;
constexpr auto kSlowPasteRetry = 600ms;
// Gives a tree that has just been woken time to fill before it is asked again.
constexpr auto kEscalationRetry = 400ms;
constexpr auto kHeldRetry = 600ms;
// Five times the usual wait, because each new attempt on a hung application may block for the
// messaging time-out again.
constexpr auto kHeldRetryAfterTimeout = 3000ms;
// A zero-length range is a caret, at most this wide; a one-character range may be a wide glyph.
constexpr double kCaretWidthLimit = 8;
constexpr double kCharWidthLimit = 60;

std::string rect_text(const ax::Rect& r) { return fmt::format("({},{},{},{})", r.x, r.y, r.width, r.height); }

// Within [low, high], and `low` when the range is empty.
double clamp_into(double v, double low, double high) { return high <= low ? low : std::clamp(v, low, high); }

// All edges count as inside, so a point on the border shared by two screens matches both and the
// first in the list wins.
bool holds(const ax::Rect& frame, double x, double y) {
  return x >= frame.x && x <= frame.x + frame.width && y >= frame.y && y <= frame.y + frame.height;
}

// Only when the log admits debug records: the joined texts are not built otherwise.
void emit_probe(const CaretProbe& probe, std::string_view outcome) {
  if (!logging::enabled(logging::Level::Debug, kTrackerTarget)) return;
  logging::debug(kTrackerTarget, "[caret-tracker] {} -> {}", fmt::join(probe, " "), outcome);
}

}  // namespace

std::string_view caret_reason_text(CaretReason reason) {
  switch (reason) {
    case CaretReason::NoFocus:
      return "no-focus";
    case CaretReason::RoleRejected:
      return "role-rejected";
    case CaretReason::Secure:
      return "secure";
    case CaretReason::NoRange:
      return "no-range";
    case CaretReason::NoPlausibleRect:
      return "no-plausible-rect";
    case CaretReason::AxTimeout:
      return "ax-timeout";
    case CaretReason::PasteWindow:
      return "paste-window";
  }
  return "no-focus";
}

std::optional<CaretOrigin> caret_window_origin(std::span<const CaretScreen> screens,
                                               const CaretCandidate& candidate) {
  const ax::Rect& r = candidate.rect;
  // The centre decides which screen the caret is on, which also works for a caret of zero width.
  const double cx = r.x + r.width / 2;
  const double cy = r.y + r.height / 2;
  for (const CaretScreen& screen : screens) {
    if (!holds(screen.frame, cx, cy)) continue;
    // Element coordinates are physical pixels: the window's points are converted by this screen.
    const double s = screen.scale > 0 ? screen.scale : 1.0;
    const double size = kCaretWindowSize * s;
    const double anchor = candidate.anchor == CaretAnchor::LeftEdge ? r.x : r.x + r.width;
    const ax::Rect& v = screen.work_area;
    // The origin is the window's top left corner: its centre lies one gap to the right of the
    // anchor, level with the caret's middle. Clamping keeps the whole window in the work area. If
    // the size came to 40 in an area from 0 to 1920, x would be at most 1880.
    return CaretOrigin{
        .x = clamp_into(anchor + kCaretWindowGap * s - size / 2, v.x, v.x + v.width - size),
        .y = clamp_into(cy - size / 2, v.y, v.y + v.height - size),
    };
  }
  return std::nullopt;
}

// Appends to the probe whether or not the rectangle passes, with a trailing "!" for a refused one.
// With a limit of 8, a rectangle 1 wide and 18 high passes, while one 300 wide, such as a whole
// line, is refused.
bool accept_candidate(CaretProbe& probe, std::string_view name, const ax::Rect& rect, double max_width) {
  const bool finite = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
                      std::isfinite(rect.height);
  const bool all_zero = rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0;
  const bool accepted = finite && !all_zero && rect.width >= 0 && rect.width <= max_width &&
                        rect.height >= 6 && rect.height <= 120;
  probe.push_back(fmt::format("{}={}{}", name, rect_text(rect), accepted ? "" : "!"));
  return accepted;
}

CaretTracker::CaretTracker(TextContextReader& text, PasteWindow& paste, CaretWindow& window,
                           PostAfter post_after, RecordingFlag recording)
    : text_(text),
      apps_(text.apps()),
      paste_(paste),
      window_(window),
      post_after_(std::move(post_after)),
      recording_(std::move(recording)) {}

CaretTracker::~CaretTracker() = default;

void CaretTracker::set_enabled(bool enabled) {
  // The flag is stored before anything is posted. An attempt already queued is not cancelled: it
  // finds the flag cleared and returns.
  enabled_.store(enabled);
  if (enabled) {
    schedule_update(kCaretUpdateDelay, 0);
  } else {
    window_.post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) hide_caret_window();
    });
  }
}

void CaretTracker::schedule_update(std::chrono::milliseconds delay, std::uint32_t attempt) {
  // At most one attempt is queued. A request made meanwhile is dropped together with its delay and
  // attempt number, so the first one asked for stands, even if the later one would have run
  // sooner.
  if (update_pending_.exchange(true)) return;
  post_after_(delay, [this, attempt, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) run_attempt(attempt);
  });
}

std::optional<AppInfo> CaretTracker::probe_app() {
  // The workspace names this application itself when it is the active one, and asks nothing of
  // the application: one that hangs costs no time-out here.
  if (auto app = apps_.get_frontmost_app_via_workspace()) return std::move(*app);
  if (auto app = apps_.get_frontmost_app_impl()) return std::move(*app);
  return std::nullopt;
}

AxResult<AXElement> CaretTracker::focused_element() {
  // The application's focused element straight away: its title, which the general reader also
  // asks for, would cost a call and, on a hung application, a time-out.
  if (auto app = apps_.get_frontmost_app_via_workspace())
    return AXElement::application(apps_.api(), app->pid).element_attr("AXFocusedUIElement");
  return text_.get_focused_element();
}

void CaretTracker::run_attempt(std::uint32_t attempt) {
  // Must come before any schedule_update below: with the flag still set, the attempt's own retry
  // would be dropped and no later one could be queued.
  update_pending_.store(false);
  if (!enabled_.load()) return;
  if (paste_.active()) {
    // The window stays where it is until the paste is over.
    if (attempt < kFastPasteRetries) {
      // Attempts 0 to 19 each wait 120 ms, about 2.4 s in all. From 20 on the number no longer
      // grows, so the slow pace lasts until the paste ends.
      schedule_update(kPasteRetry, attempt + 1);
    } else {
      schedule_update(kSlowPasteRetry, attempt);
    }
    return;
  }
  if (window_missing_.load()) return;

  const bool debug = logging::is_debug_enabled();
  CaretProbe probe;
  std::optional<AppInfo> app;
  // Looked up here only for the log; otherwise the application stays empty and escalate finds it
  // when needed.
  if (debug) app = probe_app();
  probe.push_back("app=" + (app ? app->bundle_id : std::string()));
  auto found = find_candidate(probe, debug);
  if (!found) return handle_reason(std::move(probe), found.error(), std::move(app));
  window_.post([this, probe = std::move(probe), candidate = std::move(*found),
                alive = std::weak_ptr<int>(alive_)]() mutable {
    if (!alive.expired()) place(std::move(probe), candidate);
  });
}

// Tries sources in order and returns the first that passes. The escalate part of a miss says
// whether waking the tree might help. The paste window is tested again between queries, since a
// paste may begin while the attempt is running.
std::expected<CaretCandidate, CaretTracker::Miss> CaretTracker::find_candidate(CaretProbe& probe,
                                                                               bool debug) {
  auto miss = [](CaretReason reason, bool escalate = false) {
    return std::unexpected(Miss{reason, escalate});
  };
  if (paste_.active()) return miss(CaretReason::PasteWindow);
  auto element = focused_element();
  if (!element) return miss(CaretReason::NoFocus, true);

  // An unreadable role becomes an empty string, which is rejected below without an attempt to wake
  // the tree.
  const std::string role = element->string_attr("AXRole").value_or(std::string());
  const std::string subrole =
      debug ? element->string_attr("AXSubrole").value_or(std::string()) : std::string();
  probe.push_back(fmt::format("role={} subrole={}", role, subrole));
  if (debug) {
    auto frame = element->rect_attr("AXFrame");
    if (frame) {
      probe.push_back("frame=" + rect_text(*frame));
    } else if (frame.error() == AXGeometryError::ValueUnavailable) {
      probe.push_back("frame=unavailable");
    } else {
      // Although the frame is read for the log, an element that cannot answer ends the attempt
      // here, before further queries run into the same failure.
      return miss(CaretReason::AxTimeout);
    }
  }
  // A window or a whole page in focus means the tree has not reached a field yet: it may be
  // asleep and worth waking.
  if (role == "AXWindow" || role == "AXWebArea") return miss(CaretReason::RoleRejected, true);
  if (role != "AXTextArea" && role != "AXTextField") return miss(CaretReason::RoleRejected);

  if (text_.is_secure_text_field(*element)) return miss(CaretReason::Secure);
  auto range = element->range_attr("AXSelectedTextRange");
  if (!range) return miss(CaretReason::NoRange, true);
  probe.push_back(fmt::format("range=({},{})", range->location, range->length));
  // True for a caret at the very start, whatever text may follow it.
  const bool empty_at_start = range->location == 0 && range->length == 0;
  const double limit = range->length == 0 ? kCaretWidthLimit : kCharWidthLimit;

  struct Source {
    std::string_view name;
    std::int64_t location;
    std::int64_t length;
    CaretAnchor anchor;
  };
  // All three describe the same spot. For a range at 5 they ask for (5,0), (5,1) and (4,1): the
  // caret itself, the left edge of the character after it and the right edge of the one before.
  // The selection's length is not used, so a selection is marked at its start. At location 0 there
  // is no previous character to ask for.
  std::vector<Source> sources{{"caret", range->location, 0, CaretAnchor::RightEdge},
                              {"next-char", range->location, 1, CaretAnchor::LeftEdge}};
  if (range->location > 0) sources.push_back({"prev-char", range->location - 1, 1, CaretAnchor::RightEdge});
  for (const Source& source : sources) {
    if (paste_.active()) return miss(CaretReason::PasteWindow);
    auto bounds = element->bounds_for_range(source.location, source.length);
    if (!bounds) {
      // An unavailable element ends the search, as each further source could cost another
      // time-out; an unavailable value only moves on to the next source.
      if (bounds.error() == AXGeometryError::ElementUnavailable) return miss(CaretReason::AxTimeout);
      probe.push_back(fmt::format("{}=unavailable", source.name));
      continue;
    }
    if (accept_candidate(probe, source.name, *bounds, limit))
      return CaretCandidate{std::string(source.name), *bounds, source.anchor};
  }

  if (paste_.active()) return miss(CaretReason::PasteWindow);
  auto marker = element->selected_text_marker_range();
  if (marker) {
    if (paste_.active()) return miss(CaretReason::PasteWindow);
    auto bounds = element->bounds_for_text_marker_range(*marker);
    if (bounds) {
      // The marker range may cover selected text, so the narrow limit applies whatever the length:
      // a rectangle wider than 8 is not taken for a caret.
      if (accept_candidate(probe, "marker", *bounds, kCaretWidthLimit))
        return CaretCandidate{"marker", *bounds, CaretAnchor::RightEdge};
    } else if (bounds.error() == AXGeometryError::ElementUnavailable) {
      return miss(CaretReason::AxTimeout);
    } else {
      probe.push_back("marker=unavailable");
    }
  } else if (marker.error() == AXGeometryError::ElementUnavailable) {
    return miss(CaretReason::AxTimeout);
  } else {
    probe.push_back("marker=none");
  }

  // Only an empty field may stand in its own frame for the caret: elsewhere the caret could be
  // anywhere in it.
  if (!empty_at_start) return miss(CaretReason::NoPlausibleRect);
  if (paste_.active()) return miss(CaretReason::PasteWindow);
  auto fallback = frame_fallback_position(*element, probe);
  if (!fallback) return miss(fallback.error());
  return std::move(*fallback);
}

std::expected<CaretCandidate, CaretReason> CaretTracker::frame_fallback_position(const AXElement& element,
                                                                                 CaretProbe& probe) {
  auto frame = element.rect_attr("AXFrame");
  if (!frame) {
    return std::unexpected(frame.error() == AXGeometryError::ElementUnavailable
                               ? CaretReason::AxTimeout
                               : CaretReason::NoPlausibleRect);
  }
  const ax::Rect& f = *frame;
  // The height limits keep out tall text areas, where the frame says little about the caret's
  // line. Finiteness is tested first because comparisons with NaN are false and would let it
  // through.
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) || !std::isfinite(f.height) ||
      f.height < 8 || f.height > 120 || f.width < 24)
    return std::unexpected(CaretReason::NoPlausibleRect);
  // A caret at the start of the line: a little in from the left, no taller than a line of text.
  const double caret_height = std::min(f.height, 36.0);
  // A field at (100,50), 24 high, gives a caret at (106,50), 24 high. At a height of 44 the caret
  // is 36 high and centred, 4 down; at 100 the offset stops at 8, which keeps it near the first
  // line.
  const ax::Rect caret{f.x + 6, f.y + std::min(8.0, (f.height - caret_height) / 2), 0, caret_height};
  if (!accept_candidate(probe, "frame-fallback", caret, kCaretWidthLimit))
    return std::unexpected(CaretReason::NoPlausibleRect);
  return CaretCandidate{"frame", caret, CaretAnchor::RightEdge};
}

void CaretTracker::handle_reason(CaretProbe probe, Miss miss, std::optional<AppInfo> app) {
  if (miss.reason == CaretReason::PasteWindow) {
    emit_probe(probe, caret_reason_text(miss.reason));
    // A paste neither hides the window nor wakes the tree; the count starts again at 0, so the
    // fast retries are available in full.
    schedule_update(kPasteRetry, 0);
    return;
  }
  // Comes before hold_position on purpose of order: if it queues its 400 ms retry, the longer one
  // asked for below is dropped.
  if (miss.escalate) escalate(std::move(app));
  const auto retry = miss.reason == CaretReason::AxTimeout ? kHeldRetryAfterTimeout : kHeldRetry;
  if (hold_position(probe, retry)) return;
  emit_probe(probe, caret_reason_text(miss.reason));
  // Outside a recording no retry is queued here, so attempts stop unless escalate has queued one
  // or something else asks for an update.
  window_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) hide_caret_window();
  });
}

void CaretTracker::escalate(std::optional<AppInfo> app) {
  if (!app) app = probe_app();
  if (!app) return;
  if (apps_.wake_ax_tree_for_app(app->pid, app->bundle_id)) {
    logging::debug(kTrackerTarget, "[caret-tracker] enhanced-ax set pid={}", app->pid);
    schedule_update(kEscalationRetry, 0);
    return;
  }
  // The wake above already asked a browser of the Chromium family for everything it has.
  if (is_chromium_family(app->bundle_id)) return;
  bool fresh = false;
  {
    std::lock_guard lock(escalated_mu_);
    // Emptying the full set bounds its size; the price is that an application asked earlier may be
    // asked once more.
    if (escalated_pids_.size() >= kMaxEscalatedPids) escalated_pids_.clear();
    // The process is entered before the attribute is set, so a failed try counts as well and is
    // not repeated on every miss. The lock is released before that call, which may block.
    fresh = escalated_pids_.insert(app->pid).second;
  }
  if (!fresh) return;
  // The desktop may have no such switch for one application; then the attempt goes on as it is.
  if (AXElement::application(apps_.api(), app->pid).set_bool_attr("AXEnhancedUserInterface", true)) {
    logging::debug(kTrackerTarget, "[caret-tracker] enhanced-ax escalated pid={}", app->pid);
    schedule_update(kEscalationRetry, 0);
  }
}

// True tells the caller to leave the window alone, with a retry already requested. An empty
// recording callback counts as not recording.
bool CaretTracker::hold_position(const CaretProbe& probe, std::chrono::milliseconds retry) {
  if (!recording_ || !recording_()) return false;
  emit_probe(probe, "held-position");
  schedule_update(retry, 0);
  return true;
}

void CaretTracker::place(CaretProbe probe, const CaretCandidate& candidate) {
  // Switched off since the attempt found the caret: the hide queued before this one stands.
  if (!enabled_.load()) return;
  if (!window_.exists()) {
    // Later attempts return early on this flag, so the application is not queried for a window
    // that cannot be shown.
    window_missing_.store(true);
    return;
  }
  const auto screens = window_.screens();
  const auto origin = caret_window_origin(screens, candidate);
  if (!origin) {
    // The caret's centre is on no screen: during a recording the window keeps its last place,
    // otherwise it is hidden.
    if (hold_position(probe, kHeldRetry)) return;
    emit_probe(probe, "no-screen");
    hide_caret_window();
    return;
  }
  auto moved = window_.move_and_raise(*origin);
  // A failed move is logged and not retried; the probe record below then carries "None" as its
  // level.
  if (!moved)
    logging::debug(logging::targets::kApp, "{} NSWindow unavailable: {}", logging::kShellPrefix,
                   moved.error());
  emit_probe(probe, fmt::format("shown kind={} quartz={} origin=({},{}) level={}", candidate.name,
                                rect_text(candidate.rect), origin->x, origin->y,
                                moved ? "Some(above-bar)" : "None"));
}

void CaretTracker::hide_caret_window() {
  if (!window_.exists()) {
    window_missing_.store(true);
    return;
  }
  if (auto hidden = window_.hide(); !hidden)
    logging::debug(logging::targets::kApp, "{} NSWindow unavailable: {}", logging::kShellPrefix,
                   hidden.error());
}

}  // namespace zarn::accessibility
