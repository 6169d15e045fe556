#pragma once

// Every top-level window of the desktop with its owner's hints (class, pid, application id) and
// its title, read within a deadline: a window server that stops answering costs the caller the
// deadline, never more.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform::workspace {

// Titles are read up to this many bytes: they carry private text and can be made huge.
inline constexpr std::size_t kWindowTitleLimit = 4096;

struct WindowInfo {
  std::uint32_t id = 0;
  std::int32_t pid = 0;        // the window's pid hint; 0 when it gives none
  std::string instance;        // WM_CLASS instance name
  std::string window_class;    // WM_CLASS class name
  std::string application_id;  // the GTK application id; empty when none
  std::string title;           // at most kWindowTitleLimit bytes, as the window set them

  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

enum class WindowListError {
  NoDisplay,  // no window server to ask
  TimedOut,   // the server did not answer before the deadline
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // The managed windows in the window manager's order.
  virtual std::expected<std::vector<WindowInfo>, WindowListError> list_windows(
      std::chrono::steady_clock::time_point deadline) = 0;
  // Whether a listing now may differ from the last one: a window came or went, or a listed
  // window's title or hints changed. Never blocks; true when the source cannot tell (nothing
  // watched, no listing yet). A caller that lists rarely still asks on every poll, so what the
  // server reports meanwhile does not pile up.
  virtual bool changed_since_listing() { return true; }
};

// A window list a test sets, or makes fail; each of both is a change, as a watched server would
// report it.
class SimulatedWindowList final : public WindowList {
 public:
  void set(std::vector<WindowInfo> windows) {
    std::lock_guard lock(mu_);
    windows_ = std::move(windows);
    error_.reset();
    changed_ = true;
  }
  void fail(WindowListError error) {
    std::lock_guard lock(mu_);
    error_ = error;
    changed_ = true;
  }
  bool changed_since_listing() override {
    std::lock_guard lock(mu_);
    return changed_;
  }
  std::size_t scans() {
    std::lock_guard lock(mu_);
    return scans_;
  }
  std::expected<std::vector<WindowInfo>, WindowListError> list_windows(
      std::chrono::steady_clock::time_point) override {
    std::lock_guard lock(mu_);
    ++scans_;
    changed_ = false;
    if (error_) return std::unexpected(*error_);
    return windows_;
  }

 private:
  std::mutex mu_;
  std::vector<WindowInfo> windows_;
  std::optional<WindowListError> error_;
  std::size_t scans_ = 0;
  bool changed_ = true;
};

}  // namespace zarn::platform::workspace
