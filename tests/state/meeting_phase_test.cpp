// The meeting phase as the callers outside meeting recording ask it: the actor's answer or its
// refusal, and the bound that keeps a busy actor from holding the caller.

#include "state/meeting_phase.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "support/meeting_actor_stub.hpp"

namespace zarn::state {
namespace {

using namespace std::chrono_literals;
using meeting_types::MeetingRecordingPhase;
using meeting_types::MeetingRecordingState;

class AnsweringActor final : public testing::MeetingActorStub {
 public:
  boost::asio::awaitable<Result<MeetingRecordingState>> get_state() override {
    if (busy) {
      // Held by a long stop: answers only when the caller gives up.
      boost::asio::steady_timer held(co_await boost::asio::this_coro::executor, 1h);
      co_await held.async_wait(boost::asio::use_awaitable);
    }
    co_return answer;
  }
  bool busy = false;
  Result<MeetingRecordingState> answer = MeetingRecordingState{};
};

TEST(MeetingPhase, answers_the_actors_phase_or_why_it_cannot_be_read) {
  auto actor = std::make_shared<AnsweringActor>();
  actor->answer = MeetingRecordingState{.phase = MeetingRecordingPhase::Paused};
  auto paused = ask_meeting_phase_blocking(actor);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, MeetingRecordingPhase::Paused);

  actor->answer =
      std::unexpected(std::string("Zarn is recovering a saved meeting. Please try again shortly."));
  EXPECT_EQ(ask_meeting_phase_blocking(actor).error(),
            "Zarn is recovering a saved meeting. Please try again shortly.");
  EXPECT_EQ(ask_meeting_phase_blocking(nullptr).error(), "Meeting actor not running");

  actor->busy = true;
  EXPECT_EQ(ask_meeting_phase_blocking(actor, 100ms).error(), "Meeting actor did not answer in time");
}

}  // namespace
}  // namespace zarn::state
