#include "platform/shell/deep_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_app.hpp"

namespace zarn::shell::deep_link {
namespace {

// Runs what the handlers posted to the loop, then stops.
void settle(testing::FakeApp& app) {
  app.loop.post([&app] { app.loop.quit(); });
  app.loop.run();
}

TEST(DeepLinks, the_links_of_the_first_launch_reach_the_listener_once_it_registers) {
  testing::FakeApp app;
  DeepLinks links(links_in(std::vector<std::string>{"/bin/zarn", "zarn://join/abc", "--hidden"}));
  std::vector<std::string> heard;
  links.listen(app, [&](AppHandle&, const std::string& payload) { heard.push_back("first " + payload); });
  // Not while the listener's own registration is still running.
  EXPECT_TRUE(heard.empty());
  settle(app);
  EXPECT_EQ(heard, std::vector<std::string>{R"(first ["zarn://join/abc"])"});

  // Once only: a later listener hears forwarded links, not the start-up ones again.
  links.listen(app, [&](AppHandle&, const std::string& payload) { heard.push_back("second " + payload); });
  settle(app);
  EXPECT_EQ(heard.size(), 1u);
  links.dispatch(app, {"zarn://x"});
  EXPECT_EQ(heard, (std::vector<std::string>{R"(first ["zarn://join/abc"])", R"(first ["zarn://x"])",
                                             R"(second ["zarn://x"])"}));
  EXPECT_EQ(links.current(), std::vector<std::string>{"zarn://join/abc"});
}

TEST(DeepLinks, a_launch_without_links_dispatches_nothing) {
  testing::FakeApp app;
  DeepLinks links;
  int heard = 0;
  links.listen(app, [&](AppHandle&, const std::string&) { ++heard; });
  settle(app);
  links.dispatch(app, {});
  EXPECT_EQ(heard, 0);
  EXPECT_TRUE(links.current().empty());
}

}  // namespace
}  // namespace zarn::shell::deep_link
