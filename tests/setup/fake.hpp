/*
 * Stands in for the running application in tests: events sent through it land in a list, and
 * queries for windows, monitors or the cursor come back empty. Both ways of emitting end in the
 * same locked append, so a test can read the list while other threads still emit.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/write.hpp"
#include "base/runtime/main_loop.hpp"
#include "platform/shell/shell.hpp"

namespace zarn::testing {

// Records each emission with the window it went to ("*" for every window).
class RecordingApp final : public shell::AppHandle {
 public:
  using Emission = std::tuple<std::string, std::string, nlohmann::json>;
  const shell::AppContext& context() const override { return context_; }
  std::shared_ptr<shell::Window> get_window(std::string_view) const override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() const override { return {}; }
  std::vector<shell::Monitor> available_monitors() const override { return {}; }
  std::optional<shell::Monitor> primary_monitor() const override { return std::nullopt; }
  std::optional<shell::PhysicalPosition> cursor_position() const override { return std::nullopt; }
  void emit(std::string_view event, json::Value value) override {
    // The value is turned into text and parsed again, so tests compare what serialisation yields.
    // Both steps run before the lock is taken.
    auto payload = nlohmann::json::parse(json::dump(value));
    record("*", event, std::move(payload));
  }
  void emit_to(std::string_view label, std::string_view event, json::Value value) override {
    auto payload = nlohmann::json::parse(json::dump(value));
    record(label, event, std::move(payload));
  }
  void exit(int code) override { exit_code = code; }
  runtime::MainLoop& main_loop() override { return loop; }

  // Gives a copy made under the lock, so later emissions cannot disturb what the caller holds.
  std::vector<Emission> emitted() {
    std::lock_guard lock(mu_);
    return emitted_;
  }

  runtime::PlainMainLoop loop;
  // Starts at -1 so that an exit with code 0 can be told from no exit.
  std::atomic<int> exit_code{-1};

 private:
  void record(std::string_view label, std::string_view event, nlohmann::json payload) {
    std::lock_guard lock(mu_);
    emitted_.emplace_back(std::string(label), std::string(event), std::move(payload));
  }
  shell::AppContext context_ = shell::generate_context().value();
  std::mutex mu_;
  std::vector<Emission> emitted_;
};

}  // namespace zarn::testing
