/*
 * Plays the part of a key-posting backend by recording events. Sources handed out by
 * create_event_source share their owner's lock, chosen failure, hook and record, so the owner must
 * outlive them. Creating an event leaves no trace; posting it does, and then the hook runs.
 */
#include "platform/keystrokes/simulated_keystrokes.hpp"

namespace zarn::platform::keystrokes {

class SimulatedKeystrokes::Source final : public EventSource {
 public:
  explicit Source(SimulatedKeystrokes& owner) : owner_(owner) {}

  Result<KeyEvent> create_keyboard_event(VirtualKey key, KeyDirection direction) override {
    std::lock_guard lock(owner_.mu_);
    auto step = direction == KeyDirection::Down ? Step::CreateKeyDown : Step::CreateKeyUp;
    if (owner_.failing_ == step) return std::unexpected(owner_.failure_text_);
    // The simulated keycode is the key's own enum value, with no keyboard layout consulted.
    return KeyEvent{key, direction, EventFlags::None, static_cast<std::uint32_t>(key)};
  }

  Result<void> post(const KeyEvent& event) override {
    std::function<void(const KeyEvent&)> hook;
    {
      std::lock_guard lock(owner_.mu_);
      if (owner_.failing_ == Step::Post) return std::unexpected(owner_.failure_text_);
      owner_.posted_.push_back(event);
      // Copied under the lock but called after it is released: a hook that calls posted() or
      // fail_at() would otherwise deadlock on this mutex.
      hook = owner_.hook_;
    }
    if (hook) hook(event);
    return {};
  }

 private:
  SimulatedKeystrokes& owner_;
};

void SimulatedKeystrokes::fail_at(std::optional<Step> step, std::string text) {
  std::lock_guard lock(mu_);
  failing_ = step;
  failure_text_ = std::move(text);
}

void SimulatedKeystrokes::on_post(std::function<void(const KeyEvent&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<KeyEvent> SimulatedKeystrokes::posted() const {
  std::lock_guard lock(mu_);
  return posted_;
}

Result<std::unique_ptr<EventSource>> SimulatedKeystrokes::create_event_source() {
  std::lock_guard lock(mu_);
  if (failing_ == Step::CreateSource) return std::unexpected(failure_text_);
  return std::unique_ptr<EventSource>(std::make_unique<Source>(*this));
}

bool SimulatedKeystrokes::can_post_events() {
  std::lock_guard lock(mu_);
  // An empty failing_ also differs from CreateSource, so the answer is true when no failure is
  // set.
  return failing_ != Step::CreateSource;
}

}  // namespace zarn::platform::keystrokes
