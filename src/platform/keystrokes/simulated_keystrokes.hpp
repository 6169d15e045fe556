#pragma once

// Keystrokes that go nowhere but into a record, with a refusal at a chosen step and a hook that
// plays the target application's part.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keystrokes/keystrokes.hpp"

namespace zarn::platform::keystrokes {

class SimulatedKeystrokes final : public Keystrokes {
 public:
  enum class Step { CreateSource, CreateKeyDown, CreateKeyUp, Post };
  // The step fails with `text` until cleared.
  void fail_at(std::optional<Step> step, std::string text = "refused");
  // Runs for each posted event, on the posting thread.
  void on_post(std::function<void(const KeyEvent&)> hook);
  std::vector<KeyEvent> posted() const;

  Result<std::unique_ptr<EventSource>> create_event_source() override;
  bool can_post_events() override;

  class Source;

 private:
  mutable std::mutex mu_;
  std::optional<Step> failing_;
  std::string failure_text_;
  std::function<void(const KeyEvent&)> hook_;
  std::vector<KeyEvent> posted_;
};

}  // namespace zarn::platform::keystrokes
