#include "central_sign_in/callback_listener.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/sign_in_rig.hpp"

namespace zarn::central_sign_in {
namespace {

using testing::browser_get;
using testing::FakeBrowser;
using testing::location_of;
using testing::raw_request;

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// The state member of a callback target.
std::string state_of(const std::string& target) {
  const auto at = target.find("state=");
  return target.substr(at + 6, 32);
}
std::string code_of(const std::string& target) {
  const auto at = target.find("code=");
  return target.substr(at + 5, target.find('&', at) - at - 5);
}

TEST(CallbackListener, refused_requests_are_answered_at_once_and_a_later_valid_callback_still_signs_in) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  auto running = rig.start();
  const std::string target = rig.callback_target();
  const std::string state = state_of(target);
  const std::string failed = rig.idp.issuer() + "/sign-in-failed?app=zarn&reason=failed";

  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // the whole answer, or the Location of a redirect
  };
  const Case cases[] = {
      {"POST on the callback path", "POST " + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       std::string(kBadRequest)},
      {"a site icon", browser_get("/favicon.ico", rig.port), std::string(kNotFound)},
      {"the callback path with a trailing slash", browser_get("/oauth/callback/?state=" + state, rig.port),
       std::string(kNotFound)},
      {"no target", "GET\r\n", std::string(kBadRequest)},
      {"not UTF-8", "GET /oauth/callback?state=\xff\xfe HTTP/1.1\r\n\r\n", std::string(kBadRequest)},
      {"a target that does not parse", "GET http://[::1 HTTP/1.1\r\n\r\n", std::string(kBadRequest)},
      {"a request line past 8192 bytes", "GET /oauth/callback?x=" + std::string(9000, 'a'),
       std::string(kBadRequest)},
      {"no state", browser_get("/oauth/callback?code=abc", rig.port), failed},
      {"a wrong state", browser_get("/oauth/callback?code=abc&state=" + std::string(32, 'f'), rig.port),
       failed},
      {"the state in another case",
       browser_get("/oauth/callback?code=abc&state=" + state.substr(0, 31) + "X", rig.port), failed},
      {"a repeated state whose last value is wrong",
       browser_get("/oauth/callback?state=" + state + "&code=abc&state=junk", rig.port), failed},
  };
  for (const auto& c : cases) {
    const std::string answer = raw_request(rig.port, c.request, std::chrono::seconds(5));
    if (c.answer.starts_with("HTTP/1.1")) {
      EXPECT_EQ(answer, c.answer) << c.name;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 303 See Other\r\n")) << c.name << ": " << answer;
      EXPECT_EQ(location_of(answer), c.answer) << c.name;
    }
  }
  // A repeated code: the last one counts (the provider refuses the first).
  const std::string repeated = "/oauth/callback?code=junk&state=" + state + "&code=" + code_of(target);
  const std::string answer = raw_request(rig.port, browser_get(repeated, rig.port));
  EXPECT_EQ(location_of(answer), rig.idp.issuer() + "/signed-in?app=zarn");
  const auto result = running.get();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(rig.idp.problems(), std::vector<std::string>{});
}

TEST(CallbackListener, a_silent_client_is_dropped_at_its_limit_while_a_valid_callback_completes) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  rig.timeouts.connection = std::chrono::milliseconds(300);
  testing::LogCapture log;
  auto running = rig.start();
  const std::string target = rig.callback_target();
  // Both stalls are dropped while the sign-in waits on: the limit, not the sign-in's end, closes them.
  const std::string silent = raw_request(rig.port, "", std::chrono::seconds(5));
  const std::string unfinished = raw_request(rig.port, "GET /oauth/callback?state=", std::chrono::seconds(5));
  EXPECT_EQ(silent, "");  // closed without an answer
  EXPECT_EQ(unfinished, "");
  const std::string answer = raw_request(rig.port, browser_get(target, rig.port));
  EXPECT_EQ(location_of(answer), rig.idp.issuer() + "/signed-in?app=zarn");
  EXPECT_TRUE(running.get());
  EXPECT_EQ(log.matching("[central-auth] dropped a stalled sign-in connection").size(), 2u);
}

