#include "lib/observed_app.hpp"

#include <stdexcept>

#include "base/json/write.hpp"

namespace zarn {

void ObservedApp::attach(shell::AppHandle& target) {
  shell::AppHandle* expected = nullptr;
  if (!target_.compare_exchange_strong(expected, &target))
    throw std::logic_error("the application handle is attached once");
}

std::uint64_t ObservedApp::observe(Observer observer) {
  std::lock_guard lock(mu_);
  observers_.emplace_back(next_id_, std::move(observer));
  return next_id_++;
}

void ObservedApp::unobserve(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ObservedApp::tell_observers(std::string_view event, const json::Value& payload) {
  // Called under the lock, so an observer that was removed is never called afterwards.
  std::lock_guard lock(mu_);
  if (observers_.empty()) return;
  const std::string text = json::dump(payload);
  for (const auto& [_, o] : observers_) o(event, text);
}

const shell::AppContext& ObservedApp::context() const {
  auto* t = target_.load();
  if (t == nullptr) throw std::logic_error("the application context is read before the application exists");
  return t->context();
}

std::shared_ptr<shell::Window> ObservedApp::get_window(std::string_view label) const {
  auto* t = target_.load();
  return t ? t->get_window(label) : nullptr;
}

std::vector<std::shared_ptr<shell::Window>> ObservedApp::windows() const {
  auto* t = target_.load();
  return t ? t->windows() : std::vector<std::shared_ptr<shell::Window>>{};
}

std::vector<shell::Monitor> ObservedApp::available_monitors() const {
  auto* t = target_.load();
  return t ? t->available_monitors() : std::vector<shell::Monitor>{};
}

std::optional<shell::Monitor> ObservedApp::primary_monitor() const {
  auto* t = target_.load();
  return t ? t->primary_monitor() : std::nullopt;
}

std::optional<shell::PhysicalPosition> ObservedApp::cursor_position() const {
  auto* t = target_.load();
  return t ? t->cursor_position() : std::nullopt;
}

void ObservedApp::send(json::EventMessage event) {
  auto* t = target_.load();
  if (t == nullptr) return;
  tell_observers(event.name(), event.payload());
  t->send(std::move(event));
}

void ObservedApp::exit(int code) {
  if (auto* t = target_.load()) t->exit(code);
}

runtime::MainLoop& ObservedApp::main_loop() {
  auto* t = target_.load();
  if (t == nullptr) throw std::logic_error("the main loop is used before the application exists");
  return t->main_loop();
}

}  // namespace zarn
