/*
 * Drives the whole sign-in against a fake provider, a fake product API and a fake browser, tied
 * together by a rig. The path runs from discovery to the browser's redirect on the callback port,
 * then the token request, the session exchange and the last redirect of the browser's tab. A test
 * sets faults and time-outs on the rig first, runs the sign-in, then reads back what the fakes
 * recorded. Failures arrive as text in the result, and the checks cover that text, the page the
 * tab ends on, requests that must not have been made and the release of the port.
 */
#include "central_sign_in/sign_in.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/process/process.hpp"
#include "central_sign_in/callback_listener.hpp"
#include "support/failing_transport.hpp"
#include "support/log_capture.hpp"
#include "support/sign_in_rig.hpp"
#include "support/temp_dir.hpp"

namespace zarn::central_sign_in {
namespace {

using fakes::AuthorizeFault;
using fakes::DiscoveryFault;
using fakes::ExchangeReply;
using fakes::TokenFault;
using testing::FakeBrowser;
using testing::location_of;

// Spells out the listener's complete answer, so header order and the empty body are compared too.
// The status carries its phrase, as in "303 See Other".
std::string answer_with(std::string_view status, std::string_view location) {
  return fmt::format(
      "HTTP/1.1 {}\r\nLocation: {}\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: "
      "close\r\n\r\n",
      status, location);
}

// True once a program of ours could listen on the port again.
bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Connections closed a moment ago can linger in TIME_WAIT and would make a plain bind fail. With
  // this option they do not count, while a socket still listening on the port does.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both steps are tried because bind alone proves too little: with address reuse on both sides it
  // can succeed beside another bound socket, and listen is then the call that is refused.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

TEST(CentralSignInFlow, signs_in_end_to_end_and_answers_the_browser_only_after_the_exchange) {
  SignInRig rig;
  // This fault does not stop the sign-in. The exact exchange body compared below shows the padding
  // being removed.
  rig.idp.fail_token(TokenFault::PaddedTokens);
  // A value the run cannot produce, so a callback that did not run differs both from 0 (answered
  // before the exchange) and from the expected 1.
  std::size_t exchanges_when_answered = 99;
  rig.browser.on_answer = [&] { exchanges_when_answered = rig.api.exchange_bodies().size(); };

  const auto result = rig.run();
  ASSERT_TRUE(result) << result.error() << " / " << rig.browser.trouble();
  EXPECT_EQ(json::write_text(*result),
            fmt::format(R"({{"kind":"session","authToken":"{}","refreshToken":"{}"}})", rig.api.auth_token(),
                        rig.api.refresh_token()));
  EXPECT_EQ(rig.browser.wait_for_answer().value_or(""),
            answer_with("303 See Other", rig.idp.issuer() + "/signed-in?app=zarn"));
  EXPECT_EQ(exchanges_when_answered, 1u);
  // The provider's tokens reach the product API trimmed, access token first.
  EXPECT_EQ(rig.api.exchange_bodies(),
            std::vector<std::string>{fmt::format(R"({{"accessToken":"{}","idToken":"{}"}})",
                                                 rig.idp.access_token(), rig.idp.id_token())});
  EXPECT_EQ(rig.idp.problems(), std::vector<std::string>{});
  EXPECT_TRUE(port_is_free(rig.port));
}

// One row of the fault table. `arrange` is called before the run and `text` after it; `text`
// receives the rig because many expected sentences quote an issuer or port known only at run time.
// A row without a `reason` also claims that the browser was not opened.
struct FlowCase {
  const char* name;
  std::function<void(SignInRig&)> arrange;
  // The exact text, or its start when `prefix_only`.
  std::function<std::string(SignInRig&)> text;
  bool prefix_only = false;
  // The page the browser tab ends on: none when the browser was never opened.
  std::optional<const char*> reason = std::nullopt;
};

// Builds the refusal for an endpoint that is not on the issuer. The message quotes the advertised
// address in full, so callers pass the whole URL and not just the part that differs.
std::string outside(SignInRig& rig, const char* kind, const std::string& endpoint) {
  return fmt::format("Central sign in advertised a {} endpoint outside {} ({}), so Zarn will not use it.",
                     kind, rig.idp.issuer(), endpoint);
}

// Adapts a constant sentence to the signature the table needs. The text is captured by value
// because the table outlives this call's argument.
std::function<std::string(SignInRig&)> fixed(std::string text) {
  return [text](SignInRig&) { return text; };
}

// Returns the arrangement instead of applying it, since no rig exists while the table is being
// built. The three helpers below work the same way for the later stages.
std::function<void(SignInRig&)> discovery(DiscoveryFault f) {
  return [f](SignInRig& r) { r.idp.fail_discovery(f); };
}
std::function<void(SignInRig&)> authorize(AuthorizeFault f) {
  return [f](SignInRig& r) { r.idp.fail_authorize(f); };
}
std::function<void(SignInRig&)> token(TokenFault f) {
  return [f](SignInRig& r) { r.idp.fail_token(f); };
}
std::function<void(SignInRig&)> exchange(ExchangeReply f) {
  return [f](SignInRig& r) { r.api.answer_exchange(f); };
}

// Rows follow the order of the flow. Those that fail in discovery have no `reason`; from the
// redirect on, the tab must reach a failure page, with "cancelled" for denied consent and "failed"
// for the rest. Rows marked true compare only the start of the text, which leaves the detail after
// it open.
const FlowCase kFlowCases[] = {
    // Discovery: the browser is never opened.
    {"issuer with a trailing slash", discovery(DiscoveryFault::IssuerTrailingSlash),
     [](SignInRig& r) {
       // The issuer is compared as an exact string, so one added slash is enough for a refusal.
       return fmt::format("Central sign in advertised a different issuer ({}/), so Zarn will not use it.",
                          r.idp.issuer());
     }},
    {"token endpoint on http", discovery(DiscoveryFault::TokenEndpointHttp),
     [](SignInRig& r) {
       // Host and port are the provider's own here; the scheme alone is wrong.
       return outside(r, "token", fmt::format("http://127.0.0.1:{}/token", r.idp.server().port()));
     }},
    {"token endpoint on another host", discovery(DiscoveryFault::TokenEndpointOtherHost),
     [](SignInRig& r) {
       // localhost usually leads to the same machine, yet it is refused: the host is compared as
       // written, not by where it resolves.
       return outside(r, "token", fmt::format("https://localhost:{}/token", r.idp.server().port()));
     }},
    {"token endpoint on another port", discovery(DiscoveryFault::TokenEndpointOtherPort),
     [](SignInRig& r) {
       return outside(r, "token", fmt::format("https://127.0.0.1:{}/token", r.idp.server().port() + 1));
     }},
    {"authorize endpoint on another port", discovery(DiscoveryFault::AuthorizeEndpointOtherPort),
     [](SignInRig& r) {
       return outside(r, "authorize",
                      fmt::format("https://127.0.0.1:{}/authorize", r.idp.server().port() + 1));
     }},
    {"no challenge methods", discovery(DiscoveryFault::NoChallengeMethods),
     fixed("Central sign in returned unreadable discovery: missing field `code_challenge_methods_supported`"),
     true},
    {"only plain and lower-case s256", discovery(DiscoveryFault::PlainAndLowerCaseS256),
     fixed("Central sign in no longer supports S256 PKCE, so Zarn cannot sign in.")},
    {"discovery 404", discovery(DiscoveryFault::NotFound),
     fixed("Central sign in is unavailable right now (HTTP 404). Try again shortly.")},
    {"discovery not JSON", discovery(DiscoveryFault::NotJson),
     fixed("Central sign in returned unreadable discovery: "), true},
    {"discovery with trailing garbage", discovery(DiscoveryFault::TrailingGarbage),
     fixed("Central sign in returned unreadable discovery: trailing characters"), true},
    {"discovery past its time-out",
     [](SignInRig& r) {
       // The shortened time-out belongs to discovery alone, so the failure can be pinned to that
       // request and the row ends quickly.
       r.idp.fail_discovery(DiscoveryFault::Slow);
       r.timeouts.discovery = std::chrono::milliseconds(300);
     },
     fixed("Could not reach central sign in: "), true},
    {"discovery answer broken off",
     [](SignInRig& r) {
       // The body would be valid JSON with the right issuer, so the failure comes from the
       // transfer being cut off and not from the content. That is why the text says the response
       // could not be read, where the row above says the server could not be reached.
       auto broken = fakes::Reply::failing(fakes::Fault::DropMidBody);
       broken.body =
           R"({"issuer":")" + r.idp.issuer() + R"(","authorization_endpoint":"x","token_endpoint":"y"})";
       r.idp.server().force_reply(broken);
     },
     fixed("Could not read the central sign-in response: "), true},
    // The browser's redirect.
    {"consent denied", authorize(AuthorizeFault::AccessDenied), fixed("Sign in was cancelled."), false,
     "cancelled"},
    {"provider error with a description", authorize(AuthorizeFault::ErrorWithDescription),
     fixed("Central sign in failed: Upstream is down"), false, "failed"},
    {"redirect without a code", authorize(AuthorizeFault::NoCode),
     fixed("The sign-in redirect carried no authorization code. Try signing in again."), false, "failed"},
    {"redirect with a wrong state, then nothing",
     [](SignInRig& r) {
       // A redirect with a foreign state does not end the sign-in. The listener goes on waiting,
       // so the run ends with the callback time-out, here 800 ms, and the tab still gets its
       // failure page.
       r.idp.fail_authorize(AuthorizeFault::WrongState);
       r.timeouts.callback = std::chrono::milliseconds(800);
     },
     fixed("Sign in timed out waiting for your browser. Try again."), false, "failed"},
    // The token request.
    {"no ID token", token(TokenFault::NoIdToken),
     fixed("Central sign in returned no ID token, so Zarn cannot open your account."), false, "failed"},
    {"blank access token", token(TokenFault::BlankAccessToken),
     fixed("Central sign in returned no access token."), false, "failed"},
    {"no access token member", token(TokenFault::NoAccessToken),
     fixed("Central sign in returned invalid JSON: missing field `access_token`"), true, "failed"},
    {"invalid grant", token(TokenFault::InvalidGrant), fixed("Central sign in failed: invalid_grant."), false,
     "failed"},
    {"token endpoint 502 HTML", token(TokenFault::HtmlBadGateway),
     fixed("Central sign in failed with HTTP 502. Try again."), false, "failed"},
    {"token request past its time-out",
     [](SignInRig& r) {
       // The answer takes 1500 ms against an allowance of 300 ms. The browser has already
       // delivered its code by then, so unlike the discovery time-out this row expects a page.
       r.idp.token_delay = std::chrono::milliseconds(1500);
       r.timeouts.token = std::chrono::milliseconds(300);
     },
     fixed("Could not reach central sign in: "), true, "failed"},
    // The session exchange.
    {"session with an empty auth token", exchange(ExchangeReply::EmptyAuthToken),
     fixed("Zarn sign in returned an incomplete session."), false, "failed"},
    {"session that is not JSON", exchange(ExchangeReply::NotJson),
     fixed("Zarn sign in returned invalid JSON: "), true, "failed"},
    {"session answer broken off", exchange(ExchangeReply::BrokenOff),
     fixed("Could not read the Zarn sign-in response: "), true, "failed"},
    {"exchange 401 with a message", exchange(ExchangeReply::Unauthorized), fixed("Account disabled"), false,
     "failed"},
    {"exchange 401 bare", exchange(ExchangeReply::UnauthorizedBare),
     fixed("Zarn could not verify your Quorvane Labs sign in. Try again."), false, "failed"},
    {"exchange 409 bare", exchange(ExchangeReply::ConflictBare),
     fixed("This email address belongs to more than one Zarn account."), false, "failed"},
    {"exchange 503", exchange(ExchangeReply::Unavailable),
     fixed("Zarn sign in is temporarily unavailable. Try again in a moment."), false, "failed"},
    {"exchange 500 with a message", exchange(ExchangeReply::ServerError),
     fixed("Zarn sign in failed: Database offline"), false, "failed"},
    {"exchange 500 bare", exchange(ExchangeReply::ServerErrorBare),
     fixed("Zarn sign in failed with HTTP 500. Try again."), false, "failed"},
    {"API base on plain http elsewhere", [](SignInRig& r) { r.api_url = "http://api.zarn.test/"; },
     fixed(
         "Zarn sign in will not send your sign-in to http://api.zarn.test: the Zarn address must use https."),
     false, "failed"},
};

TEST(CentralSignInFlow, every_fault_ends_with_its_text_a_final_browser_page_and_a_free_port) {
  for (const auto& c : kFlowCases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row keeps a fault or time-out set for one row from reaching the next.
    SignInRig rig;
    c.arrange(rig);
    const auto result = rig.run();
    ASSERT_FALSE(result) << "signed in";
    const std::string expected = c.text(rig);
    if (c.prefix_only) {
      EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
    } else {
      EXPECT_EQ(result.error(), expected);
    }
    if (c.reason) {
      EXPECT_EQ(location_of(rig.browser.wait_for_answer().value_or("")),
                fmt::format("{}/sign-in-failed?app=zarn&reason={}", rig.idp.issuer(), *c.reason));
    } else {
      // A row without a reason must have stopped before the browser was opened, so there is no tab
      // to wait for.
      EXPECT_TRUE(rig.browser.opened().empty());
    }
    // No secret of the sign-in is quoted back.
    for (const auto& secret : rig.idp.issued_codes())
      EXPECT_EQ(result.error().find(secret), std::string::npos);
    for (const auto& secret : rig.idp.seen_states())
      EXPECT_EQ(result.error().find(secret), std::string::npos);
    EXPECT_EQ(result.error().find(rig.idp.access_token()), std::string::npos);
    // The rig is still alive at this point, so the port must have been released by the end of the
    // run and not by the rig's destruction.
    EXPECT_TRUE(port_is_free(rig.port));
  }
}

// Each block breaks one stage and counts the requests that reached the next one. A denied consent
// must leave the token endpoint untouched, and a token answer without an ID token must leave the
// product API untouched.
TEST(CentralSignInFlow, redirect_errors_make_no_token_request_and_token_errors_no_exchange) {
  {
    SignInRig rig;
    rig.idp.fail_authorize(AuthorizeFault::AccessDenied);
    ASSERT_FALSE(rig.run());
    EXPECT_EQ(rig.idp.token_requests(), 0u);
  }
  {
    SignInRig rig;
    rig.idp.fail_token(TokenFault::NoIdToken);
    ASSERT_FALSE(rig.run());
    EXPECT_EQ(rig.api.exchange_bodies().size(), 0u);
  }
}

TEST(CentralSignInFlow, a_taken_port_fails_before_the_browser_opens) {
  SignInRig rig;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(rig.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The socket has to be listening, not just bound: a listener makes the sign-in's own bind fail
  // with "address in use" even if that side asks for address reuse.
  ASSERT_EQ(::listen(fd, 1), 0);
  const auto result = rig.run();
  ::close(fd);
  // The socket is closed before this assertion because a failing ASSERT returns from the test at
  // once and would leave the port held.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            fmt::format("Port {} is in use, so sign in could not start. Quit whatever is using it "
                        "and try again.",
                        rig.port));
  EXPECT_TRUE(rig.browser.opened().empty());
}

TEST(CentralSignInFlow, a_second_sign_in_while_one_waits_fails_at_the_port_and_leaves_the_first_running) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  auto first = rig.start();
  // The port is taken before the browser is opened, as the test above shows. Once an opened
  // address is recorded, the first sign-in is therefore holding the port and the second cannot win
  // a race for it.
  ASSERT_TRUE(eventually([&] { return !rig.browser.opened().empty(); }));
  const auto second = rig.run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            fmt::format("Port {} is in use, so sign in could not start. Quit whatever is using it "
                        "and try again.",
                        rig.port));
  // The test now plays the returning browser itself. Reaching the signed-in page shows that the
  // failed second attempt neither closed the first one's listener nor disturbed the state it is
  // waiting for.
  const std::string target = rig.callback_target();
  EXPECT_EQ(location_of(testing::raw_request(rig.port, testing::browser_get(target, rig.port))),
            rig.idp.issuer() + "/signed-in?app=zarn");
  // get() blocks until the first sign-in has finished, so its result is checked as well as its
  // page.
  EXPECT_TRUE(first.get());
}

