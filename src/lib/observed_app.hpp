#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace zarn {

// The application handle the modules are given. It exists before the shell's own handle does
// (the modules are built first) and forwards to it once the start-up hook attached it; every
// event the application sends also goes to the observers (the end-to-end command channel).
class ObservedApp final : public shell::AppHandle {
 public:
  // One event as it left: the event name and its payload as compact JSON text.
  using Observer = std::function<void(std::string_view event, const std::string& payload_json)>;

  ObservedApp() = default;
  ObservedApp(const ObservedApp&) = delete;
  ObservedApp& operator=(const ObservedApp&) = delete;

  // Once, from the start-up hook, with the shell's handle; it outlives this object's users.
  void attach(shell::AppHandle& target);
  bool attached() const { return target_.load() != nullptr; }

  std::uint64_t observe(Observer observer);
  void unobserve(std::uint64_t id);

  // Before `attach` there are no windows, monitors or loop: lookups answer none and events are
  // dropped (nothing can listen yet).
  const shell::AppContext& context() const override;
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override;
  std::vector<std::shared_ptr<shell::Window>> windows() const override;
  std::vector<shell::Monitor> available_monitors() const override;
  std::optional<shell::Monitor> primary_monitor() const override;
  std::optional<shell::PhysicalPosition> cursor_position() const override;
  void send(json::EventMessage event) override;
  void exit(int code) override;
  runtime::MainLoop& main_loop() override;

 private:
  void tell_observers(std::string_view event, const json::Value& payload);

  std::atomic<shell::AppHandle*> target_{nullptr};
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, Observer>> observers_;
};

}  // namespace zarn
