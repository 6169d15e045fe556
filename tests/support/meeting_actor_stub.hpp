#pragma once

// A meeting actor for tests of its callers: every operation answers as an actor that is gone
// would, and a test overrides only what it looks at.

#include <string>

#include "state/actors.hpp"

namespace zarn::testing {

class MeetingActorStub : public state::MeetingActor {
 public:
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingStartResult>> start(
      meeting_types::MeetingRecordingConfig) override {
    co_return gone();
  }
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingResult>> stop(
      std::optional<std::string>) override {
    co_return gone();
  }
  boost::asio::awaitable<Result<void>> pause() override { co_return gone(); }
  boost::asio::awaitable<Result<void>> resume() override { co_return gone(); }
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingState>> get_state() override {
    co_return gone();
  }
  boost::asio::awaitable<void> shutdown() override { co_return; }
  boost::asio::awaitable<Result<void>> wait_until_ready() override { co_return Result<void>{}; }
  meeting_types::MeetingRecoveryState recovery_state() const override {
    return meeting_types::MeetingRecoveryState::Complete;
  }
  bool recording_active() const override { return false; }

 protected:
  static std::unexpected<std::string> gone() {
    return std::unexpected(std::string("Meeting actor not running"));
  }
};

}  // namespace zarn::testing
