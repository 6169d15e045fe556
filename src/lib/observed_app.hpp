#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "platform/shell/shell.hpp"

namespace zarn {

// The windows' main loop as the modules hold it: it forwards to the shell's loop while one is
// bound and drops the work otherwise (dropped closures release whoever waits on them). A post
// under way finishes before `unbind` returns, so the shell's loop may go right after it.
class ForwardingLoop final : public runtime::MainLoop {
 public:
  void bind(runtime::MainLoop& loop);
  void unbind();
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;

 private:
  mutable std::shared_mutex mu_;
  runtime::MainLoop* target_ = nullptr;
};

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

  // Once, from the start-up hook, with the shell's handle.
  void attach(shell::AppHandle& target);
  // Before the shell's handle goes: from then on lookups answer none, events and posted work are
  // dropped and `exit` does nothing, whichever thread still sends (a late meter level, a paste
  // confirmation, the shortcut relay). Waits for the calls already forwarded.
  void detach();
  bool attached() const;

  std::uint64_t observe(Observer observer);
  void unobserve(std::uint64_t id);

  // Before `attach` there are no windows or monitors: lookups answer none and events and posted
  // work are dropped (nothing can listen yet). The main loop is this object's own forwarder.
  const shell::AppContext& context() const override;
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override;
  std::vector<std::shared_ptr<shell::Window>> windows() const override;
  std::vector<shell::Monitor> available_monitors() const override;
  std::optional<shell::Monitor> primary_monitor() const override;
  Result<std::shared_ptr<void>> observe_monitors(std::function<void()> changed) override;
  std::optional<shell::PhysicalPosition> cursor_position() const override;
  void send(json::EventMessage event) override;
  void exit(int code) override;
  runtime::MainLoop& main_loop() override;

 private:
  void tell_observers(std::string_view event, const json::Value& payload);

  // Held shared by every forwarded call, exclusively by `attach` and `detach`.
  mutable std::shared_mutex target_mu_;
  shell::AppHandle* target_ = nullptr;
  ForwardingLoop loop_;
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, Observer>> observers_;
};

}  // namespace zarn
