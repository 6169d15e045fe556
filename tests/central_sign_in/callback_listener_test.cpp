/*
 * Drives the loopback listener that waits for a browser's sign-in callback, over real sockets.
 * Most tests take the same path: a rig whose browser never comes back starts a sign-in in the
 * background, the test sends troublesome traffic to the port, and then it requests the genuine
 * callback target itself. The sign-in has to survive the trouble, redirect to the signed-in page
 * and return success. Timeouts are set on the rig before start(). Captured log lines show why a
 * connection was closed, which the client cannot tell. The last test checks request-line parsing
 * without any network.
 */
#include "central_sign_in/callback_listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/log_capture.hpp"
#include "support/sign_in_rig.hpp"

namespace zarn::central_sign_in {
namespace {

using testing::browser_get;
using testing::FakeBrowser;
using testing::location_of;
using testing::raw_request;

// Compared as a whole answer, so a change to a header, its order or a line end fails the tests.
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// The state member of a callback target.
std::string state_of(const std::string& target) {
  // The target has to contain a state. The 6 skips "state=" and the 32 is the length of the value.
  const auto at = target.find("state=");
  return target.substr(at + 6, 32);
}
std::string code_of(const std::string& target) {
  // The value ends at the next "&". When there is none, find gives npos, the computed length is
  // larger than what remains, and substr stops at the end of the target.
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
  // All rows go to the same waiting sign-in, so none of them may end it. The long request line
  // contains no newline: more than 8192 bytes are refused without a complete line. The row with
  // the state in another case keeps 31 characters and changes the last, which a comparison of only
  // a prefix would accept. With a repeated state the last value counts, so a correct first one
  // does not help.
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
    // An expected text that starts like a status line is the whole answer. Otherwise it is the
    // Location of a 303.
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
  // Far below the five seconds the stalled clients are given, so the listener reaches its limit
  // first.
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
  // Ties both empty answers to the connection limit: one line for the client that sent nothing and
  // one for the unfinished request.
  EXPECT_EQ(log.matching("[central-auth] dropped a stalled sign-in connection").size(), 2u);
}

TEST(CallbackListener, a_held_connection_is_not_under_the_connection_limit) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  rig.timeouts.connection = std::chrono::milliseconds(200);
  // The provider answers after 800 ms, four times the connection limit. The callback's connection
  // stays open all that time for its final redirect, so the limit must stop applying once a valid
  // callback has arrived.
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
  // Runs on a thread of its own, because the request blocks until the sign-in has its outcome.
  std::thread tab([&] { first = raw_request(rig.port, browser_get(target, rig.port)); });
  // Once the provider has the token request, the first callback is being held. Its 600 ms delay
  // leaves time for the second callback to arrive during the exchange.
  ASSERT_TRUE(eventually([&] { return rig.idp.token_requests() == 1; }));
  const std::string second = raw_request(rig.port, browser_get(target, rig.port));
  tab.join();
  EXPECT_EQ(location_of(first), rig.idp.issuer() + "/signed-in?app=zarn");
  EXPECT_EQ(second, first);
  EXPECT_TRUE(running.get());
  // The second callback joins the exchange under way and does not redeem the code again.
  EXPECT_EQ(rig.idp.token_requests(), 1u);
}

// A connection to the loopback port that sends nothing, as a flood's connections do.
int silent_connection(std::uint16_t port) {
  // Returns a connected descriptor that the caller has to close, or a negative value when socket
  // or connect fails. The kernel completes the connection by itself, so success does not mean that
  // the listener has accepted it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(CallbackListener, a_flood_past_the_cap_is_closed_at_once_and_a_later_callback_still_signs_in) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  rig.timeouts.connection = std::chrono::milliseconds(300);
  testing::LogCapture log;
  auto running = rig.start();
  const std::string target = rig.callback_target();

  // Has to be larger than kMaxUnansweredConnections, or no connection would be past the cap.
  constexpr std::size_t kFlood = 100;
  std::vector<pollfd> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    const int fd = silent_connection(rig.port);
    ASSERT_GE(fd, 0);
    flood.push_back(pollfd{fd, POLLIN, 0});
  }
  // Every one of them is closed by the listener, past the cap at once and the rest at their limit.
  std::size_t closed = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (closed < kFlood && std::chrono::steady_clock::now() < end) {
    // Waits at most 100 ms at a time, so the loop can notice its deadline.
    ASSERT_GE(::poll(flood.data(), flood.size(), 100), 0);
    for (auto& p : flood) {
      if (p.fd < 0 || p.revents == 0) continue;
      char byte;
      // Zero is an orderly close and -1 a reset. Either will do, but a byte of data would mean an
      // answer.
      EXPECT_LE(::recv(p.fd, &byte, 1, 0), 0);  // no answer, only the close
      ::close(p.fd);
      // poll ignores negative descriptors, so a closed connection is not looked at or counted
      // again.
      p.fd = -1;
      ++closed;
    }
  }
  ASSERT_EQ(closed, kFlood);
  EXPECT_TRUE(log.wait_for("dropped a stalled sign-in connection", kMaxUnansweredConnections,
                           std::chrono::seconds(5)));
  // Connections past the cap are closed without this line, so the count equals the cap and not the
  // size of the flood.
  EXPECT_EQ(log.matching("dropped a stalled sign-in connection").size(), kMaxUnansweredConnections);

