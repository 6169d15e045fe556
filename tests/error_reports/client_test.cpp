/*
 * Drives the error-report client through the real curl transport against a fake receiver, and
 * checks both what arrives and what the client counts. The fixture owns the transport and the
 * receiver and starts a client on the receiver's address. Most tests capture a message or a raw
 * envelope, flush so that the sending is over, and only then read the receiver's requests and the
 * client's stats. The crash cases run a helper program instead, because a fatal signal must end a
 * process other than the test's own.
 */
#include "error_reports/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "base/net/transport.hpp"
#include "fakes/sentry_receiver.hpp"
#include "fakes/test_ca.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace zarn::error_reports {
namespace {

using fakes::Fault;
using fakes::Reply;
using fakes::SentryReceiver;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Signal handlers apply to the whole process, so clients started inside the test program install
// none; the crash helper covers them.
Options quiet() {
  Options o;
  o.crash_handlers = CrashHandlers::None;
  return o;
}

class SentryClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> start_client(Options options = quiet()) {
    auto client = start(receiver.dsn(), release_name(), http, options);
    EXPECT_TRUE(client) << client.error();
    return client ? *client : nullptr;
  }

  // The transport and the receiver outlive the client, which is a local of the test body, so both
  // still exist while it shuts down.
  net::CurlTransport http{fakes::TestCa::shared().ca_file()};
  SentryReceiver receiver;
};

TEST_F(SentryClientTest, a_captured_message_reaches_the_receiver_with_the_release) {
  auto client = start_client();
  auto id = client->capture_message("[fe:react-renderer] boom", Level::Error);
  ASSERT_TRUE(id) << id.error();
  // Capturing only queues the event. Without a completed flush the receiver might not have it yet.
  ASSERT_TRUE(client->flush(5s));

  const auto envelopes = receiver.envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto& env = envelopes[0];
  EXPECT_EQ(env.auth, "Sentry sentry_version=7, sentry_client=zarn/1.1.195, sentry_key=" +
                          std::string(SentryReceiver::public_key));
  EXPECT_EQ(env.header["event_id"], *id);
  ASSERT_EQ(env.items.size(), 1u);
  const auto event = env.items[0].json();
  EXPECT_EQ(event["release"], "Zarn@1.1.195");
  EXPECT_EQ(event["message"]["formatted"], "[fe:react-renderer] boom");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["event_id"], *id);
  EXPECT_FALSE(event.contains("environment"));
  const auto request = receiver.server().requests()[0];
  EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
  EXPECT_EQ(client->stats().sent, 1u);
}

TEST_F(SentryClientTest, an_envelope_from_the_web_pages_is_passed_through_byte_for_byte) {
  auto client = start_client();
  // The "dsn" of "x" differs from the receiver's address, yet the envelope arrives there
  // unchanged: the client's own address decides the destination and the body is not rewritten.
  const std::string raw =
      "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"dsn\":\"x\"}\n"
      "{\"type\":\"session\"}\n{\"started\":\"2026-01-01T00:00:00Z\",\"status\":\"ok\"}\n";
  ASSERT_TRUE(client->capture_envelope(raw));
  ASSERT_TRUE(client->flush(5s));
  ASSERT_EQ(receiver.server().requests().size(), 1u);
  EXPECT_EQ(receiver.server().requests()[0].body, raw);
  auto empty = client->capture_envelope("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the envelope is empty");
}

TEST_F(SentryClientTest, a_malformed_address_is_refused_and_starts_nothing) {
  auto client = start("https://not a dsn", release_name(), http, quiet());
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error(), HasSubstr("invalid error-report address"));
}

TEST_F(SentryClientTest, a_receiver_answering_500_is_counted_and_does_not_hold_up_flush) {
  receiver.server().force_reply(Reply::text(500, "down"));
  auto client = start_client();
  ASSERT_TRUE(client->capture_message("one", Level::Error));
  ASSERT_TRUE(client->capture_message("two", Level::Warning));
  // True means that nothing is left to send, not that the sends succeeded; the stats below tell
  // the two apart.
  EXPECT_TRUE(client->flush(5s));
  EXPECT_EQ(receiver.server().requests().size(), 2u);  // not retried
  EXPECT_EQ(client->stats().failed, 2u);
  EXPECT_EQ(client->stats().sent, 0u);
}

