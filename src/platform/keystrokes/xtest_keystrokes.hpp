#pragma once

// Synthesised keys through the X server's XTEST extension, which untrusted clients do not get.
// Each event source is a connection of its own.

#include <string>

#include "platform/keystrokes/keystrokes.hpp"

namespace zarn::platform::keystrokes {

class XTestKeystrokes final : public Keystrokes {
 public:
  // `display`: the environment's when empty.
  explicit XTestKeystrokes(std::string display = {});

  Result<std::unique_ptr<EventSource>> create_event_source() override;
  bool can_post_events() override;

 private:
  std::string display_;
};

}  // namespace zarn::platform::keystrokes
