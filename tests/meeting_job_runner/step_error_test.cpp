// Step errors from failed requests: the kinds the job's fate hangs on and the texts the user
// reads as the job's step error.

#include "meeting_job_runner/step_error.hpp"

#include <gtest/gtest.h>

#include "fakes/loopback_server.hpp"

namespace zarn::meeting_job_runner {
namespace {

using K = StepErrorKind;

// A 401 is the one status here that yields AuthRequired, and its body is left out of the text. An
// empty body still leaves the space after the number, so 500 gives "HTTP 500 " with a trailing
// blank.
TEST(StepErrors, a_status_parks_on_401_and_retries_anything_else_with_the_cut_body) {
  struct Case {
    long status;
    std::string body;
    StepError expected;
  };
  // The cut counts characters, not bytes: 239 letters plus the two-byte é are 240 characters in
  // 241 bytes, and "tail" is dropped. A cut at 240 bytes would split the é and leave invalid
  // UTF-8.
  const std::string long_body = std::string(239, 'a') + "\xC3\xA9" + "tail";  // é is the 240th character
  const Case cases[] = {
      {401, "ignored body", {K::AuthRequired, "meeting audio-urls: not authenticated (401)"}},
      {500, "", {K::Transient, "meeting audio-urls: HTTP 500 "}},
      {404, "gone", {K::Transient, "meeting audio-urls: HTTP 404 gone"}},
      {503, long_body, {K::Transient, "meeting audio-urls: HTTP 503 " + std::string(239, 'a') + "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_error("meeting audio-urls", c.status, c.body), c.expected) << c.status;
  }
}

// The transport's own detail must not reach the text the user reads, so each kind maps to a fixed
// phrase. Tls and Protocol share the general one.
TEST(StepErrors, a_network_failure_is_always_retried_and_keeps_only_its_kind) {
  struct Case {
    net::ErrorKind kind;
    std::string expected;
  };
  const Case cases[] = {
      {net::ErrorKind::Timeout, "upload intent: request timed out"},
      {net::ErrorKind::Connection, "upload intent: connection failed"},
      {net::ErrorKind::Tls, "upload intent: network error"},
      {net::ErrorKind::Protocol, "upload intent: network error"},
      {net::ErrorKind::TooLarge, "upload intent: response too large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network_error("upload intent", {c.kind, "secret detail from curl"}),
              (StepError{K::Transient, c.expected}));
  }
}

// The guard's message passes through word for word; only the kind is translated.
TEST(StepErrors, the_sign_in_guard_maps_onto_parking_and_retrying) {
  EXPECT_EQ(StepError::from_guard({central_auth::StepErrorKind::Auth, "No auth token in store"}),
            (StepError{K::AuthRequired, "No auth token in store"}));
  EXPECT_EQ(StepError::from_guard({central_auth::StepErrorKind::Ordinary, "Failed to read auth store: x"}),
            (StepError{K::Transient, "Failed to read auth store: x"}));
}

TEST(StepErrors, a_built_client_bounds_every_request_and_an_unbounded_one_is_refused) {
  net::CurlTransport curl;
  // With both bounds at zero nothing would end a stalled request, so building fails before any
  // request exists.
  auto refused = build_client(curl, std::chrono::seconds(0), std::chrono::nanoseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::Transient);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to build HTTP client: "))
      << refused.error().message;

  // A stalled server: the client's own 300 ms bound ends the request, as a time-out.
  fakes::LoopbackServer server(fakes::Transport::Http);
  server.force_reply(fakes::Reply::failing(fakes::Fault::Stall));
  // One positive bound is enough: the first stays zero here and the client is still built.
  auto client = build_client(curl, std::chrono::seconds(0), std::chrono::milliseconds(300));
  ASSERT_TRUE(client);
  net::Request request;
  request.url = server.url("/v1/anything");
  const auto t0 = std::chrono::steady_clock::now();
  auto res = client->perform(request);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, net::ErrorKind::Timeout);
  // Five seconds leaves room for a slow machine while still showing that the 300 ms bound ended
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zarn::meeting_job_runner
