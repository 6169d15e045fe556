/*
 * Stands between the modules and the shell's handle, which can come later and go earlier than they
 * do. Forwarded calls hold the target lock shared until they return, so `detach` cannot finish
 * while one is running. Events reach the observers first, then the shell. The loop forwarder has a
 * lock of its own, which lets posts skip the target lock.
 */
#include "lib/observed_app.hpp"

#include <stdexcept>

#include "base/json/write.hpp"
#include "base/result/result.hpp"

namespace zarn {

void ForwardingLoop::bind(runtime::MainLoop& loop) {
  std::unique_lock lock(mu_);
  target_ = &loop;
}

void ForwardingLoop::unbind() {
  std::unique_lock lock(mu_);
  target_ = nullptr;
}

// The shared lock is held during the target's own `post`, so nothing run inside that call may bind
// or unbind: the exclusive lock would wait for this one.
void ForwardingLoop::post(std::function<void()> fn) {
  {
    std::shared_lock lock(mu_);
    if (target_ != nullptr) return target_->post(std::move(fn));
  }
  // Dropped outside the lock: what it holds may post again as it goes.
  fn = nullptr;
}

// While no loop is bound, the answer is false on every thread, the main one included.
bool ForwardingLoop::is_main_thread() const {
  std::shared_lock lock(mu_);
  return target_ != nullptr && target_->is_main_thread();
}

void ObservedApp::attach(shell::AppHandle& target) {
  std::unique_lock lock(target_mu_);
  if (target_ != nullptr) throw std::logic_error("the application handle is attached once");
  target_ = &target;
  // Bound under the exclusive lock, so whoever sees `attached()` answer true during the attachment
  // finds the loop bound too.
  loop_.bind(target.main_loop());
}

// Must not be called from an observer or a forwarded call, which hold this lock shared on the same
// thread.
void ObservedApp::detach() {
  std::unique_lock lock(target_mu_);
  loop_.unbind();
  target_ = nullptr;
}

bool ObservedApp::attached() const {
  std::shared_lock lock(target_mu_);
  return target_ != nullptr;
}

// Stores and returns the same id, then advances: the first observer gets 1 and leaves 2 for the
// next.
std::uint64_t ObservedApp::observe(Observer observer) {
  std::lock_guard lock(mu_);
  observers_.emplace_back(next_id_, std::move(observer));
  return next_id_++;
}

// An unknown id removes nothing. An observer must not call this or `observe`, since `mu_` is
// already held around it and is not recursive.
void ObservedApp::unobserve(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ObservedApp::tell_observers(std::string_view event, const json::Value& payload) {
  // Called under the lock, so an observer that was removed is never called afterwards.
  std::lock_guard lock(mu_);
  // Without observers the payload is never turned into text.
  if (observers_.empty()) return;
  const std::string text = json::dump(payload);
  for (const auto& [_, o] : observers_) o(event, text);
}

// Throws because a reference cannot answer "none". The lock covers only the lookup, not the
// caller's later use of the reference.
const shell::AppContext& ObservedApp::context() const {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  if (t == nullptr) throw std::logic_error("the application context is read before the application exists");
  return t->context();
}

std::shared_ptr<shell::Window> ObservedApp::get_window(std::string_view label) const {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  return t ? t->get_window(label) : nullptr;
}

std::vector<std::shared_ptr<shell::Window>> ObservedApp::windows() const {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  return t ? t->windows() : std::vector<std::shared_ptr<shell::Window>>{};
}

std::vector<shell::Monitor> ObservedApp::available_monitors() const {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  return t ? t->available_monitors() : std::vector<shell::Monitor>{};
}

std::optional<shell::Monitor> ObservedApp::primary_monitor() const {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  return t ? t->primary_monitor() : std::nullopt;
}

Result<std::shared_ptr<void>> ObservedApp::observe_monitors(std::function<void()> changed) {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  // An error, not an empty success, tells the caller that no watch was set up.
  if (!t) return std::unexpected(std::string("the application is not running"));
  return t->observe_monitors(std::move(changed));
}

std::optional<shell::PhysicalPosition> ObservedApp::cursor_position() const {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  return t ? t->cursor_position() : std::nullopt;
}

void ObservedApp::send(json::EventMessage event) {
  std::shared_lock lock(target_mu_);
  auto* t = target_;
  // With no target the observers are not told either, so they see only events that are about to be
  // forwarded.
  if (t == nullptr) return;
  tell_observers(event.name(), event.payload());
  // Moved last, because the observers read the name and payload from the same event.
  t->send(std::move(event));
}

void ObservedApp::exit(int code) {
  std::shared_lock lock(target_mu_);
  if (target_ != nullptr) target_->exit(code);
}

runtime::MainLoop& ObservedApp::main_loop() { return loop_; }

}  // namespace zarn