TEST_F(SentryClientTest, a_stalled_receiver_blocks_neither_capture_nor_flush_nor_shutdown) {
  receiver.server().force_reply(Reply::failing(Fault::Stall));
  Options options = quiet();
  // Longer than the 5 s limit at the end, so the test can't pass merely because the stalled send
  // timed out.
  options.send_timeout = 30s;
  options.queue_capacity = 2;
  auto client = start_client(options);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->capture_message("in flight", Level::Error));
  // Once the receiver has the first envelope, it no longer takes a place in the queue. The next
  // two then fill the capacity of 2 and the fourth is refused; without this wait, "queued 2" could
  // already be one too many.
  ASSERT_TRUE(receiver.wait_for_envelopes(1, 5s));
  ASSERT_TRUE(client->capture_message("queued 1", Level::Error));
  ASSERT_TRUE(client->capture_message("queued 2", Level::Error));
  auto full = client->capture_message("one too many", Level::Error);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "the error-report queue is full");
  EXPECT_EQ(client->stats().dropped, 1u);

  EXPECT_FALSE(client->flush(200ms));
  client.reset();  // abandons the stalled send
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A crash in a child process must still report before the process dies of it.
struct CrashCase {
  // Passed to the helper as its last argument and also used as the test's name suffix, so it may
  // hold only letters, digits and underscores.
  std::string mode;
  int signal;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the mode instead of the struct's
// raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class CrashReports : public SentryClientTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashReports, a_fatal_event_is_sent_before_the_process_dies) {
  // Named locals, because argv keeps pointers into these strings until the spawn.
  const std::string dsn = receiver.dsn();
  const std::string ca = fakes::TestCa::shared().ca_file().string();
  const std::string mode = GetParam().mode;
  const char* argv[] = {ZARN_CRASH_HELPER, dsn.c_str(), ca.c_str(), mode.c_str(), nullptr};
  // Under the address sanitizer its own SIGSEGV handler would end the helper with a status before
  // the helper's handler re-raises the signal: leave that signal to the helper.
  std::vector<std::string> env;
  bool asan_options = false;
  for (char** e = environ; *e; ++e) {
    env.emplace_back(*e);
    if (env.back().starts_with("ASAN_OPTIONS=")) {
      // Appended so that the caller's other options stay: "ASAN_OPTIONS=detect_leaks=0" becomes
      // "ASAN_OPTIONS=detect_leaks=0:handle_segv=0".
      env.back() += ":handle_segv=0";
      asan_options = true;
    }
  }
  if (!asan_options) env.emplace_back("ASAN_OPTIONS=handle_segv=0");
  // Pointers are taken only once env is complete, since growing the vector can move the strings
  // and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 is success.
  ASSERT_EQ(posix_spawn(&pid, ZARN_CRASH_HELPER, nullptr, nullptr, const_cast<char**>(argv), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The helper must die of the signal itself; a handler that reported and then called exit would
  // fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);

  ASSERT_TRUE(receiver.wait_for_envelopes(1, 5s));
  const auto envelopes = receiver.envelopes();
  ASSERT_EQ(envelopes.size(), 1u);  // terminate's abort is not reported a second time
  const auto event = envelopes[0].items.at(0).json();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "Zarn@1.1.195");
  EXPECT_THAT(event["message"]["formatted"].get<std::string>(), HasSubstr(GetParam().message));
}

// The "throw" case expects SIGABRT because std::terminate ends in abort, while its message must
// still name the exception.
INSTANTIATE_TEST_SUITE_P(
    All, CrashReports,
    ::testing::Values(CrashCase{"segv", SIGSEGV, "Fatal signal SIGSEGV (11)"},
                      CrashCase{"abort", SIGABRT, "Fatal signal SIGABRT (6)"},
                      CrashCase{"throw", SIGABRT,
                                "std::terminate called after an uncaught exception: disk on fire"}),
    [](const auto& info) { return info.param.mode; });

}  // namespace
}  // namespace zarn::error_reports