TEST(CentralSignInFlow, a_browser_that_cannot_open_stops_the_listeners_at_once) {
  SignInRig rig(FakeBrowser::Behaviour::RefuseToOpen);
  const auto result = rig.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not open your browser to sign in: no display to show a browser on");
  // The refused attempt is recorded too, so a count of one means the sign-in did not try again.
  EXPECT_EQ(rig.browser.opened().size(), 1u);
  EXPECT_TRUE(port_is_free(rig.port));
}

TEST(CentralSignInFlow, a_browser_that_never_comes_back_times_out_and_frees_the_port) {
  SignInRig rig(FakeBrowser::Behaviour::NeverComeBack);
  // Shortened so that the test does not sit through the normal wait for a user.
  rig.timeouts.callback = std::chrono::milliseconds(400);
  const auto result = rig.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sign in timed out waiting for your browser. Try again.");
  EXPECT_TRUE(port_is_free(rig.port));
}

TEST(CentralSignInFlow, a_failure_at_each_request_is_reported_and_leaves_nothing_running) {
  // Indexed by the number of the failing request: 0 is discovery, 1 the token request, 2 the
  // session exchange.
  const std::vector<std::string> texts{
      "Could not reach central sign in: injected transport failure",
      "Could not reach central sign in: injected transport failure",
      "Could not reach Zarn to finish signing in: injected transport failure"};
  // Moves the failure one request further on each round until the sign-in makes too few requests
  // to reach it. With n = 3 nothing fails, the sign-in succeeds and the loop ends. Comparing n
  // with the size of the list then proves that the flow makes exactly three requests; a fourth
  // would fail at the bounds check below and needs a text of its own.
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    SignInRig rig;
    testing::FailingTransport http(rig.https, n);
    auto sign_in = rig.sign_in(http);
    const auto result = runtime::block_on(sign_in.start_central_sign_in());
    EXPECT_TRUE(port_is_free(rig.port));
    if (!http.failed()) {
      EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(n, texts.size());
      break;
    }
    ASSERT_LT(n, texts.size());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), texts[n]);
    // Discovery, request 0, fails before the browser is opened, so there is no page to wait for in
    // that round.
    if (n > 0) {
      EXPECT_EQ(location_of(rig.browser.wait_for_answer().value_or("")),
                rig.idp.issuer() + "/sign-in-failed?app=zarn&reason=failed");
    }
  }
}

