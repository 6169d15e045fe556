#pragma once

// The one application handle of the tests: in-memory windows and monitors, every emission
// recorded with the window it went to, the exit code it was asked for, and a plain main loop.
// Start-up, run events, menu, tray and the plugins are driven with it without a display.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.hpp"
#include "base/runtime/main_loop.hpp"
#include "platform/shell/shell.hpp"

namespace zarn::testing {

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) { config_.label = label_; }

  const std::string& label() const override { return label_; }
  const shell::WindowConfig& config() const override { return config_; }
  zarn::Result<void> show() override { return set(visible, true); }
  zarn::Result<void> hide() override {
    ++hides;
    return set(visible, false);
  }
  zarn::Result<void> set_focus() override { return set(focused, true); }
  zarn::Result<void> minimize() override { return set(minimized, true); }
  zarn::Result<void> unminimize() override { return set(minimized, false); }
  zarn::Result<void> toggle_maximize() override { return {}; }
  zarn::Result<void> close() override { return {}; }
  zarn::Result<void> set_position(shell::LogicalPosition p) override {
    logical_position = p;
    return {};
  }
  zarn::Result<void> set_physical_position(shell::PhysicalPosition p) override {
    position = p;
    return {};
  }
  zarn::Result<void> set_size(shell::LogicalSize s) override {
    logical_size = s;
    return {};
  }
  zarn::Result<void> set_physical_size(shell::PhysicalSize s) override {
    size = s;
    return {};
  }
  zarn::Result<void> set_always_on_top(bool on) override { return set(always_on_top, on); }
  zarn::Result<void> set_ignore_cursor_events(bool ignore) override { return set(ignores_cursor, ignore); }
  zarn::Result<void> set_modal(bool on) override { return set(modal, on); }
  zarn::Result<shell::PhysicalPosition> outer_position() const override { return position; }
  zarn::Result<shell::PhysicalPosition> inner_position() const override { return position; }
  zarn::Result<shell::PhysicalSize> outer_size() const override { return size; }
  zarn::Result<shell::PhysicalSize> inner_size() const override { return size; }
  double scale_factor() const override { return scale; }
  bool is_visible() const override { return visible; }
  bool is_focused() const override { return focused; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return false; }
  bool is_destroyed() const override { return false; }
  std::optional<shell::Monitor> current_monitor() const override { return monitor; }
  unsigned long native_id() const override { return native; }
  zarn::Result<void> set_frame(shell::PhysicalPosition p, shell::PhysicalSize s) override {
    ++frames_set;
    position = p;
    size = s;
    return {};
  }
  zarn::Result<void> set_input_shape(std::optional<std::vector<shell::LogicalRect>> rects) override {
    ++input_shape_sets;
    input_shape = rects.value_or(std::vector<shell::LogicalRect>{});
    return {};
  }
  void eval(std::string) override {}
  // Answers as `page` does; none set: the script's value is null.
  void evaluate(std::string script, std::function<void(zarn::Result<std::string>)> done) override {
    done(page ? page(script) : zarn::Result<std::string>("null"));
  }
  void snapshot(std::string, std::function<void(zarn::Result<void>)>) override {}
  zarn::Result<void> terminate_web_process() override {
    ++terminations;
    return {};
  }

  std::atomic<bool> visible{false};
  std::atomic<bool> focused{false};
  std::atomic<bool> minimized{false};
  std::atomic<bool> always_on_top{false};
  std::atomic<bool> ignores_cursor{false};
  std::atomic<bool> modal{false};
  double scale = 1.0;
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
  std::optional<shell::LogicalPosition> logical_position;
  std::optional<shell::LogicalSize> logical_size;
  unsigned long native = 0;
  // The display the window reports itself on; none by default.
  std::optional<shell::Monitor> monitor;
  std::atomic<int> hides{0};
  std::atomic<int> terminations{0};
  std::function<zarn::Result<std::string>(const std::string& script)> page;
  int frames_set = 0;
  int input_shape_sets = 0;
  std::vector<shell::LogicalRect> input_shape;

 private:
  static zarn::Result<void> set(std::atomic<bool>& field, bool value) {
    field = value;
    return {};
  }
  std::string label_;
  shell::WindowConfig config_;
};

class FakeApp final : public shell::AppHandle {
 public:
  // One event as it left the application: `to` is the window label, "*" for every window.
  struct Emission {
    std::string to;
    std::string event;
    nlohmann::json payload;
    friend bool operator==(const Emission&, const Emission&) = default;
  };

  // The four windows of the product by default; a test that needs fewer names them.
  explicit FakeApp(std::vector<std::string> labels = {"main", "app", "overlay", "caret"}) {
    for (auto& l : labels) windows_[l] = std::make_shared<FakeWindow>(l);
  }

  const shell::AppContext& context() const override { return context_; }
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<shell::Window>> windows() const override {
    std::vector<std::shared_ptr<shell::Window>> out;
    for (auto& [_, w] : windows_) out.push_back(w);
    return out;
  }
  // The scripted displays when a test sets them, else the primary alone.
  std::vector<shell::Monitor> available_monitors() const override {
    if (monitors) return *monitors;
    return primary ? std::vector<shell::Monitor>{*primary} : std::vector<shell::Monitor>{};
  }
  std::optional<shell::Monitor> primary_monitor() const override { return primary; }
  std::optional<shell::PhysicalPosition> cursor_position() const override { return cursor; }
  // Recorded in the tests' own JSON terms.
  void send(json::EventMessage event) override {
    record(event.to_label().empty() ? std::string_view("*") : event.to_label(), event.name(),
           json::dump(event.payload()));
  }
  void exit(int code) override { exit_code = code; }
  runtime::MainLoop& main_loop() override { return loop; }

  FakeWindow& window(const std::string& label) { return *windows_.at(label); }
  std::vector<Emission> emitted() {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  // The payloads as the pages get their text, members in the order they were sent.
  std::vector<std::string> emitted_texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

  std::optional<shell::Monitor> primary;
  std::optional<std::vector<shell::Monitor>> monitors;
  std::optional<shell::PhysicalPosition> cursor;
  // -1 until something asks the application to exit.
  std::atomic<int> exit_code{-1};
  runtime::PlainMainLoop loop;

 private:
  void record(std::string_view to, std::string_view event, std::string text) {
    std::lock_guard lock(mu_);
    emitted_.push_back({std::string(to), std::string(event), nlohmann::json::parse(text)});
    texts_.push_back(std::move(text));
  }
  shell::AppContext context_ = shell::generate_context().value();
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::mutex mu_;
  std::vector<Emission> emitted_;
  std::vector<std::string> texts_;
};

}  // namespace zarn::testing