TEST(CallbackListener, a_held_connection_is_not_under_the_connection_limit) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  rig.timeouts.connection = std::chrono::milliseconds(200);
  rig.idp.token_delay = std::chrono::milliseconds(800);
  auto running = rig.start();
  const std::string answer = raw_request(rig.port, browser_get(rig.callback_target(), rig.port));
  EXPECT_EQ(location_of(answer), rig.idp.issuer() + "/signed-in?app=zarn");
  EXPECT_TRUE(running.get());
}

TEST(CallbackListener, two_callbacks_with_the_code_are_both_held_and_get_the_same_final_answer) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  rig.idp.token_delay = std::chrono::milliseconds(600);
  auto running = rig.start();
  const std::string target = rig.callback_target();
  std::string first;
  std::thread tab([&] { first = raw_request(rig.port, browser_get(target, rig.port)); });
  ASSERT_TRUE(eventually([&] { return rig.idp.token_requests() == 1; }));
  const std::string second = raw_request(rig.port, browser_get(target, rig.port));
  tab.join();
  EXPECT_EQ(location_of(first), rig.idp.issuer() + "/signed-in?app=zarn");
  EXPECT_EQ(second, first);
  EXPECT_TRUE(running.get());
  EXPECT_EQ(rig.idp.token_requests(), 1u);
}

TEST(CallbackListener, the_ipv6_loopback_is_served_like_the_ipv4_one) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  auto running = rig.start();
  const std::string target = rig.callback_target();
  const std::string answer =
      raw_request(rig.port, browser_get(target, rig.port), std::chrono::seconds(10), testing::Family::V6);
  if (answer.empty()) {
    // No ::1 on this machine: the sign-in goes on over 127.0.0.1.
    EXPECT_EQ(location_of(raw_request(rig.port, browser_get(target, rig.port))),
              rig.idp.issuer() + "/signed-in?app=zarn");
  } else {
    EXPECT_EQ(location_of(answer), rig.idp.issuer() + "/signed-in?app=zarn");
  }
  EXPECT_TRUE(running.get());
}

TEST(CallbackListener, a_taken_ipv6_loopback_port_is_no_obstacle) {
  SignInRig rig;
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(rig.port);
  a.sin6_addr = in6addr_loopback;
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  const auto result = rig.run();
  ::close(fd);
  EXPECT_TRUE(result) << result.error();
  if (!taken) GTEST_SKIP() << "no IPv6 loopback here";
}

TEST(RequestLine, resolves_origin_and_absolute_targets_and_refuses_everything_else) {
  struct Case {
    const char* line;
    std::optional<const char*> path;
  };
  const Case cases[] = {
      {"GET /oauth/callback?code=a HTTP/1.1\r", "/oauth/callback"},
      {"GET   /oauth/callback  HTTP/1.1", "/oauth/callback"},
      {"GET /oauth/callback", "/oauth/callback"},
      {"GET http://127.0.0.1:41764/oauth/callback?x HTTP/1.1", "/oauth/callback"},
      {"GET /a/../oauth/callback HTTP/1.1", "/oauth/callback"},
      // Relative targets resolve against the loopback base as a browser's address bar would.
      {"GET oauth/callback?code=a HTTP/1.1", "/oauth/callback"},
      {"GET ?code=a HTTP/1.1", "/"},
      {"GET //127.0.0.1:41764/oauth/callback HTTP/1.1", "/oauth/callback"},
      {"GET //elsewhere.test/x HTTP/1.1", "/x"},
      {"get /oauth/callback HTTP/1.1", std::nullopt},
      {"HEAD /oauth/callback HTTP/1.1", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"GET \xC3\x28 HTTP/1.1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = request_line_url(c.line);
    ASSERT_EQ(url.has_value(), c.path.has_value()) << c.line;
    if (url) EXPECT_EQ(url->path(), *c.path) << c.line;
  }
}

}  // namespace
}  // namespace zarn::central_sign_in