// The desktop's browser as it is seen from outside: a program that stays running with the address
// it was opened on among its arguments, which every local user can read in /proc.
class LingeringOpener final : public opener::UrlOpener {
 public:
  explicit LingeringOpener(std::function<void(const std::string& url, pid_t browser)> then)
      : then_(std::move(then)) {}

  zarn::Result<void> open_url(const std::string& url) override {
    process::Command command;
    // The arguments after the script become the shell's $0 and $1. The script ignores them, but
    // they stay visible in the process's command line. The closing "exit 0" matters: with sleep as
    // its last command a shell may replace itself with sleep, and the address would vanish from
    // the arguments.
    command.argv = {"/bin/sh", "-c", "sleep 60; exit 0", "browser", url};
    command.out = process::Stream::Null;
    command.err = process::Stream::Null;
    auto child = process::Child::spawn(command);
    if (!child) return std::unexpected(child.error());
    // Read before the child is moved into the list, because the moved-from object must not be
    // asked afterwards.
    const pid_t pid = child->pid();
    browsers_.push_back(std::move(*child));  // killed and reaped with the opener
    // Runs on the caller's thread before open_url returns, so a handler that takes long holds up
    // the sign-in and should start a thread instead.
    then_(url, pid);
    return {};
  }

 private:
  std::function<void(const std::string&, pid_t)> then_;
  std::vector<process::Child> browsers_;
};