  EXPECT_EQ(location_of(raw_request(rig.port, browser_get(target, rig.port))),
            rig.idp.issuer() + "/signed-in?app=zarn");
  EXPECT_TRUE(running.get());
}

TEST(CallbackListener, running_out_of_descriptors_pauses_the_listener_and_a_later_callback_still_signs_in) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  rig.timeouts.connection = std::chrono::milliseconds(300);
  rig.timeouts.callback = std::chrono::seconds(10);
  testing::LogCapture log;
  auto running = rig.start();
  const std::string target = rig.callback_target();

  // The flood comes from a child, whose sockets are not ours to run out of; it connects when told
  // and holds its connections until told again. It is larger than what is left to the listener and
  // smaller than the cap, so only the descriptors run out.
  int go[2], ready[2];
  // `go` carries the parent's signals to the child and `ready` carries the child's report back.
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  // Filled in before the fork, so the child has little left to do but make system calls.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(rig.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kFlood = 20;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child of a process with threads may rely only on async-signal-safe calls, so it uses plain
  // system calls and leaves with _exit, which also skips the exit handlers. Each exit code tells
  // which step failed.
  if (child == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    // The first read waits for the parent's byte. The last one returns when the parent closes its
    // end of `go`, which works only because the child has closed its own copy of that end.
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    // These connects can succeed while the listener is unable to accept, since the kernel queues
    // finished connections. The child can therefore report all 20.
    for (int i = 0; i < kFlood; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(2);
    }
    if (::write(ready[1], "c", 1) != 1) ::_exit(3);
    (void)::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(ready[1]);

  // Every descriptor number below the highest one in use is taken, and the limit leaves four more.
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  std::vector<int> fillers;
  // open returns the lowest free number, so the loop fills the gaps and stops at the first
  // descriptor that reaches the top. With 0-9 and 12 in use it takes 10, 11 and 13, and highest
  // becomes 13.
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
       fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    fillers.push_back(fd);
    highest = std::max(highest, fd);
    if (fd == highest) break;
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // The limit is one more than the largest number allowed. With highest at 13 it becomes 18, which
  // leaves 14 to 17 free. Only the soft limit is lowered, so it can be raised again.
  low.rlim_cur = static_cast<rlim_t>(highest) + 1 + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  char byte;
  // Kept in variables and checked later, because a failed ASSERT here would return with the low
  // limit still in force and the child not yet waited for.
  const bool flooded = ::write(go[1], "g", 1) == 1 && ::read(ready[0], &byte, 1) == 1;
  // The short text matches a paused listener and a stopped one alike, so the wait ends in both
  // cases and the two counts below tell them apart.
  const bool paused = log.wait_for("sign-in listener", 1, std::chrono::seconds(10));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ::close(go[1]);  // the flood ends
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const int fd : fillers) ::close(fd);
  ASSERT_TRUE(flooded);
  // Exit code 0 means the child made every connection and reported it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(paused);
  EXPECT_EQ(log.matching("sign-in listener paused: Too many open files").size(), 1u);
  EXPECT_EQ(log.matching("sign-in listener stopped").size(), 0u);

  EXPECT_EQ(location_of(raw_request(rig.port, browser_get(target, rig.port))),
            rig.idp.issuer() + "/signed-in?app=zarn");
  const auto result = running.get();
  EXPECT_TRUE(result) << result.error();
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
  // This rig keeps its default browser, and run() carries the sign-in through without a request
  // from the test.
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
  // The sign-in has to succeed either way. The skip only records that the port was not really
  // taken on ::1.
  if (!taken) GTEST_SKIP() << "no IPv6 loopback here";
}

TEST(RequestLine, resolves_origin_and_absolute_targets_and_refuses_everything_else) {
  struct Case {
    const char* line;
    // nullopt means that the line is refused.
    std::optional<const char*> path;
  };
  // Only the path is compared, so a target naming another host still resolves, here to /x. Runs of
  // spaces, a trailing carriage return and a missing version are accepted. The method has to be
  // GET in capitals, and the target has to be valid UTF-8, which C3 28 is not.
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
    // An ASSERT, because the next line reads the expected path whenever there is a URL.
    ASSERT_EQ(url.has_value(), c.path.has_value()) << c.line;
    if (url) EXPECT_EQ(url->path(), *c.path) << c.line;
  }
}

}  // namespace
}  // namespace zarn::central_sign_in
