// The permission checks over the scripted layers: both the bus and the keystrokes must grant,
// the prompt reaches the bus, and window access answers the automation check.

#include "accessibility/permissions.hpp"

#include <gtest/gtest.h>

#include "accessibility/sim_fixture.hpp"
#include "platform/keystrokes/simulated_keystrokes.hpp"

namespace zarn::accessibility {
namespace {

using platform::keystrokes::SimulatedKeystrokes;
using platform::workspace::WindowAccess;

// Both sources of the answer are scripted, the bus through sim_ and the keystrokes through keys_,
// so a test can refuse one and leave the other granting.
class PermissionChecks : public testing::SimDesktop {
 protected:
  SimulatedKeystrokes keys_;
  Permissions permissions_{sim_, keys_, workspace_};
};

TEST_F(PermissionChecks, accessibility_is_granted_only_when_the_bus_and_the_keystrokes_both_grant) {
  struct Case {
    bool bus_trusted;
    bool keys_refused;
    bool granted;
  };
  for (auto c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false},
                 Case{false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "bus " << c.bus_trusted << ", keys refused " << c.keys_refused);
    sim_.set_trusted(c.bus_trusted);
    // A refusal is played as a failure to create the event source. Passing nullopt clears the
    // failure set by the case before.
    keys_.fail_at(c.keys_refused ? std::optional(SimulatedKeystrokes::Step::CreateSource) : std::nullopt);
    EXPECT_EQ(permissions_.check_permission(AskUser::No), c.granted);
  }
}

TEST_F(PermissionChecks, the_prompt_is_passed_to_the_bus_and_a_stopped_thread_answers_no) {
  sim_.set_trusted(false);
  EXPECT_FALSE(permissions_.check_permission(AskUser::No));
  EXPECT_FALSE(permissions_.check_permission(AskUser::Yes));
  // One entry for each check, in order: AskUser::No reaches the bus as false and Yes as true. Even
  // a refused check asks the bus exactly once.
  EXPECT_EQ(sim_.trust_prompts(), (std::vector<bool>{false, true}));
  // Trust is granted again first, so that the refusal below can only come from the stopped thread.
  sim_.set_trusted(true);
  thread_.stop();
  EXPECT_FALSE(permissions_.check_permission(AskUser::No));
}

TEST_F(PermissionChecks, automation_follows_whether_other_windows_can_be_read) {
  EXPECT_EQ(permissions_.check_automation_permission_impl(AskUser::No), true);
  workspace_.set_window_access(WindowAccess::NoDisplay);
  // Without a display no window can be read, and asking the user does not change that answer.
  EXPECT_EQ(permissions_.check_automation_permission_impl(AskUser::Yes), false);
}

}  // namespace
}  // namespace zarn::accessibility