// What another local user gets from the browser's arguments: each argument, where each one led
// (the loopback start address asked for as a browser would), and from an authorisation URL the
// callback the provider then sends (a code for its challenge, with its state).
struct Haul {
  std::vector<std::string> arguments;
  std::vector<std::string> led_to;
  std::string callback;
};

// Reads the command line from /proc, splits it, then follows each argument that starts with
// "http". If the read fails the result stays empty, which the test catches by requiring arguments.
// Following the start address is a real request to the listener and counts as one of the two
// starts the test is about.
Haul read_arguments_of(pid_t browser, SignInRig& rig) {
  Haul haul;
  process::Command cat;
  cat.argv = {"cat", fmt::format("/proc/{}/cmdline", browser)};
  auto read = process::run(cat, std::chrono::seconds(5));
  if (!read || !read->exit.success()) return haul;
  std::string_view rest = read->out;
  while (!rest.empty()) {
    // Arguments in cmdline are ended by a zero byte: "sh\0-c\0" gives "sh", then "-c", then an
    // empty rest. If the last zero is missing, the remainder is taken whole and the loop still
    // ends.
    const auto end = rest.find('\0');
    haul.arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  for (const auto& argument : haul.arguments) {
    if (!argument.starts_with("http")) continue;
    const std::string url = testing::followed_on_loopback(argument);
    haul.led_to.push_back(url);
    // A reader who came second has been led to the failure page instead of the authorize endpoint,
    // and `callback` stays empty.
    if (!url.starts_with(rig.idp.issuer() + "/authorize")) continue;
    net::Request request;
    request.url = url;
    auto answer = rig.https.perform(request);
    if (!answer || !answer->header("Location")) continue;
    auto callback = net::Url::parse(std::string(*answer->header("Location")));
    // Only path and query are kept, because raw_request is given the port separately and needs
    // just the request target.
    if (callback) haul.callback = callback->path() + "?" + callback->query().value_or("");
  }
  return haul;
}

TEST(CentralSignInFlow,
     the_browser_is_opened_on_an_address_without_secrets_and_a_reader_of_it_cannot_sign_in) {
  enum class Order {
    BrowserFirst,            // the reader asks for the start address after the browser did
    ReaderFirst,             // the reader takes the start address and the provider's code first
    ReaderCodeBeforeBrowser  // … and delivers that code before the browser even asks
  };
  for (const Order order : {Order::BrowserFirst, Order::ReaderFirst, Order::ReaderCodeBeforeBrowser}) {
    SCOPED_TRACE(static_cast<int>(order));
    SignInRig rig;
    // Holds the reader's token request open long enough for the browser to ask for the start
    // address while it is still in progress.
    if (order == Order::ReaderCodeBeforeBrowser) rig.idp.token_delay = std::chrono::milliseconds(1500);
    Haul haul;
    std::string reader_answer;
    std::thread reader;
    LingeringOpener opener([&](const std::string& url, pid_t browser) {
      if (order == Order::BrowserFirst) {
        // The hook runs when the browser has been to the provider but has not yet delivered its
        // callback. The reader's request is therefore the second start and arrives before a code
        // does, which is why no token request is expected for this order.
        rig.browser.before_callback = [&, browser](std::uint16_t, const std::string&) {
          haul = read_arguments_of(browser, rig);
        };
        (void)rig.browser.open_url(url);
        return;
      }
      // The sign-in waits for the browser meanwhile, so the reader acts on a thread of its own.
      reader = std::thread([&, url, browser] {
        haul = read_arguments_of(browser, rig);
        if (haul.callback.empty()) return;
        std::thread deliver;
        if (order == Order::ReaderCodeBeforeBrowser) {
          // The listener answers a callback only after the exchange is settled, so this request
          // blocks. A separate thread lets the reader go on and open the browser in the meantime.
          deliver = std::thread([&] {
            reader_answer = testing::raw_request(rig.port, testing::browser_get(haul.callback, rig.port));
          });
          // One token request shows that the reader's code has been accepted and is in use.
          // Opening the browser any earlier would not test a second start arriving at that stage.
          eventually([&] { return rig.idp.token_requests() == 1; });
        }
        (void)rig.browser.open_url(url);
        // The browser must have made its second start before the code is delivered below.
        // Otherwise the code could arrive first, and this order would turn into the third one.
        eventually([&] { return rig.browser.authorised().size() == 1; });
        if (order == Order::ReaderFirst) {
          reader_answer = testing::raw_request(rig.port, testing::browser_get(haul.callback, rig.port));
        }
        if (deliver.joinable()) deliver.join();
      });
    });
    auto sign_in =
        CentralSignIn(SignInServices{rig.https, opener, rig.provider(), rig.api_url, rig.timeouts});
    const auto result = runtime::block_on(sign_in.start_central_sign_in());
    // The reader's thread writes `haul` and `reader_answer` without a lock, so it must be joined
    // before they are read.
    if (reader.joinable()) reader.join();
    (void)rig.browser.wait_for_answer();  // the browser's tab, and in it the first order's reader, is done

    // The browser's arguments name the loopback start address and nothing of the sign-in.
    ASSERT_FALSE(haul.arguments.empty());
    // The address was the last argument given to the process, hence back().
    EXPECT_EQ(haul.arguments.back(), fmt::format("http://127.0.0.1:{}/start", rig.port));
    for (const auto& argument : haul.arguments) {
      EXPECT_EQ(argument.find("code_challenge"), std::string::npos) << argument;
      for (const auto& state : rig.idp.seen_states()) EXPECT_EQ(argument.find(state), std::string::npos);
    }
    // Whoever asks for the start address second ends the sign-in: no session comes of it.
    ASSERT_FALSE(result) << "signed in";
    EXPECT_EQ(result.error(), kStartedTwice);
    EXPECT_TRUE(port_is_free(rig.port));
    const std::string failed = rig.idp.issuer() + "/sign-in-failed?app=zarn&reason=failed";
    switch (order) {
      case Order::BrowserFirst:
        // The reader asked second and was sent straight to the failure page.
        EXPECT_EQ(haul.led_to, std::vector<std::string>{failed});
        EXPECT_EQ(rig.idp.token_requests(), 0u);
        break;
      case Order::ReaderFirst:
        EXPECT_FALSE(haul.callback.empty());
        // Here the browser asked second, so its own trail ends on the failure page without
        // reaching the provider.
        EXPECT_EQ(rig.browser.authorised(), std::vector<std::string>{failed});
        EXPECT_EQ(rig.idp.token_requests(), 0u);
        break;
      case Order::ReaderCodeBeforeBrowser:
        EXPECT_EQ(rig.browser.authorised(), std::vector<std::string>{failed});
        // The reader's callback had been accepted and was still waiting for its answer, and it
        // ends on the failure page as well. Token requests are not counted in this order because
        // the reader's code did start one.
        EXPECT_EQ(location_of(reader_answer), failed);
        break;
    }
  }
}

TEST(ExchangeAddress, takes_one_slash_before_the_path_and_refuses_plain_http_off_loopback) {
  struct Case {
    const char* base;
    const char* result;
  };
  const Case cases[] = {
      {"https://api.zarn.test", "https://api.zarn.test/v1/auth/central/exchange"},
      {"https://api.zarn.test///", "https://api.zarn.test/v1/auth/central/exchange"},
      {"https://api.zarn.test/base/", "https://api.zarn.test/base/v1/auth/central/exchange"},
      {"http://127.0.0.1:3210/", "http://127.0.0.1:3210/v1/auth/central/exchange"},
      {"http://localhost:3210", "http://localhost:3210/v1/auth/central/exchange"},
      {"http://[::1]:3210", "http://[::1]:3210/v1/auth/central/exchange"},
      {"http://api.zarn.test",
       "Zarn sign in will not send your sign-in to http://api.zarn.test: the Zarn address must use https."},
      {"http://127.0.0.1.evil.test",
       "Zarn sign in will not send your sign-in to http://127.0.0.1.evil.test: the Zarn address must use "
       "https."},
      {"ftp://api.zarn.test",
       "Zarn sign in will not send your sign-in to ftp://api.zarn.test: the Zarn address must use https."},
  };
  for (const auto& c : cases) {
    const auto r = exchange_address(c.base);
    // `result` holds the address or the error text, depending on the row, so one comparison serves
    // both outcomes.
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.base;
  }
  EXPECT_TRUE(
      exchange_address("not a url").error().starts_with("Could not reach Zarn to finish signing in: "));
}

// Every place a log line goes: standard output, the pages' sink and the log file.
TEST(CentralSignInFlow, no_token_code_verifier_or_state_reaches_any_log_target) {
  testing::TempDir dir;
  const auto log_file = dir.path() / "zarn.log";
  ASSERT_TRUE(logging::install_file_target(log_file));
  testing::LogCapture web;  // also raises the level to trace
  ::testing::internal::CaptureStdout();
  std::vector<std::string> errors;
  std::vector<std::string> secrets;
  {
    SignInRig rig;
    ASSERT_TRUE(rig.run());
    secrets = {rig.idp.access_token(), rig.idp.id_token(), rig.api.auth_token(), rig.api.refresh_token()};
    for (const auto& v : rig.idp.issued_codes()) secrets.push_back(v);
    for (const auto& v : rig.idp.seen_states()) secrets.push_back(v);
    for (const auto& v : rig.idp.seen_verifiers()) secrets.push_back(v);
  }
  {
    SignInRig rig;
    // The refusal comes from the last request of the flow, so the code, the verifier and the
    // access token have all been used by the time the error text is made.
    rig.api.answer_exchange(ExchangeReply::Unauthorized);
    errors.push_back(rig.run().error());
    for (const auto& v : rig.idp.issued_codes()) secrets.push_back(v);
    for (const auto& v : rig.idp.seen_states()) secrets.push_back(v);
    for (const auto& v : rig.idp.seen_verifiers()) secrets.push_back(v);
    secrets.push_back(rig.idp.access_token());
  }
  // Both rigs are gone by now, so lines logged while they shut down are part of what is searched.
  const auto web_lines = web.lines();
  // Output still sitting in the C buffer has to be written out before the captured text is
  // collected.
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::stringstream file;
  file << std::ifstream(log_file).rdbuf();
  // Four tokens, then a code, a state and a verifier from each of the two runs, then the second
  // run's access token: 11 in total. Without the exact count, a fake that recorded nothing would
  // let the searches below pass with nothing to look for.
  ASSERT_EQ(secrets.size(), 4u + 3u + 3u + 1u);

  std::string web_all;
  for (const auto& l : web_lines) web_all += l + "\n";
  // These three checks show that each target really received log lines. An empty target would pass
  // the searches for secrets without proving anything.
  EXPECT_NE(web_all.find("[central-auth] opening the browser for central sign-in"), std::string::npos);
  EXPECT_NE(file.str().find("[central-auth] central sign-in exchanged for a Zarn session"),
            std::string::npos);
  EXPECT_NE(out.find("[central-auth] opening the browser for central sign-in"), std::string::npos);
  for (const auto& secret : secrets) {
    // A very short value could turn up in a log by chance, and an empty one is found in any text,
    // so the length is checked before searching.
    ASSERT_GE(secret.size(), 16u);
    EXPECT_EQ(web_all.find(secret), std::string::npos) << secret;
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(file.str().find(secret), std::string::npos) << secret;
    for (const auto& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace zarn::central_sign_in
